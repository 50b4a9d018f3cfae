#include "cli/wkCliSession.h"

#include <cstdlib>
#include <exception>
#include <memory>

#include "cli/wkCliBatch.h"
#include "cli/wkCliOptions.h"
#include "cli/wkCliPlan.h"
#include "cli/wkCliProgress.h"
#include "cli/wkCliSecrets.h"
#include "cli/wkCliSignals.h"
#include "cli/wkCliState.h"
#include "cli/wkCliTarget.h"
#include "cli/wkCliTerminalText.h"
#include "platform/wkFiles.h"
#include "platform/wkThreadsQueue.h"

namespace {

// The transfer as the state file sees it.
class TTransferHost : public TwkDownloadStateHost {
 public:
  explicit TTransferHost(TwkCliTransfer& T) : FT(T) {}
  std::string GetURL() const override { return FT.GetURL(); }
  void SetURL(const std::string&) override {}
  std::string GetLocalFile() const override { return FT.GetLocalFile(); }
  void SetLocalFile(const std::string& Value) override { FT.SetLocalFile(Value); }
  TwkResourceStateList& GetResourceState() override { return FT.GetResourceState(); }

 private:
  TwkCliTransfer& FT;
};

// A plan worth a state file: known size and ranges.
bool Resumable(TwkResourceStateList& Plan) { return Plan.Count() > 0 && Plan.GetResourceSize() > 0; }

// A checkpoint takes a flush of everything written since the last one; in the last
// second of a download it would only hold up the end, which comes first anyway.
bool EndsSoon(TwkResourceStateList& Plan, const TwkCliSpeedMeter& Meter) {
  double Speed = Meter.BytesPerSecond();
  return Speed > 0 && static_cast<double>(Plan.GetResourceSize() - Plan.GetBytesProceed()) < Speed;
}

class TSession {
 public:
  TSession(const TwkCliOptions& O, const TwkCliEnvironment& E)
      : FO(O),
        FE(E),
        FProgress(TwkCliProgress::ModeFor(O.Quiet, fileno(E.Err)), E.Err, TwkCliProgress::ColorWanted()) {}

  int Run(const TwkCliTransferFactory& Factory);

 private:
  // The transfer's settings from the options and the environment; false, with the
  // exit code, when the run ends here.
  bool PrepareSettings(TwkCliTransferSettings& S, int& ExitCode);
  // Locks the state file and takes the state it holds; false when the run fails.
  // ServerNamed: the stored download's file name was the server's.
  bool OpenState(TwkCliStateWriter& Writer, bool& ServerNamed);
  // Configures T, gives it the stored plan and connects its events.
  void PrepareTransfer(TwkCliTransfer& T, const TwkCliTransferSettings& S, TwkCliStateWriter& Writer,
                       bool ServerNamed);
  // Runs the messages, the progress line and the checkpoints until T has ended.
  void WaitForEnd(TwkCliTransfer& T, TwkCliStateWriter& Writer);
  void Note(const std::string& S) { FProgress.Message(std::string(kCliProgramName) + ": " + S); }
  void Fail(const std::string& S) { FProgress.Message(std::string(kCliProgramName) + ": " + S, true); }
  int Usage(const std::string& S) {
    Fail(S);
    return ecUsage;
  }
  bool Credentials(TwkCliTransferSettings& S, std::string& Error);
  bool ProxyCredentials(TwkCliProxy& P, std::string& Error);
  bool TakeStoredState(TwkCliStateWriter& Writer);
  void OnFacts(TwkCliTransfer& T, TwkCliStateWriter& Writer, const TwkCliResourceFacts& F);
  int Finish(TwkCliTransfer& T, TwkCliStateWriter& Writer);
  // Stops the transfer once after the first Ctrl-C or SIGTERM.
  void StopWhenAsked(TwkCliTransfer& T);
  // Ends the transfer before its data phase, for Why.
  void Refuse(TwkCliTransfer& T, const std::string& Why);
  // Locks the state file of File, a name the server chose; "" or why not.
  std::string LockName(const std::string& File);

  const TwkCliOptions& FO;
  const TwkCliEnvironment& FE;
  TwkCliProgress FProgress;
  TwkCliTarget FTarget;
  TwkDownloadState FStored;
  TwkResourceValidators FStoredFacts, FFacts;
  bool FResumed = false;
  bool FErrorsSeen = false;
  bool FRefused = false;
  // The state file of a name the server chose, locked as that of any output file,
  // while the state itself lives in the file named after the URL.
  std::unique_ptr<TwkCliStateWriter> FNameLock;
  bool FStopping = false;
  bool FDecodingNoted = false;
  int64_t FStartMs = 0, FStartBytes = 0;
};

bool TSession::Credentials(TwkCliTransferSettings& S, std::string& Error) {
  bool Needed = false;
  std::string Warning;
  const bool Ok = ReadServerPassword(FO, FE.TtyPath, Needed, S.Password, Error, Warning);
  if (!Warning.empty()) Fail("warning: " + Warning);
  if (Ok && Needed) {
    S.User = FO.User;
    S.HasUser = true;
  }
  return Ok;
}

bool TSession::ProxyCredentials(TwkCliProxy& P, std::string& Error) {
  std::string Warning;
  const bool Ok = ReadProxyPassword(FO, FE.TtyPath, P, Error, Warning);
  if (!Warning.empty()) Fail("warning: " + Warning);
  return Ok;
}

// Takes the stored state when it belongs to this download and still fits the file
// on disk; any other state is removed, since the file is about to be rewritten.
bool TSession::TakeStoredState(TwkCliStateWriter& Writer) {
  if (Writer.TooLarge()) {
    Note("ignoring '" + Writer.GetPath() + "': it is larger than a state file can be; starting over");
    Writer.Clear();
    return false;
  }
  if (!Writer.Load(FStored, FStoredFacts)) return false;
  std::string Why;
  if (UrlWithoutCredentials(FStored.URL) != UrlWithoutCredentials(FO.URL)) {
    Why = "it belongs to another URL (" + UrlWithoutCredentials(FStored.URL) + ")";
  } else if (!FTarget.LocalFile.empty() && FStored.LocalFile != FTarget.LocalFile) {
    Why = "it belongs to another file (" + FStored.LocalFile + ")";
  } else if (FTarget.LocalFile.empty() &&
             FileInFolder(FTarget.Folder, SafeLocalName(FStored.LocalFile)) != FStored.LocalFile) {
    Why = "its file lies outside the folder";
  } else {
    Why = CheckStoredPlan(FStored.Plan);
    // Gzip content is written into the "~" file, decoded into the file at the end.
    const int64_t Size = FStored.Plan.GetResourceSize();
    if (Why.empty() && GetFileSize(FStored.LocalFile) != Size && GetFileSize(FStored.LocalFile + "~") != Size)
      Why = "the file is missing or has another size";
  }
  if (!Why.empty()) {
    Note("ignoring the state in '" + Writer.GetPath() + "': " + Why + "; starting over");
    Writer.Clear();
    return false;
  }
  FTarget.LocalFile = FStored.LocalFile;
  return true;
}

void TSession::OnFacts(TwkCliTransfer& T, TwkCliStateWriter& Writer, const TwkCliResourceFacts& F) {
  FFacts = {F.Size, F.ETag, F.LastModified};
  TwkResourceStateList& Plan = T.GetResourceState();
  // The downloader may have dropped the stored plan already (it checks the version
  // too); the user is told either way.
  if (FResumed) {
    std::string Why;
    if (F.Size <= 0 || !F.RandomAccess)
      Why = "the server no longer sends it in ranges";
    else
      Why = ValidatorsChanged(FStoredFacts, FFacts);
    if (!Why.empty()) {
      // The state goes first: a crash from here on must not resume old ranges
      // over new bytes.
      Writer.Clear();
      Plan.Clear();
      Note("the resource changed on the server (" + Why + "); starting over");
    }
  }
  if (T.GetLocalFile().empty()) {
    // The server's name, or the last resort; the download item keeps either from
    // replacing a file of the folder.
    if (!T.TakeServerFileName(FTarget.Folder, NameFromContentDisposition(F.ContentDisposition)) &&
        !T.TakeServerFileName(FTarget.Folder, kCliFallbackName)) {
      Refuse(T, "no free file name for the download in '" + (FTarget.Folder.empty() ? "." : FTarget.Folder) +
                    "'");
      return;
    }
    if (std::string E = LockName(T.GetLocalFile()); !E.empty()) {
      Refuse(T, E);
      return;
    }
    Note("saving to '" + T.GetLocalFile() + "'");
  }
}

void TSession::Refuse(TwkCliTransfer& T, const std::string& Why) {
  FRefused = true;
  Fail(Why);
  T.Stop();
}

std::string TSession::LockName(const std::string& File) {
  FNameLock = std::make_unique<TwkCliStateWriter>(TwkCliStateWriter::PathFor(File));
  return FNameLock->Lock();
}

void TSession::StopWhenAsked(TwkCliTransfer& T) {
  if (!StopRequested() || FStopping) return;
  FStopping = true;
  Note("stopping (Ctrl-C again quits at once)");
  T.Stop();
}

int TSession::Finish(TwkCliTransfer& T, TwkCliStateWriter& Writer) {
  TwkResourceStateList& Plan = T.GetResourceState();
  Writer.Wait();
  if (PlanComplete(Plan)) {
    Writer.Delete();
    double Seconds = static_cast<double>(CliNowMs() - FStartMs) / 1000.0;
    double Bytes = static_cast<double>(Plan.GetBytesProceed() - FStartBytes);
    char Line[256];
    std::snprintf(Line, sizeof Line, "'%s' saved (%s in %.1f s, %s/s)", T.GetLocalFile().c_str(),
                  FormatBytes(static_cast<double>(Plan.GetBytesProceed())).c_str(), Seconds,
                  FormatBytes(Seconds > 0 ? Bytes / Seconds : 0).c_str());
    Note(Line);
    if (Plan.LastStatus() == psErrors || FErrorsSeen) {
      Fail("completed with warnings:\n" + T.GetErrorText());
      return ecWarnings;
    }
    return ecSuccess;
  }
  if (FRefused) return ecFailure;
  bool Stored = false;
  if (Resumable(Plan) && !T.GetDataFile().empty()) {
    TTransferHost Host(T);
    std::string E = Writer.Checkpoint(Host, T.GetDataFile(), FFacts);
    if (!E.empty())
      Fail("cannot store the state: " + E);
    else
      Stored = true;
  }
  if (StopRequested()) {
    Note(Stored ? "stopped; the same command resumes the download" : "stopped");
    return ecInterrupted;
  }
  std::string Errors = T.GetErrorText();
  while (!Errors.empty() && (Errors.back() == '\n' || Errors.back() == '\r')) Errors.pop_back();
  Fail("the download failed" + (Errors.empty() ? std::string() : ":\n" + Errors) +
       (Stored ? "\n(the same command resumes it)" : ""));
  return ecFailure;
}

bool TSession::PrepareSettings(TwkCliTransferSettings& S, int& ExitCode) {
  std::string Error;
  S.URL = FO.URL;
  if (!Credentials(S, Error) || !ChooseProxy(FO, FO.URL, FE.GetEnv, S.Proxy, Error) ||
      !ProxyCredentials(S.Proxy, Error)) {
    // Ctrl-C at a password prompt is an interruption, not a wrong command line.
    if (Error.find(kPromptInterrupted) != std::string::npos) {
      Fail("interrupted");
      ExitCode = ecInterrupted;
      return false;
    }
    ExitCode = Usage(Error);
    return false;
  }
  FTarget = ResolveTarget(FO);
  if (!FTarget.LocalFile.empty() && DirectoryExists(FTarget.LocalFile)) {
    ExitCode = Usage("'" + FTarget.LocalFile + "' is a folder; name a file with -o or a folder with -d");
    return false;
  }
  S.Threads = FO.Threads;
  S.BlockSize = FO.BlockSize;
  S.Tries = FO.Tries;
  S.TimeOutMs = FO.TimeOutMs;
  S.RetryPauseMs = FO.RetryPauseMs;
  S.Headers = FO.Headers;
  S.CertificateFlags = FO.CertificateFlags;
  S.AllowCompression = !FO.NoCompression;
  return true;
}

bool TSession::OpenState(TwkCliStateWriter& Writer, bool& ServerNamed) {
  // One run per output file: a second wkget is refused before it touches anything.
  if (std::string E = Writer.Lock(); !E.empty()) {
    Fail(E);
    return false;
  }
  Writer.RemoveTemporaryFiles();
  SetForcedExitCleanup(Writer.TemporaryPaths());
  FResumed = TakeStoredState(Writer);
  // A name without -o or one in the URL was the server's.
  ServerNamed = FResumed && ResolveTarget(FO).LocalFile.empty();
  if (ServerNamed) {
    if (std::string E = LockName(FTarget.LocalFile); !E.empty()) {
      Fail(E);
      return false;
    }
  }
  return true;
}

void TSession::PrepareTransfer(TwkCliTransfer& T, const TwkCliTransferSettings& S, TwkCliStateWriter& Writer,
                               bool ServerNamed) {
  T.Configure(S);
  TwkResourceStateList& Plan = T.GetResourceState();
  if (FResumed) {
    if (ServerNamed) T.ResumeServerNamedFile();
    Plan.Assign(&FStored.Plan);
    FFacts = FStoredFacts;
    Note("resuming '" + FTarget.LocalFile + "': " + FormatBytes(static_cast<double>(Plan.GetBytesProceed())) +
         " of " + FormatBytes(static_cast<double>(Plan.GetResourceSize())) + " are here");
  }
  T.OnResourceFacts = [this, &T, &Writer](const TwkCliResourceFacts& F) { OnFacts(T, Writer, F); };
  T.OnError = [this](const std::string&, int) { FErrorsSeen = true; };
  // Decoding holds the loop of WaitForEnd: a stop is looked for between its pieces.
  T.OnDecoding = [this, &T] {
    if (!FDecodingNoted) {
      FDecodingNoted = true;
      Note("decoding the compressed content");
    }
    StopWhenAsked(T);
  };
}

void TSession::WaitForEnd(TwkCliTransfer& T, TwkCliStateWriter& Writer) {
  TwkResourceStateList& Plan = T.GetResourceState();
  bool Warned = false;
  TwkCliSpeedMeter Meter;
  int64_t LastCheckpoint = CliNowMs();
  TTransferHost Host(T);
  while (T.IsBusy()) {
    MsgWaitForMultipleObjects(0, nullptr, FALSE, 50, QS_ALLINPUT);
    ProcessMessages();
    int64_t Now = CliNowMs();
    StopWhenAsked(T);
    FProgress.Update(Plan, Now);
    Meter.Add(Now, Plan.GetBytesProceed());
    if (Now - LastCheckpoint >= FE.CheckpointMs && Resumable(Plan) && !T.GetDataFile().empty() &&
        T.IsBusy() && !EndsSoon(Plan, Meter) && Writer.CheckpointAsync(Host, T.GetDataFile(), FFacts))
      LastCheckpoint = Now;
    std::string E = Writer.TakeError();
    if (!E.empty() && !Warned) {
      Warned = true;
      Fail("warning: cannot store the state: " + E);
    }
  }
  FProgress.Finish(Plan, CliNowMs());
}

int TSession::Run(const TwkCliTransferFactory& Factory) {
  TwkCliTransferSettings S;
  int ExitCode = ecSuccess;
  if (!PrepareSettings(S, ExitCode)) return ExitCode;

  EnsureMessageQueue();
  // The state file's own notes (stored, loaded) are the session's to tell.
  TMessageHook Previous =
      SetMessageHook(QuietStateMessages([this](const std::string& Text, const std::string&, TMsgDlgType) {
        Fail(Text);
        return mrOk;
      }));
  struct TRestore {
    TMessageHook H;
    ~TRestore() {
      SetMessageHook(H);
      RestoreStopSignals();
    }
  } Restore{Previous};

  TwkCliStateWriter Writer(FTarget.StatePath);
  bool ServerNamed = false;
  if (!OpenState(Writer, ServerNamed)) return ecFailure;
  S.LocalFile = FTarget.LocalFile;
  std::unique_ptr<TwkCliTransfer> T = Factory();
  PrepareTransfer(*T, S, Writer, ServerNamed);

  InstallStopSignals();
  FStartMs = CliNowMs();
  FStartBytes = T->GetResourceState().GetBytesProceed();
  try {
    T->Start();
  } catch (const std::exception& E) {
    Fail(E.what());
    return ecFailure;
  }
  WaitForEnd(*T, Writer);
  return Finish(*T, Writer);
}

}  // namespace

int RunCli(const std::vector<std::string>& Args, const TwkCliTransferFactory& Factory,
           const TwkCliEnvironment& Environment) {
  TwkCliEnvironment E = Environment;
  if (!E.GetEnv) E.GetEnv = [](const char* Name) -> const char* { return std::getenv(Name); };
  TwkCliParseResult R = ParseCliOptions(Args);
  if (!R.Ok) {
    std::fprintf(E.Err, "%s: %s\nTry '%s --help' for more information.\n", kCliProgramName,
                 TerminalText(R.Error).c_str(), kCliProgramName);
    return ecUsage;
  }
  if (R.Options.Help) {
    std::fputs(CliHelpText().c_str(), E.Out);
    return ecSuccess;
  }
  if (R.Options.Version) {
    std::fputs(CliVersionText().c_str(), E.Out);
    return ecSuccess;
  }
  if (R.Options.IsBatch()) {
    std::vector<std::string> URLs = R.Options.URLs;
    std::string Error;
    if (!R.Options.InputFile.empty() && !ReadUrlList(R.Options.InputFile, URLs, Error)) {
      std::fprintf(E.Err, "%s: %s\n", kCliProgramName, TerminalText(Error).c_str());
      return ecUsage;
    }
    if (URLs.empty()) {
      std::fprintf(E.Err, "%s: no URL given\n", kCliProgramName);
      return ecUsage;
    }
    return RunCliBatch(R.Options, URLs, R.Options.Jobs, E);
  }
  TSession Session(R.Options, E);
  return Session.Run(Factory);
}
