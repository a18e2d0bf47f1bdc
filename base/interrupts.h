#pragma once
// SIGINT, SIGTERM and SIGHUP: the handler only notes the signal; the program
// acts on it at its next safe point (end of a day, start of a run, between
// start-up stages), where every file holds whole lines. A signal ignored at
// start (nohup) stays ignored.

#include <functional>

namespace interrupts {

void install();
// The signal noted, or 0.
int pending();
// "SIGTERM" and the like.
const char* signal_name(int sig);
// What a safe point does before the process ends with status 128 + the signal.
void on_stop(std::function<void(int sig)> action);
// Ends the process when a signal is pending; otherwise returns at once.
void safe_point();

// For executions inside a host process (the Python module): a safe point with
// a signal pending runs its action and throws Stopped instead of ending the
// process, and the host forgets the signal once it has acted on it.
struct Stopped {
  int sig;
};
void stop_by_throwing(bool on);
void forget();

}  // namespace interrupts
