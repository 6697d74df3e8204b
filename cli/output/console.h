// What the command line prints while it works. On a terminal: a progress bar per phase, redrawn
// in place, ending in one summary line. Otherwise: one plain line per phase and result. Quiet:
// errors only. JSON: nothing on standard output until the command's one document. Errors always
// go to standard error.
#ifndef TARNFLASH_CLI_OUTPUT_CONSOLE_H
#define TARNFLASH_CLI_OUTPUT_CONSOLE_H

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <string>

class Console {
public:
    enum class Mode { bars, plain, quiet, json };

    // The mode a command gets: JSON or quiet when asked, bars when standard output is a terminal.
    static Mode modeFor(bool json, bool quiet, bool outputIsTerminal);

    Console(Mode mode, std::FILE* out, std::FILE* err, unsigned int width = 100);
    Mode mode() const { return outputMode; }

    void phaseStarted(const std::string& name, std::uint64_t total);
    void progress(std::uint64_t done);
    void phaseEnded();
    // A phase cut short (stopped or failed): its bar goes, and no line claims it was done.
    void phaseAbandoned();
    // A line of what happens (not an error): shown unless quiet or JSON.
    void info(const std::string& line);
    void error(const std::string& line);
    // The JSON document, the one thing printed on standard output in that mode.
    void document(const std::string& json);

private:
    void clearBar();
    double elapsed() const;

    Mode outputMode;
    std::FILE* out;
    std::FILE* err;
    unsigned int width;
    std::string phase;
    std::uint64_t total = 0;
    std::uint64_t done = 0;
    bool barShown = false;
    std::chrono::steady_clock::time_point started;
    std::chrono::steady_clock::time_point lastDrawn;
};

#endif
