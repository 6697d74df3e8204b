/*
 * Runs flashrom as a child process against the simulated board and turns the outcome into one
 * record. runFlashrom writes the flash contents, the file to write, the layout and the board's
 * configuration into the work folder, then starts the program with the simulator's library and the
 * shim put in its way through the environment. What comes back also travels through files: the
 * simulator's report, the program's output and the flash contents, which are checked byte by byte.
 */
#include "flashrom_peer.h"

#include <cstdio>
#include <fstream>
#include <iterator>
#include <sstream>

#include "bench_data.h"
#include "child_process.h"

namespace bench {

namespace {

bool writeFile(const std::string& path, const Bytes& bytes) {
    std::ofstream out(path, std::ios::binary);
    out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    return static_cast<bool>(out);
}

// A file that cannot be opened gives empty bytes, which checkFlash reports as not written back.
Bytes readFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

std::string lastLine(const std::string& path) {
    std::ifstream in(path);
    std::string line, last;
    while (std::getline(in, line))
        if (!line.empty()) last = line;
    return last;
}

std::string hex8(std::uint32_t value) {
    char text[16];
    std::snprintf(text, sizeof text, "%08x", value);
    return text;
}

// The files of one peer run in the work folder.
struct PeerFiles {
    std::string flash, image, layout, config, report, out, err;
};

// The names are fixed, so two runs at the same time need separate work folders.
PeerFiles filesFor(const std::string& workdir) {
    const std::string base = workdir + "/peer-";
    return {base + "flash.bin", base + "image.bin", base + "layout.txt", base + "board.conf",
            base + "report.txt", base + "flashrom.out", base + "flashrom.err"};
}

// The board's flash holds other data; the file to write holds the image in its range and the same
// other data elsewhere.
bool prepare(const PeerFiles& files, const ChipProfile& chip, const Bytes& image) {
    const Bytes other = otherData(chip.figures.size);
    Bytes wanted = other;
    std::copy(image.begin(), image.end(), wanted.begin());
    // The end address is inclusive: a 1 MiB image gives "00000000:000fffff image". The region's
    // name must match the one passed with -i, and the image must not be empty, or the end would
    // wrap. The temporary stream closes with the statement, so the file is complete before
    // flashrom starts.
    std::ofstream(files.layout) << hex8(0) << ":" << hex8(static_cast<std::uint32_t>(image.size() - 1)) << " image\n";
    std::ofstream(files.config) << "[board]\nserial = TB0001\nchip = " << chip.name << "\nflash_file = " << files.flash
                                << "\n";
    // A report left by an earlier run would otherwise pass for this run's when the simulator
    // writes none.
    std::remove(files.report.c_str());
    return writeFile(files.flash, other) && writeFile(files.image, wanted);
}

// Returns the first problem found, or an empty string when the flash is as expected. The size
// check must come first, since the comparisons after it rely on the flash being as long as the
// chip.
std::string checkFlash(const PeerFiles& files, const Bytes& image, std::uint32_t chipSize) {
    const Bytes flash = readFile(files.flash);
    if (flash.size() != chipSize) return "the flash file was not written back";
    if (!std::equal(image.begin(), image.end(), flash.begin())) return "the flash does not hold the image";
    const Bytes other = otherData(chipSize);
    if (!std::equal(flash.begin() + static_cast<long>(image.size()), flash.end(),
                    other.begin() + static_cast<long>(image.size())))
        return "data outside the image's range changed";
    return {};
}

}  // namespace

std::string flashromChipName(const std::string& jedec) {
    if (jedec == "EF4018") return "W25Q128.V";
    if (jedec == "20BA18") return "N25Q128..3E";
    // flashrom 1.3 has no MX25L6433F; this entry of the same ID has its erase and program commands.
    if (jedec == "C22017") return "MX25L6436E/MX25L6445E/MX25L6465E/MX25L6473E/MX25L6473F";
    return {};
}

Record runFlashrom(const PeerSetup& setup, const ChipProfile& chip, std::uint32_t imageSize, unsigned int divisor) {
    Record record;
    record.set("run", "flashrom");
    record.set("chip", chip.name);
    record.set("image_bytes", imageSize);
    record.set("spi_hz", static_cast<std::uint64_t>(divisor == 0 ? flashromDefaultSpiHz : 60e6 / divisor));
    // Holds for the early returns below; it becomes 1 only after the flash has been checked.
    record.set("completed", 0);
    const std::string chipName = flashromChipName(chip.jedec);
    if (chipName.empty()) {
        record.set("skipped", "no flashrom chip name known for the ID " + chip.jedec);
        return record;
    }
    record.set("flashrom_chip", chipName);

    const PeerFiles files = filesFor(setup.workdir);
    const Bytes image = imageBytes(imageSize);
    if (!prepare(files, chip, image)) {
        record.set("failure", "cannot write the peer's files in " + setup.workdir);
        return record;
    }
    std::string programmer = "ft2232_spi:type=2232H,port=A";
    // Left out for 0, so flashrom picks its own clock; 10 gives 60 MHz / 10 = 6 MHz.
    if (divisor != 0) programmer += ",divisor=" + std::to_string(divisor);
    const std::vector<std::string> argv = {setup.flashrom, "-p", programmer, "-c", chipName, "-l", files.layout,
                                           "-i", "image", "--noverify-all", "-w", files.image};
    std::string preload = setup.shimPath;
    // The sanitizer's runtime has to be the first library loaded, so it goes ahead of the shim.
    if (!setup.sanitizerRuntime.empty()) preload = setup.sanitizerRuntime + ":" + preload;
    const Environment environment = {{"TARNSIM_CONFIG", files.config},
                                     {"LD_LIBRARY_PATH", setup.simUsbDir},
                                     {"LD_PRELOAD", preload},
                                     {"TARNBENCH_REPORT", files.report},
                                     {"ASAN_OPTIONS", setup.sanitizerRuntime.empty() ? "" : "detect_leaks=0"}};
    const ChildResult result = runChild(argv, environment, files.out, files.err);

    std::ifstream reportFile(files.report);
    const Record report = Record::read(reportFile);
    for (const std::string& key : report.keysWithPrefix("")) record.set(key, report.text(key));
    record.set("total.cpu_ns", result.cpuNs);  // the whole process: only it can be measured
    // Repeats the times from the command log under the plain phase names: flash.erase.sim_ns also
    // becomes erase.sim_ns.
    for (const char* phase : {"erase", "program", "verify"})
        record.set(std::string(phase) + ".sim_ns", report.number(std::string("flash.") + phase + ".sim_ns"));

    std::string failure;
    // The earliest cause wins: a failed exit explains a missing report, and either one makes the
    // flash check pointless. The message quotes the last non-empty line of standard error, or of
    // standard output when there is none.
    if (result.exitCode != 0)
        failure = "flashrom exited with " + std::to_string(result.exitCode) + ": " +
                  (lastLine(files.err).empty() ? lastLine(files.out) : lastLine(files.err));
    else if (!report.has("total.sim_ns"))
        failure = "no report from the simulator";
    else
        failure = checkFlash(files, image, chip.figures.size);
    if (failure.empty())
        record.set("completed", 1);
    else
        record.set("failure", failure);
    // Removes the two chip-sized files once checkFlash has read the flash back; the layout,
    // configuration, report and output files stay in the work folder.
    for (const std::string& path : {files.flash, files.image}) std::remove(path.c_str());
    return record;
}

}  // namespace bench
