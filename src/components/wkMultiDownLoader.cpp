#include "components/wkMultiDownLoader.h"

#include <sys/stat.h>

#include <algorithm>
#include <memory>
#include <vector>

#include "engine/wkStreams.h"
#include "http/wkHeaderFieldList.h"
#include "http/wkHttpRequest.h"
#include "http/wkHttpUtils.h"
#include "text/wkUriUtils.h"
#include "platform/wkUtilsFiles.h"
#include "text/wkUtilsPreview.h"
#include "zlib/wkZLibBase.h"
#include "zlib/wkZLibStreams.h"

const char* const SDecodedSizeLimit =
    "The decoded content passed %lld bytes, the limit for %lld bytes of compressed data; decoding stopped";
const char* const STrailingGZipBytes =
    "The gzip content is followed by %lld bytes that are not gzip; they were ignored";
const char* const SStartedOver = "The download starts over with the resource's new version";
const char* const SKeptChanging =
    "The resource kept changing on the server: the download started over %d times and is given up";

namespace {

// Passes writes on to Target until Limit bytes have gone through; a write that
// would pass the limit raises instead, and nothing of it is written.
class TLimitedWriteStream : public TStream {
 public:
  TLimitedWriteStream(TStream& Target, int64_t Limit, int64_t CompressedSize)
      : FTarget(Target), FLimit(Limit), FCompressedSize(CompressedSize) {}
  int64_t Write(const void* Buffer, int64_t Count) override {
    if (Count > FLimit - FWritten)
      throw Exception(
          Format(SDecodedSizeLimit, static_cast<long long>(FLimit), static_cast<long long>(FCompressedSize)));
    FTarget.WriteBuffer(Buffer, Count);
    FWritten += Count;
    return Count;
  }
  int64_t Read(void*, int64_t) override { return 0; }
  int64_t Seek(int64_t Offset, TSeekOrigin Origin) override { return FTarget.Seek(Offset, Origin); }

 private:
  TStream& FTarget;
  int64_t FLimit;
  int64_t FCompressedSize;
  int64_t FWritten = 0;
};

// The file-name part of a name a server sent: what follows its last "\", "/" or
// ":", so that no folder it names is ever used.
std::string ServerFileNamePart(const std::string& Name) {
  const size_t Cut = Name.find_last_of("\\/:");
  return Cut == std::string::npos ? Name : Name.substr(Cut + 1);
}

bool EndsWith(const std::string& S, const std::string& End) {
  return !End.empty() && S.size() >= End.size() && S.compare(S.size() - End.size(), End.size(), End) == 0;
}

// Whether anything, a dangling link too, has this name.
bool NameExists(const std::string& Path) {
  struct stat St {};
  return ::lstat(Path.c_str(), &St) == 0;
}

// The request body as the query part of a URL: its lines joined by CR LF, trimmed.
std::string RequestBodyText(TwkHttpRequest& Request) {
  const TStringList& Lines = Request.GetRequestSource();
  std::string Text;
  for (int I = 0; I < Lines.Count(); ++I) {
    if (I > 0) Text += "\r\n";
    Text += Lines[I];
  }
  return Trim(Text);
}

}  // namespace

std::string SafeServerFileName(const std::string& Name, const std::vector<std::string>& Reserved) {
  std::string R;
  for (const char Ch : ServerFileNamePart(Name)) {
    const auto C = static_cast<unsigned char>(Ch);
    if (C >= 0x20 && C != 0x7F) R += static_cast<char>(C);
  }
  // Room for a number after it; the cut never splits a UTF-8 character.
  constexpr size_t MaxLength = 240;
  if (R.size() > MaxLength) {
    size_t Cut = MaxLength;
    while (Cut > 0 && (static_cast<unsigned char>(R[Cut]) & 0xC0) == 0x80) --Cut;
    R.resize(Cut);
  }
  for (bool Again = true; Again;) {
    Again = false;
    const size_t B = R.find_first_not_of(" .");
    R = B == std::string::npos ? "" : R.substr(B);
    R.resize(R.find_last_not_of(' ') + 1);
    for (const std::string& Suffix : Reserved)
      if (EndsWith(R, Suffix)) {
        R.resize(R.size() - Suffix.size());
        Again = true;
      }
  }
  return R;
}

// ---- TwkDownLoadSettings

bool TwkDownLoadSettings::ChangeLocalFolder(const std::string& Value) {
  if (Value == FLocalFolder) return false;
  FLocalFolder = Value;
  return true;
}

void TwkDownLoadSettings::AddDownLoadSettings(TPropertyList& List,
                                              const std::function<void(const std::string&)>& SetLocalFolder) {
  List.AddString(
      "LocalFolder", [this] { return FLocalFolder; }, SetLocalFolder);
  List.AddInteger(
      "PreviewCharCount", [this] { return FPreviewCharCount; },
      [this](int64_t V) { SetPreviewCharCount(static_cast<int>(V)); }, 256);
  List.AddBoolean(
      "CorrectResourceTime", [this] { return FCorrectResourceTime; },
      [this](bool V) { SetCorrectResourceTime(V); }, true);
}

// ---- TwkDownLoadItem

TwkDownLoadItem::TwkDownLoadItem() { SetThreadCount(5); }

const TwkDownLoadSettings& TwkDownLoadItem::Settings() const {
  static const TwkDownLoadSettings Defaults;
  const TwkDownLoadSettings* Own = GetDownLoadSettings();
  return Own != nullptr ? *Own : Defaults;
}

void TwkDownLoadItem::AddCompanionSuffix(const std::string& Suffix) {
  if (!Suffix.empty() &&
      std::find(FCompanionSuffixes.begin(), FCompanionSuffixes.end(), Suffix) == FCompanionSuffixes.end())
    FCompanionSuffixes.push_back(Suffix);
}

bool TwkDownLoadItem::TakeServerFileName(const std::string& Folder, const std::string& Name,
                                         const std::function<bool(const std::string& Path)>& Taken) {
  const std::string Safe = SafeServerFileName(Name, FCompanionSuffixes);
  if (Safe.empty()) return false;
  return TakeFreeFileName(Folder.empty() ? Safe : AddTrailingBackslash(Folder) + Safe, Taken);
}

bool TwkDownLoadItem::TakeFreeFileName(const std::string& Base,
                                       const std::function<bool(const std::string& Path)>& Taken) {
  if (Base.empty()) return false;
  auto IsTaken = [&](const std::string& Path) {
    if (NameExists(Path)) return true;
    for (const std::string& Suffix : FCompanionSuffixes)
      if (NameExists(Path + Suffix)) return true;
    return Taken && Taken(Path);
  };
  constexpr int MaxNumber = 9999;
  for (int N = 0; N <= MaxNumber; ++N) {
    const std::string Path = N == 0 ? Base : Base + "." + std::to_string(N);
    if (IsTaken(Path)) continue;
    SetLocalFile(Path);
    FServerNamedFile = Path;
    FServerFileNew = true;
    FServerFileResumed = false;
    return true;
  }
  return false;
}

void TwkDownLoadItem::SetServerNamedFile(const std::string& File) {
  FServerNamedFile = File;
  FServerFileNew = false;
  FServerFileResumed = true;
}

uint8_t TwkDownLoadItem::DataFileFlags() const {
  if (!IsServerNamed()) return 0;
  return ofNoLinks | (FServerFileNew ? ofNew : 0);
}

// A resumed download's own decoding may have been cut short, leaving its file.
uint8_t TwkDownLoadItem::DecodedFileFlags() const {
  if (!IsServerNamed()) return 0;
  return ofNoLinks | (FServerFileResumed ? 0 : ofNew);
}

int64_t TwkDownLoadItem::GetResourceSize() const {
  return GetResourceInfo() != nullptr ? GetResourceInfo()->GetSize() : 0;
}

bool TwkDownLoadItem::SkipsResourceInfo() const {
  TwkCustomInternetControl* Control = GetControl();
  return Control != nullptr && Control->GetDoNotGetResourceInfo();
}

bool TwkDownLoadItem::IsCompressed() const {
  return !SkipsResourceInfo() && FAllowCompression && GetResourceInfo() != nullptr &&
         GetResourceInfo()->GetCompressed();
}

bool TwkDownLoadItem::CanContinue() {
  const TwkProcessStatus Last = GetResourceState().LastStatus();
  return Last != psFailed && Last != psTerminated && CanProcess();
}

bool TwkDownLoadItem::CanProcess() {
  if (!TwkInternetItem::CanProcess()) return false;
  const int64_t Size = GetResourceSize();
  return Size <= 0 || CheckResourceSize(Size);
}

void TwkDownLoadItem::AssignEvents(TwkCustomThreader* Worker) {
  TwkInternetItem::AssignEvents(Worker);
  TwkOnStatusChanged Report = std::move(Worker->OnStatusChanged);
  Worker->OnStatusChanged = [this, Worker, Report](TObject* Sender, TwkProcessStatus Status) {
    // A range that met another version does not fail the transfer: it starts over,
    // and the range counts as stopped, so that no retry fetches it again.
    // A mirror's other version drops the mirror instead (wkMultiDCItem.cpp).
    if (Status == psFailed && Worker->GetResourceChanged() && !IsMirrorWorker(Worker)) {
      ResourceChanged(Worker);
      Status = psTerminated;
    }
    Report(Sender, Status);
  };
}

void TwkDownLoadItem::ResourceChanged(TwkCustomThreader* Worker) {
  if (FStartingOver) return;
  FStartingOver = true;
  // The other ranges would only add bytes of a version that is about to go.
  for (const TwkThreaderHolder& H : GetWorkers())
    if (H.Worker != Worker) H.Worker->Stop();
}

bool TwkDownLoadItem::MaySplitRanges() const {
  // The ranges of a version that is about to go are not worth more connections.
  return FDataPhase && !FStartingOver && !FDownloadPending;
}

void TwkDownLoadItem::InitWorker(TwkCustomThreader* Worker) {
  TwkInternetItem::InitWorker(Worker);
  // The information worker of a download keeps the answer for the first range
  // (a worker of a shared connection keeps nothing of its own).
  auto* Data = dynamic_cast<TwkDownLoadThreader*>(Worker);
  if (Data != nullptr && Data->GetInfoOnly() && FDownloadPending && !UsesConnection())
    Worker->SetKeepsAnswer(true);
  Worker->SetDataLock(&FWriteLock);
  Worker->SetAllowCompression(FAllowCompression);
}

std::unique_ptr<TwkCustomThreader> TwkDownLoadItem::CreateWorker(TStream* DataStream, bool InfoOnly) {
  std::string Url = GetURL();
  if (GetUseHttpRequest() && GetHttpRequest() != nullptr) Url += "?" + RequestBodyText(*GetHttpRequest());
  return std::make_unique<TwkDownLoadThreader>(Url, DataStream, InfoOnly);
}

void TwkDownLoadItem::StartItem(bool InfoOnly) {
  FDownloadPending = !InfoOnly;
  FDataPhase = false;
  FStartingOver = false;
  FStartsOver = 0;
  TwkInternetItem::StartItem(true);
}

void TwkDownLoadItem::UpdateStatus(TwkProcessStatus Value) {
  // While the data phase is still to come, the information worker's end is not the
  // end of the transfer: only a stop passes through.
  if (FDownloadPending && Value != psUnknown && Value != psProcess && Value != psTerminated)
    Value = psProcess;
  // Nor is the end of the ranges the transfer is about to start over from.
  if (FStartingOver && Value != psUnknown) Value = psProcess;
  TwkInternetItem::UpdateStatus(Value);
}

void TwkDownLoadItem::WorkerDone(TwkCustomThreader* Worker) {
  const bool StartingOver = FStartingOver;
  TwkInternetItem::WorkerDone(Worker);
  // A retry of a failed range, started as a stopped worker ended, is of no use
  // either. (Once the last worker has ended the flag is down and the workers are
  // those of the new start.)
  if (StartingOver && FStartingOver)
    for (const TwkThreaderHolder& H : GetWorkers()) H.Worker->Stop();
}

void TwkDownLoadItem::StartOver(TwkCustomThreader* Worker) {
  FStartingOver = false;
  FDataPhase = false;
  // The file holds bytes of two versions: neither it nor the plan can serve again.
  // With the plan gone the next data phase creates the file anew.
  FreeOwnDataStream();
  ClearState();
  TwkResourceStateList& Plan = GetResourceState();
  if (IsStopping()) {
    Plan.SetStatus(nullptr, psTerminated);
    UpdateStatus(Plan.LastStatus());
    TwkInternetItem::ProcessCompleted(Worker);
    return;
  }
  if (FStartsOver < kMaxStartsOver) {
    ++FStartsOver;
    AddError(SStartedOver, 0);
    FDownloadPending = true;
    try {
      // The information phase learns the new version's size, validators and range
      // support, from which the data phase makes the new plan.
      CreateWorkerFor(nullptr, true)->Start();
      return;
    } catch (const std::exception& E) {
      FDownloadPending = false;
      AddError(E.what(), 0);
    }
  } else {
    AddError(Format(SKeptChanging, FStartsOver), 0, ekProtocol);
    NoteFailure(ekProtocol);
  }
  // What the file holds matches no version of the resource.
  try {
    if (!GetLocalFile().empty() && !FDataFileName.empty() && FileExists(FDataFileName)) {
      TwkLocalFileStream Emptied(FDataFileName, fmCreate, DataFileFlags());
    }
  } catch (const std::exception& E) {
    AddError(E.what(), 0);
  }
  Plan.SetStatus(nullptr, psFailed);
  UpdateStatus(Plan.LastStatus());
  TwkInternetItem::ProcessCompleted(Worker);
}

bool TwkDownLoadItem::PlanOfAnotherVersion(const TwkResourceInfo& Info) {
  const TwkResourceStateList& Plan = GetResourceState();
  return (!Plan.GetETag().empty() && !SameEntityTag(Plan.GetETag(), Info.GetETag())) ||
         (!Plan.GetLastModified().empty() && Plan.GetLastModified() != Info.GetLastModified());
}

void TwkDownLoadItem::SetResourceInfo(TwkResourceInfo* Info) {
  TwkInternetItem::SetResourceInfo(Info);
  if (Info == nullptr || SkipsResourceInfo()) return;
  // A saved plan needs a known size and byte ranges, and the version its bytes
  // belong to; otherwise start over.
  if (Info->GetSize() == 0 || !Info->GetAllowsRandomAccess() || PlanOfAnotherVersion(*Info)) ClearState();
  TwkHeaderFieldList Fields;
  const std::string Folder = GetLocalFolder();
  // A name sent by the server lands inside LocalFolder, under a name that replaces
  // no file there.
  if (GetLocalFile().empty() && !Folder.empty())
    TakeServerFileName(Folder, Fields.GetFieldItem(Info->GetContentDisposition(), "filename"));
}

void TwkDownLoadItem::ProcessCompleted(TwkCustomThreader* Worker) {
  if (FStartingOver) {
    StartOver(Worker);
    return;
  }
  if (FDownloadPending && IsStopping()) {
    // Stopped after the information worker had already succeeded: no data phase,
    // and the transfer ends as stopped.
    FDownloadPending = false;
    GetResourceState().SetStatus(nullptr, psTerminated);
    UpdateStatus(GetResourceState().LastStatus());
  }
  if (FDownloadPending && CanContinue()) {
    FDownloadPending = false;
    FDataPhase = true;
    try {
      StartDownload(Worker->GetURLParser(), Worker);
      return;
    } catch (const std::exception& E) {
      // Whatever it is (an out-of-memory too): unreported, the control would stay
      // busy for ever.
      AddError(E.what(), 0, ErrorKindOfException(E), GetDataFileName());
      NoteFailure(ErrorKindOfException(E));
      // The ended worker is no longer registered: the plan's own status fails.
      GetResourceState().SetStatus(nullptr, psFailed);
      UpdateStatus(GetResourceState().LastStatus());
      // Workers started before the failure end the transfer themselves.
      if (IsBusy()) return;
      FDataPhase = false;
      TwkInternetItem::ProcessCompleted(Worker);
      return;
    }
  }
  if (FDataPhase) {
    FDataPhase = false;
    try {
      MakePreview();
    } catch (...) {
      // A preview handler's exception goes back into the worker, but the transfer
      // ends all the same.
      TwkInternetItem::ProcessCompleted(Worker);
      throw;
    }
  }
  TwkInternetItem::ProcessCompleted(Worker);
}

void TwkDownLoadItem::StartDownload(const TwkUrlParser& Parser, TwkCustomThreader* InfoWorker) {
  TwkResourceStateList& Plan = GetResourceState();
  // A saved plan is resumed only when it fits the resource as the server describes
  // it now; any other would leave bytes unfetched (and report them as received) or
  // write outside its ranges. Without a known size there is no resume at all.
  if (Plan.Count() > 0 && !PlanFitsResource()) ClearState();
  TStream* Stream = GetDataStreamForWork();
  const int64_t Size = GetResourceSize();
  // A stream opened for a resume already has the resource's size and holds the
  // saved bytes: it never shrinks.
  if (Stream != nullptr && (Plan.Count() == 0 || Stream->GetSize() < Size)) Stream->SetSize(Size);
  // The information phase's outcome, on the first range of a saved plan or on the
  // plan's own status; the other ranges had no part in it.
  const TwkProcessStatus Saved = Plan.ReportedStatus();
  Plan.Init(GetRangeCount(), Size);
  Plan.SetStatus(nullptr, Saved);
  if (const TwkResourceInfo* Info = GetResourceInfo())
    Plan.SetValidators(Info->GetETag(), Info->GetLastModified());
  // A plan that was split may hold more ranges than ThreadCount: the ranges past
  // that wait for a connection to come free. A complete range asks for nothing.
  int Started = 0;
  BeginSources();
  for (int I = 0; I < Plan.Count(); ++I) {
    TwkResourceStateItem* Range = Plan.GetItem(I);
    const bool Complete =
        Range->GetBytesToProceed() > 0 && Range->GetBytesProceed() >= Range->GetBytesToProceed();
    if (!Complete && Started >= GetThreadCount()) continue;
    if (!Complete) ++Started;
    // The first ranges are spread over the sources in turn.
    const int Source = Complete ? TwkDownLoadSources::kPrimary : SourceInTurn();
    TwkCustomThreader* Worker = CreateWorkerFor(Range, false);
    UseSource(Worker, Source, Parser);
    // The information answer holds the whole resource: a range that is all of it
    // reads it instead of asking again, when it fetches from the same server. A
    // range of several asks for its own, for only a range request tells a server
    // that ignores ranges (then read on one stream) from one that serves them.
    const bool Whole = Worker->GetResourcePos() == 0 &&
                       (Worker->GetBytesToProceed() < 0 || Worker->GetBytesToProceed() >= Size);
    if (InfoWorker != nullptr && !Complete && Whole && !IsMirrorWorker(Worker) &&
        Worker->TakeOverAnswer(*InfoWorker))
      InfoWorker = nullptr;
    Worker->Start();
  }
}

int TwkDownLoadItem::GetRangeCount() const {
  const int64_t Size = GetResourceSize();
  if (Size <= 0 || GetResourceInfo() == nullptr || !GetResourceInfo()->GetAllowsRandomAccess() ||
      UsesConnection())
    return 1;
  TwkCustomInternetControl* Control = GetControl();
  const int64_t Split = Control != nullptr ? Control->GetRangeSplitSize() : 8192;
  return static_cast<int>(std::clamp<int64_t>(Size / Split, 1, GetThreadCount()));
}

TStream* TwkDownLoadItem::GetDataStreamForWork() {
  if (TStream* Stream = GetDataStream()) return Stream;
  const std::string LocalFile = GetLocalFile();
  FTargetFileName = LocalFile;
  FTargetFileFlags = DecodedFileFlags();
  FDataCompressed = !LocalFile.empty() && IsCompressed();
  if (LocalFile.empty()) {
    // A new stream in memory holds none of the bytes a saved plan counts.
    ClearState();
    FDataFileName.clear();
    SetOwnDataStream(new TMemoryStream());
    return GetDataStream();
  }
  uint16_t Mode = fmOpenReadWrite;
  if (!CanResume()) {
    ClearState();
    Mode = fmCreate;
  }
  ForceFileDirectories(LocalFile);
  FDataFileName = LocalFile + (FDataCompressed ? "~" : "");
  const TwkResourceInfo* Info = GetResourceInfo();
  const TwkFileOpenFlags Flags = DataFileFlags();
  if (!IsUncPath(FDataFileName) && Info != nullptr && Info->GetAllowsRandomAccess() && Info->GetSize() > 0)
    SetOwnDataStream(new TwkFileMappingStream(FDataFileName, Info->GetSize(), Mode, Flags));
  else
    SetOwnDataStream(new TwkLocalFileStream(FDataFileName, Mode, Flags));
  // The file is the download's own from now on: a new start may empty it.
  FServerFileNew = false;
  return GetDataStream();
}

bool TwkDownLoadItem::PlanFitsResource() {
  const TwkResourceInfo* Info = GetResourceInfo();
  return Info != nullptr && Info->GetAllowsRandomAccess() && GetResourceState().FitsResource(Info->GetSize());
}

bool TwkDownLoadItem::CanResume() {
  if (GetResourceState().Count() == 0 || !PlanFitsResource()) return false;
  // The file the saved ranges were written into: for gzip content the "~" file,
  // since the decoded file only exists once a download has ended.
  const std::string File = FTargetFileName + (FDataCompressed ? "~" : "");
  return GetFileSize(File) == GetResourceSize();
}

void TwkDownLoadItem::FlushData() {
  if (TStream* Stream = GetOwnDataStream()) Stream->Flush();
}

void TwkDownLoadItem::CloseDataStream() {
  try {
    // The plan is what a state file stores once the transfer has ended: it may
    // count only bytes that are on the disk.
    FlushData();
  } catch (const std::exception& E) {
    // What was written may be lost: no plan may claim it, and the transfer fails.
    AddError(E.what(), 0, ekLocalFile, GetDataFileName());
    NoteFailure(ekLocalFile);
    ClearState();
    GetResourceState().SetStatus(nullptr, psFailed);
    UpdateStatus(GetResourceState().LastStatus());
  }
  TwkInternetItem::CloseDataStream();
  if (!CanContinue()) return;
  try {
    if (FDataCompressed && FileExists(FDataFileName)) DecodeCompressed();
    const TwkResourceInfo* Info = GetResourceInfo();
    if (GetCorrectResourceTime() && Info != nullptr && !FTargetFileName.empty() &&
        FileExists(FTargetFileName))
      SetLocalFileTime(FTargetFileName, Info->GetDate());
  } catch (const std::exception& E) {
    AddError(E.what(), 0, ErrorKindOfException(E));
  }
}

void TwkDownLoadItem::DecodeCompressed() {
  bool Whole = false;
  int64_t Trailing = 0;
  try {
    TFileStream Source(FDataFileName, fmOpenRead | fmShareDenyWrite);
    TwkLocalFileStream Target(FTargetFileName, fmCreate, FTargetFileFlags);
    Whole = Decode(Source, Target, Trailing);
    // The "~" file goes next: the decoded one must be on the disk first.
    if (Whole) Target.Flush();
  } catch (const std::exception& E) {
    // Undecodable data, data that decodes to more than its limit, or a local file
    // that cannot be written: the "~" file stays,
    // as the only whole copy of what was sent, the local file keeps what was
    // decoded up to the error, and the transfer fails.
    const auto* ZLib = dynamic_cast<const EwkZLibError*>(&E);
    // Unless the local file failed, the data could not be decoded (or decoded past
    // its limit): the server's doing.
    const TwkErrorKind Kind = ErrorKindOfException(E) == ekLocalFile ? ekLocalFile : ekProtocol;
    AddError(E.what(), ZLib != nullptr ? ZLib->ErrorCode : 0, Kind, FTargetFileName);
    NoteFailure(Kind);
    GetResourceState().SetStatus(nullptr, psFailed);
    UpdateStatus(GetResourceState().LastStatus());
    return;
  }
  if (!Whole) {
    // Stopped: the decoded part goes (it is not the resource), the "~" file stays,
    // and the next start decodes it again.
    DeleteFile(FTargetFileName);
    GetResourceState().SetStatus(nullptr, psTerminated);
    UpdateStatus(GetResourceState().LastStatus());
    return;
  }
  if (Trailing > 0) {
    // Whole and checked, with bytes after it that are no gzip: kept, with a warning.
    AddError(Format(STrailingGZipBytes, static_cast<long long>(Trailing)), 0);
    GetResourceState().SetStatus(nullptr, psErrors);
    UpdateStatus(GetResourceState().LastStatus());
  }
  DeleteFile(FDataFileName);
}

bool TwkDownLoadItem::Decode(TStream& Source, TStream& Target, int64_t& TrailingBytes) {
  const int64_t Compressed = Source.GetSize();
  int64_t Limit = INT64_MAX;
  if (FMaxDecodedSize > 0 && Compressed <= INT64_MAX / kDecodedSizeRatio)
    Limit = std::max(Compressed * kDecodedSizeRatio, FMaxDecodedSize);
  TLimitedWriteStream Limited(Target, Limit, Compressed);
  TwkGZipInflateStream Decoder(Limited);
  std::vector<char> Piece(static_cast<size_t>(TStream::MaxBufSize));
  Source.SetPosition(0);
  for (int64_t Done = 0; Done < Compressed;) {
    const int64_t N = std::min(TStream::MaxBufSize, Compressed - Done);
    Source.ReadBuffer(Piece.data(), N);
    Decoder.WriteBuffer(Piece.data(), N);
    Done += N;
    if (OnDecodeProgress) OnDecodeProgress(this, Done, Compressed);
    if (IsStopping()) return false;
  }
  // Data that stops inside a member decodes without an error, yet it is not the
  // resource: it fails like any other undecodable data.
  if (!Decoder.IsComplete()) RaiseZLibError(zeTruncatedData);
  TrailingBytes = Decoder.TrailingBytes();
  return true;
}

void TwkDownLoadItem::MakePreview() {
  FPreviewLines.Clear();
  TwkCustomInternetControl* Control = GetControl();
  const char Replace = Control != nullptr ? Control->GetDefaultChar() : static_cast<char>(128);
  if (TStream* Stream = GetDataStream()) {
    try {
      int64_t Count = GetPreviewCharCount();
      if (Count <= 0) Count = std::min(Stream->GetSize(), kWholePreviewLimit);
      if (Count > 0) FPreviewLines.SetText(GetStreamTextPreview(*Stream, Count, Replace));
    } catch (const std::exception& E) {
      // Not even a preview that does not fit in memory may keep the transfer from
      // ending.
      AddError(E.what(), 0);
    }
  }
  DoDataTextProceed(FPreviewLines);
}

void TwkDownLoadItem::SetURL(const std::string& Value) {
  const std::string Old = GetURL();
  TwkInternetItem::SetURL(Value);
  if (GetURL() == Old || IsControlLoading()) return;
  const std::string Folder = GetLocalFolder();
  if (Folder.empty()) return;
  TwkUrlParser Parser;
  Parser.Parse(GetURL());
  if (!Parser.ExtraInfo.empty() || !Parser.Anchor.empty())
    SetLocalFile("");
  else
    SetLocalFile(Parser.GetLocalFileName(GetURL(), Folder));
}

void TwkDownLoadItem::Assign(TPersistent* Source) {
  TwkInternetItem::Assign(Source);
  if (auto* Other = dynamic_cast<TwkDownLoadItem*>(Source)) {
    FAllowCompression = Other->FAllowCompression;
    FMaxDecodedSize = Other->FMaxDecodedSize;
    FCompanionSuffixes = Other->FCompanionSuffixes;
  }
}
