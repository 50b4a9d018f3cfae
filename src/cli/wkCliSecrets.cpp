/*
 * Reads passwords from a file or the terminal and masks those given on the command line.
 * ReadServerPassword chooses between the two readers, which set Password only on success and
 * otherwise explain themselves in Error. The prompt shares one flag with its signal handler, so
 * only one prompt may run at a time. PasswordSpan finds the password inside a URL or proxy text
 * for HidePasswordsInArguments, which needs the parsed options to recognise the arguments.
 */
#include "cli/wkCliSecrets.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstring>

#include "cli/wkCliTerminalText.h"

// Callers compare Error with this text to tell an interrupt from other failures.
const char* const kPromptInterrupted = "interrupted";

namespace {

// A signal handler may portably set only a flag of this kind, so the prompt loop does the actual
// work of stopping.
volatile sig_atomic_t Interrupted = 0;
void OnInterrupt(int) { Interrupted = 1; }

// A password is one line; more than this is not a password file.
constexpr size_t kMaxPassword = 4096;

// Takes off every trailing CR and LF, so "pw\r\n" gives "pw"; blanks stay, as they may belong to
// the password.
void StripLineEnd(std::string& S) {
  while (!S.empty() && (S.back() == '\n' || S.back() == '\r')) S.pop_back();
}

}  // namespace

bool ReadPasswordFile(const std::string& Path, std::string& Password, std::string& Error,
                      std::string& Warning) {
  int Fd = open(Path.c_str(), O_RDONLY | O_CLOEXEC);
  if (Fd < 0) {
    Error = "cannot read the password file '" + Path + "': " + std::strerror(errno);
    return false;
  }
  struct stat St {};
  // The open descriptor is examined, not the path, so the mode is that of the very file being
  // read. Pipes and devices give no warning, and a warning does not stop the reading.
  if (fstat(Fd, &St) == 0 && S_ISREG(St.st_mode) && (St.st_mode & (S_IRGRP | S_IROTH)) != 0)
    Warning = "the password file '" + Path + "' can be read by other users (chmod 600 it)";
  std::string Text;
  char Buf[512];
  for (;;) {
    ssize_t N = read(Fd, Buf, sizeof Buf);
    if (N < 0 && errno == EINTR) continue;
    if (N <= 0) break;
    Text.append(Buf, static_cast<size_t>(N));
    // Stopping past the limit keeps an endless input from filling memory: Text never grows beyond
    // 4096 + 512 bytes.
    if (Text.find('\n') != std::string::npos || Text.size() > kMaxPassword) break;
  }
  close(Fd);
  size_t End = Text.find('\n');
  // Cut before the length test, so that only the first line counts towards the limit.
  if (End != std::string::npos) Text.resize(End);
  StripLineEnd(Text);
  if (Text.size() > kMaxPassword) {
    Error = "the first line of '" + Path + "' is too long for a password";
    return false;
  }
  Password = Text;
  return true;
}

bool AskPassword(const std::string& Prompt, std::string& Password, std::string& Error,
                 const std::string& TtyPath) {
  int Fd = open(TtyPath.c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC);
  // An ordinary file opens as well, but has no echo to turn off and nobody to answer.
  if (Fd < 0 || !isatty(Fd)) {
    if (Fd >= 0) close(Fd);
    Error = "no terminal to ask for the password; give it in a file";
    return false;
  }
  // Ctrl-C while the echo is off must not leave the terminal without it: the read
  // is interrupted instead (no restart), the echo comes back, and the caller ends.
  struct sigaction Catch {
  }, OldInt{}, OldTerm{};
  Catch.sa_handler = OnInterrupt;
  sigemptyset(&Catch.sa_mask);
  // Reset before the handlers are installed: an old interrupt must not end this prompt, and a new
  // one must not be wiped out.
  Interrupted = 0;
  sigaction(SIGINT, &Catch, &OldInt);
  sigaction(SIGTERM, &Catch, &OldTerm);
  termios Old{};
  bool Restore = tcgetattr(Fd, &Old) == 0;
  if (Restore) {
    termios Quiet = Old;
    Quiet.c_lflag &= ~static_cast<tcflag_t>(ECHO);
    // With ECHO off, ECHONL still echoes the Enter key, so later output starts on a new line.
    Quiet.c_lflag |= ECHONL;
    tcsetattr(Fd, TCSAFLUSH, &Quiet);
  }
  const std::string Shown = TerminalText(Prompt);
  ssize_t Ignored = write(Fd, Shown.data(), Shown.size());
  (void)Ignored;
  std::string Line;
  bool Complete = false;
  char C;
  for (;;) {
    // Waits in short steps, so that a signal just before the read is seen too.
    if (Interrupted) break;
    pollfd P{Fd, POLLIN, 0};
    // A timeout and a poll cut short by a signal both lead back to the test of Interrupted.
    if (poll(&P, 1, 100) <= 0) continue;
    ssize_t N = read(Fd, &C, 1);
    if (N < 0 && errno == EINTR && !Interrupted) continue;
    if (N <= 0) break;
    // Only a line end completes the password; when the input ends before it, the prompt fails.
    if (C == '\n') {
      Complete = true;
      break;
    }
    if (Line.size() < kMaxPassword) Line += C;
  }
  // The echo comes back before the old handlers do; the other way round, a Ctrl-C in between could
  // end the program with the echo still off.
  if (Restore) tcsetattr(Fd, TCSAFLUSH, &Old);
  close(Fd);
  sigaction(SIGINT, &OldInt, nullptr);
  sigaction(SIGTERM, &OldTerm, nullptr);
  if (!Complete) {
    Error = Interrupted ? kPromptInterrupted : "no password was typed";
    return false;
  }
  StripLineEnd(Line);
  Password = Line;
  return true;
}

bool ReadServerPassword(const TwkCliOptions& Options, const std::string& TtyPath, bool& Needed,
                        std::string& Password, std::string& Error, std::string& Warning) {
  // A user name alone is enough to require a password.
  Needed = !Options.PasswordFile.empty() || Options.AskPassword || Options.HasUser;
  if (!Needed) return true;
  if (!Options.HasUser) {
    Error = "a password needs a user name: give --user";
    return false;
  }
  if (!Options.PasswordFile.empty()) return ReadPasswordFile(Options.PasswordFile, Password, Error, Warning);
  if (!AskPassword("Password for " + Options.User + ": ", Password, Error, TtyPath)) {
    if (Error != kPromptInterrupted) Error = "--user needs a password: " + Error + " (--password-file)";
    return false;
  }
  return true;
}

bool PasswordSpan(const std::string& Value, size_t& Start, size_t& End) {
  const size_t Scheme = Value.find("://");
  const size_t From = Scheme == std::string::npos ? 0 : Scheme + 3;
  size_t To = Value.find_first_of("/?#", From);
  if (To == std::string::npos) To = Value.size();
  // The search runs backwards from the end of the authority, so an "@" in the path does not count.
  // The test for 0 keeps To - 1 from wrapping around.
  const size_t At = Value.rfind('@', To == 0 ? 0 : To - 1);
  if (At == std::string::npos || At < From) return false;
  const size_t Colon = Value.find(':', From);
  if (Colon == std::string::npos || Colon >= At) return false;
  Start = Colon + 1;
  End = At;
  return End > Start;
}

namespace {

// Overwrites the password of the value that starts at Arg + Offset.
void HideIn(char* Arg, size_t Offset) {
  size_t Start = 0, End = 0;
  if (!PasswordSpan(Arg + Offset, Start, End)) return;
  // Written in place at the same length, so "u:pw@h" becomes "u:**@h".
  for (size_t I = Offset + Start; I < Offset + End; ++I) Arg[I] = '*';
}

}  // namespace

void HidePasswordsInArguments(int Argc, char** Argv, const TwkCliOptions& Options) {
  const std::string& P = Options.Proxy;
  for (int I = 1; I < Argc; ++I) {
    // A copy, so that masking Argv[I] does not upset the comparisons that follow.
    const std::string A = Argv[I];
    for (const std::string& URL : Options.URLs)
      if (A == URL) HideIn(Argv[I], 0);
    // A mirror's URL alone (after --mirror) or joined to it ("--mirror=URL").
    for (const std::string& M : Options.Mirrors) {
      if (A == M)
        HideIn(Argv[I], 0);
      else if (A.size() > M.size() && A[0] == '-' && A.compare(A.size() - M.size(), M.size(), M) == 0)
        HideIn(Argv[I], A.size() - M.size());
    }
    // Only arguments that end with the proxy text go on. For "-xu:pw@h" the value starts at 8 - 6
    // = 2.
    if (P.empty() || A.size() < P.size() || A.compare(A.size() - P.size(), P.size(), P) != 0) continue;
    // The value alone (after -x or --proxy), or joined to its option: "-xVALUE",
    // "--proxy=VALUE" (also abbreviated).
    if (A == P)
      HideIn(Argv[I], 0);
    else if (A[0] == '-')
      HideIn(Argv[I], A.size() - P.size());
  }
}
