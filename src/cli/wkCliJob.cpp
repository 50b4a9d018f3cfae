#include "cli/wkCliJob.h"

#include <algorithm>
#include <filesystem>

#include <sys/stat.h>

#include <cmath>
#include <exception>

#include "cli/wkCliChecksum.h"
#include "cli/wkCliNetwork.h"
#include "cli/wkCliPlan.h"
#include "cli/wkCliSignals.h"
#include "components/wkMultiDownLoader.h"
#include "platform/wkFiles.h"
#include "platform/wkUtilsTime.h"
#include "text/wkUtilsDates.h"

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

// Whether Name is Base followed by ".N" (the numbered names of a file that existed).
bool IsNumberedForm(const std::string& Name, const std::string& Base) {
  if (Name.size() < Base.size() + 2 || Name.compare(0, Base.size(), Base) != 0 || Name[Base.size()] != '.')
    return false;
  for (size_t I = Base.size() + 1; I < Name.size(); ++I)
    if (Name[I] < '0' || Name[I] > '9') return false;
  return Name[Base.size() + 1] != '0';
}

// Whether File holds the resource as the server describes it: a regular file of
// its size with the time of its Last-Modified (which wkget gives every file it
// completes). Content that travels compressed has another size on disk, and one
// without a date cannot be told apart: neither counts as complete.
bool HoldsResource(const std::string& File, const TwkCliResourceFacts& F) {
  struct stat St {};
  if (::stat(File.c_str(), &St) != 0 || !S_ISREG(St.st_mode)) return false;
  if (F.Size <= 0 || F.Compressed || F.LastModified.empty() || St.st_size != F.Size) return false;
  try {
    int64_t Seconds = 0, Nanoseconds = 0;
    FileTimeToUnix(LocalDateTimeToFileTime(ParseHttpDate(F.LastModified)), Seconds, Nanoseconds);
    return Seconds == static_cast<int64_t>(St.st_mtim.tv_sec);
  } catch (const std::exception&) {
    return false;
  }
}

std::string Quoted(const std::string& S) { return "'" + S + "'"; }

// A file, a folder or a link (also one that leads nowhere) of that name.
bool NameExists(const std::string& Path) {
  struct stat St {};
  return ::lstat(Path.c_str(), &St) == 0;
}

}  // namespace

TwkCliJob::TwkCliJob(TwkCliRun& Run, TwkCliTransferSettings Settings, TwkCliTarget Target)
    : FRun(Run),
      FO(Run.Options),
      FSettings(std::move(Settings)),
      FTarget(std::move(Target)),
      FShownURL(UrlWithoutUserInfo(FSettings.URL)) {
  if (!FTarget.LocalFile.empty()) Claim(FTarget.LocalFile);
}

TwkCliJob::~TwkCliJob() {
  if (FWriter) FWriter->Wait();
}

TwkCliErrorContext TwkCliJob::ErrorContext() const {
  TwkCliErrorContext C;
  C.URL = FShownURL;
  if (FSettings.Proxy.Use) C.Proxy = FSettings.Proxy.Host + ":" + std::to_string(FSettings.Proxy.Port);
  C.HasUser = FSettings.HasUser;
  C.HasProxyUser = FSettings.Proxy.HasUser;
  C.LocalFile =
      FTransfer && !FTransfer->GetLocalFile().empty() ? FTransfer->GetLocalFile() : FTarget.LocalFile;
  C.TimeOutMs = FSettings.TimeOutMs;
  return C;
}

bool TwkCliJob::ClaimedByOther(const std::string& Path) const {
  return FRun.Taken.count(Path) > 0 && FOwn.count(Path) == 0;
}

void TwkCliJob::Claim(const std::string& Path) {
  FRun.Taken.insert(Path);
  FOwn.insert(Path);
}

void TwkCliJob::Refuse(int Code, const std::string& Why) {
  FRefused = true;
  FRefusedCode = Code;
  if (!Why.empty()) Fail(Why);
  if (FTransfer) FTransfer->Stop();
}

std::string TwkCliJob::LockName(const std::string& File) {
  FNameLock = std::make_unique<TwkCliStateWriter>(TwkCliStateWriter::PathFor(File));
  return FNameLock->Lock();
}

int TwkCliJob::LockFailureCode() const {
  return FNameLock && FNameLock->HeldElsewhere() ? ecFailure : ecLocalFile;
}

// Takes the stored state when it belongs to this download and still fits the file
// on disk. A state of this URL that cannot be resumed still tells which file an
// earlier run of it was writing: that file is this download's own, to start over
// in. Any other state is removed, since the file is about to be rewritten.
TwkCliJob::TStoredState TwkCliJob::TakeStoredState() {
  TwkCliStateWriter& Writer = *FWriter;
  if (Writer.TooLarge()) {
    Note("ignoring " + Quoted(Writer.GetPath()) + ": it is larger than a state file can be; starting over");
    Writer.Clear();
    return ssNone;
  }
  if (!Writer.Load(FStored, FStoredFacts)) return ssNone;
  std::string Why;
  if (UrlWithoutUserInfo(FStored.URL) != FShownURL) {
    Why = "it belongs to another URL (" + UrlWithoutUserInfo(FStored.URL) + ")";
  } else if (!FTarget.LocalFile.empty() && FStored.LocalFile != FTarget.LocalFile &&
             !IsNumberedForm(FStored.LocalFile, FTarget.LocalFile)) {
    Why = "it belongs to another file (" + FStored.LocalFile + ")";
  } else if (FTarget.LocalFile.empty() &&
             FileInFolder(FTarget.Folder, SafeLocalName(FStored.LocalFile)) != FStored.LocalFile) {
    Why = "its file lies outside the folder";
  } else if (ClaimedByOther(FStored.LocalFile)) {
    Why = "another download of this run takes its file";
  }
  if (!Why.empty()) {
    Note("ignoring the state in " + Quoted(Writer.GetPath()) + ": " + Why + "; starting over");
    Writer.Clear();
    return ssNone;
  }
  // An earlier run named its file before writing any of it.
  if (FStored.Plan.Count() == 0) return ssOwnFile;
  Why = CheckStoredPlan(FStored.Plan);
  // Gzip content is written into the "~" file, decoded into the file at the end.
  const int64_t Size = FStored.Plan.GetResourceSize();
  if (Why.empty() && GetFileSize(FStored.LocalFile) != Size && GetFileSize(FStored.LocalFile + "~") != Size)
    Why = "the file is missing or has another size";
  if (!Why.empty()) {
    Note("ignoring the state in " + Quoted(Writer.GetPath()) + ": " + Why + "; starting over");
    Writer.Clear();
    return ssOwnFile;
  }
  return ssResume;
}

void TwkCliJob::StoreName() {
  TTransferHost Host(*FTransfer);
  const std::string E = FWriter->Checkpoint(Host, std::string(), FFacts);
  if (!E.empty() && !FWarned) {
    FWarned = true;
    Fail("warning: cannot store the state of " + Quoted(FTransfer->GetLocalFile()) + ": " + E);
  }
}

bool TwkCliJob::Start(const TwkCliTransferFactory& Factory) {
  if (!FTarget.LocalFile.empty() && DirectoryExists(FTarget.LocalFile)) {
    Refuse(ecUsage, Quoted(FTarget.LocalFile) + " is a folder; name a file with -o or a folder with -d");
    return false;
  }
  FWriter = std::make_unique<TwkCliStateWriter>(FTarget.StatePath);
  // One run per output file: a second wkget is refused before it touches anything.
  if (std::string E = FWriter->Lock(); !E.empty()) {
    Refuse(FWriter->HeldElsewhere() ? ecFailure : ecLocalFile, E);
    return false;
  }
  FWriter->RemoveTemporaryFiles();
  const TStoredState Stored = TakeStoredState();
  FResumed = Stored == ssResume;
  FOwnFile = Stored == ssOwnFile;
  // The state names another file than the one the options name: the server's, or
  // a numbered one because the named one existed.
  const bool OtherName = Stored != ssNone && FStored.LocalFile != FTarget.LocalFile;
  if (Stored != ssNone) FTarget.LocalFile = FStored.LocalFile;
  if (OtherName) {
    if (std::string E = LockName(FTarget.LocalFile); !E.empty()) {
      Refuse(LockFailureCode(), E);
      return false;
    }
  }
  if (!FTarget.LocalFile.empty()) {
    struct stat St {};
    // wkget writes its ranges in place and sets the file's size: a device or a
    // FIFO takes neither.
    if (::stat(FTarget.LocalFile.c_str(), &St) == 0 && !S_ISREG(St.st_mode) && !S_ISDIR(St.st_mode)) {
      Refuse(ecLocalFile, "cannot write " + FTarget.LocalFile +
                              ": not a regular file (wkget writes the ranges into the file in place)");
      return false;
    }
    Claim(FTarget.LocalFile);
  }
  FSettings.LocalFile = FTarget.LocalFile;
  FTransfer = Factory();
  FTransfer->Configure(FSettings);
  TwkResourceStateList& Plan = FTransfer->GetResourceState();
  if (OtherName) FTransfer->ResumeServerNamedFile();
  if (FResumed) {
    Plan.Assign(&FStored.Plan);
    FFacts = FStoredFacts;
    Note("resuming " + Quoted(FTarget.LocalFile) + ": " +
         FormatBytes(static_cast<double>(Plan.GetBytesProceed())) + " of " +
         FormatBytes(static_cast<double>(Plan.GetResourceSize())) + " are here");
  }
  FTransfer->OnResourceFacts = [this](const TwkCliResourceFacts& F) { OnFacts(F); };
  FTransfer->OnError = [this](const std::string&, int) { FErrorsSeen = true; };
  if (FRun.Options.Verbose) FTransfer->OnTrace = [this](const std::string& Line) { FRun.Say(Line, false); };
  FTransfer->OnRetry = [this](const TwkCliRetry& R) {
    FRetry = R;
    FRetryAtMs = CliNowMs() + R.DelayMs;
    // The trace tells each retry as a line of its own, also off a terminal.
    if (FRun.Options.Verbose)
      Note(RetryLine(R.Attempt, R.Of, R.DelayMs, ShortErrorReason(R.Reason, ErrorContext())));
  };
  // Decoding holds the run's loop: a stop is looked for between its pieces.
  FTransfer->OnDecoding = [this] {
    if (!FDecodingNoted) {
      FDecodingNoted = true;
      Note("decoding the compressed content of " + Quoted(FTransfer->GetLocalFile()));
    }
    StopWhenAsked();
  };
  FStartMs = FLastCheckpoint = CliNowMs();
  FStartBytes = Plan.GetBytesProceed();
  try {
    FTransfer->Start();
  } catch (const std::exception& E) {
    Refuse(ecFailure, FShownURL + ": " + E.what());
    return false;
  }
  return true;
}

bool TwkCliJob::AlreadyComplete(const std::string& Named, const TwkCliResourceFacts& F) {
  // The name and the numbered ones an earlier run took beside it.
  for (int N = 0; N <= 9999; ++N) {
    const std::string Path = N == 0 ? Named : Named + "." + std::to_string(N);
    if (!NameExists(Path)) {
      if (N > 0) return false;
      continue;
    }
    if (!ClaimedByOther(Path) && HoldsResource(Path, F) && MatchesChecksum(Path)) {
      FAlreadyComplete = true;
      Note(Quoted(Path) + " is already complete (the server's size and date); nothing to do");
      Refuse(ecSuccess, "");
      return true;
    }
  }
  return false;
}

bool TwkCliJob::MatchesChecksum(const std::string& File) const {
  if (FO.Checksum.Algorithm.empty()) return true;
  std::string Actual, Error;
  return FileDigest(File, FO.Checksum.Algorithm, Actual, Error) && Actual == FO.Checksum.Hex;
}

bool TwkCliJob::HandleExistingFile(const TwkCliResourceFacts& F) {
  const std::string Named = FTransfer->GetLocalFile();
  if (AlreadyComplete(Named, F)) return false;
  if (!NameExists(Named) || FO.Overwrite) return true;
  if (!FTransfer->TakeFreeFileName(Named, [this](const std::string& P) { return ClaimedByOther(P); })) {
    Refuse(ecLocalFile, "no free name beside " + Quoted(Named) + " (--overwrite replaces it)");
    return false;
  }
  const std::string Taken = FTransfer->GetLocalFile();
  if (std::string E = LockName(Taken); !E.empty()) {
    Refuse(LockFailureCode(), E);
    return false;
  }
  Claim(Taken);
  Note(Quoted(Named) + " exists; saving to " + Quoted(Taken) + " (--overwrite replaces it)");
  return true;
}

void TwkCliJob::OnFacts(const TwkCliResourceFacts& F) {
  FFacts = {F.Size, F.ETag, F.LastModified};
  FCompressed = F.Compressed;
  TwkResourceStateList& Plan = FTransfer->GetResourceState();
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
      FWriter->Clear();
      Plan.Clear();
      Note("the resource changed on the server (" + Why + "); starting over");
      StoreName();
    }
    return;
  }
  if (FRun.Options.Continue && ContinueForeignFile(F)) return;
  // The file of an earlier run of this download: started over where it is.
  if (FOwnFile) {
    StoreName();
    return;
  }
  if (!FTransfer->GetLocalFile().empty()) {
    if (HandleExistingFile(F)) StoreName();
    return;
  }
  // The server's name, or the last resort; the download item keeps either from
  // replacing a file of the folder.
  std::vector<std::string> Reserved = CliCompanionSuffixes();
  Reserved.push_back("~");
  for (const std::string& Sent :
       {NameFromContentDisposition(F.ContentDisposition), std::string(kCliFallbackName)}) {
    // The name as the download item makes it safe, to find a copy an earlier run
    // completed under it.
    const std::string Name = SafeServerFileName(Sent, Reserved);
    if (Name.empty()) continue;
    if (AlreadyComplete(FileInFolder(FTarget.Folder, Name), F)) return;
    if (FTransfer->TakeServerFileName(FTarget.Folder, Name,
                                      [this](const std::string& P) { return ClaimedByOther(P); }))
      break;
  }
  if (FTransfer->GetLocalFile().empty()) {
    Refuse(ecLocalFile,
           "no free file name for the download in " + Quoted(FTarget.Folder.empty() ? "." : FTarget.Folder));
    return;
  }
  if (std::string E = LockName(FTransfer->GetLocalFile()); !E.empty()) {
    Refuse(LockFailureCode(), E);
    return;
  }
  Claim(FTransfer->GetLocalFile());
  Note("saving to " + Quoted(FTransfer->GetLocalFile()));
  StoreName();
}

bool TwkCliJob::ContinueForeignFile(const TwkCliResourceFacts& F) {
  const std::string File = FTransfer->GetLocalFile();
  const int64_t Have = File.empty() ? -1 : GetFileSize(File);
  // Nothing there: an ordinary download.
  if (Have <= 0) return false;
  if (Have == F.Size) {
    FAlreadyComplete = true;
    Note(Quoted(File) + " is already complete (" + FormatBytes(static_cast<double>(Have)) + ")");
    Refuse(ecSuccess, "");
    return true;
  }
  if (F.Size <= 0 || !F.RandomAccess) {
    Refuse(ecFailure, "cannot continue " + Quoted(File) + ": the server does not send the file in ranges");
    return true;
  }
  if (Have > F.Size) {
    Refuse(ecLocalFile, "cannot continue " + Quoted(File) + ": it is larger (" + std::to_string(Have) +
                            " bytes) than the file on the server (" + std::to_string(F.Size) + " bytes)");
    return true;
  }
  // The file takes its whole size, the bytes there kept, so that the download
  // writes the rest in place as it does when it resumes.
  std::error_code E;
  std::filesystem::resize_file(File, static_cast<std::uintmax_t>(F.Size), E);
  if (E) {
    Refuse(ecLocalFile, "cannot continue " + Quoted(File) + ": " + E.message());
    return true;
  }
  TwkResourceStateList& Plan = FTransfer->GetResourceState();
  Plan.Clear();
  Plan.SetResourceSize(F.Size);
  Plan.SetValidators(F.ETag, F.LastModified);
  TwkResourceStateItem* Done = Plan.Add();
  Done->SetResourcePos(0);
  Done->SetBytesToProceed(Have);
  Done->SetBytesProceed(Have);
  // The rest in as many ranges as a new download of its size would take.
  const int64_t Rest = F.Size - Have;
  const int64_t Block = std::max<int64_t>(FRun.Options.BlockSize, 1);
  const int64_t Count = std::clamp<int64_t>(Rest / Block, 1, FRun.Options.Threads);
  for (int64_t I = 0; I < Count; ++I) {
    const int64_t From = Have + Rest * I / Count, To = Have + Rest * (I + 1) / Count;
    TwkResourceStateItem* Range = Plan.Add();
    Range->SetResourcePos(From);
    Range->SetBytesToProceed(To - From);
    Range->SetBytesProceed(0);
  }
  Note("continuing " + Quoted(File) + " after its " + FormatBytes(static_cast<double>(Have)));
  StoreName();
  return true;
}

void TwkCliJob::StopWhenAsked() {
  if (!StopRequested() || FStopping || !FTransfer) return;
  FStopping = true;
  FTransfer->Stop();
}

void TwkCliJob::StartLine() {
  TwkResourceStateList& Plan = FTransfer->GetResourceState();
  if (FStartLineSaid || Plan.Count() == 0 || FTransfer->GetDataFile().empty()) return;
  FStartLineSaid = true;
  std::string Size = FFacts.Size > 0 ? FormatBytes(static_cast<double>(FFacts.Size)) : "size unknown";
  if (FCompressed) Size += ", gzip";
  const int Ranges = Plan.Count();
  Note(FShownURL + " (" + Size + ") -> " + Quoted(FTransfer->GetLocalFile()) + ", " + std::to_string(Ranges) +
       (Ranges == 1 ? " range" : " ranges"));
}

void TwkCliJob::Poll(int64_t NowMs) {
  if (!FTransfer) return;
  StopWhenAsked();
  TwkResourceStateList& Plan = FTransfer->GetResourceState();
  FMeter.Add(NowMs, Plan.GetBytesProceed());
  StartLine();
  if (!FTransfer->IsBusy()) return;
  // A checkpoint takes a flush of everything written since the last one; in the
  // last second of a download it would only hold up the end, which comes first.
  const double Speed = FMeter.BytesPerSecond();
  const bool EndsSoon =
      Speed > 0 && static_cast<double>(Plan.GetResourceSize() - Plan.GetBytesProceed()) < Speed;
  // A checkpoint that would claim no new byte is not written, and its time is not
  // spent: on a slow link the next one follows the next bytes, however they are
  // spaced, instead of waiting out a whole interval after them.
  TTransferHost Host(*FTransfer);
  if (NowMs - FLastCheckpoint >= FRun.CheckpointMs && FWriter->Advanced(Plan) && Resumable(Plan) &&
      !FTransfer->GetDataFile().empty() && !EndsSoon &&
      FWriter->CheckpointAsync(Host, FTransfer->GetDataFile(), FFacts))
    FLastCheckpoint = NowMs;
  const std::string E = FWriter->TakeError();
  if (!E.empty() && !FWarned) {
    FWarned = true;
    Fail("warning: cannot store the state of " + Quoted(FTransfer->GetLocalFile()) + ": " + E);
  }
}

TwkCliProgressRow TwkCliJob::Row(int64_t NowMs) {
  TwkCliProgressRow R;
  R.Name = FTransfer && !FTransfer->GetLocalFile().empty() ? ExtractFileName(FTransfer->GetLocalFile())
                                                           : FShownURL;
  R.Speed = FMeter.SmoothBytesPerSecond();
  if (FTransfer) R.Plan = &FTransfer->GetResourceState();
  if (FRetryAtMs >= 0 && NowMs < FRetryAtMs) {
    const int64_t Left = (FRetryAtMs - NowMs + 999) / 1000;
    R.Note = "attempt " + std::to_string(FRetry.Attempt) + "/" + std::to_string(FRetry.Of) + " in " +
             std::to_string(Left) + " s: " + ShortErrorReason(FRetry.Reason, ErrorContext());
  } else if (R.Plan == nullptr || R.Plan->Count() == 0) {
    R.Note = "connecting to " + UrlHostForMessage(FShownURL);
  }
  return R;
}

std::string TwkCliJob::Summary() {
  TwkResourceStateList& Plan = FTransfer->GetResourceState();
  const double Seconds = static_cast<double>(CliNowMs() - FStartMs) / 1000.0;
  const double Bytes = static_cast<double>(Plan.GetBytesProceed() - FStartBytes);
  const std::string File = FTransfer->GetLocalFile();
  std::string Size = FormatBytes(static_cast<double>(Plan.GetBytesProceed()));
  // Gzip content arrives compressed: the file holds what it decodes to.
  if (FCompressed) {
    const int64_t Decoded = GetFileSize(File);
    if (Decoded >= 0) Size = FormatBytes(static_cast<double>(Decoded)) + ", " + Size + " compressed,";
  }
  char Line[160];
  std::snprintf(Line, sizeof Line, " (%s in %.1f s, %s/s)", Size.c_str(), Seconds,
                FormatBytes(Seconds > 0 ? Bytes / Seconds : 0).c_str());
  return Quoted(File) + " saved" + Line;
}

int TwkCliJob::Completed() {
  FWriter->Delete();
  const std::string File = FTransfer->GetLocalFile();
  if (!FO.Checksum.Algorithm.empty()) {
    std::string Actual, Error;
    if (!FileDigest(File, FO.Checksum.Algorithm, Actual, Error)) {
      Fail("cannot check " + Quoted(File) + ": " + Error);
      return ecLocalFile;
    }
    if (Actual != FO.Checksum.Hex) {
      // Nothing may take the file for the one that was asked for.
      std::string Aside = File + ".bad-checksum";
      for (int N = 1; NameExists(Aside) && N < 10000; ++N)
        Aside = File + ".bad-checksum." + std::to_string(N);
      std::string Where = File;
      if (::rename(File.c_str(), Aside.c_str()) == 0) Where = Aside;
      Fail(File + ": the " + FO.Checksum.Algorithm + " checksum does not match (" + Actual + " instead of " +
           FO.Checksum.Hex + "); the file is kept as " + Quoted(Where));
      return ecChecksum;
    }
  }
  Note(Summary());
  if (!FO.Checksum.Algorithm.empty())
    Note(Quoted(File) + ": the " + FO.Checksum.Algorithm + " checksum matches");
  const std::vector<TwkCliError> Errors = DescribeErrors(FTransfer->GetErrors(), ErrorContext());
  if (FTransfer->GetResourceState().LastStatus() == psErrors || FErrorsSeen || !Errors.empty()) {
    std::string Text;
    for (const TwkCliError& E : Errors) Text += "\n  " + E.Line;
    Fail(FShownURL + ": completed with warnings:" + Text);
    return ecWarnings;
  }
  return ecSuccess;
}

int TwkCliJob::Failed() {
  TwkResourceStateList& Plan = FTransfer->GetResourceState();
  bool Stored = false;
  if (Resumable(Plan) && !FTransfer->GetDataFile().empty()) {
    TTransferHost Host(*FTransfer);
    const std::string E = FWriter->Checkpoint(Host, FTransfer->GetDataFile(), FFacts);
    if (!E.empty())
      Fail("cannot store the state of " + Quoted(FTransfer->GetLocalFile()) + ": " + E);
    else
      Stored = true;
  }
  if (FStopping) {
    Note(Stored ? FShownURL + ": stopped; the same command resumes the download" : FShownURL + ": stopped");
    return ecInterrupted;
  }
  const std::vector<TwkCliError> Errors = DescribeErrors(FTransfer->GetErrors(), ErrorContext());
  if (Errors.empty()) Fail(FShownURL + ": the download failed");
  for (const TwkCliError& E : Errors) Fail(E.Line);
  if (Stored) Note(FShownURL + ": the same command resumes the download");
  return FailureCode(Errors);
}

int TwkCliJob::Finish() {
  if (FWriter) FWriter->Wait();
  if (FAlreadyComplete) {
    // Nothing was written: the state file the lock made goes again.
    if (FWriter) FWriter->Delete();
    return ecSuccess;
  }
  if (FRefused || !FTransfer) {
    // The lock made an empty state file; one that another run holds is not ours.
    if (FWriter && FWriter->Locked() && !FResumed && !FOwnFile) FWriter->Delete();
    return FRefusedCode;
  }
  if (PlanComplete(FTransfer->GetResourceState())) return Completed();
  return Failed();
}

int64_t TwkCliJob::ReceivedBytes() {
  return FTransfer ? FTransfer->GetResourceState().GetBytesProceed() - FStartBytes : 0;
}
