#pragma once
// Where the log of a run goes: standard output, or, on a worker thread, the
// buffer that holds it until the runs before it have been written.

#include <iostream>
#include <ostream>

namespace runlog {

inline constinit thread_local std::ostream* g_destination = nullptr;

inline std::ostream& out() { return g_destination != nullptr ? *g_destination : std::cout; }

// Sends this thread's log to `to` (nullptr: standard output).
inline void send_to(std::ostream* to) { g_destination = to; }

}  // namespace runlog
