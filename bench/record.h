// The result of one benchmark run as named figures, and its text form (one "key=value" a line),
// in which the runners and the peer's report hand their results to the table.
#ifndef TARNBENCH_RECORD_H
#define TARNBENCH_RECORD_H

#include <cstdint>
#include <iosfwd>
#include <map>
#include <string>
#include <vector>

namespace bench {

class Record {
public:
    void set(const std::string& key, const std::string& value) { fields[key] = value; }
    void set(const std::string& key, std::uint64_t value) { fields[key] = std::to_string(value); }
    void add(const std::string& key, std::uint64_t value) { set(key, number(key) + value); }

    bool has(const std::string& key) const { return fields.count(key) != 0; }
    // 0 when missing or not a number.
    std::uint64_t number(const std::string& key) const;
    std::string text(const std::string& key) const;
    // Keys that start with prefix, in order.
    std::vector<std::string> keysWithPrefix(const std::string& prefix) const;

    void write(std::ostream& out) const;
    // Reads "key=value" lines until the end; other lines are skipped.
    static Record read(std::istream& in);

private:
    std::map<std::string, std::string> fields;
};

// Figures of one stretch of a run, kept under "<phase>.<figure>" keys.
struct Phase {
    std::uint64_t simNs = 0;
    std::uint64_t cpuNs = 0;
    std::uint64_t d2xxCalls = 0;   // calls into the D2XX library, counted by the engine's side
    std::uint64_t simCalls = 0;    // calls the simulator's front saw (D2XX or libusb functions)
    std::uint64_t usbTransfers = 0;
    std::uint64_t usbBytesOut = 0;
    std::uint64_t usbBytesIn = 0;

    Phase operator-(const Phase& earlier) const;
    void store(Record& record, const std::string& name) const;
    static Phase load(const Record& record, const std::string& name);
};

}  // namespace bench

#endif
