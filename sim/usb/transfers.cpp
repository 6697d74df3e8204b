#include "transfers.h"

#include <algorithm>
#include <climits>
#include <cstdlib>
#include <vector>

#include "bulk_in.h"
#include "cost_model.h"
#include "simulator.h"
#include "usb_costs.h"
#include "usb_state.h"

namespace tarnsim::usb {
namespace {

Simulator& sim() { return Simulator::instance(); }
UsbBus& bus() { return UsbBus::instance(); }

bool is_in(unsigned char endpoint) { return (endpoint & LIBUSB_ENDPOINT_IN) != 0; }

// The board and interface a transfer on `endpoint` goes to; an error when it cannot go.
int route(libusb_device_handle* handle, unsigned char endpoint, Board** board, unsigned* interface) {
    *board = bus().board_of(handle);
    if (*board == nullptr) return LIBUSB_ERROR_NO_DEVICE;
    const int found = interface_of_endpoint(endpoint, handle->device->facts.interfaces);
    if (found < 0) return LIBUSB_ERROR_NOT_FOUND;
    // usbfs refuses transfers on an interface this file has not claimed.
    if ((handle->claimed & (1u << found)) == 0) return LIBUSB_ERROR_NOT_FOUND;
    *interface = static_cast<unsigned>(found);
    return 0;
}

Ps latency_of(Channel& channel) { return ms(std::max(1u, channel.latency_ms())); }

// When the chip's next status-only packet reaches the host, for a request made at `since`.
Ps empty_packet_arrival(Board& board, unsigned interface, Ps since) {
    const Ps sent = std::max(since, bus().last_in_packet(board.id(), interface)) +
                    latency_of(board.channel(interface));
    return cost::microframe_end(sent) + cost::kUrbComplete;
}

// Moves what the channel has for the host at time t into an IN transfer's buffer, as packets
// behind status bytes; returns the transfer's length, 0 when nothing is there.
size_t deliver_data(Board& board, unsigned interface, unsigned char* buffer, size_t length, size_t limit, Ps t) {
    Channel& channel = board.channel(interface);
    const size_t packet = facts_of(board.setup().bridge).packet_size;
    const size_t n = std::min({channel.readable(t), in_payload_capacity(length, packet), limit});
    if (n == 0) return 0;
    std::vector<uint8_t> bytes(n);
    channel.read(bytes.data(), n, t);
    bus().set_last_in_packet(board.id(), interface, t);
    return pack_in_transfer(bytes.data(), n, buffer, packet);
}

size_t deliver_status_packet(Board& board, unsigned interface, unsigned char* buffer, Ps t) {
    bus().set_last_in_packet(board.id(), interface, t);
    ++sim().counters().transfers;
    return pack_status_packet(buffer);
}

struct Outcome {
    bool ready = false;
    int status = LIBUSB_TRANSFER_COMPLETED;
    int length = 0;
};

Outcome in_outcome(libusb_transfer* transfer, Board& board, unsigned interface, Ps now) {
    const TransferState& state = state_of(transfer);
    if (transfer->length < static_cast<int>(kStatusBytes)) return {true, LIBUSB_TRANSFER_OVERFLOW, 0};
    const size_t delivered = deliver_data(board, interface, transfer->buffer, static_cast<size_t>(transfer->length),
                                          SIZE_MAX, now);
    if (delivered > 0) return {true, LIBUSB_TRANSFER_COMPLETED, static_cast<int>(delivered)};
    if (now >= empty_packet_arrival(board, interface, state.submitted))
        return {true, LIBUSB_TRANSFER_COMPLETED, static_cast<int>(deliver_status_packet(board, interface, transfer->buffer, now))};
    if (transfer->timeout > 0 && now >= state.submitted + ms(transfer->timeout)) return {true, LIBUSB_TRANSFER_TIMED_OUT, 0};
    return {};
}

Outcome outcome_of(libusb_transfer* transfer, Ps now) {
    TransferState& state = state_of(transfer);
    Board* board = nullptr;
    unsigned interface = 0;
    if (route(transfer->dev_handle, transfer->endpoint, &board, &interface) != 0)
        return {true, LIBUSB_TRANSFER_NO_DEVICE, 0};
    if (state.cancelled) return {true, LIBUSB_TRANSFER_CANCELLED, is_in(transfer->endpoint) ? 0 : state.result_length};
    if (bus().hung(board->id()) && !state.forced) {
        if (now < state.submitted + unanswered_wait(transfer->timeout)) return {};
        return {true, LIBUSB_TRANSFER_TIMED_OUT, 0};
    }
    if (state.forced || !is_in(transfer->endpoint)) {
        if (now < state.ready_at) return {};
        return {true, state.result_status, state.result_length};
    }
    return in_outcome(transfer, *board, interface, now);
}

// The earliest moment after `now`, up to `horizon`, at which a transfer may complete.
Ps next_completion(libusb_transfer* transfer, Ps now, Ps horizon) {
    const TransferState& state = state_of(transfer);
    Board* board = nullptr;
    unsigned interface = 0;
    if (route(transfer->dev_handle, transfer->endpoint, &board, &interface) != 0 || state.cancelled) return now;
    if (bus().hung(board->id()) && !state.forced) return state.submitted + unanswered_wait(transfer->timeout);
    if (state.forced || !is_in(transfer->endpoint)) return state.ready_at;
    Ps next = empty_packet_arrival(*board, interface, state.submitted);
    if (transfer->timeout > 0) next = std::min(next, state.submitted + ms(transfer->timeout));
    const Ps data = board->channel(interface).wait_readable(1, now, std::min(next, horizon));
    if (board->channel(interface).readable(data) > 0) next = std::min(next, data);
    return next;
}

void complete(libusb_transfer* transfer, const Outcome& outcome) {
    TransferState& state = state_of(transfer);
    state.in_flight = false;
    transfer->status = static_cast<libusb_transfer_status>(outcome.status);
    transfer->actual_length = outcome.length;

    tsim_call record{};
    record.function = "transfer_completed";
    Board* board = bus().board_of(transfer->dev_handle);
    record.board = board != nullptr ? board->id() : -1;
    record.channel = interface_of_endpoint(transfer->endpoint, transfer->dev_handle->device->facts.interfaces);
    record.status = static_cast<uint32_t>(outcome.status);
    record.args[0] = transfer->endpoint;
    record.args[1] = static_cast<uint64_t>(transfer->length);
    record.count = static_cast<uint32_t>(outcome.length);
    sim().record_call(record, is_in(transfer->endpoint) ? transfer->buffer : nullptr,
                      is_in(transfer->endpoint) ? static_cast<size_t>(outcome.length) : 0);

    const uint8_t flags = transfer->flags;
    unsigned char* buffer = transfer->buffer;
    if (transfer->callback != nullptr) transfer->callback(transfer);
    if (flags & LIBUSB_TRANSFER_FREE_BUFFER) std::free(buffer);
    if (flags & LIBUSB_TRANSFER_FREE_TRANSFER) delete_transfer(transfer);
}

// Completes every transfer of `context` that is due; returns how many.
size_t complete_due(libusb_context* context) {
    std::vector<std::pair<libusb_transfer*, Outcome>> due;
    auto& flying = bus().in_flight();
    for (auto it = flying.begin(); it != flying.end();) {
        if (state_of(*it).context != context) {
            ++it;
            continue;
        }
        const Outcome outcome = outcome_of(*it, sim().now());
        if (!outcome.ready) {
            ++it;
            continue;
        }
        due.emplace_back(*it, outcome);
        it = flying.erase(it);
    }
    // Callbacks may submit again, which adds to the list: they run after the scan.
    for (auto& [transfer, outcome] : due) complete(transfer, outcome);
    return due.size();
}

Ps next_event(libusb_context* context, Ps now, Ps horizon) {
    Ps next = kNever;
    for (libusb_transfer* transfer : bus().in_flight())
        if (state_of(transfer).context == context) next = std::min(next, next_completion(transfer, now, horizon));
    return next;
}

void forced_completion(libusb_transfer* transfer, int status) {
    TransferState& state = state_of(transfer);
    state.forced = true;
    state.result_status = status;
    state.result_length = 0;
    // A transfer that times out does so after its timeout has passed.
    state.ready_at = status == LIBUSB_TRANSFER_TIMED_OUT ? state.submitted + unanswered_wait(transfer->timeout)
                                                         : state.submitted;
}

}  // namespace

Ps unanswered_wait(unsigned timeout_ms) { return timeout_ms > 0 ? ms(timeout_ms) : cost::kReadWaitCap; }

int submit_transfer(libusb_transfer* transfer, UsbCall& call) {
    if (transfer == nullptr || transfer->dev_handle == nullptr || !bus().known(transfer->dev_handle))
        return call.done(LIBUSB_ERROR_INVALID_PARAM);
    TransferState& state = state_of(transfer);
    if (state.in_flight) return call.done(LIBUSB_ERROR_BUSY);
    if (transfer->type != LIBUSB_TRANSFER_TYPE_BULK) return call.done(LIBUSB_ERROR_NOT_SUPPORTED);
    Board* board = nullptr;
    unsigned interface = 0;
    const int routed = route(transfer->dev_handle, transfer->endpoint, &board, &interface);
    if (board != nullptr) call.where(board->id(), static_cast<int>(interface));
    call.arg(0, transfer->endpoint);
    call.arg(1, static_cast<uint64_t>(transfer->length));
    if (routed != 0) return call.done(routed);
    int injected = 0;
    const bool fault = call.injected_error(&injected);
    if (fault && injected < 0) return call.done(injected);

    state = TransferState{};
    state.context = transfer->dev_handle->device->context;
    state.submitted = sim().now();
    Channel& channel = board->channel(interface);
    if (fault) {
        forced_completion(transfer, injected);
    } else if (bus().hung(board->id()) && !is_in(transfer->endpoint)) {
        forced_completion(transfer, LIBUSB_TRANSFER_TIMED_OUT);  // the chip takes none of it
    } else if (is_in(transfer->endpoint)) {
        channel.set_in_transfer_size(static_cast<uint32_t>(std::max(transfer->length, 0)));
    } else {
        const Ps deadline = transfer->timeout > 0 ? state.submitted + ms(transfer->timeout) : kNever;
        size_t accepted = 0;
        state.ready_at = channel.write(transfer->buffer, static_cast<size_t>(std::max(transfer->length, 0)),
                                       state.submitted, deadline, &accepted);
        state.result_length = static_cast<int>(accepted);
        state.result_status = accepted < static_cast<size_t>(transfer->length) ? LIBUSB_TRANSFER_TIMED_OUT
                                                                                : LIBUSB_TRANSFER_COMPLETED;
        call.data(transfer->buffer, accepted);
        call.count(accepted);
    }
    state.in_flight = true;
    bus().in_flight().push_back(transfer);
    return call.done(0);
}

int cancel_transfer(libusb_transfer* transfer) {
    if (transfer == nullptr) return LIBUSB_ERROR_INVALID_PARAM;
    TransferState& state = state_of(transfer);
    if (!state.in_flight || state.cancelled) return LIBUSB_ERROR_NOT_FOUND;
    state.cancelled = true;
    return 0;
}

int handle_events(libusb_context* context, Ps timeout, int* completed, UsbCall& call) {
    const Ps deadline = sim().now() + timeout;
    for (;;) {
        const size_t done = complete_due(context);
        if (done > 0) {
            call.count(done);
            return call.done(0);
        }
        if ((completed != nullptr && *completed) || sim().now() >= deadline) return call.done(0);
        const Ps next = next_event(context, sim().now(), deadline);
        sim().advance_to(std::min(next, deadline));
        if (next > deadline) return call.done(0);
    }
}

int bulk_transfer(libusb_device_handle* handle, unsigned char endpoint, unsigned char* data, int length,
                  int* transferred, unsigned timeout_ms, UsbCall& call) {
    int ignored = 0;
    int& moved = transferred != nullptr ? *transferred : ignored;
    moved = 0;
    if (handle == nullptr || !bus().known(handle) || length < 0) return call.done(LIBUSB_ERROR_INVALID_PARAM);
    Board* board = nullptr;
    unsigned interface = 0;
    const int routed = route(handle, endpoint, &board, &interface);
    if (board != nullptr) call.where(board->id(), static_cast<int>(interface));
    call.arg(0, endpoint);
    call.arg(1, static_cast<uint64_t>(length));
    if (routed != 0) return call.done(routed);
    int injected = 0;
    if (call.injected_error(&injected)) return call.done(injected);
    const bool short_count = call.fault().kind == CallFault::Kind::Short;
    const size_t limit = short_count ? call.fault().value : SIZE_MAX;
    if (bus().hung(board->id())) {
        sim().advance_by(unanswered_wait(timeout_ms));
        return call.done(LIBUSB_ERROR_TIMEOUT);
    }

    Channel& channel = board->channel(interface);
    const Ps start = sim().now();
    const Ps deadline = timeout_ms > 0 ? start + ms(timeout_ms) : kNever;
    if (!is_in(endpoint)) {
        size_t accepted = 0;
        const size_t offered = std::min<size_t>(static_cast<size_t>(length), limit);
        sim().advance_to(channel.write(data, offered, start, deadline, &accepted));
        moved = static_cast<int>(accepted);
        call.data(data, accepted);
        call.count(accepted);
        return call.done(accepted < static_cast<size_t>(length) ? LIBUSB_ERROR_TIMEOUT : 0);
    }

    if (static_cast<size_t>(length) < kStatusBytes) return call.done(LIBUSB_ERROR_OVERFLOW);
    channel.set_in_transfer_size(static_cast<uint32_t>(length));
    sim().advance_by(cost::kUrbSubmit);
    const Ps empty = empty_packet_arrival(*board, interface, sim().now());
    const Ps horizon = std::min(empty, deadline);
    const Ps arrival = channel.wait_readable(1, sim().now(), horizon);
    if (channel.readable(arrival) > 0) {
        sim().advance_to(arrival);
        moved = static_cast<int>(deliver_data(*board, interface, data, static_cast<size_t>(length), limit, sim().now()));
    } else if (deadline < empty) {
        sim().advance_to(deadline);
        return call.done(LIBUSB_ERROR_TIMEOUT);
    } else {
        sim().advance_to(empty);
        moved = static_cast<int>(deliver_status_packet(*board, interface, data, sim().now()));
    }
    call.data(data, static_cast<size_t>(moved));
    call.count(static_cast<uint64_t>(moved));
    return call.done(0);
}

}  // namespace tarnsim::usb
