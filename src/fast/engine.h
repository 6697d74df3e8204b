// The fast engine: identity and refusals before anything changes, batched writes at up to
// 30 MHz, incremental erase and program of only what differs, verify of what changed. It works
// on a board from the shared board discovery through the shared adapter, reports through a
// Reporter, and holds no user-interface code.
#ifndef TARNFLASH_FAST_ENGINE_H
#define TARNFLASH_FAST_ENGINE_H

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "board_discovery.h"
#include "chip_table.h"
#include "flash_identity.h"
#include "protection.h"
#include "read_clock.h"
#include "segment.h"

namespace fastflash {

class Reporter {
public:
    virtual ~Reporter() = default;
    // A phase begins ("read", "erase", "program", "verify"), with the bytes it will work on.
    virtual void phaseBegins(const std::string& name, std::uint64_t totalBytes) = 0;
    // The phase that began last has ended (the next one may begin at once).
    virtual void phaseEnds() {}
    virtual void progress(std::uint64_t done, std::uint64_t total) = 0;
    // One line per event.
    virtual void log(const std::string& line) = 0;
    // Asked between pages, erases and read chunks.
    virtual bool stopRequested() = 0;
};

enum class Result {
    completed,       // done; for a program or verify, the flash was read back and matched
    mismatch,        // the flash was read back and differs
    deviceFailure,   // the driver or the board failed (or went away) during the operation
    flashAbsent,     // refused: no flash answers (read ID all 0x00 or all 0xFF)
    flashUnknown,    // refused: the ID is not in the chip table (and no SFDP or stated size), or the chip is one
                     // this tool cannot drive (four-byte addresses only, larger than 16 MiB)
    flashProtected,  // refused: the status bits protect what the operation changes
    imageTooLarge,   // refused: the range does not fit the chip or ends beyond 16 MiB
    stopped,         // a stop request ended it
    noDriver,        // refused: the D2XX library could not be loaded
    noBoard,         // refused: the board is no longer where the list showed it, or cannot be opened
    badRequest,      // refused: an empty image, or options that contradict each other
    protectionRefused,  // protect or unprotect refused by the chip's state (nothing changed), or a status
                        // write that did not take
};
const char* resultName(Result result);

struct Options {
    std::uint32_t clockHz = 30000000;  // the SPI clock at most; lowered to the chip's limit
    bool incremental = true;           // false: the full mode, erasing every block the image touches
    bool verify = true;
    bool keepReadBack = false;         // program and verify keep the image's range as read back
    // Where the read-back goes when kept, piece by piece as it is read, at its offset from the
    // image's first address; a later piece over the same bytes replaces the earlier one. It is
    // whole only when RunFigures::readBackWhole says so. Empty: the engine keeps it (readBack()).
    std::function<void(std::uint32_t offset, const std::uint8_t* bytes, std::uint32_t count)> readBackSink;
    std::uint32_t statedSize = 0;      // the size of a chip the table does not know
    // Clear the protection bits that stand in the way, and put back the protection found once the
    // run has verified (or failed).
    bool unprotect = false;
};

struct Identity {
    std::vector<std::uint8_t> id;  // as read; the bytes past the third matter only where the family needs them
    bool extendedIdUsed = false;
    std::string chipName;
    std::uint32_t size = 0;
    StatusRegisters registers;
    bool hasSecondRegister = false;
    AddressRange protectedRange;
    std::string protection;  // as describeProtection says it
    std::uint32_t clockHz = 0;
    ChipInfo chip{};                    // the figures the engine works with: page, erases, maxima, layout
    std::vector<FigureSource> sources;  // where each figure came from
    std::string sfdp;                   // the SFDP revision used, "none", or why it was not used
    // Why the block-protect bits cannot be set lastingly, or decide nothing, each in one line
    // (per-block locks selected, volatile BP bits, frozen registers); empty when nothing stands in
    // the way.
    std::vector<std::string> protectionObstacles;
    bool statusWritesFollowWp = false;  // SRP (SRWD) set: status writes are blocked while WP# is low
};

// Figures of the last operation (listing the boards included), for reports and the benchmark.
struct RunFigures {
    struct Phase {
        std::string name;
        double seconds = 0;
    };
    std::vector<Phase> phases;
    std::uint64_t bytesRead = 0;  // before writing
    std::uint64_t bytesErased = 0;
    std::uint64_t bytesProgrammed = 0;
    std::uint64_t bytesVerified = 0;
    std::uint32_t erases4K = 0, erasesBlock = 0, chipErases = 0;
    std::uint32_t pagesProgrammed = 0, pagesResent = 0;
    std::uint32_t clockHz = 0;
    ReadClockCheck readClock;  // how reads held at the clock chosen, where the run read the flash
    bool verified = false;
    // The read-back handed over covers the image's range, as the flash holds it after the run.
    bool readBackWhole = false;
    // On a mismatch: where the first difference is and how many bytes differ.
    std::uint32_t firstDifference = 0;
    std::uint64_t differences = 0;
    // Why the result is not completed, in the one line of the log that tells it (a refusal, the
    // failure that ended the run, the stop, the mismatch); empty when it completed.
    std::string reason;
};

class Engine {
public:
    explicit Engine(Reporter& reporter);
    ~Engine();
    Engine(const Engine&) = delete;
    Engine& operator=(const Engine&) = delete;

    // The clock that bounds the waits, in milliseconds (tests give the simulated board's).
    void setClock(std::function<std::uint64_t()> clock);
    // The host's sleep while the flash erases or programs, in microseconds (tests and the
    // benchmark give one that lets the simulated board's time pass); a real sleep when not given.
    void setSleep(std::function<void(std::uint64_t us)> sleep);

    // Loads the driver library (once) and lists the Tarn boards, as the window's scan would.
    std::vector<BoardInfo> listBoards(Result* result = nullptr);
    // The nodes of the last listing without a name behind which a Tarn board may be.
    const std::vector<FT_DEVICE_LIST_INFO_NODE>& unnamedNodes() const;

    Result identify(const BoardInfo& board, const Options& options, Identity& identity);
    // Identifies the chip and finds the fastest clock, up to the chip's, at which reads hold
    // (figures().readClock), as every program, verify, read and erase does before its work.
    Result checkReadClock(const BoardInfo& board, const Options& options);
    // Writes the segments at their flash addresses in one run: the board opened and the chip
    // identified once, every refusal made before anything changes, PROG_B asserted from the
    // opening to the end of the verify. No byte outside the segments changes, those of the gaps
    // between them included.
    Result program(const BoardInfo& board, const Segments& segments, const Options& options);
    Result program(const BoardInfo& board, const std::vector<std::uint8_t>& image, std::uint32_t address,
                   const Options& options);
    // Compares the segments with the flash in one run.
    Result verify(const BoardInfo& board, const Segments& segments, const Options& options);
    Result verify(const BoardInfo& board, const std::vector<std::uint8_t>& image, std::uint32_t address,
                  const Options& options);
    Result read(const BoardInfo& board, std::uint32_t address, std::uint32_t length, std::vector<std::uint8_t>& out,
                const Options& options);
    // Sets the block-protect bits (and TB, SEC, CMP) to protect the range the request names, every
    // other bit kept, and reads them back. A length the chip does not offer is refused with the
    // nearest ranges it does (unless rounded up); so is a one-time bit without permission, a
    // layout that is not certain, and the obstacles Identity lists.
    Result protect(const BoardInfo& board, const ProtectRequest& request, const Options& options);
    // Clears BP and CMP, and TB and SEC where they are not one-time, every other bit kept.
    Result unprotect(const BoardInfo& board, const Options& options);
    // Erases the range (every byte reads 0xFF after); the bytes of a partly covered erase unit
    // outside the range are written back as they were. wholeChip ignores address and length.
    Result erase(const BoardInfo& board, std::uint32_t address, std::uint32_t length, bool wholeChip,
                 const Options& options);

    const RunFigures& figures() const;
    const Identity& identity() const;
    // What the last program or verify read back over the image's range, from its first byte to
    // its last (the gaps as the flash holds them), when Options::keepReadBack asked for it without
    // a sink and the flash was read back to the end (a completed result or a mismatch); empty
    // otherwise.
    const std::vector<std::uint8_t>& readBack() const;

private:
    class Run;
    Reporter& reporter;
    std::function<std::uint64_t()> clock;
    std::unique_ptr<class FlashLink> link;
    RunFigures lastFigures;
    Identity lastIdentity;
    std::vector<std::uint8_t> lastReadBack;
    bool driverLoaded = false;
};

}  // namespace fastflash

#endif
