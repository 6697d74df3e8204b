/*
 * Counts SIGINT and SIGTERM in one atomic. The handler only adds to it, and the program learns of
 * a stop by asking requested or count.
 */
#include "interrupt.h"

#include <atomic>
#include <csignal>

namespace interrupt {
namespace {

std::atomic<int> interrupts{0};

extern "C" void onInterrupt(int) { interrupts.fetch_add(1); }

}  // namespace

void install() {
    std::signal(SIGINT, onInterrupt);
    std::signal(SIGTERM, onInterrupt);
}

bool requested() { return interrupts.load() > 0; }
int count() { return interrupts.load(); }
void simulate() { interrupts.fetch_add(1); }
void clear() { interrupts.store(0); }

}  // namespace interrupt
