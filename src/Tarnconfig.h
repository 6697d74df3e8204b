// tarnConfig: the flash configuration engine of the Tarn Artix 7 FPGA Module.
//
// Holds the loaded image and the boards found by the last scan, opens an SPI connection to a
// board through the adapter, drives PROG_B and the flash chip select, speaks the SPI NOR flash
// command set and runs erase, program and verify. It reports only through its six virtual hooks
// and contains no user-interface code.
#ifndef TARNFLASH_TARNCONFIG_H
#define TARNFLASH_TARNCONFIG_H

#include <cstdint>

#include <wx/string.h>

#include "cd2xx.h"

// One board found by a scan.
struct deviceEntry {
    wxString description;   // the board's description, cut after 27 characters
    unsigned int ftIndex = 0;  // its position in the driver's device information list
    wxString serialNumber;  // checked again before the board is opened
};

class tarnConfig : public cd2xx {
public:
    static constexpr unsigned int maxDevices = 32;
    static constexpr std::uint32_t imageCapacity = 0x8000000;  // 128 MiB
    static constexpr std::uint32_t flashAddressSpace = 0x1000000;  // 24-bit addresses: 16 MiB
    static constexpr std::uint32_t noImageLoaded = 1000;  // verify's result without an image

    tarnConfig();
    ~tarnConfig() override;

    // Reporting hooks, in slot order after addLog. All do nothing here.
    void addLog(wxString line) override;
    virtual void clearLog();
    virtual void addDeviceToList(wxString entry);
    virtual void updateStatus(unsigned int done);
    virtual void setMaxStatusValue(unsigned int total);
    virtual void refreshUI();

    // Reads an image file whole into imageBuffer; 0 or the platform's error code.
    std::uint32_t LoadFile(const wchar_t* path);

    // Device discovery.
    std::uint32_t scanDevices();

    // SPI connection and control lines.
    FT_STATUS openSPI(unsigned int index);
    void closeSPI();
    FT_STATUS AssertProgB();
    FT_STATUS DeAssertProgB();
    FT_STATUS AssertCS();
    FT_STATUS DeAssertCS();
    FT_STATUS ToggleCS();

    // SPI transfer primitives: one MPSSE frame each, n from 1 to 65536.
    FT_STATUS writeToFlash(unsigned char* data, unsigned int n);
    FT_STATUS readFromFlash(unsigned char* data, unsigned int n);

    // SPI flash command set.
    FT_STATUS FlashReadID9Fh(unsigned char* id, unsigned char count);
    FT_STATUS flashWriteEnable();
    FT_STATUS flashReadStatus(unsigned char* status);
    FT_STATUS flashWriteStatus(unsigned char value);
    FT_STATUS dataRead(unsigned char* data, long address, unsigned int count);
    FT_STATUS pageProgram(unsigned char* data, long address, unsigned int count);
    FT_STATUS sectorErase(unsigned int count);
    FT_STATUS bulkErase();

    // Programming and verification of the loaded image.
    FT_STATUS programFlash();
    FT_STATUS verify();

    // Stop request: the running operation ends at its next safe point, sends no further flash
    // command, logs one line and returns nonzero. Cleared by clearStopRequest.
    void requestStop();
    void clearStopRequest();
    bool stopRequested() const;

protected:
    unsigned int deviceCount = 0;
    unsigned char* imageBuffer = nullptr;
    unsigned int imageLength = 0;
    deviceEntry devices[maxDevices];

private:
    bool stopFlag = false;
};

#endif
