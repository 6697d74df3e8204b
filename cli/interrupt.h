// Ctrl-C (and a polite kill) ask the running command to stop at its next safe point, where it
// releases PROG_B and closes the device. Further presses change nothing: the process must not
// end with the FPGA held in reset.
#ifndef TARNFLASH_CLI_INTERRUPT_H
#define TARNFLASH_CLI_INTERRUPT_H

namespace interrupt {

// Installs the handlers for SIGINT and SIGTERM.
void install();
bool requested();
// How many interrupts arrived; the console tells the user once that the stop is under way.
int count();
// For tests: as if Ctrl-C had been pressed; and back to none.
void simulate();
void clear();

}  // namespace interrupt

#endif
