/*
 * Turns the arguments of one run into an exit code. RunCli puts the config file's settings before
 * the command line's, answers requests for help, version or man page, checks the certificate
 * files, gathers the distinct URLs and hands them to a TRunner. The runner settles passwords and
 * proxies for every URL before the first transfer starts, then either streams one transfer without
 * a file or keeps a slot per URL, which a single loop starts, polls and draws. Stop signals are
 * noticed by polling StopRequested, so the exit code must be worked out before the signal state is
 * cleared.
 */
#include "cli/wkCliSession.h"

#include <cstdlib>
#include <exception>
#include <memory>
#include <set>

#include "cli/wkCliBatch.h"
#include "cli/wkCliConfig.h"
#include "cli/wkCliJob.h"
#include "cli/wkCliManPage.h"
#include "cli/wkCliNetwork.h"
#include "cli/wkCliPlan.h"
#include "cli/wkCliOptions.h"
#include "cli/wkCliProgress.h"
#include "cli/wkCliSecrets.h"
#include "cli/wkCliSignals.h"
#include "cli/wkCliTarget.h"
#include "cli/wkCliTerminalText.h"
#include "inet/wkWinInet.h"
#include "platform/wkThreadsQueue.h"

namespace {

// A download of the run before and after it runs.
struct TSlot {
  // The pointer keeps the job at one address while FSlots grows and moves its slots.
  std::unique_ptr<TwkCliJob> Job;
  // A slot goes from waiting (neither set) to running (Started) to finished (both). A job that
  // fails to start is finished at once.
  bool Started = false, Done = false;
  // The job's result once Done is set. A slot that never started keeps ecSuccess, which is why
  // ExitCode asks StopRequested first.
  int Code = ecSuccess;
};

class TRunner {
 public:
  // O and E are kept by reference and must outlive the runner. FProgress is declared before FRun,
  // so it already exists when the callback that reports through it is made.
  TRunner(const TwkCliOptions& O, const TwkCliEnvironment& E)
      : FO(O),
        FE(E),
        FProgress(TwkCliProgress::ModeFor(O.Quiet, fileno(E.Err)), E.Err, TwkCliProgress::ColorWanted()),
        FRun{O, [this](const std::string& Text, bool Always) { Say(Text, Always); }, {}, E.CheckpointMs} {}

  int Run(const std::vector<std::string>& URLs, const TwkCliTransferFactory& Factory);

 private:
  void Say(const std::string& Text, bool Always) {
    FProgress.Message(std::string(kCliProgramName) + ": " + Text, Always);
  }
  // The settings of each URL's transfer: the passwords asked for once, the proxy
  // chosen for each URL. False with the exit code in Code.
  bool Prepare(const std::vector<std::string>& URLs, int& Code);
  // Where URL goes; a name another download of the run takes already gets the
  // next free number.
  TwkCliTarget TargetFor(const std::string& URL);
  void StartMore(const TwkCliTransferFactory& Factory);
  void Poll();
  std::vector<TwkCliProgressRow> Rows(int64_t NowMs);
  std::string Total();
  int ExitCode();
  // The login of a netrc file for S's URL, when the options ask for one and the
  // command line gives no password. False with a message when the file cannot be
  // read.
  bool NetrcLogin(TwkCliTransferSettings& S, std::string& Error);
  // --spider and -o -: one download without a local file, nor a state to resume.
  int RunWithoutFile(const TwkCliTransferFactory& Factory, TwkCliTransferSettings& S);
  void SaveCookies();

  const TwkCliOptions& FO;
  const TwkCliEnvironment& FE;
  TwkCliProgress FProgress;
  TwkCliRun FRun;
  std::vector<TwkCliTransferSettings> FSettings;
  std::vector<TSlot> FSlots;
  // The local names TargetFor has given out in this run; it does not look at the disk for them.
  std::set<std::string> FPlanned;
  bool FBatch = false;
  bool FStopNoted = false;
  int64_t FDoneBytes = 0;
};

bool TRunner::Prepare(const std::vector<std::string>& URLs, int& Code) {
  TwkCliTransferSettings Base;
  std::string Error, Warning;
  bool Needed = false;
  auto Failed = [&]() {
    // Ctrl-C at a password prompt is an interruption, not a wrong command line.
    if (Error.find(kPromptInterrupted) != std::string::npos) {
      Say("interrupted", true);
      Code = ecInterrupted;
    } else {
      Say(Error, true);
      Code = ecUsage;
    }
    return false;
  };
  const bool Ok = ReadServerPassword(FO, FE.TtyPath, Needed, Base.Password, Error, Warning);
  // Shown before the result is checked, so that the warning also appears when the run ends here.
  if (!Warning.empty()) Say("warning: " + Warning, true);
  if (!Ok) return Failed();
  if (Needed) {
    Base.User = FO.User;
    Base.HasUser = true;
  }
  Base.Threads = FO.Threads;
  Base.BlockSize = FO.BlockSize;
  Base.MinRange = FO.MinRange;
  Base.Tries = FO.Tries;
  Base.TimeOutMs = FO.TimeOutMs;
  Base.RetryPauseMs = FO.RetryPauseMs;
  Base.Headers = FO.Headers;
  Base.Mirrors = FO.Mirrors;
  Base.CertificateFlags = FO.CertificateFlags;
  Base.AllowCompression = !FO.NoCompression;
  if (!ApplyNetworkOptions(FO, Base, Error)) return Failed();
  // The proxy password is asked for once, for every proxy that needs it.
  bool ProxyPasswordRead = false;
  std::string ProxyPassword;
  for (const std::string& URL : URLs) {
    // Each URL starts from a fresh copy, so a netrc login or proxy found for one host cannot carry
    // over to the next URL.
    TwkCliTransferSettings S = Base;
    S.URL = URL;
    if (!NetrcLogin(S, Error)) return Failed();
    if (!ChooseProxy(FO, URL, FE.GetEnv, S.Proxy, Error)) return Failed();
    if (ProxyPasswordRead && NeedsProxyPassword(FO, S.Proxy)) {
      S.Proxy.Password = ProxyPassword;
      S.Proxy.HasPassword = true;
    } else if (NeedsProxyPassword(FO, S.Proxy)) {
      // Still holds the text about the server's password file, which would otherwise be shown a
      // second time.
      Warning.clear();
      const bool Read = ReadProxyPassword(FO, FE.TtyPath, S.Proxy, Error, Warning);
      if (!Warning.empty()) Say("warning: " + Warning, true);
      if (!Read) return Failed();
      ProxyPasswordRead = true;
      ProxyPassword = S.Proxy.Password;
    }
    FSettings.push_back(S);
  }
  return true;
}

// If three URLs all resolve to a.iso, they get a.iso, a.iso.1 and a.iso.2: the count starts again
// at 1 for each and passes over names already planned.
TwkCliTarget TRunner::TargetFor(const std::string& URL) {
  TwkCliTarget T = ResolveTargetFor(FO, URL);
  // Without a local file there is no name to reserve and no state file to keep.
  if (T.LocalFile.empty()) return T;
  const std::string Named = T.LocalFile;
  for (int N = 1; FPlanned.count(T.LocalFile) > 0; ++N) T.LocalFile = Named + "." + std::to_string(N);
  FPlanned.insert(T.LocalFile);
  // Derived from the final name, after any number was added, so that two downloads never share a
  // state file.
  T.StatePath = TwkCliStateWriter::PathFor(T.LocalFile);
  return T;
}

// Fills the free places up to FO.Jobs in the order the URLs were given. After a stop request
// nothing new starts, and the slots still waiting stay that way.
void TRunner::StartMore(const TwkCliTransferFactory& Factory) {
  if (StopRequested()) return;
  int Running = 0;
  for (const TSlot& S : FSlots) Running += S.Started && !S.Done ? 1 : 0;
  for (TSlot& S : FSlots) {
    if (Running >= FO.Jobs) break;
    if (S.Started) continue;
    S.Started = true;
    if (S.Job->Start(Factory)) {
      ++Running;
    } else {
      // A job that cannot start takes no place: Running is not raised, so the same pass goes on to
      // the next slot.
      S.Done = true;
      S.Code = S.Job->Finish();
    }
  }
}

void TRunner::Poll() {
  if (StopRequested() && !FStopNoted) {
    FStopNoted = true;
    Say("stopping (Ctrl-C again quits at once)", false);
  }
  const int64_t Now = CliNowMs();
  for (TSlot& S : FSlots) {
    if (!S.Started || S.Done) continue;
    S.Job->Poll(Now);
    if (S.Job->IsBusy()) continue;
    // One download keeps its last line on the screen, above what it says at the end.
    if (!FBatch) FProgress.FinishRows(Rows(Now), "");
    S.Done = true;
    S.Code = S.Job->Finish();
    // From here Total counts these bytes through FDoneBytes instead of asking the job, so the sum
    // neither drops nor counts them twice.
    FDoneBytes += S.Job->ReceivedBytes();
  }
}

std::vector<TwkCliProgressRow> TRunner::Rows(int64_t NowMs) {
  std::vector<TwkCliProgressRow> Rows;
  for (TSlot& S : FSlots)
    if (S.Started && !S.Done) {
      Rows.push_back(S.Job->Row(NowMs));
      if (!FBatch) Rows.back().Name.clear();
    }
  return Rows;
}

// With five slots, two saved, one failed and two running, the text begins "total: 2 of 5 saved, 1
// failed, 2 running"; counts of failed, stopped and waiting are left out when zero. A download
// that ended with warnings counts as saved.
std::string TRunner::Total() {
  if (!FBatch) return "";
  int Running = 0, Saved = 0, Failed = 0, Stopped = 0, Waiting = 0;
  int64_t Bytes = FDoneBytes;
  double Speed = 0;
  for (TSlot& S : FSlots) {
    if (!S.Started) {
      ++Waiting;
    } else if (!S.Done) {
      ++Running;
      Bytes += S.Job->ReceivedBytes();
      Speed += S.Job->Speed();
    } else if (S.Code == ecSuccess || S.Code == ecWarnings) {
      ++Saved;
    } else if (S.Code == ecInterrupted) {
      ++Stopped;
    } else {
      ++Failed;
    }
  }
  std::string T = "total: " + std::to_string(Saved) + " of " + std::to_string(FSlots.size()) + " saved";
  if (Failed > 0) T += ", " + std::to_string(Failed) + " failed";
  if (Stopped > 0) T += ", " + std::to_string(Stopped) + " stopped";
  T += ", " + std::to_string(Running) + " running";
  if (Waiting > 0) T += ", " + std::to_string(Waiting) + " waiting";
  return T + "; " + FormatBytes(static_cast<double>(Bytes)) + " at " + FormatBytes(Speed) + "/s";
}

// One download: its own code. Several: stopped when a signal stopped them, else
// the code of the first that failed in the order given, else warnings or success.
int TRunner::ExitCode() {
  if (StopRequested()) return ecInterrupted;
  int Failed = 0, Warned = 0, First = ecSuccess;
  for (const TSlot& S : FSlots) {
    if (S.Code == ecWarnings) {
      ++Warned;
    } else if (S.Code != ecSuccess) {
      // Only the first failure sets the code: after a success, a slot with ecLocalFile and a later
      // one with ecFailure, the run returns ecLocalFile.
      if (Failed++ == 0) First = S.Code;
    }
  }
  if (FBatch && Failed > 0)
    Say(std::to_string(Failed) + " of " + std::to_string(FSlots.size()) + " downloads failed", true);
  if (Failed > 0) return First;
  return Warned > 0 ? ecWarnings : ecSuccess;
}

bool TRunner::NetrcLogin(TwkCliTransferSettings& S, std::string& Error) {
  // A password from a file or the terminal was already put into the base settings by Prepare, and
  // the netrc login must not replace it.
  if (!FO.PasswordFile.empty() || FO.AskPassword) return true;
  const std::string Path = NetrcPathFor(FO, FE.GetEnv);
  std::string Host;
  bool UrlHasUser = false;
  UrlHostAndUser(S.URL, Host, UrlHasUser);
  // The URL's own login comes first; with --netrc a missing ~/.netrc only means
  // no login from it.
  if (Path.empty() || UrlHasUser || (FO.NetrcFile.empty() && !FileExists(Path))) return true;
  bool Found = false;
  std::string Login, Password;
  // Reached with a missing file only when the options name that file, so a wrong --netrc-file name
  // is left to the reader to report.
  if (!ReadNetrcLogin(Path, Host, FO.HasUser ? FO.User : std::string(), Found, Login, Password, Error))
    return false;
  if (!Found) return true;
  // A user name from the command line is kept, and the netrc file then supplies just the password.
  S.User = FO.HasUser ? FO.User : Login;
  S.Password = Password;
  S.HasUser = true;
  return true;
}

void TRunner::SaveCookies() {
  if (FSettings.empty()) return;
  std::string Error;
  if (!SaveNetworkCookies(FO, FSettings[0], Error)) Say("warning: " + Error, true);
}

// Runs its own wait loop instead of using a slot. S is changed in place, and the callbacks refer
// to it and to the locals here, so the transfer must not outlive this call.
int TRunner::RunWithoutFile(const TwkCliTransferFactory& Factory, TwkCliTransferSettings& S) {
  S.LocalFile.clear();
  S.HeadForInfo = FO.Spider;
  bool SinkFailed = false, Spied = false, Stopping = false, ErrorsSeen = false;
  // After the first short write the remaining data is dropped, and the loop below stops the
  // transfer when it sees SinkFailed.
  if (FO.ToStdout)
    S.Sink = [this, &SinkFailed](const char* Data, size_t Size) {
      if (!SinkFailed && std::fwrite(Data, 1, Size, FE.Out) != Size) SinkFailed = true;
    };
  std::unique_ptr<TwkCliTransfer> T = Factory();
  T->Configure(S);
  T->OnError = [&ErrorsSeen](const std::string&, int) { ErrorsSeen = true; };
  T->OnRetry = [this, &S](const TwkCliRetry& R) {
    TwkCliErrorContext Context;
    Context.URL = UrlWithoutUserInfo(S.URL);
    Say(RetryLine(R.Attempt, R.Of, R.DelayMs, ShortErrorReason(R.Reason, Context)), false);
  };
  if (FO.Verbose) T->OnTrace = [this](const std::string& Line) { FProgress.Message(Line); };
  T->OnResourceFacts = [this, &T, &Spied](const TwkCliResourceFacts& F) {
    // When writing to standard output, the facts must not be mixed into the data.
    if (!FO.Spider) return;
    Spied = true;
    std::string Size = "unknown";
    if (F.Size > 0) Size = std::to_string(F.Size) + " (" + FormatBytes(static_cast<double>(F.Size)) + ")";
    const std::string Text = "URL: " + UrlWithoutUserInfo(T->GetURL()) + "\nSize: " + Size +
                             "\nType: " + (F.ContentType.empty() ? "unknown" : F.ContentType) +
                             "\nRanges: " + (F.RandomAccess && F.Size > 0 ? "yes" : "no") + "\n";
    std::fputs(TerminalText(Text).c_str(), FE.Out);
    std::fflush(FE.Out);
    // The facts are all a --spider run wants, so the transfer ends here; Spied tells the code
    // after the loop that this stop was a success.
    T->Stop();
  };
  try {
    T->Start();
  } catch (const std::exception& E) {
    Say(E.what(), true);
    return ecFailure;
  }
  TwkResourceStateList& Plan = T->GetResourceState();
  while (T->IsBusy()) {
    MsgWaitForMultipleObjects(0, nullptr, FALSE, 50, QS_ALLINPUT);
    ProcessMessages();
    // A stop asked for, or a reader that went away, wants no more.
    if ((StopRequested() || SinkFailed) && !Stopping) {
      Stopping = true;
      T->Stop();
    }
  }
  std::fflush(FE.Out);
  SaveCookies();
  // Checked first: once the facts are printed the run has done its work, even if a signal arrived
  // while the transfer was ending.
  if (Spied) return ecSuccess;
  if (StopRequested()) return ecInterrupted;
  if (SinkFailed) {
    Say("cannot write to standard output", true);
    return ecLocalFile;
  }
  const TwkProcessStatus Status = Plan.LastStatus();
  // A --spider run that gets this far has printed no facts, so it goes on to the errors. For the
  // others the status alone is not enough: the plan must be complete too.
  if (!FO.Spider && (Status == psSuccess || Status == psErrors) && PlanComplete(Plan))
    return Status == psErrors || ErrorsSeen ? ecWarnings : ecSuccess;
  TwkCliErrorContext Context;
  Context.URL = UrlWithoutUserInfo(S.URL);
  Context.HasUser = S.HasUser;
  Context.TimeOutMs = S.TimeOutMs;
  const std::vector<TwkCliError> Lines = DescribeErrors(T->GetErrors(), Context);
  for (const TwkCliError& L : Lines) Say(L.Line, true);
  // A transfer that ended incomplete without recording an error still has to fail.
  return Lines.empty() ? ecFailure : FailureCode(Lines);
}

int TRunner::Run(const std::vector<std::string>& URLs, const TwkCliTransferFactory& Factory) {
  int Code = ecSuccess;
  if (!Prepare(URLs, Code)) return Code;
  if ((FO.Spider || FO.ToStdout) && FSettings.size() == 1) {
    EnsureMessageQueue();
    InstallStopSignals();
    // The result is taken before RestoreStopSignals, which clears the request that RunWithoutFile
    // turns into ecInterrupted.
    const int Result = RunWithoutFile(Factory, FSettings[0]);
    RestoreStopSignals();
    return Result;
  }
  // Set before the slots are made and polled, since Rows, Total and ExitCode all depend on it. It
  // follows the options, not the number of URLs left after duplicates are dropped.
  FBatch = FO.IsBatch();
  for (const TwkCliTransferSettings& S : FSettings)
    FSlots.push_back({std::make_unique<TwkCliJob>(FRun, S, TargetFor(S.URL))});

  EnsureMessageQueue();
  // The state file's own notes (stored, loaded) are the run's to tell.
  TMessageHook Previous =
      SetMessageHook(QuietStateMessages([this](const std::string& Text, const std::string&, TMsgDlgType) {
        Say(Text, true);
        return mrOk;
      }));
  // Puts the hook and the signal handlers back on every way out, exceptions included. The hook
  // refers to this runner and must not stay installed after it.
  struct TRestore {
    TMessageHook H;
    ~TRestore() {
      SetMessageHook(H);
      RestoreStopSignals();
    }
  } Restore{Previous};
  InstallStopSignals();
  if (FBatch)
    Say("downloading " + std::to_string(URLs.size()) + " files, at most " + std::to_string(FO.Jobs) +
            " at once",
        false);
  for (;;) {
    // Starting comes before the test for running slots: a place freed by the last Poll is filled
    // first, and the loop ends only when nothing runs and nothing more may start.
    StartMore(Factory);
    bool Busy = false;
    for (const TSlot& S : FSlots) Busy = Busy || (S.Started && !S.Done);
    if (!Busy) break;
    // Waits at most 50 ms, so a stop request and the progress lines are handled soon even when no
    // message arrives.
    MsgWaitForMultipleObjects(0, nullptr, FALSE, 50, QS_ALLINPUT);
    ProcessMessages();
    Poll();
    const int64_t Now = CliNowMs();
    FProgress.UpdateRows(Rows(Now), Total(), Now);
  }
  FProgress.FinishRows({}, Total());
  SaveCookies();
  // Evaluated before Restore is destroyed, so StopRequested still knows about a signal.
  return ExitCode();
}

// Checks the extra authorities and SSL_CERT_FILE before anything is fetched, so
// that a wrong file is named at once instead of failing every connection, and
// hands the extra ones to every connection of the run; false when a file is wrong.
bool TrustAuthorities(const TwkCliOptions& O, const TwkCliEnvironment& E) {
  std::string Error;
  const char* SystemFile = E.GetEnv("SSL_CERT_FILE");
  // A variable that is set but empty counts as not set.
  if (SystemFile != nullptr && *SystemFile != '\0')
    Error = CheckCaCertificateFile(SystemFile, "SSL_CERT_FILE");
  if (Error.empty() && !O.CaCertificate.empty())
    Error = CheckCaCertificateFile(O.CaCertificate, "the CA file");
  if (!Error.empty()) {
    std::fprintf(E.Err, "%s: %s\n", kCliProgramName, TerminalText(Error).c_str());
    return false;
  }
  if (!O.CaCertificate.empty())
    InternetSetOptionA(nullptr, INTERNET_OPTION_WK_TRUSTED_CA_FILE,
                       const_cast<char*>(O.CaCertificate.c_str()), 0);
  return true;
}

}  // namespace

int RunCli(const std::vector<std::string>& Args, const TwkCliTransferFactory& Factory,
           const TwkCliEnvironment& Environment) {
  // A copy, so that a missing GetEnv can be filled in without touching the caller's environment.
  TwkCliEnvironment E = Environment;
  if (!E.GetEnv) E.GetEnv = [](const char* Name) -> const char* { return std::getenv(Name); };
  // The config file's settings go first: the command line's own win over them.
  std::vector<std::string> All;
  // Looked up in the raw arguments, because the config file has to be read before the options can
  // be parsed.
  if (!CliConfigDisabled(Args)) {
    std::string Error;
    if (const std::string Path = CliConfigPath(E.GetEnv); !Path.empty() && !ReadCliConfig(Path, All, Error)) {
      std::fprintf(E.Err, "%s: %s\n", kCliProgramName, TerminalText(Error).c_str());
      return ecUsage;
    }
  }
  All.insert(All.end(), Args.begin(), Args.end());
  TwkCliParseResult R = ParseCliOptions(All);
  if (!R.Ok) {
    std::fprintf(E.Err, "%s: %s\nTry '%s --help' for more information.\n", kCliProgramName,
                 TerminalText(R.Error).c_str(), kCliProgramName);
    return ecUsage;
  }
  // Help, version and man page are answered before the certificate files are checked, so a wrong
  // file does not keep them from the user.
  if (R.Options.Help) {
    std::fputs(CliHelpText().c_str(), E.Out);
    return ecSuccess;
  }
  if (R.Options.Version) {
    std::fputs(CliVersionText().c_str(), E.Out);
    return ecSuccess;
  }
  if (R.Options.Man) {
    std::fputs(CliManPage().c_str(), E.Out);
    return ecSuccess;
  }
  if (!TrustAuthorities(R.Options, E)) return ecUsage;
  std::vector<std::string> URLs = R.Options.URLs;
  if (!R.Options.InputFile.empty()) {
    std::string Error;
    if (!ReadUrlList(R.Options.InputFile, URLs, Error)) {
      std::fprintf(E.Err, "%s: %s\n", kCliProgramName, TerminalText(Error).c_str());
      return ecUsage;
    }
  }
  // A URL given twice is one download: two would fight over one file.
  std::vector<std::string> Unique;
  // Compares the URLs as text and keeps the first of each in its place: A, B, A becomes A, B.
  std::set<std::string> Seen;
  for (const std::string& URL : URLs)
    if (Seen.insert(URL).second) Unique.push_back(URL);
  if (Unique.empty()) {
    std::fprintf(E.Err, "%s: no URL given\n", kCliProgramName);
    return ecUsage;
  }
  // The runner refers to R.Options and E, which both live until this function returns.
  TRunner Runner(R.Options, E);
  return Runner.Run(Unique, Factory);
}
