/*
 * Keeps the state file of a download so that it can be resumed, and judges whether a stored state
 * still fits. TwkCliStateWriter copies the live state on the caller's thread and writes the copy
 * on a worker thread, one checkpoint at a time. FRunning tells whether the worker is busy, and
 * FLock guards the error it leaves for TakeError. Each write goes to a temporary file that then
 * replaces the old state, so a reader finds either the old state or the new one.
 */
#include "cli/wkCliState.h"

#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <exception>
#include <memory>

#include "framework/wkIniFiles.h"
#include "platform/wkFiles.h"

namespace {

const char* const kResource = "Resource";
// Longer validators are not worth keeping (and no server sends them).
constexpr size_t kMaxValidator = 1024;

// A value that could break the INI file's lines is not kept at all: a server could
// otherwise write sections of its choosing into the state file.
std::string Storable(const std::string& V) {
  // An empty result is stored as if the server had sent no validator, and ValidatorsChanged then
  // skips that check.
  if (V.size() > kMaxValidator) return "";
  for (unsigned char C : V)
    if (C < 0x20 || C == 0x7F) return "";
  return V;
}

bool HasLineBreak(const std::string& V) { return V.find_first_of("\r\n") != std::string::npos; }

// Flushes a file's data (not its times) to the disk.
bool SyncFile(const std::string& Path, bool DataOnly) {
  // Read-only access is enough for a sync, and it also lets Write open a directory here.
  int Fd = open(Path.c_str(), O_RDONLY | O_CLOEXEC);
  if (Fd < 0) return false;
  int R = DataOnly ? fdatasync(Fd) : fsync(Fd);
  close(Fd);
  return R == 0;
}

}  // namespace

const std::vector<std::string>& CliCompanionSuffixes() {
  static const std::vector<std::string> Suffixes{".wkget", ".wkget.tmp"};
  return Suffixes;
}

// Compares only what was stored: a stored size of 0 or an empty text says nothing. With 1000 bytes
// stored, a size of 0 now counts as a change.
std::string ValidatorsChanged(const TwkCliValidators& Stored, const TwkCliValidators& Now) {
  if (Stored.Size > 0 && Now.Size != Stored.Size)
    return "its size changed from " + std::to_string(Stored.Size) + " to " + std::to_string(Now.Size) +
           " bytes";
  if (!Stored.ETag.empty() && Now.ETag != Stored.ETag)
    return Now.ETag.empty() ? "the server no longer sends its ETag" : "its ETag changed";
  if (!Stored.LastModified.empty() && Now.LastModified != Stored.LastModified)
    return Now.LastModified.empty() ? "the server no longer sends its modification time"
                                    : "it was modified (" + Now.LastModified + ")";
  return "";
}

// Accepts a plan only if its ranges cover the file without gap or overlap. For 100 bytes, ranges
// of 60 at 0 and 40 at 60 pass; a second range at 50 is refused because Next is 60.
std::string CheckStoredPlan(TwkResourceStateList& Plan) {
  if (Plan.Count() == 0) return "it holds no ranges";
  if (Plan.Count() > 10) return "it holds more than 10 ranges";
  int64_t Size = Plan.GetResourceSize();
  if (Size <= 0) return "it does not know the size";
  int64_t Next = 0;
  for (int I = 0; I < Plan.Count(); ++I) {
    const TwkResourceStateItem* R = Plan[I];
    if (R->GetResourcePos() != Next) return "its ranges do not follow one another";
    if (R->GetBytesProceed() > R->GetBytesToProceed()) return "a range holds more than it asked for";
    // Compares with what is left instead of adding first, so a huge stored length cannot overflow
    // Next.
    if (R->GetBytesToProceed() > Size - Next) return "a range reaches past the end";
    Next += R->GetBytesToProceed();
  }
  if (Next != Size) return "its ranges do not cover the file";
  return "";
}

std::string UrlWithoutCredentials(const std::string& URL) {
  size_t Start = URL.find("://");
  if (Start == std::string::npos) return URL;
  Start += 3;
  size_t End = URL.find_first_of("/?#", Start);
  if (End == std::string::npos) End = URL.size();
  size_t At = URL.rfind('@', End - 1);
  if (At == std::string::npos || At < Start) return URL;
  return URL.substr(0, Start) + URL.substr(At + 1);
}

TMessageHook QuietStateMessages(TMessageHook Next) {
  return [Next](const std::string& Text, const std::string& Caption, TMsgDlgType Type) -> int {
    // Recognises the two notes by how their text begins and answers them as if confirmed; other
    // messages go to Next, or get mrOk when there is none.
    if (Text.rfind(SStateStored, 0) == 0 || Text.rfind(SStateLoaded, 0) == 0) return mrOk;
    return Next ? Next(Text, Caption, Type) : mrOk;
  };
}

// ---- TwkCliStateWriter --------------------------------------------------------

struct TwkCliStateWriter::TJob {
  TwkCliStateSnapshot State;
  std::string DataFile;
  TwkCliValidators Validators;
};

TwkCliStateWriter::TwkCliStateWriter(std::string StatePath) : FPath(std::move(StatePath)) {}

// The worker uses this object's members, so it has to end first.
TwkCliStateWriter::~TwkCliStateWriter() { Wait(); }

bool TwkCliStateWriter::Load(TwkCliStateSnapshot& Into, TwkCliValidators& Validators) const {
  if (!FileExists(FPath)) return false;
  TwkDownloadStateFile(FPath).Load(Into);
  TIniFile Ini(FPath);
  // Missing entries read as 0 or empty, which ValidatorsChanged takes as nothing to compare.
  Validators.Size = Ini.ReadInt64(kResource, "Size", 0);
  Validators.ETag = Ini.ReadString(kResource, "ETag", "");
  Validators.LastModified = Ini.ReadString(kResource, "LastModified", "");
  return true;
}

// The order carries the guarantee: data flushed, temporary file written and flushed, then renamed
// over the old state. On a failure before the rename, the previous state file stays as it was.
std::string TwkCliStateWriter::Write(const std::string& Path, TJob& Job) {
  if (HasLineBreak(Job.State.URL) || HasLineBreak(Job.State.LocalFile))
    return "a line break in the URL or the file name cannot be stored";
  // The plan may only claim bytes that are on the disk: flush them before the plan
  // that counts them is written.
  if (!Job.DataFile.empty() && FileExists(Job.DataFile) && !SyncFile(Job.DataFile, true))
    return "cannot flush " + Job.DataFile + " to disk";
  std::string Temp = Path + ".tmp";
  // A temporary file left by an interrupted run must not add its old entries to the new state.
  DeleteFile(Temp);
  try {
    TwkDownloadStateFile(Temp).Store(Job.State);
    TIniFile Ini(Temp);
    Ini.WriteInt64(kResource, "Size", Job.Validators.Size);
    // An ETag keeps its own quotes: the INI writer protects them itself.
    Ini.WriteString(kResource, "ETag", Storable(Job.Validators.ETag));
    Ini.WriteString(kResource, "LastModified", Storable(Job.Validators.LastModified));
  } catch (const std::exception& E) {
    DeleteFile(Temp);
    return E.what();
  }
  if (!SyncFile(Temp, false) || std::rename(Temp.c_str(), Path.c_str()) != 0) {
    DeleteFile(Temp);
    return "cannot write the state file " + Path;
  }
  // The rename itself must reach the disk, or a crash may bring the old name back.
  SyncFile(ExtractFileDir(ExpandFileName(Path)), false);
  return "";
}

bool TwkCliStateWriter::CheckpointAsync(TwkDownloadStateHost& Live, const std::string& DataFile,
                                        const TwkCliValidators& V) {
  // A checkpoint still being written is not waited for; the caller gets false and can try again
  // later.
  if (FRunning.load()) return false;
  // A finished thread must still be joined, since assigning to a joinable std::thread ends the
  // program.
  if (FThread.joinable()) FThread.join();
  auto Job = std::make_shared<TJob>();
  Job->State.URL = UrlWithoutCredentials(Live.GetURL());
  Job->State.LocalFile = Live.GetLocalFile();
  // Copied here, before the worker flushes the data file, so the stored plan does not count
  // progress made during the flush.
  Job->State.Plan.Assign(&Live.GetResourceState());
  Job->DataFile = DataFile;
  Job->Validators = V;
  // Set before the thread exists, so that a call right after this one already finds it busy.
  FRunning.store(true);
  FThread = std::thread([this, Job] {
    std::string E = Write(FPath, *Job);
    {
      std::lock_guard<std::mutex> G(FLock);
      // A later success does not erase an earlier error; it stays until TakeError fetches it.
      if (!E.empty()) FError = E;
    }
    FRunning.store(false);
  });
  return true;
}

std::string TwkCliStateWriter::Checkpoint(TwkDownloadStateHost& Live, const std::string& DataFile,
                                          const TwkCliValidators& V) {
  Wait();
  // Drops an error of an earlier checkpoint, so the result speaks of this one alone. After Wait
  // the worker is idle, so CheckpointAsync does not turn the call down.
  TakeError();
  CheckpointAsync(Live, DataFile, V);
  Wait();
  return TakeError();
}

void TwkCliStateWriter::Wait() {
  if (FThread.joinable()) FThread.join();
}

std::string TwkCliStateWriter::TakeError() {
  std::lock_guard<std::mutex> G(FLock);
  std::string E;
  E.swap(FError);
  return E;
}

void TwkCliStateWriter::Delete() {
  // Without the wait, a worker still writing could rename its file into place after the deletion.
  Wait();
  DeleteFile(FPath);
  DeleteFile(FPath + ".tmp");
}
