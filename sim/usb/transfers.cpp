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

// Faults named so pick the Nth bulk OUT transfer submitted, whatever IN transfers come between.
constexpr const char* kOutTransferFault = "out_transfer";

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

// A transfer to a chip that stopped answering, except an OUT transfer that had moved all it
// would before: it completes as it was.
bool unanswered(libusb_transfer* transfer, Board& board, unsigned interface, Ps now) {
    const TransferState& state = state_of(transfer);
    if (!bus().hung(board.id()) || state.forced) return false;
    return state.out_id == 0 || !board.channel(interface).out_progress(state.out_id, now).finished;
}

// When the host learns that an OUT transfer that has finished moving ended.
Ps out_ready_at(libusb_transfer* transfer, const OutProgress& progress) {
    const TransferState& state = state_of(transfer);
    Ps ready = cost::microframe_end(progress.finished_at) + cost::kUrbComplete;
    if (progress.failed && state.out_failure == LIBUSB_TRANSFER_TIMED_OUT)
        ready = std::max(ready, state.submitted + unanswered_wait(transfer->timeout));
    return ready;
}

Outcome out_outcome(libusb_transfer* transfer, Channel& channel, Ps now) {
    const TransferState& state = state_of(transfer);
    OutProgress progress = channel.out_progress(state.out_id, now);
    if (!progress.finished) {
        if (transfer->timeout == 0 || now < state.submitted + ms(transfer->timeout)) return {};
        progress = channel.cancel_out(state.out_id, now);
        return {true, LIBUSB_TRANSFER_TIMED_OUT, static_cast<int>(progress.moved)};
    }
    if (now < out_ready_at(transfer, progress)) return {};
    const int status = progress.failed ? state.out_failure : LIBUSB_TRANSFER_COMPLETED;
    return {true, status, static_cast<int>(progress.moved)};
}

Outcome outcome_of(libusb_transfer* transfer, Ps now) {
    TransferState& state = state_of(transfer);
    Board* board = nullptr;
    unsigned interface = 0;
    if (route(transfer->dev_handle, transfer->endpoint, &board, &interface) != 0)
        return {true, LIBUSB_TRANSFER_NO_DEVICE, 0};
    if (state.cancelled) return {true, state.result_status, state.result_length};
    if (unanswered(transfer, *board, interface, now)) {
        if (now < state.submitted + unanswered_wait(transfer->timeout)) return {};
        const size_t moved = state.out_id != 0 ? board->channel(interface).cancel_out(state.out_id, now).moved : 0;
        return {true, LIBUSB_TRANSFER_TIMED_OUT, static_cast<int>(moved)};
    }
    if (state.forced) {
        if (now < state.ready_at) return {};
        return {true, state.result_status, state.result_length};
    }
    if (!is_in(transfer->endpoint)) return out_outcome(transfer, board->channel(interface), now);
    return in_outcome(transfer, *board, interface, now);
}

// The earliest moment after `now` at which an OUT transfer may complete.
Ps next_out_completion(libusb_transfer* transfer, Channel& channel, Ps now) {
    const TransferState& state = state_of(transfer);
    const OutProgress progress = channel.out_progress(state.out_id, now);
    if (progress.finished) return out_ready_at(transfer, progress);
    const Ps finish = channel.out_finish_estimate(state.out_id, now);
    Ps next = finish == kNever ? kNever : cost::microframe_end(finish) + cost::kUrbComplete;
    if (transfer->timeout > 0) next = std::min(next, state.submitted + ms(transfer->timeout));
    return next;
}

// The earliest moment after `now`, up to `horizon`, at which a transfer may complete.
Ps next_completion(libusb_transfer* transfer, Ps now, Ps horizon) {
    const TransferState& state = state_of(transfer);
    Board* board = nullptr;
    unsigned interface = 0;
    if (route(transfer->dev_handle, transfer->endpoint, &board, &interface) != 0 || state.cancelled) return now;
    if (unanswered(transfer, *board, interface, now)) return state.submitted + unanswered_wait(transfer->timeout);
    if (state.forced) return state.ready_at;
    if (!is_in(transfer->endpoint)) return next_out_completion(transfer, board->channel(interface), now);
    Ps next = empty_packet_arrival(*board, interface, state.submitted);
    if (transfer->timeout > 0) next = std::min(next, state.submitted + ms(transfer->timeout));
    const Ps data = board->channel(interface).wait_readable(1, now, std::min(next, horizon));
    if (board->channel(interface).readable(data) > 0) next = std::min(next, data);
    return next;
}

void complete(libusb_transfer* transfer, const Outcome& outcome) {
    TransferState& state = state_of(transfer);
    state.in_flight = false;
    // The channel forgets the transfer once the host has been told, which is also when a halt
    // that its failure caused ends. The callback may submit the transfer again under a new id.
    const OutTransferId out_id = state.out_id;
    const unsigned out_interface = state.interface;
    Board* out_board = out_id != 0 ? bus().board_of(transfer->dev_handle) : nullptr;
    state.out_id = 0;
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
    if (out_board != nullptr && out_board->plugged()) out_board->channel(out_interface).release_out(out_id, sim().now());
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

// The next completion of a transfer of `context` up to `horizon`. OUT transfers are asked first:
// asking an IN transfer runs its channel ahead, which must not pass a moment at which the host may
// still take OUT bytes back.
Ps next_event(libusb_context* context, Ps now, Ps horizon) {
    Ps next = kNever;
    // An endpoint's OUT transfers end in order: after the first, only a cancellation or a
    // timeout of their own can come sooner.
    std::vector<std::pair<libusb_device_handle*, unsigned char>> endpoints_seen;
    for (libusb_transfer* transfer : bus().in_flight()) {
        const TransferState& state = state_of(transfer);
        if (state.context != context || is_in(transfer->endpoint)) continue;
        const std::pair<libusb_device_handle*, unsigned char> endpoint{transfer->dev_handle, transfer->endpoint};
        const bool behind = std::find(endpoints_seen.begin(), endpoints_seen.end(), endpoint) != endpoints_seen.end();
        if (!behind) {
            endpoints_seen.push_back(endpoint);
            next = std::min(next, next_completion(transfer, now, horizon));
        } else if (state.cancelled) {
            next = std::min(next, now);
        } else if (transfer->timeout > 0) {
            next = std::min(next, state.submitted + ms(transfer->timeout));
        }
    }
    horizon = std::min(horizon, next);
    for (libusb_transfer* transfer : bus().in_flight())
        if (state_of(transfer).context == context && is_in(transfer->endpoint))
            next = std::min(next, next_completion(transfer, now, horizon));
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

// A bulk OUT transfer that the caller waits for: in flight behind any others, and taken back at
// the deadline with what had moved by then. Returns the bytes that moved.
size_t synchronous_out(Channel& channel, const unsigned char* data, size_t n, Ps deadline) {
    const OutTransferId id = channel.submit_out(data, n, sim().now(), n);
    size_t moved = 0;
    for (;;) {
        const OutProgress progress = channel.out_progress(id, sim().now());
        if (progress.finished) {
            sim().advance_to(cost::microframe_end(progress.finished_at) + cost::kUrbComplete);
            moved = progress.moved;
            break;
        }
        if (sim().now() >= deadline) {
            moved = channel.cancel_out(id, sim().now()).moved;
            break;
        }
        sim().advance_to(std::min(channel.out_finish_estimate(id, sim().now()), deadline));
    }
    channel.release_out(id, sim().now());
    return moved;
}

}  // namespace

Ps unanswered_wait(unsigned timeout_ms) { return timeout_ms > 0 ? ms(timeout_ms) : cost::kReadWaitCap; }

int submit_transfer(libusb_transfer* transfer, UsbCall& call) {
    call.no_pacing();  // submitting never blocks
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
    bool fault = call.injected_error(&injected);
    CallFault out_fault;
    if (!is_in(transfer->endpoint)) {
        out_fault = sim().take_fault(kOutTransferFault);
        if (!fault && out_fault.kind == CallFault::Kind::Fail) {
            fault = true;
            injected = static_cast<int>(static_cast<int32_t>(out_fault.value));
        }
    }
    if (fault && injected < 0) return call.done(injected);

    state = TransferState{};
    state.context = transfer->dev_handle->device->context;
    state.submitted = sim().now();
    state.interface = interface;
    Channel& channel = board->channel(interface);
    const size_t length = static_cast<size_t>(std::max(transfer->length, 0));
    if (is_in(transfer->endpoint)) {
        if (fault)
            forced_completion(transfer, injected);
        else
            channel.set_in_transfer_size(static_cast<uint32_t>(length));
    } else {
        // A failing transfer moves no bytes, or, cut short, the count asked for; then it halts
        // the endpoint.
        size_t moves = length;
        if (fault) {
            moves = 0;
            state.out_failure = injected;
        } else if (out_fault.kind == CallFault::Kind::Short && out_fault.value < length) {
            moves = out_fault.value;
            state.out_failure = LIBUSB_TRANSFER_ERROR;
        }
        state.out_id = channel.submit_out(transfer->buffer, length, state.submitted, moves);
        call.data(transfer->buffer, length);
        call.count(length);
    }
    state.in_flight = true;
    bus().in_flight().push_back(transfer);
    return call.done(0);
}

int cancel_transfer(libusb_transfer* transfer, UsbCall& call) {
    call.no_pacing();
    if (transfer == nullptr) return call.done(LIBUSB_ERROR_INVALID_PARAM);
    call.arg(0, transfer->endpoint);
    TransferState& state = state_of(transfer);
    if (!state.in_flight || state.cancelled) return call.done(LIBUSB_ERROR_NOT_FOUND);
    state.cancelled = true;
    state.result_status = LIBUSB_TRANSFER_CANCELLED;
    state.result_length = 0;
    Board* board = bus().board_of(transfer->dev_handle);
    if (state.out_id != 0 && board != nullptr) {
        // What moved stays moved; a transfer that had moved everything completes as it was.
        const OutProgress progress = board->channel(state.interface).cancel_out(state.out_id, sim().now());
        state.result_length = static_cast<int>(progress.moved);
        if (!progress.cancelled) state.result_status = progress.failed ? state.out_failure : LIBUSB_TRANSFER_COMPLETED;
    }
    return call.done(0);
}

int handle_events(libusb_context* context, Ps timeout, int* completed, UsbCall& call) {
    if (timeout == 0) call.no_pacing();  // a look without waiting answers at once, paced or not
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
        const size_t offered = std::min<size_t>(static_cast<size_t>(length), limit);
        const size_t accepted = synchronous_out(channel, data, offered, start + unanswered_wait(timeout_ms));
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
