/*
 * Programs an image into a board's SPI flash through the D2XX driver and checks it by reading it
 * back. scanDevices fills the device table and LoadFile or setImage the image buffer; programBoard
 * then opens one table entry and runs erase, program and verify. Flash commands are frames of
 * writeToFlash and readFromFlash calls between chip-select changes, and endFrame turns a broken
 * write into an error. Long operations poll the stop flag through stopHere, which records that a
 * stop was honoured. The outcome comes from that record and verify's comparison, not from the
 * phases' statuses.
 */
#include "Tarnconfig.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <new>
#include <string_view>
#include <vector>

#include <wx/file.h>
#include <wx/log.h>
#include <wx/utils.h>

#include "board_discovery.h"
#include "d2xx/board_wiring.h"
#include "d2xx/command_bytes.h"
#include "d2xx/spi_framing.h"
#include "platform/file_reader.h"

namespace {

const unsigned char writeInProgress = spinor::statusBusy;

const unsigned char csPin = tarnboard::chipSelectPin;
const unsigned char progBPin = tarnboard::progBPin;
const unsigned char output = 1;

const unsigned int maxTransferLength = mpsse::maxClockedBytes;

wxString hex(std::uint32_t value) { return wxString::Format(" %x", value); }

// Turns the recorded strings back into UTF-8, reversing the conversion in scanDevices, so that
// they can be compared with a fresh device list.
BoardInfo boardOf(const deviceEntry& entry) {
    return {0, entry.ftIndex, entry.description.utf8_string(), entry.serialNumber.utf8_string()};
}

}  // namespace

// ---- Frames -----------------------------------------------------------------------------------

namespace spiframe {

// The fourth byte makes the chip send what it has read at once, instead of holding a short answer
// until its latency timer runs out.
std::array<unsigned char, 4> readCommand(unsigned int n) {
    const std::array<std::uint8_t, 3> header = mpsse::clockingHeader(mpsse::clockBytesInOnRisingEdge, n);
    return {header[0], header[1], header[2], mpsse::sendImmediate};
}

unsigned int sectorsHolding(std::uint32_t count) {
    // The sum is formed in 64 bits because a count near 4 GiB would wrap in 32. With 64 KiB
    // sectors, 65536 bytes need 1 sector, 65537 need 2, and 0 need none.
    const std::uint64_t sector = tarnConfig::sectorSize;
    return static_cast<unsigned int>((count + sector - 1) / sector);
}

}  // namespace spiframe

// ---- Object, hooks, image file ----------------------------------------------------------------

// A failed allocation leaves imageBuffer null; loading and programming then refuse.
tarnConfig::tarnConfig() : imageBuffer(static_cast<unsigned char*>(std::calloc(imageCapacity, 1))) {}

tarnConfig::~tarnConfig() { std::free(imageBuffer); }

// The hooks do nothing here, so the code below can report progress without depending on a window.
void tarnConfig::addLog(wxString) {}
void tarnConfig::clearLog() {}
void tarnConfig::addDeviceToList(wxString) {}
void tarnConfig::updateStatus(unsigned int) {}
void tarnConfig::setMaxStatusValue(unsigned int) {}
void tarnConfig::refreshUI() {}

// Only raises the flag. The work ends at the next stopHere call, so a transfer under way is
// finished first.
void tarnConfig::requestStop() { stopFlag = true; }
void tarnConfig::clearStopRequest() { stopFlag = false; }
bool tarnConfig::stopRequested() const { return stopFlag; }

bool tarnConfig::stopHere() {
    if (!stopFlag) return false;
    addLog("Stopped by the user...");
    // Tells a stop that cut work short from one that was merely requested. outcomeOfRun reads this
    // field, not stopFlag.
    stopTaken = true;
    return true;
}

// Between the phases of a run: a stop that already cut a phase short is not reported again.
bool tarnConfig::stopAtPhaseBoundary() { return stopTaken || stopHere(); }

// Takes and discards a broken write left from earlier traffic, so that endFrame reports only what
// happened in this frame.
void tarnConfig::beginFrame() { takeBrokenWrite(); }

FT_STATUS tarnConfig::endFrame(FT_STATUS status) {
    // The record is taken before the status is looked at, so it is cleared even when the frame
    // already failed. An existing error wins over FT_IO_ERROR.
    return takeBrokenWrite() && status == FT_OK ? static_cast<FT_STATUS>(FT_IO_ERROR) : status;
}

// Logs the refusal itself, so callers only return. An image of exactly flashAddressSpace bytes
// still fits.
bool tarnConfig::beyondFlash(std::uint32_t count, const char* refused) {
    if (count <= flashAddressSpace) return false;
    addLog(wxString::Format("The image is larger than the 16 MiB flash, %s...", refused));
    return true;
}

std::uint32_t tarnConfig::LoadFile(const wchar_t* path) {
    if (imageBuffer == nullptr) {
        addLog("No memory for the image, the file cannot be loaded...");
        return platform::outOfMemoryError();
    }
    const platform::FileReadResult result = platform::readWholeFile(path, imageBuffer, imageCapacity);
    switch (result.outcome) {
    case platform::FileReadResult::OpenFailed:
        // The log's last "File selected" line names this file: the previous image must not be
        // programmed under its name.
        imageLength = 0;
        addLog("Unable to open the selected file...");
        return result.error;
    case platform::FileReadResult::ReadFailed:
        // The buffer may hold part of the new file over the old image: neither may be used.
        imageLength = 0;
        addLog("Unable to read the selected file...");
        return result.error;
    case platform::FileReadResult::Read:
        break;
    }
    imageLength = result.length;
    // An empty file is not an error to the caller: 0 is returned, but the length of 0 means no
    // image is loaded.
    if (imageLength == 0) addLog("Failed to read the selected file...");
    return 0;
}

// The data may lie in the buffer itself (a part of the loaded image), hence memmove.
bool tarnConfig::setImage(const unsigned char* data, std::size_t length) {
    // Cleared before the checks, so a refused image leaves none loaded rather than the previous
    // one.
    imageLength = 0;
    if (imageBuffer == nullptr) {
        addLog("No memory for the image, the image cannot be loaded...");
        return false;
    }
    if (length > imageCapacity) {
        addLog("The image is larger than the 128 MiB image buffer, no image loaded...");
        return false;
    }
    if (length > 0) std::memmove(imageBuffer, data, length);
    imageLength = static_cast<unsigned int>(length);
    return true;
}

// ---- Device discovery -------------------------------------------------------------------------

std::uint32_t tarnConfig::scanDevices() {
    if (!isDriverLoaded()) {
        addLog("The D2XX driver library is not loaded, no device can be found...");
        return FT_OTHER_ERROR;
    }
    const DeviceList list = ListDevices();
    // Compares the text of the call's name. If the driver could not build its list, the table of
    // the last scan stays as it was; a failure after that point empties it.
    if (list.status != FT_OK && std::string_view(list.failedCall) == "FT_CreateDeviceInfoList") {
        addLog("FT_CreateDeviceInfoList failed...");
        return list.status;
    }
    deviceCount = 0;
    if (list.status != FT_OK) {
        addLog("FT_GetDeviceInfoList failed...");
        return list.status;
    }
    // The loop has no bound of its own and relies on the maxDevices limit passed here to stay
    // within the device table.
    for (const BoardInfo& board : discovery::tarnBoards(list.nodes, maxDevices)) {
        deviceEntry& entry = devices[deviceCount];
        entry.description = wxString::FromUTF8(board.description);
        entry.serialNumber = wxString::FromUTF8(board.serial);
        entry.ftIndex = board.ftIndex;
        addDeviceToList(entry.description + hex(board.ftIndex));
        // Raised only after the entry is filled, so deviceCount covers complete entries.
        ++deviceCount;
    }
    return FT_OK;
}

// ---- SPI connection and control lines ---------------------------------------------------------

// Driver indices shift when a device comes or goes after the scan; the index is opened only
// while it still shows the board that the scan recorded there.
FT_STATUS tarnConfig::checkBoardUnchanged(unsigned int index) {
    const DeviceList list = ListDevices();
    if (list.status != FT_OK) {
        addLog("Unable to list the devices before opening one, please scan for devices again...");
        return list.status;
    }
    // Compares the recorded driver index, description and serial number with the fresh list, not
    // the position in the table.
    if (!discovery::stillListed(boardOf(devices[index]), list.nodes)) {
        addLog("The device at index " + hex(index) +
               " is no longer the one found by the last scan, please scan for devices again...");
        return FT_DEVICE_NOT_FOUND;
    }
    return FT_OK;
}

FT_STATUS tarnConfig::openSPI(unsigned int index) {
    const FT_STATUS refused = refuseToOpen(index);
    if (refused != FT_OK) return refused;
    return openAndSetUp(index);
}

// Checks in order of cost: the driver, the table bound, then a new device listing. The bound must
// precede checkBoardUnchanged, which indexes the table without a check.
FT_STATUS tarnConfig::refuseToOpen(unsigned int index) {
    if (!isDriverLoaded()) {
        addLog("The D2XX driver library is not loaded, no device can be opened...");
        return FT_OTHER_ERROR;
    }
    if (index >= deviceCount) {
        addLog("No device at index " + hex(index) + ", please scan for devices again...");
        return FT_INVALID_PARAMETER;
    }
    return checkBoardUnchanged(index);
}

// A failed step is reported and the set-up goes on; closeSPI undoes what was done.
FT_STATUS tarnConfig::openAndSetUp(unsigned int index) {
    // The argument is a position in the table, while the driver wants its own index. The first
    // board found may be entry 0 and yet have driver index 2.
    if (OpenDevice(devices[index].ftIndex) != FT_OK)
        addLog("Unable to open handle to device at index " + hex(index));
    if (InitMPSSE() != FT_OK) addLog("InitMPSSE failed ");
    const FT_STATUS status = InitSPI();
    if (status != FT_OK) addLog("InitSPI failed ");
    return status;
}

void tarnConfig::closeSPI() { CloseDevice(); }

// The second argument is the level driven on the pin. AssertProgB drives 1 and DeAssertProgB 0,
// the reverse of the chip-select pair below.
FT_STATUS tarnConfig::AssertProgB() { return WriteLowGPIO(progBPin, 1, output); }
FT_STATUS tarnConfig::DeAssertProgB() { return WriteLowGPIO(progBPin, 0, output); }
FT_STATUS tarnConfig::AssertCS() { return WriteLowGPIO(csPin, 0, output); }
FT_STATUS tarnConfig::DeAssertCS() { return WriteLowGPIO(csPin, 1, output); }

// Gives the flash a low pulse of at least about 10 ms and leaves it deselected, so the next
// command starts with a fresh falling edge.
FT_STATUS tarnConfig::ToggleCS() {
    WriteLowGPIO(csPin, 0, output);
    wxMilliSleep(10);
    return WriteLowGPIO(csPin, 1, output);
}

// ---- SPI transfer primitives ------------------------------------------------------------------

FT_STATUS tarnConfig::writeToFlash(unsigned char* data, unsigned int n) {
    // The MPSSE length field holds n - 1, so a transfer of zero bytes cannot be expressed, and a
    // larger n than the limit would not fit.
    if (n == 0 || n > maxTransferLength) {
        addLog(wxString::Format("Invalid length requested for an SPI write (%u bytes)...", n));
        return FT_INVALID_PARAMETER;
    }
    std::array<unsigned char, 3> header = mpsse::clockingHeader(mpsse::clockBytesOutOnFallingEdge, n);
    unsigned int written = 0;
    FT_STATUS status = WriteBytes(header.data(), header.size(), &written);
    if (status != FT_OK) {
        addLog("WriteBytes 1 failed with : " + hex(status));
        return status;
    }
    // The payload of a header that did not go out whole would be taken for commands.
    if (written != header.size()) return FT_OTHER_ERROR;
    written = 0;
    status = WriteBytes(data, n, &written);
    if (status != FT_OK) {
        addLog("WriteBytes 2 failed with : " + hex(status));
        return status;
    }
    // The driver can report success for a write that was cut short, so the count decides as well.
    return written == n ? FT_OK : FT_OTHER_ERROR;
}

FT_STATUS tarnConfig::readFromFlash(unsigned char* data, unsigned int n) {
    // Checked before the command goes out: once the chip has been told to clock bytes in, they
    // would have to be collected.
    if (n == 0 || n > maxTransferLength) {
        addLog(wxString::Format("Invalid length requested for an SPI read (%u bytes)...", n));
        return FT_INVALID_PARAMETER;
    }
    std::array<unsigned char, 4> command = spiframe::readCommand(n);
    unsigned int count = 0;
    FT_STATUS status = WriteBytes(command.data(), command.size(), &count);
    if (status != FT_OK) {
        addLog("WriteBytes 1 failed with : " + hex(status));
        return status;
    }
    // A command that did not go out whole clocks nothing in: no read could be answered.
    if (count != command.size()) return FT_OTHER_ERROR;
    count = 0;
    status = ReadBytes(data, n, &count);
    // Bytes that arrived before a failure or a short read may already be in data, so callers must
    // go by the status.
    if (status != FT_OK) return status;
    return count == n ? FT_OK : FT_OTHER_ERROR;
}

// ---- SPI flash command set --------------------------------------------------------------------

// The opcode and the three address bytes, each its own transfer. Once a write broke the frame
// is lost, and a further field would reach the flash in place of the one that did not.
FT_STATUS tarnConfig::writeCommand(unsigned char opcode, long address) {
    FT_STATUS status = writeToFlash(&opcode, 1);
    std::array<unsigned char, 3> bytes = spinor::addressBytes(static_cast<std::uint32_t>(address));
    for (unsigned char& byte : bytes) {
        // A broken write can leave status at FT_OK, hence both tests. The function may then return
        // FT_OK for an incomplete command, and it is the caller's endFrame that reports the
        // failure.
        if (status != FT_OK || writeBroken()) break;
        status = writeToFlash(&byte, 1);
    }
    return status;
}

// The caller provides room for count bytes at id.
FT_STATUS tarnConfig::FlashReadID9Fh(unsigned char* id, unsigned char count) {
    unsigned char opcode = spinor::readJedecId;
    beginFrame();
    WriteLowGPIO(csPin, 0, output);
    const FT_STATUS status = writeToFlash(&opcode, 1);
    if (status != FT_OK) return endFrame(status);
    readFromFlash(id, count);
    return endFrame(WriteLowGPIO(csPin, 1, output));
}

// A frame of its own, because the flash sets its write-enable latch when chip select rises after
// the opcode. It clears the latch after a program or erase, so each of those needs a new call.
FT_STATUS tarnConfig::flashWriteEnable() {
    unsigned char opcode = spinor::writeEnable;
    beginFrame();
    WriteLowGPIO(csPin, 0, output);
    writeToFlash(&opcode, 1);
    return endFrame(WriteLowGPIO(csPin, 1, output));
}

// A read that delivers nothing leaves *status as it was; the waits start it at 1 (busy).
FT_STATUS tarnConfig::flashReadStatus(unsigned char* status) {
    unsigned char opcode = spinor::readStatus;
    beginFrame();
    WriteLowGPIO(csPin, 0, output);
    const FT_STATUS written = writeToFlash(&opcode, 1);
    if (written != FT_OK) return endFrame(written);
    readFromFlash(status, 1);
    return endFrame(WriteLowGPIO(csPin, 1, output));
}

// Neither enables writing nor waits for the flash to finish: the caller must run flashWriteEnable
// before it and let the busy bit clear after it.
FT_STATUS tarnConfig::flashWriteStatus(unsigned char value) {
    unsigned char opcode = spinor::writeStatus;
    beginFrame();
    WriteLowGPIO(csPin, 0, output);
    const FT_STATUS status = writeToFlash(&opcode, 1);
    if (status != FT_OK) return endFrame(status);
    writeToFlash(&value, 1);
    return endFrame(WriteLowGPIO(csPin, 1, output));
}

FT_STATUS tarnConfig::dataRead(unsigned char* data, long address, unsigned int count) {
    if (stopHere()) return FT_OTHER_ERROR;
    setMaxStatusValue(imageLength);
    // Leftover bytes from earlier traffic would otherwise be taken for the start of the flash
    // data.
    ClearReadBuffer();
    beginFrame();
    WriteLowGPIO(csPin, 0, output);
    // Ends only the error bookkeeping. Chip select stays low, because raising it would end the
    // read command before any data came.
    const FT_STATUS header = endFrame(writeCommand(spinor::readData, address));
    if (header != FT_OK) return header;

    // One command for the whole range, read in chunks with the chip select low throughout.
    unsigned int remaining = count;
    while (remaining > 0) {
        if (stopHere()) {
            WriteLowGPIO(csPin, 1, output);
            return FT_OTHER_ERROR;
        }
        // With a chunk size of 4096, a count of 10000 is read at offsets 0, 4096 and 8192, the
        // last chunk being 1808 bytes.
        const unsigned int chunk = std::min(remaining, readChunkSize);
        const FT_STATUS status = endFrame(readFromFlash(data + (count - remaining), chunk));
        if (status != FT_OK) return status;
        remaining -= chunk;
        // Counts up to imageLength, the maximum set above. It equals the bytes read when count is
        // the whole image, as in verify.
        updateStatus(imageLength - remaining);
        refreshUI();
    }
    // The data has already arrived, so this frame can fail only through a broken write while chip
    // select is released.
    beginFrame();
    WriteLowGPIO(csPin, 1, output);
    return endFrame(FT_OK);
}

// Polls the status register until the write-in-progress bit clears, a poll fails, a stop is
// requested or the bound passes on the adapter's clock. Only a poll that began after the bound
// can time the wait out: a refresh of the window may take longer than the bound while the flash
// finishes, and a reading taken before it says nothing about the flash afterwards.
FT_STATUS tarnConfig::waitForFlash(std::uint64_t timeoutMs, const char* operation, bool refresh) {
    const std::uint64_t start = nowMs();
    unsigned char status = writeInProgress;
    for (;;) {
        // A stop ends the waiting, not the operation: the flash carries on with a program or erase
        // it has begun.
        if (stopHere()) return FT_OTHER_ERROR;
        // Taken before the poll. With a bound of 5 ms, a poll begun at 4 ms that reads busy does
        // not time out, even if the refresh then takes 20 ms. The next poll, begun past the bound,
        // decides: clear gives FT_OK, busy gives the timeout.
        const bool pollStartsPastBound = nowMs() - start >= timeoutMs;
        const FT_STATUS polled = flashReadStatus(&status);
        if (refresh) refreshUI();
        if (polled != FT_OK) return polled;
        if ((status & writeInProgress) == 0) return FT_OK;
        if (pollStartsPastBound) {
            addLog(wxString::Format("Timed out waiting for the flash to finish the %s...", operation));
            return FT_OTHER_ERROR;
        }
    }
}

FT_STATUS tarnConfig::pageProgram(unsigned char* data, long address, unsigned int count) {
    if (stopHere()) return FT_OTHER_ERROR;
    // A serial flash wraps within the page when it is sent more than a page, overwriting the
    // start. For the same reason address should be the start of a page when count is a full one.
    if (count > pageSize) {
        addLog("Incorrect length requested for page program...");
        count = pageSize;
    }
    FT_STATUS status = flashWriteEnable();
    if (status != FT_OK) {
        addLog("flashWriteEnable failed...");
        return status;
    }
    beginFrame();
    WriteLowGPIO(csPin, 0, output);
    status = writeCommand(spinor::pageProgram, address);
    // Data goes out only after a complete command, since the flash would take data bytes for
    // missing address bytes. writeBroken is asked too because writeCommand can return FT_OK after
    // a break.
    if (status == FT_OK && !writeBroken()) status = writeToFlash(data, count);
    // Raising chip select is what starts the programming inside the flash. It is done after a
    // failure as well, so that the frame ends.
    WriteLowGPIO(csPin, 1, output);
    status = endFrame(status);
    if (status != FT_OK) {
        addLog("writeToFlash failed...");
        return status;
    }
    return waitForFlash(pageProgramTimeoutMs, "page program", true);
}

// Erases exactly the sectors that hold bytes 0 to count - 1; a count of 0 erases nothing.
FT_STATUS tarnConfig::sectorErase(unsigned int count) {
    // Checked before the first erase, so an oversized image leaves the flash contents untouched.
    if (beyondFlash(count, "nothing erased")) return FT_INVALID_PARAMETER;
    addLog("Erasing flash sectors...");
    setMaxStatusValue(count);
    const unsigned int sectors = spiframe::sectorsHolding(count);
    for (unsigned int sector = 0; sector < sectors; ++sector) {
        if (stopHere()) return FT_OTHER_ERROR;
        // The size check above keeps the address below 16 MiB, which fits both a 32-bit long and
        // the three address bytes of the command.
        const long address = static_cast<long>(sector) * sectorSize;
        FT_STATUS status = flashWriteEnable();
        if (status != FT_OK) return status;
        beginFrame();
        WriteLowGPIO(csPin, 0, output);
        status = writeCommand(spinor::blockErase64K, address);
        // The erase begins on this edge, so the wait below must not start earlier.
        WriteLowGPIO(csPin, 1, output);
        status = endFrame(status);
        if (status != FT_OK) return status;
        // The flash ignores a new write enable or erase while it is busy, so each sector must
        // finish before the next one starts.
        status = waitForFlash(sectorEraseTimeoutMs, "sector erase", true);
        if (status != FT_OK) return status;
        updateStatus(static_cast<unsigned int>(address));
    }
    return FT_OK;
}

FT_STATUS tarnConfig::bulkErase() {
    if (stopHere()) return FT_OTHER_ERROR;
    FT_STATUS status = flashWriteEnable();
    if (status != FT_OK) return status;
    beginFrame();
    WriteLowGPIO(csPin, 0, output);
    unsigned char opcode = spinor::chipErase;
    status = writeToFlash(&opcode, 1);
    WriteLowGPIO(csPin, 1, output);
    status = endFrame(status);
    if (status != FT_OK) return status;
    // The window is not refreshed during this wait, but a stop request is still seen between
    // polls.
    return waitForFlash(bulkEraseTimeoutMs, "bulk erase", false);
}

// ---- Programming and verification -------------------------------------------------------------

FT_STATUS tarnConfig::programFlash() {
    if (imageBuffer == nullptr) {
        addLog("No memory for the image, nothing can be programmed...");
        return FT_INSUFFICIENT_RESOURCES;
    }
    if (beyondFlash(imageLength, "nothing programmed")) return FT_INVALID_PARAMETER;
    addLog("Programming flash...");
    setMaxStatusValue(imageLength);
    unsigned int done = 0;
    while (done < imageLength) {
        if (stopHere()) return FT_OTHER_ERROR;
        // Starting at 0 and advancing by whole pages keeps every address on a page boundary. With
        // 256-byte pages, a 600-byte image goes out as 256 bytes at 0, 256 at 256 and 88 at 512.
        const unsigned int length = std::min(imageLength - done, pageSize);
        const FT_STATUS status = pageProgram(imageBuffer + done, static_cast<long>(done), length);
        if (status != FT_OK) {
            // stopHere has already logged a stop, which should not appear as a failure too.
            if (!stopRequested()) addLog("pageProgram failed...");
            return status;
        }
        done += length;
        updateStatus(done);
        refreshUI();
    }
    return FT_OK;
}

FT_STATUS tarnConfig::verify() {
    // Cleared first, so that a return before the comparison leaves none, which outcomeOfRun
    // reports as failed rather than as a mismatch.
    lastComparison = Comparison::none;
    // Out.bin is replaced first, so every verification leaves one behind (empty unless the
    // read-back completes). wxFile's own error reports are kept out of the window.
    wxFile readBack;
    bool saved;
    {
        wxLogNull quiet;
        saved = readBack.Open("Out.bin", wxFile::write);
    }
    if (imageLength == 0) {
        addLog("Bit file not loaded ?");
        return noImageLoaded;
    }
    if (beyondFlash(imageLength, "nothing verified")) return FT_INVALID_PARAMETER;
    addLog("Verifying image...");

    // The nothrow form yields null when memory is short, which the test below turns into a status
    // instead of an exception.
    std::unique_ptr<unsigned char[]> flash(new (std::nothrow) unsigned char[imageLength]);
    if (!flash) {
        addLog("Unable to allocate memory for read buffer...");
        return FT_INSUFFICIENT_RESOURCES;
    }
    std::memset(flash.get(), 0xAA, imageLength);
    const FT_STATUS status = dataRead(flash.get(), 0, imageLength);
    if (status != FT_OK) {
        if (!stopRequested()) addLog("Unable to read from flash device...");
        return status;
    }
    {
        wxLogNull quiet;
        // The result of the opening is carried along, so nothing is written to a file that did not
        // open.
        saved = saved && readBack.Write(flash.get(), imageLength) == imageLength;
        // Close comes first in the expression so that it runs even after a failed write; it can
        // itself reveal that the data was not stored.
        saved = readBack.Close() && saved;
    }
    // A file that cannot be saved is only logged. The verdict below rests on the bytes in memory.
    if (!saved) addLog("Unable to write the read-back data to Out.bin...");

    if (std::memcmp(flash.get(), imageBuffer, imageLength) != 0) {
        lastComparison = Comparison::different;
        addLog("Programming failed...");
        return FT_OTHER_ERROR;
    }
    lastComparison = Comparison::equal;
    addLog("Programming completed...");
    return FT_OK;
}

// ---- The programming run ----------------------------------------------------------------------

bool tarnConfig::imageReadyToProgram() {
    if (imageLength == 0) {
        addLog("No binary file loaded, nothing programmed...");
        return false;
    }
    if (imageLength > flashAddressSpace) {
        addLog("Image larger than the 16 MiB flash, nothing programmed...");
        return false;
    }
    return true;
}

// Takes a position in the table of the last scan, not a driver index. onPhase may be empty;
// otherwise it is called before the work of each phase.
RunOutcome tarnConfig::programBoard(unsigned int position, const PhaseListener& onPhase) {
    const auto announce = [&onPhase](RunPhase phase) {
        if (onPhase) onPhase(phase);
    };
    // A stop requested before the run began is discarded, and the results of an earlier run are
    // cleared so that they cannot decide this one.
    clearStopRequest();
    stopTaken = false;
    lastComparison = Comparison::none;
    // The image is checked first, and the device list is read only if it passes. Nothing is open
    // yet, so a refusal needs no closeSPI and announces no phase.
    if (!imageReadyToProgram() || refuseToOpen(position) != FT_OK) return RunOutcome::refused;

    announce(RunPhase::setUp);
    openAndSetUp(position);
    AssertProgB();
    ToggleCS();
    announce(RunPhase::erase);
    // The status is not examined here: after a failed erase the run goes on, and the comparison in
    // verify decides. Only a stop skips the later phases.
    sectorErase(imageLength);
    if (!stopAtPhaseBoundary()) {
        ToggleCS();
        announce(RunPhase::program);
        programFlash();
    }
    // After a stop during the erase, stopTaken is already set, so this test skips verification too
    // without logging the stop again.
    if (!stopAtPhaseBoundary()) {
        ToggleCS();
        announce(RunPhase::verify);
        verify();
    }
    // Reached after stops and failures as well, so the control line is driven back and the device
    // closed however the phases ended.
    announce(RunPhase::finish);
    DeAssertProgB();
    closeSPI();
    const RunOutcome outcome = outcomeOfRun();
    // A stop that arrived after the last stopHere call did not affect the run. It is dropped so
    // that it does not cut short a later operation called on its own, such as dataRead.
    clearStopRequest();
    return outcome;
}

RunOutcome tarnConfig::outcomeOfRun() const {
    // Tested first because a stop can leave the comparison at none, which would otherwise read as
    // a failure. A stop requested too late to be honoured does not count, and the comparison
    // stands.
    if (stopTaken) return RunOutcome::stopped;
    switch (lastComparison) {
    case Comparison::equal:
        return RunOutcome::completed;
    case Comparison::different:
        return RunOutcome::mismatch;
    case Comparison::none:
        break;
    }
    return RunOutcome::failed;
}
