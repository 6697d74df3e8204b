// The fast engine's line to one board: the adapter (driver library, device, MPSSE set-up,
// resynchronisation after a broken write) with the flash commands batched into few USB writes.
// Every wait is bounded; every failure is logged as one line and answered false.
#ifndef TARNFLASH_FAST_FLASH_LINK_H
#define TARNFLASH_FAST_FLASH_LINK_H

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "board_discovery.h"
#include "busy_wait.h"
#include "cd2xx.h"
#include "chip_table.h"
#include "spi_stream.h"

namespace fastflash {

class FlashLink : public cd2xx {
public:
    using LogSink = std::function<void(const std::string&)>;
    explicit FlashLink(LogSink log);
    ~FlashLink() override;

    void addLog(wxString line) override;
    void log(const std::string& line);

    // Why an operation failed, beyond its logged line.
    // unreachable: the board is there but cannot be opened (permission, another program).
    enum class Failure { none, notListed, unreachable, device, gone, timeout, refusedByFlash, flashError };
    Failure failure() const { return lastFailure; }
    // The line that told of the first failure since clearFailure: what a later failure (while
    // writing data back, say) tells is a consequence of it.
    const std::string& failureLine() const { return firstFailureLine; }
    void clearFailure();

    // Loads the driver library; on failure the adapter's line is the failure's.
    bool loadDriver();

    std::vector<BoardInfo> listBoards(bool* listed);
    // The nodes of the last listing without a name that may be a Tarn board.
    const std::vector<FT_DEVICE_LIST_INFO_NODE>& unnamedNodes() const { return unnamed; }
    // Opens the board while its index still shows it, sets the channel up for SPI at the fastest
    // clock not above maxHz, the flash deselected and PROG_B asserted.
    bool open(const BoardInfo& board, std::uint32_t maxHz);
    bool isOpen() const { return ftHandle != nullptr; }
    // The board left the driver's list after a failure: nothing more is sent to it.
    bool gone() const { return boardGone; }
    bool setSpiClock(std::uint32_t maxHz);
    // The host's sleep before a wait's first status read (a real sleep when not given).
    void setSleep(busywait::Sleep sleep);
    std::uint32_t clockHz() const { return spiHz; }
    // Releases PROG_B (driven low) and closes the device; safe to call when not open.
    void close();

    bool readId(std::uint8_t* id, std::size_t count);
    bool readRegister(std::uint8_t opcode, std::uint8_t* value);
    // Reads count bytes of the flash's SFDP area from address: read SFDP (0x5A), three address
    // bytes and eight dummy clocks.
    bool readSfdp(std::uint32_t address, std::uint8_t* out, std::size_t count);
    // Write Enable, then the register write (write status 0x01, or a command that writes one
    // register alone such as 0x31) with these bytes, and waits for the flash.
    bool writeRegister(std::uint8_t opcode, const std::vector<std::uint8_t>& values, std::uint32_t maxUs);

    // Reads length bytes from address with one read command, in chunks of 64 KiB requested one
    // ahead of the reading. after(doneBytes) is called after each chunk; false from it stops.
    bool read(std::uint32_t address, std::uint8_t* out, std::uint32_t length,
              const std::function<bool(std::uint32_t)>& after);
    // The same read, each chunk handed to take(its address, its bytes, their count) from a buffer
    // of the link's, which the next chunk overwrites; false from take stops.
    using ChunkSink = std::function<bool(std::uint32_t address, const std::uint8_t* bytes, std::uint32_t count)>;
    bool readChunks(std::uint32_t address, std::uint32_t length, const ChunkSink& take);

    // One erase and its wait. A flash that does not start it (a protected part) fails it.
    bool erase(const EraseCommand& command, std::uint32_t address, std::uint8_t errorBits);

    struct Page {
        std::uint32_t address;
        const std::uint8_t* data;
        std::uint32_t length;
    };
    struct ProgramTiming {
        std::uint32_t typicalUs;
        std::uint32_t maxUs;
        std::uint8_t errorBits;
    };
    struct ProgramHooks {
        std::function<bool()> stop;                         // true: send no further page
        std::function<void(std::size_t index)> taken;       // a page was programmed
    };
    // Programs the pages, several in one USB write (for each: Write Enable, a one-byte status
    // read, Page Program, a status read of many bytes; then send-immediate, so that they are
    // answered together), sent while the one before is still being programmed. A busy flash ignores a page sent too early: the status read between
    // Write Enable and Page Program shows WEL set and WIP clear exactly when the page is taken,
    // and a page not taken is sent again. resent counts those.
    bool program(const std::vector<Page>& pages, const ProgramTiming& timing, const ProgramHooks& hooks,
                 std::uint32_t* resent);
    // The same for count pages, each made by pageAt(index) when it is sent, so that no list of
    // them need be held.
    using PageAt = std::function<Page(std::size_t index)>;
    bool program(std::size_t count, const PageAt& pageAt, const ProgramTiming& timing, const ProgramHooks& hooks,
                 std::uint32_t* resent);

    // Waits until the flash is idle, within maxUs (with margin): a host sleep for most of
    // typicalUs, then status reads at the wait's low clock (busy_wait.h), sized by typicalUs.
    bool waitIdle(std::uint64_t typicalUs, std::uint64_t maxUs, std::uint8_t errorBits, const char* what);

    // Pages in one USB write and its answer: fewer packets on a bus that boards share, fewer
    // wake-ups of the host.
    static constexpr std::size_t pagesPerWrite = 4;
    // Writes sent before the first one's answer is read.
    static constexpr std::size_t writesInFlight = 2;

private:
    bool fail(Failure kind, const std::string& line);
    // A failure whose line the adapter logged.
    bool failAsAdapterTold(Failure kind);
    bool failDevice(const char* what);
    bool send(SpiStream& stream);
    bool receive(std::uint8_t* out, std::size_t count, std::uint32_t timeoutMs);
    std::uint32_t transferTimeoutMs(std::size_t bytes) const;
    static std::uint32_t timeoutForClockingUs(std::uint64_t clockingUs);
    std::uint64_t boundMs(std::uint64_t maxUs) const;
    // The clock of a wait's status reads, and a read of n status bytes clocked at it, the run's
    // clock set again after it.
    std::uint32_t waitHz() const { return busywait::statusHz(spiHz); }
    void slowStatusRead(SpiStream& stream, std::size_t n) const;
    // Where in a page's commands the flash starts programming (chip select rises after Page
    // Program) and where the first status read of its poll has been asked for.
    struct PageWindow {
        std::size_t programStarts;
        std::size_t pollAsked;
    };
    PageWindow buildPage(SpiStream& stream, const Page& page, std::size_t pollBytes) const;
    // Adds the page to a write of several, shifted by harmless chip-select-high writes where a USB
    // packet would end between the start of its programming and its poll's first read.
    void addPageToWrite(SpiStream& write, const Page& page, std::size_t pollBytes) const;

    // A read whose chunk at done bytes goes to place(done).
    bool readTo(std::uint32_t address, std::uint32_t length, const std::function<std::uint8_t*(std::uint32_t)>& place,
                const std::function<bool(std::uint32_t)>& after);
    bool failTransfer(const std::string& line);
    bool boardStillListed();

    LogSink sink;
    Failure lastFailure = Failure::none;
    std::string firstFailureLine;
    std::string lastAdapterLine;
    BoardInfo openBoard;
    std::vector<FT_DEVICE_LIST_INFO_NODE> unnamed;
    bool boardGone = false;
    std::uint32_t spiHz = 0;
    bool progB = false;
    busywait::Sleep sleep = busywait::realSleep;
};

}  // namespace fastflash

#endif
