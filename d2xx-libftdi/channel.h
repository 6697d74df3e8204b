// One open interface of an FTDI device: its own libftdi context (and with it its own libusb
// context), its reader and the port settings that D2XX keeps per handle. Every operation takes
// the channel's lock, so calls from several threads on one handle are serialised; a read that
// waits gives the lock up between its polls.
#ifndef TARNFLASH_D2XX_LIBFTDI_CHANNEL_H
#define TARNFLASH_D2XX_LIBFTDI_CHANNEL_H

#include <chrono>
#include <memory>
#include <mutex>

#include "d2xx/ftd2xx_api.h"
#include "list_node.h"
#include "receiver.h"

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
    FT_STATUS close();
    // Waits until count bytes are there, the read timeout has passed (FT_OK, fewer bytes) or the
    // device failed (FT_IO_ERROR with the bytes that did arrive). A read timeout of 0 waits
    // without a limit, as D2XX does; a device that goes away still ends the wait.
    FT_STATUS read(unsigned char* destination, FT_DWORD count, FT_DWORD* received);
    // Hands the bytes to the device while the reader keeps collecting. A write timeout that
    // passes gives FT_OK with the count that got through. A write timeout of 0 sets no limit on
    // the whole write, but each USB transfer still times out after libftdi's default (5 s) without
    // progress, so a chip that stopped answering ends it.
    FT_STATUS write(const unsigned char* source, FT_DWORD count, FT_DWORD* written);
    FT_STATUS queueStatus(FT_DWORD* count);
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
    FT_STATUS waitForWrite(struct ftdi_transfer_control* transfer, bool& timedOut);

    std::mutex lock;
    ftdi_context* ftdi;
    std::unique_ptr<Receiver> receiver;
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
