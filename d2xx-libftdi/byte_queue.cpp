#include "byte_queue.h"

#include <algorithm>
#include <cstring>

namespace d2xx_libftdi {

void ByteQueue::append(const std::uint8_t* data, std::size_t count) {
    if (count == 0) return;
    std::memcpy(reserve(count), data, count);
    commit(count);
}

std::uint8_t* ByteQueue::reserve(std::size_t count) {
    compact();
    const std::size_t end = bytes.size();
    bytes.resize(end + count);
    reserved = count;
    return bytes.data() + end;
}

void ByteQueue::commit(std::size_t count) {
    // Give back the part of the reservation that was not filled.
    bytes.resize(bytes.size() - reserved + std::min(count, reserved));
    reserved = 0;
}

std::size_t ByteQueue::take(std::uint8_t* destination, std::size_t count) {
    const std::size_t moved = std::min(count, size());
    if (moved > 0) std::memcpy(destination, bytes.data() + head, moved);
    head += moved;
    if (head == bytes.size()) clear();
    return moved;
}

void ByteQueue::clear() {
    bytes.clear();
    head = 0;
    reserved = 0;
}

void ByteQueue::compact() {
    // Move the unread bytes to the front once the taken part dominates, so appends stay cheap.
    if (head == 0 || head < bytes.size() / 2) return;
    bytes.erase(bytes.begin(), bytes.begin() + static_cast<std::ptrdiff_t>(head));
    head = 0;
}

}  // namespace d2xx_libftdi
