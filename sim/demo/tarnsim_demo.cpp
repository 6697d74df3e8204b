// Demo of the board simulator: writes a sample image into a simulated board's flash with batched
// MPSSE traffic through the D2XX library, reads it back, compares, and prints progress and the
// simulated time of each phase.
//
//   tarnsim-demo [--size BYTES] [--pacing FACTOR] [--full-speed] [--list]
//
// The board is the first "Tarn Artix 7 FPGA Module A" interface of the configuration named by
// TARNSIM_CONFIG, or a default board added here when there is none.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#define TARNFLASH_D2XX_IMPLEMENTATION
#include "d2xx/ftd2xx_api.h"

#include "batch_flash_client.h"
#include "tarnsim.h"

namespace {

// Defaults for a run without arguments: a 262144-byte image, simulated time held to wall time, and
// the client's full-speed setting off.
struct Options {
    uint32_t size = 256 * 1024;
    double pacing = 1.0;
    bool full_speed = false;
    bool list = false;
};

// Returns false on an unknown argument, and also when --size or --pacing comes last, because
// without a value to take it falls through to the final else. Base 0 lets the size be given in
// hex, so 0x1000 is 4096; text that is not a number becomes 0, which the range check at the end
// turns down.
bool parse(int argc, char** argv, Options* o) {
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        if (a == "--size" && i + 1 < argc)
            o->size = static_cast<uint32_t>(std::strtoul(argv[++i], nullptr, 0));
        else if (a == "--pacing" && i + 1 < argc)
            o->pacing = std::strtod(argv[++i], nullptr);
        else if (a == "--full-speed")
            o->full_speed = true;
        else if (a == "--list")
            o->list = true;
        else
            return false;
    }
    // The upper bound is 16 MiB (16777216 bytes), the span a 24-bit flash address can reach.
    return o->size > 0 && o->size <= (16u << 20);
}

// Asks for the count first so the vector can be sized before the library fills it. A failed call
// gives an empty list, which callers treat like a bus with no devices.
std::vector<FT_DEVICE_LIST_INFO_NODE> device_list() {
    FT_DWORD n = 0;
    if (FT_CreateDeviceInfoList(&n) != FT_OK) return {};
    std::vector<FT_DEVICE_LIST_INFO_NODE> nodes(n);
    if (n > 0 && FT_GetDeviceInfoList(nodes.data(), &n) != FT_OK) return {};
    return nodes;
}

// The trailing "A" in the search text keeps the board's second interface from matching. The result
// is a position in this list, which main passes to FT_Open as the device index.
int find_board(const std::vector<FT_DEVICE_LIST_INFO_NODE>& nodes) {
    for (size_t i = 0; i < nodes.size(); ++i)
        if (std::strstr(nodes[i].Description, "Tarn Artix 7 FPGA Module A") != nullptr) return static_cast<int>(i);
    return -1;
}

double seconds(uint64_t ns) { return static_cast<double>(ns) / 1e9; }

}  // namespace

int main(int argc, char** argv) {
    Options opt;
    if (!parse(argc, argv, &opt)) {
        std::fprintf(stderr, "usage: %s [--size BYTES] [--pacing FACTOR] [--full-speed] [--list]\n", argv[0]);
        return 2;
    }
    std::vector<FT_DEVICE_LIST_INFO_NODE> nodes = device_list();
    if (opt.list) {
        for (size_t i = 0; i < nodes.size(); ++i)
            std::printf("%zu %s %s\n", i, nodes[i].SerialNumber, nodes[i].Description);
        return 0;
    }
    // The list is a snapshot, so it has to be fetched again after a board is added, and the search
    // below repeated on the new one.
    if (find_board(nodes) < 0) {
        tsim_add_tarn_board("DEMO01");
        nodes = device_list();
    }
    const int index = find_board(nodes);
    FT_HANDLE handle = nullptr;
    if (index < 0 || FT_Open(index, &handle) != FT_OK) {
        std::fprintf(stderr, "tarnsim-demo: no simulated board to open\n");
        return 1;
    }
    // Zeroed so that the name stays null, and prints as "?", if the chip query fills nothing in.
    tsim_chip chip{};
    tsim_board_chip(0, &chip);
    tsim_trace_enable(0);
    std::printf("board %s (%s), flash %s, image of %u bytes\n", nodes[index].SerialNumber, nodes[index].Description,
                chip.name ? chip.name : "?", opt.size);

    std::vector<uint8_t> image(opt.size), back(opt.size);
    // The fixed seed gives the same image on every run of a given size.
    std::mt19937 random(2026);
    for (uint8_t& b : image) b = static_cast<uint8_t>(random());

    tarnsim::BatchFlashClient::Settings settings;
    settings.page_program_us = chip.page_program_us;
    settings.block_erase_us = chip.sector_erase_us;
    settings.full_speed = opt.full_speed;
    int last_tenth = -1;
    const char* last_phase = "";
    tarnsim::BatchFlashClient client(handle, settings, [&](const char* phase, uint32_t done, uint32_t total) {
        // Rounds down to whole tenths: 131072 of 262144 bytes gives 5, printed as 50%. Further
        // calls within the same phase and tenth print nothing.
        const int tenth = static_cast<int>(uint64_t{done} * 10 / total);
        if (std::strcmp(phase, last_phase) == 0 && tenth == last_tenth) return;
        last_phase = phase;
        last_tenth = tenth;
        std::printf("  %-7s %3d%%  (simulated %.3f s)\n", phase, tenth * 10, seconds(tsim_time_ns()));
        std::fflush(stdout);
    });
    tsim_set_pacing(opt.pacing);
    bool ok = client.open();
    // Taken after open, so the time spent opening is in none of the phases nor in the total.
    uint64_t mark = tsim_time_ns();
    uint64_t phase_ns[3] = {0, 0, 0};
    // After a failure, the && chain skips the remaining steps while the clock readings carry on,
    // and the handle is still closed before the error is reported.
    ok = ok && client.erase(opt.size);
    phase_ns[0] = tsim_time_ns() - mark;
    mark = tsim_time_ns();
    ok = ok && client.program(image.data(), opt.size);
    phase_ns[1] = tsim_time_ns() - mark;
    mark = tsim_time_ns();
    ok = ok && client.read(back.data(), opt.size);
    phase_ns[2] = tsim_time_ns() - mark;
    ok = ok && client.release();
    tsim_set_pacing(0);
    FT_Close(handle);
    if (!ok) {
        std::fprintf(stderr, "tarnsim-demo: %s\n", client.error().c_str());
        return 1;
    }
    const bool same = back == image;
    std::printf("SPI clock %.0f MHz; simulated time: erase %.3f s, program %.3f s, read %.3f s, total %.3f s\n",
                client.sck_hz() / 1e6, seconds(phase_ns[0]), seconds(phase_ns[1]), seconds(phase_ns[2]),
                seconds(phase_ns[0] + phase_ns[1] + phase_ns[2]));
    std::printf("%s\n", same ? "read-back matches the image" : "read-back differs from the image");
    return same ? 0 : 1;
}
