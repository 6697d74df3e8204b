// The flash engine with its reporting hooks recorded, for runs through the whole USB stack.
#ifndef TARNFLASH_TESTS_LIBFTDI_STACK_ENGINE_H
#define TARNFLASH_TESTS_LIBFTDI_STACK_ENGINE_H

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "Tarnconfig.h"

class StackEngine : public tarnConfig {
public:
    std::vector<std::string> log;
    std::vector<std::string> entries;
    // Called with each progress value; lets a test break something in the middle of a run.
    std::function<void(unsigned)> onProgress;

    void addLog(wxString line) override { log.push_back(line.ToStdString(wxConvUTF8)); }
    void addDeviceToList(wxString entry) override { entries.push_back(entry.ToStdString(wxConvUTF8)); }
    void updateStatus(unsigned done) override {
        if (onProgress) onProgress(done);
    }

    // The window's programming run; the clock readings at its phase boundaries split it into
    // set-up, erase, program, verify and close.
    struct Times {
        std::uint64_t start, ready, erased, programmed, verified, closed;
    };
    Times program(unsigned position, const std::function<std::uint64_t()>& clock) {
        Times t{};
        t.start = clock();
        programBoard(position, [&t, &clock](RunPhase phase) {
            switch (phase) {
            case RunPhase::setUp: t.start = clock(); break;
            case RunPhase::erase: t.ready = clock(); break;
            case RunPhase::program: t.erased = clock(); break;
            case RunPhase::verify: t.programmed = clock(); break;
            case RunPhase::finish: t.verified = clock(); break;
            }
        });
        t.closed = clock();
        return t;
    }
};

#endif
