#include "flash_link.h"

#include <algorithm>
#include <cstdio>
#include <deque>
#include <mutex>

#include "access/open_diagnosis.h"
#include "access/open_failure_entry.h"
#include "d2xx/board_wiring.h"
#include "d2xx/command_bytes.h"

namespace fastflash {
namespace {

// The driver keeps one device list per process, and FT_Open takes an index into it: while one
// board's engine lists and opens, another's must not list again.
std::mutex& driverListLock() {
    static std::mutex lock;
    return lock;
}

constexpr std::uint8_t busy = spinor::statusBusy;
constexpr std::uint8_t writeEnabled = spinor::statusWriteEnabled;
constexpr std::uint32_t readChunk = 65536;

std::string hex6(std::uint32_t value) {
    char text[16];
    std::snprintf(text, sizeof text, "0x%06X", value);
    return text;
}

std::string hex2(std::uint8_t value) {
    char text[8];
    std::snprintf(text, sizeof text, "0x%02X", value);
    return text;
}

// Write Enable was taken and the flash is idle: the command that follows will be carried out.
bool readyAndEnabled(std::uint8_t status) { return (status & (busy | writeEnabled)) == writeEnabled; }

}  // namespace

FlashLink::FlashLink(LogSink log) : sink(std::move(log)) {}

FlashLink::~FlashLink() { close(); }

void FlashLink::addLog(wxString line) {
    lastAdapterLine = line.utf8_string();
    log(lastAdapterLine);
}

void FlashLink::log(const std::string& line) {
    if (sink) sink(line);
}

bool FlashLink::fail(Failure kind, const std::string& line) {
    lastFailure = kind;
    if (firstFailureLine.empty()) firstFailureLine = line;
    log(line);
    return false;
}

bool FlashLink::failAsAdapterTold(Failure kind) {
    lastFailure = kind;
    if (firstFailureLine.empty()) firstFailureLine = lastAdapterLine;
    return false;
}

void FlashLink::clearFailure() {
    lastFailure = Failure::none;
    firstFailureLine.clear();
}

bool FlashLink::loadDriver() {
    lastAdapterLine.clear();
    return LoadFTLib() == 0 || failAsAdapterTold(Failure::device);
}

bool FlashLink::failDevice(const char* what) {
    return failTransfer(std::string("The board did not take the ") + what + ": the USB transfer failed");
}

// A transfer that failed on a board that has left the list is told as that.
bool FlashLink::failTransfer(const std::string& line) {
    if (!boardStillListed()) {
        boardGone = true;
        return fail(Failure::gone, "The board " + openBoard.serial + " went away");
    }
    return fail(Failure::device, line);
}

bool FlashLink::boardStillListed() {
    std::lock_guard<std::mutex> hold(driverListLock());
    const DeviceList list = ListDevices();
    return list.status == FT_OK && discovery::currentIndex(openBoard, list.nodes).has_value();
}

std::vector<BoardInfo> FlashLink::listBoards(bool* listed) {
    std::lock_guard<std::mutex> hold(driverListLock());
    const DeviceList list = ListDevices();
    *listed = list.status == FT_OK;
    if (!*listed) {
        fail(Failure::device, std::string("The driver could not list the devices: ") + list.failedCall +
                                  " failed with status " + std::to_string(list.status));
        return {};
    }
    unnamed = discovery::unnamedNodes(list.nodes);
    return discovery::tarnBoards(list.nodes, discovery::maxBoards);
}

bool FlashLink::open(const BoardInfo& board, std::uint32_t maxHz) {
    lastFailure = Failure::none;
    boardGone = false;
    openBoard = board;
    if (!isDriverLoaded()) return fail(Failure::device, "The D2XX driver library is not loaded");
    FT_STATUS opened = FT_OK;
    FT_DWORD location = 0;
    {
        // Only the list and the open by index are shared with other engines: the set-up below
        // works on this board's own handle and holds no one else up.
        std::lock_guard<std::mutex> hold(driverListLock());
        const DeviceList list = ListDevices();
        if (list.status != FT_OK)
            return fail(Failure::device, std::string("The driver could not list the devices: ") + list.failedCall +
                                             " failed with status " + std::to_string(list.status));
        // Another board that went away shifts the indices behind it: the serial number still finds this one.
        const std::optional<unsigned int> index = discovery::currentIndex(board, list.nodes);
        if (!index)
            return fail(Failure::notListed, "The board " + board.serial + " is no longer at driver index " +
                                           std::to_string(board.ftIndex) + ": list the boards again");
        openBoard.ftIndex = *index;
        location = list.nodes[*index].LocId;
        opened = OpenDevice(*index);
    }
    if (opened != FT_OK) {
        CloseDevice();
        // The driver library may know why (permission, another program): then the board is not
        // reachable rather than failing.
        if (const auto line = boardaccess::failedOpenLine({location, board.serial}, boardaccess::openFailureEntry(), {}))
            return fail(Failure::unreachable, *line);
        return fail(Failure::device, "Unable to open the board " + board.serial + " (status " +
                                         std::to_string(opened) + ")");
    }
    lastAdapterLine.clear();
    if (InitMPSSE() != FT_OK) {  // the adapter logged which step failed
        failAsAdapterTold(Failure::device);
        CloseDevice();
        return false;
    }
    progB = true;
    if (!setSpiClock(maxHz)) return false;
    if (WriteLowGPIOs(tarnboard::idleLevels(true), tarnboard::lowDirection) != FT_OK) return failDevice("chip select and PROG_B levels");
    return true;
}

bool FlashLink::setSpiClock(std::uint32_t maxHz) {
    if (SetSPIClock(maxHz, &spiHz) != FT_OK) return failDevice("SPI clock set-up");
    return true;
}

void FlashLink::setSleep(busywait::Sleep replacement) {
    sleep = replacement ? std::move(replacement) : busywait::Sleep(busywait::realSleep);
}

void FlashLink::close() {
    if (!isOpen()) return;
    progB = false;
    if (!boardGone) WriteLowGPIOs(tarnboard::idleLevels(false), tarnboard::lowDirection);
    CloseDevice();
}

bool FlashLink::send(SpiStream& stream) {
    std::vector<std::uint8_t>& bytes = stream.bytes();
    unsigned int written = 0;
    const FT_STATUS status = WriteBytes(bytes.data(), static_cast<unsigned int>(bytes.size()), &written);
    if (status != FT_OK || written != bytes.size()) return failDevice("flash commands");
    return true;
}

bool FlashLink::receive(std::uint8_t* out, std::size_t count, std::uint32_t timeoutMs) {
    unsigned int got = 0;
    const FT_STATUS status = ReadWithin(out, static_cast<unsigned int>(count), &got, timeoutMs);
    if (status == FT_OK && got == count) return true;
    readBroken();
    if (status == FT_OK && boardStillListed())
        return fail(Failure::timeout, "The board did not answer: " + std::to_string(got) + " of " +
                                          std::to_string(count) + " bytes came within " +
                                          std::to_string(timeoutMs) + " ms");
    return failTransfer("Reading from the board failed (status " + std::to_string(status) + ")");
}

// Clocking the bytes twice over and a second for the USB transfers around them, in whole
// seconds, so that the driver's read timeout seldom has to change between reads.
std::uint32_t FlashLink::transferTimeoutMs(std::size_t bytes) const {
    return timeoutForClockingUs(busywait::clockingUs(bytes, spiHz));
}

std::uint32_t FlashLink::timeoutForClockingUs(std::uint64_t clockingUs) {
    const std::uint64_t clockingMs = clockingUs / 1000;
    return static_cast<std::uint32_t>((1000 + 2 * clockingMs + 999) / 1000 * 1000);
}

// Half as long again as the datasheet's maximum, and half a second more: a stalled host or hub (or
// a busy machine running a simulated board) must not make a flash that is still within its
// maximum look stuck, while a flash that really is stuck is still given up on promptly.
std::uint64_t FlashLink::boundMs(std::uint64_t maxUs) const { return maxUs * 3 / 2 / 1000 + 500; }

void FlashLink::slowStatusRead(SpiStream& stream, std::size_t n) const {
    if (waitHz() == spiHz) {
        stream.command({spinor::readStatus}, n);
        return;
    }
    stream.clockDivisor(spiclock::divisorFor(waitHz()))
        .command({spinor::readStatus}, n)
        .clockDivisor(spiclock::divisorFor(spiHz));
}

bool FlashLink::readId(std::uint8_t* id, std::size_t count) {
    SpiStream stream(progB);
    stream.command({spinor::readJedecId}, count).sendImmediate();
    return send(stream) && receive(id, count, transferTimeoutMs(count));
}

bool FlashLink::readRegister(std::uint8_t opcode, std::uint8_t* value) {
    SpiStream stream(progB);
    stream.command({opcode}, 1).sendImmediate();
    return send(stream) && receive(value, 1, transferTimeoutMs(1));
}

bool FlashLink::readSfdp(std::uint32_t address, std::uint8_t* out, std::size_t count) {
    std::vector<std::uint8_t> header = addressed(spinor::readSfdp, address);
    header.push_back(0);  // eight dummy clocks
    SpiStream stream(progB);
    stream.select().out(header.data(), header.size(), nullptr, 0).in(count).deselect().sendImmediate();
    return send(stream) && receive(out, count, transferTimeoutMs(count + header.size()));
}

bool FlashLink::writeRegister(std::uint8_t opcode, const std::vector<std::uint8_t>& values, std::uint32_t maxUs) {
    SpiStream stream(progB);
    stream.command({spinor::writeEnable}).command({spinor::readStatus}, 1);
    std::vector<std::uint8_t> command{opcode};
    command.insert(command.end(), values.begin(), values.end());
    stream.select().out(command.data(), command.size(), nullptr, 0).deselect().sendImmediate();
    std::uint8_t enabled = 0;
    if (!send(stream) || !receive(&enabled, 1, transferTimeoutMs(8))) return false;
    if (!readyAndEnabled(enabled))
        return fail(Failure::refusedByFlash, "The flash did not take Write Enable before its status write (status " +
                                                 hex2(enabled) + ")");
    if (!waitIdle(0, maxUs, 0, "status write")) return false;
    // A write the flash ignored (its write-protect pin holds the status) leaves the latch set.
    SpiStream disable(progB);
    disable.command({spinor::writeDisable});
    return send(disable);
}

bool FlashLink::read(std::uint32_t address, std::uint8_t* out, std::uint32_t length,
                     const std::function<bool(std::uint32_t)>& after) {
    return readTo(address, length, [out](std::uint32_t done) { return out + done; }, after);
}

bool FlashLink::readChunks(std::uint32_t address, std::uint32_t length, const ChunkSink& take) {
    std::vector<std::uint8_t> chunk(std::min(length, readChunk));
    std::uint32_t taken = 0;
    return readTo(address, length, [&chunk](std::uint32_t) { return chunk.data(); },
                  [&](std::uint32_t done) {
                      const bool more = take(address + taken, chunk.data(), done - taken);
                      taken = done;
                      return more;
                  });
}

bool FlashLink::readTo(std::uint32_t address, std::uint32_t length,
                       const std::function<std::uint8_t*(std::uint32_t)>& place,
                       const std::function<bool(std::uint32_t)>& after) {
    if (length == 0) return true;
    const std::vector<std::uint8_t> header = addressed(spinor::readData, address);
    SpiStream start(progB);
    std::uint32_t requested = std::min(length, readChunk);
    start.select().out(header.data(), header.size(), nullptr, 0).in(requested).sendImmediate();
    if (!send(start)) return false;
    std::uint32_t done = 0;
    while (done < length) {
        const std::uint32_t n = std::min(length - done, readChunk);
        if (requested < length) {
            const std::uint32_t next = std::min(length - requested, readChunk);
            SpiStream more(progB);
            more.in(next).sendImmediate();
            if (!send(more)) return false;
            requested += next;
        }
        if (!receive(place(done), n, transferTimeoutMs(2 * readChunk))) return false;
        done += n;
        if (after && !after(done) && done < length) {
            // A chunk already asked for still comes; it must not reach a later read.
            if (requested > done) {
                std::vector<std::uint8_t> scratch(requested - done);
                if (!receive(scratch.data(), scratch.size(), transferTimeoutMs(readChunk))) return false;
            }
            SpiStream end(progB);
            end.deselect();
            send(end);
            lastFailure = Failure::none;
            return false;
        }
    }
    SpiStream end(progB);
    end.deselect();
    return send(end);
}

bool FlashLink::erase(const EraseCommand& command, std::uint32_t address, std::uint8_t errorBits) {
    SpiStream stream(progB);
    stream.command({spinor::writeEnable}).command({spinor::readStatus}, 1);
    if (command.opcode == spinor::chipErase) {
        stream.command({command.opcode});
    } else {
        const std::vector<std::uint8_t> bytes = addressed(command.opcode, address);
        stream.select().out(bytes.data(), bytes.size(), nullptr, 0).deselect();
    }
    stream.command({spinor::readStatus}, 1).sendImmediate();
    std::uint8_t reply[2] = {0, 0};
    if (!send(stream) || !receive(reply, 2, transferTimeoutMs(32))) return false;
    const std::string range = hex6(address) + "-" + hex6(address + command.size - 1);
    if (!readyAndEnabled(reply[0]))
        return fail(Failure::refusedByFlash, "The flash did not take Write Enable before erasing " + range +
                                                 " (status " + hex2(reply[0]) + ")");
    if ((reply[1] & busy) == 0)
        return fail(Failure::refusedByFlash, "The flash did not erase " + range + " (status " + hex2(reply[1]) +
                                                 "): that part of it is protected");
    return waitIdle(command.typicalUs, command.maxUs, errorBits, "erase");
}

FlashLink::PageWindow FlashLink::buildPage(SpiStream& stream, const Page& page, std::size_t pollBytes) const {
    const std::vector<std::uint8_t> header = addressed(spinor::pageProgram, page.address);
    stream.command({spinor::writeEnable})
        .command({spinor::readStatus}, 1)
        .select()
        .out(header.data(), header.size(), page.data, page.length);
    PageWindow window{stream.size(), 0};
    stream.deselect();
    slowStatusRead(stream, pollBytes);
    // The first status byte is asked for once the read's clocking command has come: before the
    // chip-select write behind it, and the divisor command behind that when the poll is slowed.
    window.pollAsked = stream.size() - 3 - (waitHz() == spiHz ? 0 : 3);
    return window;
}

// A write of several pages reaches the bridge in packets of 512 bytes, and on a busy bus the next
// packet may come after the page has been programmed: its poll would then show an idle flash,
// as for a page that a protection refused. So no packet ends inside that window.
void FlashLink::addPageToWrite(SpiStream& write, const Page& page, std::size_t pollBytes) const {
    constexpr std::size_t packet = 512;
    SpiStream one(progB);
    const PageWindow window = buildPage(one, page, pollBytes);
    const std::size_t begins = write.size() + window.programStarts, asked = write.size() + window.pollAsked;
    if (begins / packet != (asked - 1) / packet) {
        const std::size_t shift = packet - begins % packet;
        for (std::size_t added = 0; added < shift; added += 3) write.deselect();
    }
    write.append(one);
}

bool FlashLink::program(const std::vector<Page>& pages, const ProgramTiming& timing, const ProgramHooks& hooks,
                        std::uint32_t* resent) {
    return program(pages.size(), [&pages](std::size_t index) { return pages[index]; }, timing, hooks, resent);
}

bool FlashLink::program(std::size_t count, const PageAt& pageAt, const ProgramTiming& timing,
                        const ProgramHooks& hooks, std::uint32_t* resent) {
    *resent = 0;
    struct Sent {
        std::size_t index;
        Page page;
        std::size_t pollBytes;
    };
    const std::size_t typicalPoll = busywait::statusBytes(timing.typicalUs, waitHz());
    std::size_t pollBytes = typicalPoll;
    // The pages to send: those not taken, first, then the rest in order from next.
    std::deque<std::size_t> notTaken;
    std::size_t next = 0;
    const auto anyWaiting = [&] { return !notTaken.empty() || next < count; };
    const auto takeWaiting = [&] {
        if (notTaken.empty()) return next++;
        const std::size_t index = notTaken.front();
        notTaken.pop_front();
        return index;
    };
    std::deque<std::vector<Sent>> inFlight;  // the writes sent, each with its pages
    std::vector<std::uint8_t> reply;
    bool stopping = false;
    std::uint64_t lastTakenMs = nowMs();
    const std::uint64_t bound = boundMs(timing.maxUs);
    while (anyWaiting() || !inFlight.empty()) {
        while (!stopping && inFlight.size() < writesInFlight && anyWaiting()) {
            SpiStream stream(progB);
            std::vector<Sent> write;
            while (write.size() < pagesPerWrite && anyWaiting()) {
                if (hooks.stop && hooks.stop()) {
                    stopping = true;
                    break;
                }
                const std::size_t index = takeWaiting();
                const Page page = pageAt(index);
                addPageToWrite(stream, page, pollBytes);
                write.push_back({index, page, pollBytes});
            }
            if (write.empty()) break;
            stream.sendImmediate();
            if (!send(stream)) return false;
            inFlight.push_back(std::move(write));
        }
        if (inFlight.empty()) break;
        const std::vector<Sent> write = std::move(inFlight.front());
        inFlight.pop_front();
        std::size_t replyBytes = 0;
        std::uint64_t clockingUs = 0;
        for (const Sent& sent : write) {
            replyBytes += 1 + sent.pollBytes;
            clockingUs += busywait::clockingUs(sent.page.length + 16, spiHz) +
                          busywait::clockingUs(sent.pollBytes, waitHz());
        }
        reply.resize(replyBytes);
        if (!receive(reply.data(), reply.size(), timeoutForClockingUs(clockingUs))) return false;
        const std::uint8_t* answer = reply.data();
        for (const Sent& sent : write) {
            const Page& page = sent.page;
            const std::uint8_t enabled = answer[0], first = answer[1], last = answer[sent.pollBytes];
            answer += 1 + sent.pollBytes;
            if (((first | last) & timing.errorBits) != 0)
                return fail(Failure::flashError, "The flash reports a failed page program at " + hex6(page.address) +
                                                     " (status " + hex2(last) + ")");
            if (readyAndEnabled(enabled)) {
                if ((first & busy) == 0)
                    return fail(Failure::refusedByFlash, "The flash did not program the page at " +
                                                             hex6(page.address) + " (status " + hex2(first) +
                                                             "): that part of it is protected");
                if (hooks.taken) hooks.taken(sent.index);
                lastTakenMs = nowMs();
                // Still busy at the end of the poll: the next page was sent too early. Poll longer.
                if ((last & busy) != 0) pollBytes = std::min(pollBytes + pollBytes / 4 + 1, 4 * typicalPoll);
                continue;
            }
            ++*resent;
            notTaken.push_front(sent.index);
            if (nowMs() - lastTakenMs > bound)
                return fail(Failure::timeout,
                            "Timed out waiting for the flash to take the page at " + hex6(page.address));
        }
    }
    return waitIdle(0, timing.maxUs, timing.errorBits, "page program");
}

// The host sleeps for most of the typical time; then each status read clocks a thirty-second of
// it at the wait's low clock, so that the end is seen within about one such read.
bool FlashLink::waitIdle(std::uint64_t typicalUs, std::uint64_t maxUs, std::uint8_t errorBits, const char* what) {
    const std::uint64_t start = nowMs();
    const std::uint64_t bound = boundMs(maxUs);
    const std::uint32_t hz = waitHz();
    const std::uint64_t sleepUs = busywait::sleepBeforePollUs(typicalUs);
    if (sleepUs > 0) sleep(sleepUs);
    const std::size_t pollBytes = busywait::statusBytes(busywait::pollUs(typicalUs, hz), hz);
    std::vector<std::uint8_t> reply;
    for (;;) {
        reply.resize(pollBytes);
        const bool pollStartsPastBound = nowMs() - start >= bound;
        SpiStream stream(progB);
        slowStatusRead(stream, pollBytes);
        stream.sendImmediate();
        if (!send(stream) ||
            !receive(reply.data(), reply.size(), timeoutForClockingUs(busywait::clockingUs(pollBytes, hz))))
            return false;
        const std::uint8_t last = reply.back();
        if ((last & errorBits) != 0)
            return fail(Failure::flashError, std::string("The flash reports a failed ") + what + " (status " +
                                                 hex2(last) + ")");
        if ((last & busy) == 0) return true;
        if (pollStartsPastBound)
            return fail(Failure::timeout, std::string("Timed out waiting for the flash to finish the ") + what +
                                              " (" + std::to_string(bound) + " ms)");
    }
}

}  // namespace fastflash
