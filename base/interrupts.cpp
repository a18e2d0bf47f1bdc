#include "base/interrupts.h"

#include <atomic>
#include <csignal>
#include <cstdlib>

namespace interrupts {
namespace {

// Set by the handler, read by the runs on every thread.
std::atomic<std::sig_atomic_t> g_signal{0};
static_assert(std::atomic<std::sig_atomic_t>::is_always_lock_free,
              "the signal handler may only store to a lock-free atomic");
std::function<void(int)> g_action;
bool g_throws = false;

extern "C" void note_signal(int sig) { g_signal.store(sig, std::memory_order_relaxed); }

}  // namespace

void install() {
  struct sigaction sa {};
  sa.sa_handler = note_signal;
  sigemptyset(&sa.sa_mask);
  // Repeats are noted again, not fatal: a job manager may send one signal to the
  // whole process group and another through the job's script.
  sa.sa_flags = SA_RESTART;
  for (int sig : {SIGINT, SIGTERM, SIGHUP}) {
    // What was ignored when the process started (nohup, a background job) stays ignored.
    struct sigaction old {};
    if (sigaction(sig, nullptr, &old) == 0 && old.sa_handler == SIG_IGN) continue;
    sigaction(sig, &sa, nullptr);
  }
}

int pending() { return g_signal.load(std::memory_order_relaxed); }

const char* signal_name(int sig) {
  switch (sig) {
    case SIGINT:
      return "SIGINT";
    case SIGTERM:
      return "SIGTERM";
    case SIGHUP:
      return "SIGHUP";
    default:
      return "unknown";
  }
}

void on_stop(std::function<void(int)> action) { g_action = std::move(action); }

void safe_point() {
  const int sig = pending();
  if (sig == 0) return;
  if (g_action) g_action(sig);
  if (g_throws) throw Stopped{sig};
  std::exit(128 + sig);
}

void stop_by_throwing(bool on) { g_throws = on; }
void forget() { g_signal.store(0, std::memory_order_relaxed); }

}  // namespace interrupts
