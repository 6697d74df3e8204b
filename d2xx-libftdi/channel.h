// One open interface of an FTDI device: its own libftdi context (and with it its own libusb
// context), its reader, its writer and the port settings that D2XX keeps per handle. Every
// operation takes the channel's lock, so calls from several threads on one handle are serialised;
// a read that waits gives the lock up between its polls.
//
// Writes stay in flight after FT_Write returns (writer.h). A call whose effect depends on them
// (every control request, and the close) first waits for them within the write timeout; a purge
// of the transmit side and a reset cancel them instead. Once a write failed in flight, every call
// fails with that failure's status until a purge, a reset, a bit mode or the close brings the
// handle back in step with the bridge.
#ifndef TARNFLASH_D2XX_LIBFTDI_CHANNEL_H
#define TARNFLASH_D2XX_LIBFTDI_CHANNEL_H

#include <chrono>
#include <memory>
#include <mutex>

#include "d2xx/ftd2xx_api.h"
#include "list_node.h"
#include "receiver.h"
#include "writer.h"

struct ftdi_context;

namespace d2xx_libftdi {

class Channel {
public:
    // Finds the entry's device again in the list of a new context, which then owns it, and
    // opens the entry's interface. libftdi detaches the kernel's serial driver from that
    // interface; closing gives it back.
    // \retval FT_DEVICE_NOT_FOUND    the device is no longer attached
    // \retval FT_DEVICE_NOT_OPENED   it could not be opened or claimed (permissions, held by
    //                                another program)
    static FT_STATUS open(const ListEntry& entry, std::unique_ptr<Channel>& channel);
    ~Channel();
    Channel(const Channel&) = delete;
    Channel& operator=(const Channel&) = delete;

    const ListEntry& entry() const { return listEntry; }

    // Every operation below answers FT_INVALID_HANDLE once the channel is closed and
    // FT_IO_ERROR when the device does not answer or is gone.

    // Finishes the writes in flight (within the write timeout, else they are cancelled), then
    // gives the interface back to the kernel's driver.
    FT_STATUS close();
    // FT_OK while the handle may be used: open, and no write failed in flight since the last
    // purge, reset or bit mode. For calls that need nothing else of the channel.
    FT_STATUS usable();
    // Waits until count bytes are there, the read timeout has passed (FT_OK, fewer bytes) or the
    // device failed (FT_IO_ERROR with the bytes that did arrive). A read timeout of 0 waits
    // without a limit, as D2XX does; a device that goes away still ends the wait.
    FT_STATUS read(unsigned char* destination, FT_DWORD count, FT_DWORD* received);
    // Puts the bytes in flight and returns; *written counts them. When the bytes in flight are
    // at their bound it waits for room, and a write timeout that passes meanwhile gives FT_OK with
    // the count put in flight. Each transfer times out after the write timeout (libftdi's 5 s
    // when it is 0), so a chip that stopped answering ends it.
    FT_STATUS write(const unsigned char* source, FT_DWORD count, FT_DWORD* written);
    // The bytes received. With nothing new since the last answer it first waits for the USB
    // events of up to 1 ms, ending as soon as data arrives, so a caller polling it sleeps.
    FT_STATUS queueStatus(FT_DWORD* count);
    // The bytes received, without waiting, and the bytes written still in flight.
    FT_STATUS status(FT_DWORD* received, FT_DWORD* inFlight);
    FT_STATUS purge(FT_ULONG mask);
    FT_STATUS reset();
    FT_STATUS setUsbParameters(FT_ULONG inTransferSize, FT_ULONG outTransferSize);
    FT_STATUS setChars(unsigned char eventChar, unsigned char eventEnabled, unsigned char errorChar,
                       unsigned char errorEnabled);
    FT_STATUS setTimeouts(FT_ULONG readTimeoutMs, FT_ULONG writeTimeoutMs);
    FT_STATUS setLatencyTimer(unsigned char milliseconds);
    FT_STATUS setFlowControl(unsigned short flowControl, unsigned char xon, unsigned char xoff);
    FT_STATUS setBitMode(unsigned char mask, unsigned char mode);
    FT_STATUS setBaudRate(FT_ULONG baudRate);
    FT_STATUS setDataCharacteristics(unsigned char wordLength, unsigned char stopBits, unsigned char parity);
    FT_STATUS setBreak(bool on);
    FT_STATUS setDtr(bool on);
    FT_STATUS setRts(bool on);
    FT_STATUS modemStatus(FT_ULONG* status);
    FT_STATUS stopReader();
    FT_STATUS restartReader();

private:
    Channel(ftdi_context* ftdi, const ListEntry& entry);
    FT_STATUS closeLocked();
    FT_STATUS applyLineProperties();
    // The checks of every call, with the lock held: open, and no write failed in flight.
    FT_STATUS usableLocked();
    // As usableLocked, then waits for the writes in flight: for control requests.
    FT_STATUS afterWrites();
    // Handles the USB events (waiting up to timeout), for the reader and the writer alike.
    void lookAtEvents(std::chrono::milliseconds timeout);
    FT_STATUS receiverStatus() const;
    FT_STATUS fromLibftdi(int result);
    Writer::Deadline writeDeadline() const;
    Writer::Deadline dependentDeadline() const;

    std::mutex lock;
    ftdi_context* ftdi;
    std::unique_ptr<Receiver> receiver;
    std::unique_ptr<Writer> writer;
    std::size_t lastQueueAnswer = 0;
    ListEntry listEntry;
    bool closed = false;
    std::chrono::milliseconds readTimeout{0};   // 0: no limit
    std::chrono::milliseconds writeTimeout{0};  // 0: no limit
    unsigned char wordLength = 8;
    unsigned char stopBits = 0;
    unsigned char parity = 0;
    bool breakOn = false;
};

}  // namespace d2xx_libftdi

#endif
