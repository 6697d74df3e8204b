// Loads the driver library the way the tool does, then scans and opens, and prints what
// happened, one fact per line, for the driver-loading tests that run it in a process of its own
// (environment of its own, no simulator linked in, no private library folder beside it).
//
//   load <result>        LoadFTLib's result
//   loaded <0|1>         whether the engine counts the library as loaded
//   write-slot <0|1>     whether the FT_Write entry point was looked up
//   scan <result>        scanDevices' result, with one simulated board plugged in when possible
//   open <result>        openSPI(0)'s result
//   calls <n>            D2XX calls the scan and the open made (-1: no simulator to ask)
//   log <line>           each log line, in order
#include <cstdio>
#include <string>
#include <vector>

#include "Tarnconfig.h"
#include "platform/driver_library.h"

namespace {

class ProbeEngine : public tarnConfig {
public:
    std::vector<std::string> lines;
    void addLog(wxString line) override { lines.push_back(line.ToStdString(wxConvUTF8)); }
    void* library() const { return ftLibrary; }
    bool writeSlotSet() const { return pFT_Write != nullptr; }
};

// The simulator's control functions, when the loaded library is the simulator.
template <typename F>
F simulatorFunction(void* library, const char* name) {
    return library != nullptr ? reinterpret_cast<F>(platform::findSymbol(library, name)) : nullptr;
}

}  // namespace

int main() {
    ProbeEngine engine;
    const std::uint32_t load = engine.LoadFTLib();

    using AddBoard = int (*)(const char*);
    using ClearTrace = void (*)();
    using TraceSize = size_t (*)();
    const auto addBoard = simulatorFunction<AddBoard>(engine.library(), "tsim_add_tarn_board");
    const auto clearTrace = simulatorFunction<ClearTrace>(engine.library(), "tsim_trace_clear");
    const auto traceSize = simulatorFunction<TraceSize>(engine.library(), "tsim_trace_size");
    if (addBoard != nullptr) addBoard("PROBE1");
    if (clearTrace != nullptr) clearTrace();

    const std::uint32_t scan = engine.scanDevices();
    const FT_STATUS open = engine.openSPI(0);
    engine.closeSPI();

    std::printf("load %u\nloaded %d\nwrite-slot %d\nscan %u\nopen %u\ncalls %ld\n", load,
                engine.isDriverLoaded() ? 1 : 0, engine.writeSlotSet() ? 1 : 0, scan,
                static_cast<unsigned>(open),
                traceSize != nullptr ? static_cast<long>(traceSize()) : -1L);
    for (const std::string& line : engine.lines) std::printf("log %s\n", line.c_str());
    return 0;
}
