// The library-wide state that the D2XX API implies: the device information list of the last
// enumeration and the open handles. One instance, reached through registry(); every member
// is safe to call from any thread.
#ifndef TARNFLASH_D2XX_LIBFTDI_REGISTRY_H
#define TARNFLASH_D2XX_LIBFTDI_REGISTRY_H

#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <vector>

#include "channel.h"
#include "d2xx/ftd2xx_api.h"
#include "list_node.h"
#include "open_failure.h"

namespace d2xx_libftdi {

class Registry {
public:
    // Enumerates the bus again and keeps the result as the list.
    FT_STATUS createList(FT_DWORD* count);
    // Copies the list, with each open interface flagged and its handle filled in. The count
    // passed in, when not 0, is the room in nodes; the count handed back is the nodes written.
    FT_STATUS copyList(FT_DEVICE_LIST_INFO_NODE* nodes, FT_DWORD* count);
    // One node of the list. \retval FT_DEVICE_NOT_FOUND  no such index
    FT_STATUS node(FT_DWORD index, FT_DEVICE_LIST_INFO_NODE& node);

    // Opens the interface at this index of the list (enumerating first when there is none yet).
    // \retval FT_DEVICE_NOT_FOUND   no such index, or the device is gone
    // \retval FT_DEVICE_NOT_OPENED  already open here, or the device refused (see Channel::open)
    FT_STATUS openIndex(FT_DWORD index, FT_HANDLE* handle);
    // Enumerates, then opens the first interface whose node matches.
    FT_STATUS openMatching(const std::function<bool(const FT_DEVICE_LIST_INFO_NODE&)>& matches, FT_HANDLE* handle);
    // \retval FT_INVALID_HANDLE  not a handle of ours, or closed already
    FT_STATUS close(FT_HANDLE handle);
    // Why the node at locId could not be opened: the calling thread's last failed open of it,
    // else listing's answer to opening its device; with locId 0, the thread's last failed open.
    bool openFailure(FT_DWORD locId, TarnflashOpenFailure& failure);
    // The open channel behind a handle, or null.
    std::shared_ptr<Channel> find(FT_HANDLE handle);

private:
    FT_STATUS openEntry(const ListEntry& entry, FT_HANDLE* handle);
    FT_HANDLE handleOf(const ListEntry& entry) const;  // caller holds lock
    FT_DEVICE_LIST_INFO_NODE nodeWithOpenState(const ListEntry& entry) const;  // caller holds lock

    mutable std::mutex lock;
    std::vector<ListEntry> entries;
    bool listed = false;
    std::map<FT_HANDLE, std::shared_ptr<Channel>> channels;
};

Registry& registry();

}  // namespace d2xx_libftdi

#endif
