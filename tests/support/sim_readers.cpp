/*
 * Copies the simulator's records into values the test owns, taking a size first and then fetching
 * entry by entry. The trace readers build on traceCalls(), which reads the trace anew each time,
 * so their results show it as it stood at that call.
 */
#include "sim_readers.h"

#include <algorithm>
#include <iterator>

std::vector<SimCall> traceCalls() {
    std::vector<SimCall> calls;
    const std::size_t size = tsim_trace_size();
    calls.reserve(size);
    for (std::size_t i = 0; i < size; ++i) {
        tsim_call raw{};
        // A nonzero result ends the copy, giving a shorter list instead of an entry of zeros.
        if (tsim_trace_get(i, &raw) != 0) break;
        SimCall call{raw.function, raw.board, raw.channel, raw.status, {}, raw.count, {}, raw.time_ns};
        std::copy(std::begin(raw.args), std::end(raw.args), call.args);
        // The length is data_len, held apart from count; with null data the copy stays empty.
        if (raw.data != nullptr) call.data.assign(raw.data, raw.data + raw.data_len);
        calls.push_back(std::move(call));
    }
    return calls;
}

std::vector<std::string> traceFunctions() {
    std::vector<std::string> names;
    // The temporary vector lives until the loop ends, so its strings can be moved out.
    for (SimCall& call : traceCalls()) names.push_back(std::move(call.function));
    return names;
}

std::vector<SimCall> callsOf(const std::string& function) {
    std::vector<SimCall> calls;
    for (SimCall& call : traceCalls())
        if (call.function == function) calls.push_back(std::move(call));
    return calls;
}

std::size_t countCalls(const std::string& function) {
    const std::vector<std::string> names = traceFunctions();
    return static_cast<std::size_t>(std::count(names.begin(), names.end(), function));
}

std::vector<tsim_flash_op> flashOps(int board) {
    std::vector<tsim_flash_op> ops(tsim_flash_ops_size(board));
    for (std::size_t i = 0; i < ops.size(); ++i) tsim_flash_ops_get(board, i, &ops[i]);
    return ops;
}

std::vector<tsim_gpio_event> gpioHistory(int board, std::size_t from) {
    const std::size_t size = tsim_gpio_history_size(board);
    // Compared before subtracting, since size_t wraps: size 5 from 3 gives 2 events, from 7 none.
    std::vector<tsim_gpio_event> events(size > from ? size - from : 0);
    for (std::size_t i = 0; i < events.size(); ++i) tsim_gpio_history_get(board, from + i, &events[i]);
    return events;
}

tsim_gpio_event lastGpio(int board) {
    tsim_gpio_event event{};
    const std::size_t size = tsim_gpio_history_size(board);
    if (size > 0) tsim_gpio_history_get(board, size - 1, &event);
    return event;
}

Bytes flashContents(int board, std::uint32_t address, std::size_t count) {
    Bytes bytes(count);
    tsim_flash_read(board, address, bytes.data(), count);
    return bytes;
}
