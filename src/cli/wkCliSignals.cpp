/*
 * Counts stop signals for a main loop that polls StopRequested, and ends the process from inside
 * the handler when a second one comes. The handler touches only lock-free atomics and data
 * prepared beforehand. SetForcedExitCleanup may change its list while handlers are active;
 * RestoreStopSignals clears both the list and the count.
 */
#include "cli/wkCliSignals.h"

#include <signal.h>
#include <unistd.h>

#include <atomic>

#include "cli/wkCliOptions.h"

namespace {

std::atomic<int> Requests{0};
std::atomic<int> FirstSignal{0};
TwkCliForcedExit ForcedExit = nullptr;
struct sigaction OldInt, OldTerm, OldPipe, OldFileSize;
bool Installed = false;

// Filled before the handlers are installed, read inside them: plain arrays only.
constexpr int kMaxCleanup = 4;
char Cleanup[kMaxCleanup][4096];
volatile sig_atomic_t CleanupCount = 0;

void DefaultForcedExit(int) {
  // Only unlink, write and _exit are used, which are allowed in a signal handler; exit would run
  // destructors and flush streams in the middle of interrupted code.
  for (int I = 0; I < CleanupCount; ++I) ::unlink(Cleanup[I]);
  static const char Note[] = "\nwkget: quit at once; the state of the last checkpoint is kept\n";
  ssize_t Ignored = write(STDERR_FILENO, Note, sizeof Note - 1);
  (void)Ignored;
  _exit(ecInterrupted);
}

void OnSignal(int Signal) {
  // fetch_add returns the old count, so just one signal sees 0 even if SIGTERM interrupts the
  // handling of SIGINT.
  int Before = Requests.fetch_add(1);
  if (Before == 0) {
    FirstSignal.store(Signal);
    return;
  }
  ForcedExit(Signal);
}

}  // namespace

void SetForcedExitCleanup(const std::vector<std::string>& Paths) {
  // Zero while the names are rewritten, so a handler running in between removes nothing rather
  // than a half-written name.
  CleanupCount = 0;
  int N = 0;
  for (const std::string& P : Paths) {
    if (N == kMaxCleanup || P.size() >= sizeof Cleanup[0]) continue;
    P.copy(Cleanup[N], P.size());
    Cleanup[N][P.size()] = '\0';
    ++N;
  }
  CleanupCount = N;
}

void InstallStopSignals(TwkCliForcedExit Forced) {
  static_assert(std::atomic<int>::is_always_lock_free, "the handler needs lock-free counters");
  ForcedExit = Forced != nullptr ? Forced : DefaultForcedExit;
  Requests.store(0);
  FirstSignal.store(0);
  struct sigaction A {};
  A.sa_handler = OnSignal;
  sigemptyset(&A.sa_mask);
  // Restarted calls: a signal must not make a read or a write of the transfer fail.
  A.sa_flags = SA_RESTART;
  struct sigaction Ignore {};
  Ignore.sa_handler = SIG_IGN;
  sigemptyset(&Ignore.sa_mask);
  // A second call must not save again, or OnSignal itself would be stored as the previous handler.
  if (!Installed) {
    sigaction(SIGINT, &A, &OldInt);
    sigaction(SIGTERM, &A, &OldTerm);
    sigaction(SIGPIPE, &Ignore, &OldPipe);
    sigaction(SIGXFSZ, &Ignore, &OldFileSize);
    Installed = true;
  }
}

void RestoreStopSignals() {
  if (Installed) {
    sigaction(SIGINT, &OldInt, nullptr);
    sigaction(SIGTERM, &OldTerm, nullptr);
    sigaction(SIGPIPE, &OldPipe, nullptr);
    sigaction(SIGXFSZ, &OldFileSize, nullptr);
    Installed = false;
  }
  CleanupCount = 0;
  Requests.store(0);
  FirstSignal.store(0);
}

bool StopRequested() { return Requests.load() > 0; }

int StopSignal() { return FirstSignal.load(); }
