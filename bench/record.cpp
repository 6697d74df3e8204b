/*
 * Keeps the figures of a run as strings in a sorted map and turns them into numbers again whenever
 * one is asked for. A phase is a set of counters that store spreads over keys sharing a name and
 * load gathers back. What write puts out, read takes in again, provided no key holds '=' and
 * neither keys nor values hold a line break.
 */
#include "record.h"

#include <cstdlib>
#include <istream>
#include <ostream>

namespace bench {

std::uint64_t Record::number(const std::string& key) const {
    const auto it = fields.find(key);
    if (it == fields.end()) return 0;
    char* end = nullptr;
    const unsigned long long value = std::strtoull(it->second.c_str(), &end, 10);
    // The digits must reach the end of the text, so "12ms" gives 0 rather than 12. An empty value
    // also gives 0.
    return end != nullptr && *end == '\0' ? value : 0;
}

std::string Record::text(const std::string& key) const {
    const auto it = fields.find(key);
    return it == fields.end() ? std::string() : it->second;
}

std::vector<std::string> Record::keysWithPrefix(const std::string& prefix) const {
    std::vector<std::string> keys;
    // The map is sorted, so the keys with this prefix lie side by side and the loop can stop at
    // the first one that differs.
    for (auto it = fields.lower_bound(prefix); it != fields.end() && it->first.compare(0, prefix.size(), prefix) == 0;
         ++it)
        keys.push_back(it->first);
    return keys;
}

void Record::write(std::ostream& out) const {
    for (const auto& field : fields) out << field.first << '=' << field.second << '\n';
}

Record Record::read(std::istream& in) {
    Record record;
    std::string line;
    while (std::getline(in, line)) {
        const std::string::size_type eq = line.find('=');
        if (eq == std::string::npos || eq == 0) continue;
        // Only the first '=' splits the line: "a=b=c" becomes key "a" with value "b=c". A repeated
        // key keeps its last value.
        record.fields[line.substr(0, eq)] = line.substr(eq + 1);
    }
    return record;
}

// The counters are unsigned, so the left operand has to be the later snapshot; the other way round
// the differences wrap to huge values.
Phase Phase::operator-(const Phase& earlier) const {
    Phase d;
    d.simNs = simNs - earlier.simNs;
    d.cpuNs = cpuNs - earlier.cpuNs;
    d.d2xxCalls = d2xxCalls - earlier.d2xxCalls;
    d.simCalls = simCalls - earlier.simCalls;
    d.usbTransfers = usbTransfers - earlier.usbTransfers;
    d.usbBytesOut = usbBytesOut - earlier.usbBytesOut;
    d.usbBytesIn = usbBytesIn - earlier.usbBytesIn;
    return d;
}

void Phase::store(Record& record, const std::string& name) const {
    record.set(name + ".sim_ns", simNs);
    record.set(name + ".cpu_ns", cpuNs);
    record.set(name + ".d2xx_calls", d2xxCalls);
    record.set(name + ".sim_calls", simCalls);
    record.set(name + ".usb_transfers", usbTransfers);
    record.set(name + ".usb_bytes_out", usbBytesOut);
    record.set(name + ".usb_bytes_in", usbBytesIn);
}

// The suffixes must stay the same as those in store, since a key that isn't found loads silently
// as 0.
Phase Phase::load(const Record& record, const std::string& name) {
    Phase p;
    p.simNs = record.number(name + ".sim_ns");
    p.cpuNs = record.number(name + ".cpu_ns");
    p.d2xxCalls = record.number(name + ".d2xx_calls");
    p.simCalls = record.number(name + ".sim_calls");
    p.usbTransfers = record.number(name + ".usb_transfers");
    p.usbBytesOut = record.number(name + ".usb_bytes_out");
    p.usbBytesIn = record.number(name + ".usb_bytes_in");
    return p;
}

}  // namespace bench
