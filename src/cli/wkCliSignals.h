// Ctrl-C and SIGTERM: the first one asks the download to stop (the main loop sees
// the request, stops the transfer and stores its state); a second one ends the
// program at once, which is safe because the state on disk is always whole and
// never ahead of the data.
#pragma once
#include <string>
#include <vector>

using TwkCliForcedExit = void (*)(int Signal);

// Installs the handlers (and ignores SIGPIPE, so that a closed pipe on standard
// error cannot end a download, and SIGXFSZ, so that a file past the file size limit
// fails its write with EFBIG, which is reported, instead of ending the program
// without a word). Forced runs on the second signal, inside the handler, so it must
// be async-signal-safe; by default it removes the files named by
// SetForcedExitCleanup, writes a note and calls _exit with the interrupted exit code.
void InstallStopSignals(TwkCliForcedExit Forced = nullptr);
// The files a quit at once removes (temporary files of a checkpoint that it may cut
// short); at most 4, each up to 4095 bytes. An empty list removes none.
void SetForcedExitCleanup(const std::vector<std::string>& Paths);
// Puts the previous handlers back and clears the request.
void RestoreStopSignals();
// Whether a stop was asked for, and by which signal (0 when none).
bool StopRequested();
int StopSignal();
