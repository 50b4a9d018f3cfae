#include "components/wkMultiDownLoader.h"

#include <algorithm>
#include <memory>

#include "engine/wkStreams.h"
#include "http/wkHeaderFieldList.h"
#include "http/wkHttpRequest.h"
#include "text/wkUriUtils.h"
#include "text/wkUtils.h"
#include "zlib/wkZLibBase.h"
#include "zlib/wkZLibStreams.h"

const char* const SDecodedSizeLimit =
    "The decoded content passed %lld bytes, the limit for %lld bytes of compressed data; decoding stopped";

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

TwkDownLoadItem::TwkDownLoadItem() { SetThreadCount(5); }

TwkDownLoadItem::~TwkDownLoadItem() {
  // Runs first in the concrete item's destructor already; here it does nothing
  // more, but the workers must have ended before the write lock goes.
  BeforeDestruction();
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

void TwkDownLoadItem::InitWorker(TwkCustomThreader* Worker) {
  TwkInternetItem::InitWorker(Worker);
  Worker->SetDataLock(&FWriteLock);
  Worker->SetAllowCompression(FAllowCompression);
}

TwkCustomThreader* TwkDownLoadItem::CreateWorker(TStream* DataStream, bool InfoOnly) {
  std::string Url = GetURL();
  if (GetUseHttpRequest() && GetHttpRequest() != nullptr) Url += "?" + RequestBodyText(*GetHttpRequest());
  return new TwkDownLoadThreader(Url, DataStream, InfoOnly);
}

void TwkDownLoadItem::StartItem(bool InfoOnly) {
  FDownloadPending = !InfoOnly;
  FDataPhase = false;
  TwkInternetItem::StartItem(true);
}

void TwkDownLoadItem::UpdateStatus(TwkProcessStatus Value) {
  // While the data phase is still to come, the information worker's end is not the
  // end of the transfer: only a stop passes through.
  if (FDownloadPending && Value != psUnknown && Value != psProcess && Value != psTerminated)
    Value = psProcess;
  TwkInternetItem::UpdateStatus(Value);
}

void TwkDownLoadItem::SetResourceInfo(TwkResourceInfo* Info) {
  TwkInternetItem::SetResourceInfo(Info);
  if (Info == nullptr || SkipsResourceInfo()) return;
  // A saved plan needs a known size and byte ranges; otherwise start over.
  if (Info->GetSize() == 0 || !Info->GetAllowsRandomAccess()) ClearState();
  TwkHeaderFieldList Fields;
  const std::string Name = ServerFileNamePart(Fields.GetFieldItem(Info->GetContentDisposition(), "filename"));
  const std::string Folder = GetLocalFolder();
  if (GetLocalFile().empty() && !Name.empty() && Name != "." && Name != ".." && !Folder.empty())
    SetLocalFile(AddTrailingBackslash(Folder) + Name);
}

void TwkDownLoadItem::ProcessCompleted(TwkCustomThreader* Worker) {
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
      StartDownload(Worker->GetURLParser());
      return;
    } catch (const Exception& E) {
      AddError(E.Message(), 0);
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
    MakePreview();
  }
  TwkInternetItem::ProcessCompleted(Worker);
}

void TwkDownLoadItem::StartDownload(const TwkUrlParser& Parser) {
  if (TStream* Stream = GetDataStreamForWork()) Stream->SetSize(GetResourceSize());
  TwkResourceStateList& Plan = GetResourceState();
  const TwkProcessStatus Saved = Plan.LastStatus();
  Plan.Init(GetRangeCount(), GetResourceSize());
  Plan.SetStatus(nullptr, Saved);
  for (int I = 0; I < Plan.Count(); ++I) {
    TwkCustomThreader* Worker = CreateWorkerFor(Plan.GetItem(I), false);
    Worker->SetResourceInfo(GetResourceInfo());
    Worker->SetUrlParser(Parser);
    Worker->Start();
  }
}

int TwkDownLoadItem::GetRangeCount() const {
  const int64_t Size = GetResourceSize();
  if (Size <= 0 || GetResourceInfo() == nullptr || !GetResourceInfo()->GetAllowsRandomAccess() ||
      UsesConnection())
    return 1;
  TwkCustomInternetControl* Control = GetControl();
  const int64_t Batch = Control != nullptr ? Control->GetBatchSize() : 8192;
  return static_cast<int>(std::clamp<int64_t>(Size / Batch, 1, GetThreadCount()));
}

TStream* TwkDownLoadItem::GetDataStreamForWork() {
  if (TStream* Stream = GetDataStream()) return Stream;
  const std::string& LocalFile = GetLocalFile();
  if (LocalFile.empty()) {
    SetOwnDataStream(new TMemoryStream());
    return GetDataStream();
  }
  uint16_t Mode = fmOpenReadWrite;
  if (!CanResume()) {
    ClearState();
    Mode = fmCreate;
  }
  ForceFileDirectories(LocalFile);
  FDataFileName = LocalFile + (IsCompressed() ? "~" : "");
  const TwkResourceInfo* Info = GetResourceInfo();
  if (!IsUncPath(FDataFileName) && Info != nullptr && Info->GetAllowsRandomAccess() && Info->GetSize() > 0)
    SetOwnDataStream(new TwkFileMappingStream(FDataFileName, Info->GetSize(), Mode));
  else
    SetOwnDataStream(new TFileStream(FDataFileName, Mode));
  return GetDataStream();
}

bool TwkDownLoadItem::CanResume() {
  if (GetResourceState().Count() == 0) return false;
  // The file the saved ranges were written into: for gzip content the "~" file,
  // since the decoded file only exists once a download has ended.
  const std::string File = GetLocalFile() + (IsCompressed() ? "~" : "");
  const int64_t FileSize = GetFileSize(File);
  if (FileSize < 0) return false;
  const int64_t Size = GetResourceSize();
  return Size <= 0 || FileSize == Size;
}

void TwkDownLoadItem::CloseDataStream() {
  TwkInternetItem::CloseDataStream();
  if (!CanContinue()) return;
  try {
    if (IsCompressed() && FileExists(FDataFileName)) DecodeCompressed();
    const TwkResourceInfo* Info = GetResourceInfo();
    if (GetCorrectResourceTime() && Info != nullptr && FileExists(GetLocalFile()))
      SetLocalFileTime(GetLocalFile(), Info->GetDate());
  } catch (const Exception& E) {
    AddError(E.Message(), 0);
  }
}

void TwkDownLoadItem::DecodeCompressed() {
  try {
    TFileStream Source(FDataFileName, fmOpenRead | fmShareDenyWrite);
    TFileStream Target(GetLocalFile(), fmCreate);
    const int64_t Compressed = Source.GetSize();
    int64_t Limit = INT64_MAX;
    if (FMaxDecodedSize > 0 && Compressed <= INT64_MAX / kDecodedSizeRatio)
      Limit = std::max(Compressed * kDecodedSizeRatio, FMaxDecodedSize);
    TLimitedWriteStream Limited(Target, Limit, Compressed);
    TwkGZipInflateStream Decoder(Limited);
    Decoder.CopyFrom(Source, 0);
    // Data that stops inside a member decodes without an error, yet it is not
    // the resource: it fails like any other undecodable data.
    if (!Decoder.IsComplete()) RaiseZLibError(zeTruncatedData);
  } catch (const Exception& E) {
    // Undecodable data, data that decodes to more than its limit, or a local file
    // that cannot be written: the "~" file stays,
    // as the only whole copy of what was sent, the local file keeps what was
    // decoded up to the error, and the transfer fails.
    const auto* ZLib = dynamic_cast<const EwkZLibError*>(&E);
    AddError(E.Message(), ZLib != nullptr ? ZLib->ErrorCode : 0);
    GetResourceState().SetStatus(nullptr, psFailed);
    UpdateStatus(GetResourceState().LastStatus());
    return;
  }
  DeleteFile(FDataFileName);
}

void TwkDownLoadItem::MakePreview() {
  FPreviewLines.Clear();
  TwkCustomInternetControl* Control = GetControl();
  const char Replace = Control != nullptr ? Control->GetDefaultChar() : static_cast<char>(128);
  if (TStream* Stream = GetDataStream()) {
    try {
      FPreviewLines.SetText(GetStreamTextPreview(*Stream, GetPreviewCharCount(), Replace));
    } catch (const Exception& E) {
      AddError(E.Message(), 0);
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
  }
}
