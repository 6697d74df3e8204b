// An engine whose reporting hooks record what they were told, and which can stand for one whose
// image buffer could not be allocated.
#ifndef TARNFLASH_TESTS_RECORDING_ENGINE_H
#define TARNFLASH_TESTS_RECORDING_ENGINE_H

#include <cstdlib>
#include <functional>
#include <string>
#include <vector>

#include "Tarnconfig.h"

struct ProgressCall {
    char kind;  // 'M': setMaxStatusValue, 'S': updateStatus
    unsigned int value;
    bool operator==(const ProgressCall& other) const {
        return kind == other.kind && value == other.value;
    }
};

class RecordingEngine : public tarnConfig {
public:
    std::vector<std::string> log;
    std::vector<std::string> entries;
    std::vector<ProgressCall> progress;
    unsigned int refreshes = 0;
    unsigned int clears = 0;
    std::function<void()> onRefresh;

    void addLog(wxString line) override { log.push_back(line.ToStdString(wxConvUTF8)); }
    void clearLog() override { ++clears; }
    void addDeviceToList(wxString entry) override {
        entries.push_back(entry.ToStdString(wxConvUTF8));
    }
    void updateStatus(unsigned int done) override { progress.push_back({'S', done}); }
    void setMaxStatusValue(unsigned int total) override { progress.push_back({'M', total}); }
    void refreshUI() override {
        ++refreshes;
        if (onRefresh) onRefresh();
    }

    // Asks the loaded library for the open device's receive queue.
    FT_STATUS queueStatus(FT_DWORD* queued) { return pFT_GetQueueStatus(ftHandle, queued); }

    // Stands for a constructor whose 128 MiB allocation failed.
    void dropImageBuffer() {
        std::free(imageBuffer);
        imageBuffer = nullptr;
    }
};

#endif
