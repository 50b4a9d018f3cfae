// The download worker: one byte range of a resource, or all of it, read in blocks
// and written at the blocks' offsets in the item's data stream.
#include <algorithm>
#include <cinttypes>
#include <cstring>
#include <memory>
#include <mutex>
#include <vector>

#include "engine/wkDC.h"
#include "http/wkHttpUtils.h"
#include "inet/wkWinInet.h"

bool ParseContentRange(const std::string& Text, int64_t& First, int64_t& Last, int64_t& Total) {
  const std::string S = Trim(Text);
  if (S.size() < 6 || !SameText(S.substr(0, 6), "bytes ")) return false;
  const std::string Range = Trim(S.substr(6));
  const size_t Dash = Range.find('-');
  const size_t Slash = Range.find('/');
  if (Dash == std::string::npos || Slash == std::string::npos || Dash > Slash) return false;
  if (!TryStrToInt64(Trim(Range.substr(0, Dash)), First)) return false;
  if (!TryStrToInt64(Trim(Range.substr(Dash + 1, Slash - Dash - 1)), Last)) return false;
  const std::string TotalText = Trim(Range.substr(Slash + 1));
  if (TotalText == "*")
    Total = -1;
  else if (!TryStrToInt64(TotalText, Total) || Total <= Last)
    return false;  // a known length is more than the last position
  return First >= 0 && Last >= First;
}

namespace {

// A header of the response as the server wrote it; empty when it is missing or
// longer than any value the checks here need.
std::string QueryHeader(HINTERNET Request, DWORD Level) {
  char Buffer[256] = {};
  DWORD Length = sizeof(Buffer) - 1;
  if (!HttpQueryInfoA(Request, Level, Buffer, &Length, nullptr)) return std::string();
  return std::string(Buffer, std::min<size_t>(Length, sizeof(Buffer) - 1));
}

std::string QueryContentRange(HINTERNET Request) { return QueryHeader(Request, HTTP_QUERY_CONTENT_RANGE); }

// A validator of the response, compared the way the information keeps it.
std::string QueryValidator(HINTERNET Request, DWORD Level) { return Trim(QueryHeader(Request, Level)); }

}  // namespace

TwkDownLoadThreader::TwkDownLoadThreader(const std::string& AURL, TStream* ADataStream, bool AInfoOnly)
    : TwkCustomThreader(AURL, ADataStream), FInfoOnly(AInfoOnly) {}

void TwkDownLoadThreader::Start() {
  {
    const std::lock_guard<std::mutex> L(FEndLock);
    FWrittenEnd = GetResourcePos();
    if (GetBytesToProceed() >= 0 && FRangeEnd.load() < 0) FRangeEnd = GetResourcePos() + GetBytesToProceed();
  }
  TwkCustomThreader::Start();
}

int64_t TwkDownLoadThreader::LimitRangeEnd(int64_t End) {
  const std::lock_guard<std::mutex> L(FEndLock);
  const int64_t Current = FRangeEnd.load();
  if (Current < 0) return Current;
  const int64_t Limited = std::max(End, FWrittenEnd);
  if (Limited < Current) FRangeEnd = Limited;
  return FRangeEnd.load();
}

void TwkDownLoadThreader::ProcessHttp(TwkConnectAction* ConnectAction) {
  // The request has no body: content fields of the item's headers do not belong.
  TStrings& Headers = GetRequestHeaders();
  for (int I = Headers.Count() - 1; I >= 0; --I)
    if (LowerCase(Headers[I]).find("content-") != std::string::npos) Headers.Delete(I);

  TwkCustomThreader::ProcessHttp(ConnectAction);
  if (FInfoOnly || GetBytesToProceed() == 0 || GetTerminated()) return;
  if (FFirstPos < 0) FFirstPos = GetResourcePos();
  if (TwkHeldAction<TwkHttpOpenRequestAction> Taken = TakeKeptRequest()) {
    ReadTakenAnswer(Taken.get());
    return;
  }

  TwkHeldAction<TwkHttpOpenRequestAction> Request = FindLiveAction<TwkHttpOpenRequestAction>();
  if (Request == nullptr) Request = Hold(OpenRequest(ConnectAction));
  if (GetTerminated()) return;
  AddRequestHeaders(Request.get());
  AddRangeHeader(Request.get());
  SendRequest(Request.get());
  if (GetTerminated()) return;
  if (GetDoNotGetResourceInfo()) {
    ParseHeaders(Request.get());
    if (OnGetResourceInfo) Synchronize([this] { OnGetResourceInfo(this, GetResourceInfo()); });
  }
  if (GetBytesToProceed() < 0) CheckPartForWholeRequest(Request.get(), true);
  ReadData(Request.get(), GetBytesToProceed() >= 0 ? CheckRangeResponse(Request.get()) : 0);
}

void TwkDownLoadThreader::ReadTakenAnswer(TwkHttpOpenRequestAction* Request) {
  // The answer the plan was made from: the whole resource of that very version,
  // from offset 0. A range that starts further on has the bytes before it skipped;
  // one that ends earlier stops at its end and leaves the rest unread.
  ReadData(Request, 0);
}

void TwkDownLoadThreader::AddRangeHeader(TwkHttpOpenRequestAction* RequestAction) {
  if (GetBytesToProceed() < 0) return;
  // A worker started without Start's bookkeeping (its range as given) has the
  // range it was given.
  FAskedEnd = FRangeEnd.load() >= 0 ? FRangeEnd.load() : GetResourcePos() + GetBytesToProceed();
  const std::string Line = Format("Range: bytes=%" PRId64 "-%" PRId64, GetResourcePos(),
                                  std::max(GetResourcePos(), FAskedEnd) - 1);
  // Replaced, not added when new: a request reused from an earlier attempt still
  // carries the range of its first sending, and the data has moved on since.
  HINTERNET Request = RequestAction->GetResourceHandle();
  HttpAddRequestHeadersA(Request, Line.c_str(), static_cast<DWORD>(Line.size()), HTTP_ADDREQ_FLAG_REPLACE);
  // The range continues one version: a server whose resource has changed since
  // sends the whole new one instead (a 200), which CheckRangeResponse tells.
  FExpected = ExpectedVersion();
  FIfRange = FExpected.IfRange;
  if (FIfRange.empty()) return;
  const std::string IfRange = "If-Range: " + FIfRange;
  HttpAddRequestHeadersA(Request, IfRange.c_str(), static_cast<DWORD>(IfRange.size()),
                         HTTP_ADDREQ_FLAG_REPLACE);
}

TwkDownLoadThreader::TVersion TwkDownLoadThreader::ExpectedVersion() {
  TVersion V;
  auto Read = [this, &V] {
    if (const TwkResourceInfo* Info = GetResourceInfo()) {
      V.Size = Info->GetSize();
      V.ETag = Info->GetETag();
      V.LastModified = Info->GetLastModified();
      V.IfRange = Info->GetIfRange();
    }
  };
  // A shared information is written on the base thread only, so it is read there.
  if (SharesResourceInfo())
    Synchronize(Read);
  else
    Read();
  return V;
}

void TwkDownLoadThreader::CheckSameVersion(TwkHttpOpenRequestAction* RequestAction, int32_t Status) {
  HINTERNET Request = RequestAction->GetResourceHandle();
  const std::string ETag = QueryValidator(Request, HTTP_QUERY_ETAG);
  const std::string LastModified = QueryValidator(Request, HTTP_QUERY_LAST_MODIFIED);
  int64_t Size = 0;
  if (Status == 206) {
    int64_t First = 0, Last = 0, Total = -1;
    if (ParseContentRange(QueryContentRange(Request), First, Last, Total) && Total > 0) Size = Total;
  } else if (!TryStrToInt64(QueryValidator(Request, HTTP_QUERY_CONTENT_LENGTH), Size)) {
    Size = 0;
  }
  // A validator the answer leaves out tells nothing; one it carries must be the
  // plan's.
  if (FExpected.Size > 0 && Size > 0 && Size != FExpected.Size)
    ResourceChanged(Format("its size changed from %lld to %lld bytes", static_cast<long long>(FExpected.Size),
                           static_cast<long long>(Size)));
  if (!FExpected.ETag.empty() && !ETag.empty() && !SameEntityTag(ETag, FExpected.ETag))
    ResourceChanged("its ETag changed");
  if (!FExpected.LastModified.empty() && !LastModified.empty() && LastModified != FExpected.LastModified)
    ResourceChanged("it was modified (" + LastModified + ")");
  // The whole resource in answer to If-Range: the server found the validator stale,
  // unless the answer shows that very validator (a server that ignores ranges).
  if (Status != 206 && !FIfRange.empty() && FIfRange != ETag && FIfRange != LastModified)
    ResourceChanged("the server sent the whole resource in place of the range");
}

int64_t TwkDownLoadThreader::CheckRangeResponse(TwkHttpOpenRequestAction* RequestAction) {
  const int64_t Pos = GetResourcePos();
  // The last byte this worker still needs (the range may have been cut shorter
  // since it was asked for).
  const int64_t AskedLast = FAskedEnd - 1;
  const int64_t NeededLast = std::min(AskedLast, FRangeEnd.load() - 1);
  const int32_t Status = GetLastStatusCode();
  // An unreadable status has been reported already; the exchange goes on.
  if (Status == 0) return Pos;
  CheckSameVersion(RequestAction, Status);
  if (Status == 206) {
    const std::string Text = QueryContentRange(RequestAction->GetResourceHandle());
    int64_t First = 0, Last = 0, Total = -1;
    const bool Parsed = ParseContentRange(Text, First, Last, Total);
    const int64_t EndOfResource = Total > 0 ? Total - 1 : NeededLast;
    if (!Parsed || First != Pos || Last < std::min(NeededLast, EndOfResource))
      throw EwkRangeError(Format(SWrongContentRange, Text.c_str(), static_cast<long long>(Pos),
                                 static_cast<long long>(AskedLast)));
    return Pos;
  }
  // The whole resource: its bytes belong where they are only for a range that
  // starts at 0; what this worker has written already is skipped. A server that
  // answers so ignores ranges: this one stream then goes on to the end of the
  // resource, when the item agrees, in place of the other ranges.
  if ((FRangeStart >= 0 ? FRangeStart : FFirstPos) == 0) {
    const int64_t Size = FExpected.Size;
    if (OnWholeResource && Size > 0 && FRangeEnd.load() >= 0 && FRangeEnd.load() < Size) {
      bool Taken = false;
      Synchronize([this, &Taken] { Taken = OnWholeResource(this); });
      if (Taken) {
        const std::lock_guard<std::mutex> L(FEndLock);
        FRangeEnd = Size;
      }
    }
    return 0;
  }
  throw EwkRangeError(
      Format(SRangeNotServed, static_cast<long long>(Pos), static_cast<long long>(AskedLast)));
}

void TwkDownLoadThreader::ProcessFtp(TwkConnectAction* ConnectAction) {
  TwkCustomThreader::ProcessFtp(ConnectAction);
  if (FInfoOnly || GetBytesToProceed() == 0 || GetTerminated()) return;
  if (FFirstPos < 0) FFirstPos = GetResourcePos();

  // A file left in the connection (the information worker's) starts at byte 0.
  TwkHeldAction<TwkFtpOpenFileAction> FileAction = FindLiveAction<TwkFtpOpenFileAction>();
  int64_t TransferPos = 0;
  if (FileAction == nullptr) {
    const bool Restarted = RestartFtpAt(ConnectAction);
    try {
      FileAction = Hold(OpenFtpFile(ConnectAction));
    } catch (const EwkInternetError& E) {
      if (!Restarted) throw;
      // A server that refuses the offset still serves the file from its start: the
      // next attempt asks for it so, whatever the refusal said.
      FRestRefused = true;
      throw EwkInternetError(E.Message(), E.ErrorCode, ekOther);
    } catch (...) {
      if (Restarted) FRestRefused = true;
      throw;
    }
    if (Restarted) TransferPos = GetResourcePos();
  }
  if (GetTerminated()) {
    // A file opened further on must not serve a later worker as one that starts at 0.
    if (TransferPos > 0) NeverKeep(FileAction);
    return;
  }
  // A file whose data has been read cannot be read again: it never stays in the
  // connection for a later attempt or worker, which would read nothing from it.
  NeverKeep(FileAction);
  ReadData(FileAction.get(), TransferPos);
}

bool TwkDownLoadThreader::RestartFtpAt(TwkConnectAction* ConnectAction) {
  if (GetResourcePos() <= 0 || FRestRefused) return false;
  // The offset goes with the next file opened on the connection, as a restart
  // marker before its retrieval.
  const std::string Command = Format("REST %" PRId64, GetResourcePos());
  return FtpCommandA(ConnectAction->GetResourceHandle(), FALSE, FTP_TRANSFER_TYPE_BINARY, Command.c_str(), 0,
                     nullptr) != FALSE;
}

void TwkDownLoadThreader::ReadData(TwkInternetResourceAction* Action, int64_t TransferPos) {
  TStream* Stream = GetDataStream();
  const int64_t ToProceed = GetBytesToProceed();
  if (ToProceed < 0) {
    // Without a range the data goes to the stream from its start, so the count
    // starts there as well: the reported position is always what has been written.
    SetResourcePos(0);
    FBytesReceived = 0;
    if (Stream != nullptr) {
      const std::unique_lock<TCriticalSection> Locked = LockData();
      Stream->SetPosition(0);
    }
  }
  const int32_t Batch = GetBatchSize();
  // Room for the pieces gathered before a write, when nobody needs every block.
  const int32_t Capacity = GathersPieces() ? std::max(Batch, kGatherSize) : Batch;
  // Not cleared for each read: only the block's own bytes and the 0 after them are
  // passed on.
  std::unique_ptr<char[]> Buffer(new char[static_cast<size_t>(Capacity) + 1]);
  TwkInternetReadFileAction ReadAction(GetConnection(), Action->GetInternetHandle(),
                                       Action->GetResourceHandle(), Buffer.get(), static_cast<DWORD>(Batch));
  // A read ends with what has arrived, up to a block: each piece is written and
  // counted as it comes, and the time-out is the time without any byte.
  ReadAction.SetWhatArrived(true);
  const bool Ranged = ToProceed >= 0;
  // The end of a worker that was not started through Start (tests run a bare
  // worker): the range it was given.
  if (Ranged && FRangeEnd.load() < 0) {
    const std::lock_guard<std::mutex> L(FEndLock);
    FRangeEnd = GetResourcePos() + (ToProceed - FBytesReceived);
    FWrittenEnd = GetResourcePos();
  }
  try {
    ReadBlocks(ReadAction, Buffer.get(), Capacity, TransferPos);
  } catch (...) {
    // What was written is recorded before the failure is: the exception still goes
    // on when that record cannot be delivered.
    try {
      FlushProgress();
    } catch (...) {
    }
    throw;
  }
  FlushProgress();
}

bool TwkDownLoadThreader::GathersPieces() const { return !OnDataProceed && GetRateLimiter() == nullptr; }

void TwkDownLoadThreader::ReadBlocks(TwkInternetReadFileAction& ReadAction, char* Buffer, int32_t Capacity,
                                     int64_t TransferPos) {
  const bool Ranged = GetBytesToProceed() >= 0;
  const int32_t Batch = GetBatchSize();
  TwkRateLimiter* Limiter = GetRateLimiter().get();
  // Under a speed limit the reads are smaller, so that the data flows evenly.
  const int32_t Step = Limiter != nullptr ? Limiter->ReadSize(Batch) : Batch;
  // The resource offset of the next byte the transfer delivers; bytes before
  // ResourcePos are not this attempt's to write.
  int64_t Pos = TransferPos;
  // Bytes read into Buffer and not written yet: they belong at ResourcePos on.
  // Pieces are gathered while they keep arriving at once, so that a download of
  // small reads makes few writes; any read that found less than it asked for
  // (nothing more has arrived) has its bytes written before the next one waits.
  int32_t Held = 0;
  try {
    for (;;) {
      const bool Skipping = Pos < GetResourcePos();
      // The end may move nearer at any time (the item splits the range): it is
      // read again for every block, and once more before the block is written.
      const int64_t Next = GetResourcePos() + Held;
      const int64_t End = Ranged ? FRangeEnd.load() : -1;
      int64_t ToRead;
      if (Skipping)
        ToRead = std::min<int64_t>(Step, GetResourcePos() - Pos);
      else if (!Ranged)
        ToRead = Step;
      else
        ToRead = std::max<int64_t>(0, std::min<int64_t>(Step, End - Next));
      ToRead = std::min<int64_t>(ToRead, Capacity - Held);
      ReadAction.SetBuffer(Buffer + Held);
      ReadAction.SetNumberOfBytesToRead(static_cast<DWORD>(ToRead));
      ReadAction.Fire(GetTimeOut(GetTimeOutValue()));
      const int32_t Got = static_cast<int32_t>(ReadAction.GetNumberOfBytesRead());
      if (Got == 0) {
        if (Held > 0 && !WriteHeld(Buffer, Held)) break;
        // A range the data ended inside of is not done: the next attempt goes on
        // at its first missing byte.
        if (Ranged && GetResourcePos() < FRangeEnd.load())
          throw EwkInternetError(
              Format(SDataEndedEarly, static_cast<long long>(FRangeEnd.load() - GetResourcePos())),
              static_cast<int32_t>(ERROR_HTTP_INVALID_SERVER_RESPONSE));
        break;
      }
      Pos += Got;
      // What arrived counts against the limit, skipped bytes too: they came over
      // the same connection.
      const int64_t Wait = Limiter != nullptr ? Limiter->Take(Got) : 0;
      if (Skipping) {
        Pause(static_cast<int32_t>(std::min<int64_t>(Wait, INT32_MAX)));
        if (GetTerminated()) break;
        continue;
      }
      Held += Got;
      const bool MoreMayHaveArrived = Got == ToRead && Held < Capacity && (!Ranged || Next + Got < End);
      if (MoreMayHaveArrived && Capacity > Batch && !GetTerminated()) continue;
      const bool AtEnd = !WriteHeld(Buffer, Held);
      // A range cut short ends here; the rest of the answer is not read. One that
      // ended exactly at its end reads on to the answer's end, which leaves the
      // connection fit for another request.
      if (AtEnd && GetResourcePos() < Pos) break;
      Pause(static_cast<int32_t>(std::min<int64_t>(Wait, INT32_MAX)));
      if (GetTerminated()) break;
    }
  } catch (...) {
    // What has arrived is written before the failure goes on, as each piece is
    // when it comes: a resume does not fetch it again.
    if (Held > 0) {
      try {
        WriteHeld(Buffer, Held);
      } catch (...) {
      }
    }
    throw;
  }
}

bool TwkDownLoadThreader::WriteHeld(char* Buffer, int32_t& Held) {
  TStream* Stream = GetDataStream();
  const bool Ranged = GetBytesToProceed() >= 0;
  FBlockSize = Held;
  Held = 0;
  bool AtEnd = false;
  {
    const std::unique_lock<std::mutex> Ending =
        Ranged ? std::unique_lock<std::mutex>(FEndLock) : std::unique_lock<std::mutex>();
    if (Ranged) {
      // What lies past the end belongs to another range now (or to none): it is
      // dropped, never written.
      const int64_t Room = FRangeEnd.load() - GetResourcePos();
      if (Room <= 0) {
        FBlockSize = 0;
        return false;
      }
      if (FBlockSize >= Room) {
        FBlockSize = static_cast<int32_t>(Room);
        AtEnd = true;
      }
    }
    if (Stream != nullptr) {
      const std::unique_lock<TCriticalSection> Locked = LockData();
      if (Ranged) Stream->SetPosition(GetResourcePos());
      Stream->WriteBuffer(Buffer, FBlockSize);
    }
    if (Ranged) FWrittenEnd = GetResourcePos() + FBlockSize;
  }
  Buffer[static_cast<size_t>(FBlockSize)] = 0;
  FBytesReceived += FBlockSize;
  SetResourcePos(GetResourcePos() + FBlockSize);
  if (OnDataProceed)
    Synchronize(
        [this, Buffer] { OnDataProceed(this, GetResourceInfo(), GetResourcePos(), Buffer, FBlockSize); });
  else if (CoalescesProgress())
    NoteProgress();
  return !AtEnd;
}

void TwkDownLoadThreader::NoteProgress() {
  const uint64_t Now = GetTickCount64();
  {
    std::lock_guard<std::mutex> L(FProgress->Lock);
    FProgress->Pos = GetResourcePos();
    // A queued call takes the latest position when it runs.
    if (FProgress->Queued) return;
    if (FEverQueued && Now - FLastQueuedMs < static_cast<uint64_t>(FProgressInterval)) return;
    FProgress->Queued = true;
  }
  FEverQueued = true;
  FLastQueuedMs = Now;
  std::shared_ptr<TProgressSlot> Slot = FProgress;
  const bool Posted = GetSynchronizer()->Queue([this, Slot] {
    {
      std::lock_guard<std::mutex> L(Slot->Lock);
      // Not queued any more: delivered by the flush, and the worker may be gone.
      if (!Slot->Queued) return;
    }
    DeliverProgress();
  });
  if (!Posted) {
    std::lock_guard<std::mutex> L(FProgress->Lock);
    FProgress->Queued = false;
  }
}

void TwkDownLoadThreader::FlushProgress() {
  if (!CoalescesProgress()) return;
  Synchronize([this] { DeliverProgress(); });
}

void TwkDownLoadThreader::DeliverProgress() {
  int64_t Pos;
  {
    std::lock_guard<std::mutex> L(FProgress->Lock);
    FProgress->Queued = false;
    if (FProgress->Pos == FProgress->Delivered) return;
    Pos = FProgress->Delivered = FProgress->Pos;
  }
  OnProgress(this, GetResourceInfo(), Pos);
}
