// Ctrl-C and SIGTERM: the first one asks the download to stop (the main loop sees
// the request, stops the transfer and stores its state); a second one ends the
// program at once, which is safe because the state on disk is always whole and
// never ahead of the data.
#pragma once

using TwkCliForcedExit = void (*)(int Signal);

// Installs the handlers (and ignores SIGPIPE, so that a closed pipe on standard
// error cannot end a download). Forced runs on the second signal, inside the
// handler, so it must be async-signal-safe; by default it writes a note and calls
// _exit with the interrupted exit code.
void InstallStopSignals(TwkCliForcedExit Forced = nullptr);
// Puts the previous handlers back and clears the request.
void RestoreStopSignals();
// Whether a stop was asked for, and by which signal (0 when none).
bool StopRequested();
int StopSignal();
