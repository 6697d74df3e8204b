/*
 * Holds the last device list and the open channels, both guarded by one lock. createList replaces
 * the list, copyList and node hand out copies with the current open state added, and the two open
 * functions pick an entry and pass it to openEntry. That registers the new channel under its
 * handle, where find and close look it up. Scanning, opening and closing a device run with the
 * lock released.
 */
#include "registry.h"

#include <algorithm>

#include "device_enumeration.h"

namespace d2xx_libftdi {
namespace {

// Compares where the device sits and not its texts, so devices with equal or empty serials stay
// distinct.
bool sameInterface(const ListEntry& a, const ListEntry& b) {
    return a.usb.sameDevice(b.usb) && a.interface == b.interface;
}

}  // namespace

Registry& registry() {
    static Registry instance;
    return instance;
}

FT_STATUS Registry::createList(FT_DWORD* count) {
    // USB traffic happens outside the lock, so open handles are not held up by a scan.
    std::vector<DeviceRecord> devices;
    const FT_STATUS status = enumerateDevices(devices);
    // After a failed scan the previous list and the caller's count are left unchanged.
    if (status != FT_OK) return status;
    std::vector<ListEntry> fresh = buildEntries(std::move(devices));
    std::lock_guard<std::mutex> hold(lock);
    entries = std::move(fresh);
    listed = true;
    *count = static_cast<FT_DWORD>(entries.size());
    return FT_OK;
}

FT_STATUS Registry::copyList(FT_DEVICE_LIST_INFO_NODE* nodes, FT_DWORD* count) {
    std::lock_guard<std::mutex> hold(lock);
    // A count of zero asks for the whole list, so nodes must then have room for every entry.
    // Otherwise the count is the array's capacity, and it returns as the number copied.
    const std::size_t room = *count == 0 ? entries.size() : std::min<std::size_t>(*count, entries.size());
    for (std::size_t i = 0; i < room; ++i) nodes[i] = nodeWithOpenState(entries[i]);
    *count = static_cast<FT_DWORD>(room);
    return FT_OK;
}

FT_STATUS Registry::node(FT_DWORD index, FT_DEVICE_LIST_INFO_NODE& out) {
    std::lock_guard<std::mutex> hold(lock);
    if (index >= entries.size()) return FT_DEVICE_NOT_FOUND;
    out = nodeWithOpenState(entries[index]);
    return FT_OK;
}

FT_STATUS Registry::openIndex(FT_DWORD index, FT_HANDLE* handle) {
    bool needList = false;
    {
        // The lock is held just for this look, because createList takes the same non-recursive
        // mutex and would deadlock.
        std::lock_guard<std::mutex> hold(lock);
        needList = !listed;
    }
    if (needList) {
        FT_DWORD count = 0;
        const FT_STATUS status = createList(&count);
        if (status != FT_OK) return status;
    }
    ListEntry entry;
    {
        std::lock_guard<std::mutex> hold(lock);
        if (index >= entries.size()) return FT_DEVICE_NOT_FOUND;
        // Copied out, since another thread may replace the list once the lock is released.
        entry = entries[index];
    }
    return openEntry(entry, handle);
}

FT_STATUS Registry::openMatching(const std::function<bool(const FT_DEVICE_LIST_INFO_NODE&)>& matches,
                                 FT_HANDLE* handle) {
    // Unlike openIndex, this scans every time, so a device plugged in since the last listing can
    // be matched.
    FT_DWORD count = 0;
    const FT_STATUS status = createList(&count);
    if (status != FT_OK) return status;
    ListEntry entry;
    {
        std::lock_guard<std::mutex> hold(lock);
        // The predicate runs under the lock, so it must not call back into the registry. It sees
        // the stored node, without handle or opened flag.
        const auto found = std::find_if(entries.begin(), entries.end(),
                                        [&](const ListEntry& candidate) { return matches(candidate.node); });
        if (found == entries.end()) return FT_DEVICE_NOT_FOUND;
        entry = *found;
    }
    return openEntry(entry, handle);
}

FT_STATUS Registry::openEntry(const ListEntry& entry, FT_HANDLE* handle) {
    {
        std::lock_guard<std::mutex> hold(lock);
        if (handleOf(entry) != nullptr) return FT_DEVICE_NOT_OPENED;
    }
    std::unique_ptr<Channel> opened;
    const FT_STATUS status = Channel::open(entry, opened);
    if (status != FT_OK) return status;
    std::shared_ptr<Channel> channel(std::move(opened));
    // The channel's address serves as its handle, which keeps it unique for as long as the map
    // holds the channel.
    std::lock_guard<std::mutex> hold(lock);
    *handle = channel.get();
    channels[*handle] = std::move(channel);
    return FT_OK;
}

FT_STATUS Registry::close(FT_HANDLE handle) {
    std::shared_ptr<Channel> channel;
    {
        std::lock_guard<std::mutex> hold(lock);
        const auto found = channels.find(handle);
        if (found == channels.end()) return FT_INVALID_HANDLE;
        // Leaving the map first makes later lookups of this handle fail, while a thread that
        // already got the channel from find keeps the object alive through its own reference.
        channel = std::move(found->second);
        channels.erase(found);
    }
    return channel->close();
}

bool Registry::openFailure(FT_DWORD locId, TarnflashOpenFailure& failure) {
    // The calling thread's own failure takes precedence over what listing recorded. Location 0
    // accepts whatever failed last on this thread, and has no list entry to fall back on.
    const std::optional<TarnflashOpenFailure> last = lastFailedOpen();
    if (last && (locId == 0 || last->locId == locId)) {
        failure = *last;
        return true;
    }
    if (locId == 0) return false;
    std::lock_guard<std::mutex> hold(lock);
    for (const ListEntry& entry : entries) {
        if (entry.node.LocId != locId || entry.listingOpenError == 0) continue;
        failure = TarnflashOpenFailure{locId, TARNFLASH_OPEN_STEP_OPEN, entry.listingOpenError};
        return true;
    }
    return false;
}

std::shared_ptr<Channel> Registry::find(FT_HANDLE handle) {
    std::lock_guard<std::mutex> hold(lock);
    const auto found = channels.find(handle);
    return found == channels.end() ? nullptr : found->second;
}

// Takes no lock itself; the caller must hold it, as for nodeWithOpenState.
FT_HANDLE Registry::handleOf(const ListEntry& entry) const {
    for (const auto& [handle, channel] : channels)
        if (sameInterface(channel->entry(), entry)) return handle;
    return nullptr;
}

FT_DEVICE_LIST_INFO_NODE Registry::nodeWithOpenState(const ListEntry& entry) const {
    // Open state is worked out on a copy at each request, so the stored list does not go stale
    // when channels open or close.
    FT_DEVICE_LIST_INFO_NODE node = entry.node;
    node.ftHandle = handleOf(entry);
    if (node.ftHandle != nullptr) node.Flags |= FT_FLAGS_OPENED;
    return node;
}

}  // namespace d2xx_libftdi
