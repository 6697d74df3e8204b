/*
 * Works out how much data fits in an IN transfer and lays data out as packets that each start with
 * two status bytes. The packing loop takes its packet headers from the status-only packer, so both
 * kinds of packet start alike.
 */
#include "bulk_in.h"

#include <algorithm>
#include <cstring>

namespace tarnsim::usb {

// With length 1000 and packet 512, one whole packet carries 510 bytes and the remaining 488 carry
// 486, so the capacity is 996.
size_t in_payload_capacity(size_t length, size_t packet) {
    if (packet <= kStatusBytes) return 0;
    const size_t whole = length / packet * (packet - kStatusBytes);
    const size_t rest = length % packet;
    return whole + (rest > kStatusBytes ? rest - kStatusBytes : 0);
}

size_t pack_in_transfer(const uint8_t* data, size_t n, uint8_t* out, size_t packet) {
    size_t written = 0;
    size_t taken = 0;
    // Runs at least once, so n == 0 still gives a status-only packet. packet must exceed
    // kStatusBytes, or a pass would take no data and the loop could not end.
    do {
        const size_t chunk = std::min(n - taken, packet - kStatusBytes);
        written += pack_status_packet(out + written);
        std::memcpy(out + written, data + taken, chunk);
        written += chunk;
        taken += chunk;
    } while (taken < n);
    return written;
}

size_t pack_status_packet(uint8_t* out) {
    out[0] = kModemStatus;
    out[1] = kLineStatus;
    return kStatusBytes;
}

}  // namespace tarnsim::usb
