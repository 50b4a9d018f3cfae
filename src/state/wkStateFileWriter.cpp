#include "state/wkStateFileWriter.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <exception>
#include <memory>

#include "framework/wkIniFiles.h"
#include "http/wkHttpUtils.h"
#include "platform/wkFiles.h"
#include "platform/wkUtilsFiles.h"

namespace {

const char* const kResource = "Resource";
// Longer validators are not worth keeping (and no server sends them).
constexpr size_t kMaxValidator = 1024;

// A value that could break the INI file's lines is not kept at all: a server could
// otherwise write sections of its choosing into the state file.
std::string Storable(const std::string& V) {
  if (V.size() > kMaxValidator) return "";
  for (const char Ch : V) {
    const auto C = static_cast<unsigned char>(Ch);
    if (C < 0x20 || C == 0x7F) return "";
  }
  return V;
}

bool HasLineBreak(const std::string& V) { return V.find_first_of("\r\n") != std::string::npos; }

// Flushes a file's data (not its times) to the disk.
bool SyncFile(const std::string& Path, bool DataOnly) {
  int Fd = open(Path.c_str(), O_RDONLY | O_CLOEXEC);
  if (Fd < 0) return false;
  int R = DataOnly ? fdatasync(Fd) : fsync(Fd);
  close(Fd);
  return R == 0;
}

}  // namespace

std::string ValidatorsChanged(const TwkResourceValidators& Stored, const TwkResourceValidators& Now) {
  if (Stored.Size > 0 && Now.Size != Stored.Size)
    return "its size changed from " + std::to_string(Stored.Size) + " to " + std::to_string(Now.Size) +
           " bytes";
  if (!Stored.ETag.empty() && !SameEntityTag(Now.ETag, Stored.ETag))
    return Now.ETag.empty() ? "the server no longer sends its ETag" : "its ETag changed";
  if (!Stored.LastModified.empty() && Now.LastModified != Stored.LastModified)
    return Now.LastModified.empty() ? "the server no longer sends its modification time"
                                    : "it was modified (" + Now.LastModified + ")";
  return "";
}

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
    if (R->GetBytesToProceed() > Size - Next) return "a range reaches past the end";
    Next += R->GetBytesToProceed();
  }
  if (Next != Size) return "its ranges do not cover the file";
  return "";
}

// ---- TwkStateFileWriter -------------------------------------------------------

struct TwkStateFileWriter::TJob {
  TwkDownloadState State;
  std::string DataFile;
  TwkResourceValidators Validators;
};

TwkStateFileWriter::TwkStateFileWriter(std::string StatePath, std::string Program)
    : FPath(std::move(StatePath)), FProgram(std::move(Program)) {}

TwkStateFileWriter::~TwkStateFileWriter() {
  Wait();
  Unlock();
}

std::string TwkStateFileWriter::Lock() {
  if (FLockFd >= 0) return "";
  const std::string Quoted = "'" + FPath + "'";
  // The folder the download goes into may not exist yet.
  ForceFileDirectories(FPath);
  // A checkpoint of the process that holds the lock may replace the file between
  // the open and the lock: then the lock is on a file that has gone, and it is
  // taken again on the new one.
  for (int Try = 0; Try < 100; ++Try) {
    struct stat Named {};
    if (::lstat(FPath.c_str(), &Named) == 0) {
      if (S_ISLNK(Named.st_mode)) return "the state file " + Quoted + " is a symbolic link; remove it";
      if (!S_ISREG(Named.st_mode)) return "the state file " + Quoted + " is not a regular file; remove it";
    }
    const int Fd = ::open(FPath.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC, 0600);
    if (Fd < 0) {
      if (errno == ELOOP) return "the state file " + Quoted + " is a symbolic link; remove it";
      return "cannot open the state file " + Quoted + ": " + std::strerror(errno);
    }
    struct stat Opened {};
    if (::fstat(Fd, &Opened) != 0 || !S_ISREG(Opened.st_mode)) {
      ::close(Fd);
      return "the state file " + Quoted + " is not a regular file; remove it";
    }
    if (::flock(Fd, LOCK_EX | LOCK_NB) != 0) {
      const int Error = errno;
      ::close(Fd);
      FHeldElsewhere = Error == EWOULDBLOCK;
      if (Error == EWOULDBLOCK)
        return "another " + FProgram + " is downloading to this file (it holds the state file " + Quoted +
               ")";
      return "cannot lock the state file " + Quoted + ": " + std::strerror(Error);
    }
    if (::lstat(FPath.c_str(), &Named) == 0 && Named.st_dev == Opened.st_dev &&
        Named.st_ino == Opened.st_ino) {
      FLockFd = Fd;
      FTooLarge = Opened.st_size > kMaxStateSize;
      return "";
    }
    ::close(Fd);
  }
  return "cannot lock the state file " + Quoted + ": it keeps being replaced";
}

void TwkStateFileWriter::Unlock() {
  if (FLockFd < 0) return;
  // A file created for the lock that never held a state goes again.
  struct stat St {};
  if (::fstat(FLockFd, &St) == 0 && St.st_size == 0) {
    struct stat Named {};
    if (::lstat(FPath.c_str(), &Named) == 0 && Named.st_dev == St.st_dev && Named.st_ino == St.st_ino)
      ::unlink(FPath.c_str());
  }
  ::close(FLockFd);
  FLockFd = -1;
}

std::vector<std::string> TwkStateFileWriter::TemporaryPaths() const {
  // The checkpoint's own temporary file, and the one the INI writer makes of it.
  const std::string Temp = FPath + ".tmp";
  return {Temp, Temp + ".tmp" + std::to_string(::getpid())};
}

void TwkStateFileWriter::RemoveTemporaryFiles() const {
  if (FLockFd < 0) return;
  const std::string Temp = FPath + ".tmp";
  DeleteFile(Temp);
  const std::string Folder = ExtractFileDir(ExpandFileName(FPath));
  const std::string Prefix = ExtractFileName(Temp) + ".tmp";
  DIR* D = ::opendir(Folder.c_str());
  if (D == nullptr) return;
  while (const dirent* E = ::readdir(D)) {
    const std::string Name = E->d_name;
    if (Name.size() > Prefix.size() && Name.compare(0, Prefix.size(), Prefix) == 0 &&
        Name.find_first_not_of("0123456789", Prefix.size()) == std::string::npos)
      DeleteFile(Folder + "/" + Name);
  }
  ::closedir(D);
}

bool TwkStateFileWriter::Load(TwkDownloadState& Into, TwkResourceValidators& Validators) const {
  if (FTooLarge) return false;
  const int64_t Size = GetFileSize(FPath);
  if (Size <= 0 || Size > kMaxStateSize) return false;
  TwkDownloadStateFile(FPath).Load(Into);
  TIniFile Ini(FPath);
  Validators.Size = Ini.ReadInt64(kResource, "Size", 0);
  Validators.ETag = Ini.ReadString(kResource, "ETag", "");
  Validators.LastModified = Ini.ReadString(kResource, "LastModified", "");
  return true;
}

int TwkStateFileWriter::LockNew(const std::string& Temp) const {
  // Read-write, as the lock of the state file: Clear empties the file through it.
  const int Fd = ::open(Temp.c_str(), O_RDWR | O_NOFOLLOW | O_CLOEXEC);
  if (Fd < 0) return -1;
  if (::flock(Fd, LOCK_EX | LOCK_NB) != 0) {
    ::close(Fd);
    return -1;
  }
  return Fd;
}

std::string TwkStateFileWriter::Write(TJob& Job) {
  const std::string& Path = FPath;
  if (HasLineBreak(Job.State.URL) || HasLineBreak(Job.State.LocalFile))
    return "a line break in the URL or the file name cannot be stored";
  // The plan may only claim bytes that are on the disk: flush them before the plan
  // that counts them is written.
  if (!Job.DataFile.empty() && FileExists(Job.DataFile) && !SyncFile(Job.DataFile, true))
    return "cannot flush " + Job.DataFile + " to disk";
  std::string Temp = Path + ".tmp";
  DeleteFile(Temp);
  try {
    // One write of the whole file, flushed below before it takes the name.
    TIniFile Ini(Temp);
    Ini.BeginUpdate();
    TwkDownloadStateFile::WriteTo(Ini, Job.State);
    Ini.WriteInt64(kResource, "Size", Job.Validators.Size);
    // An ETag keeps its own quotes: the INI writer protects them itself.
    Ini.WriteString(kResource, "ETag", Storable(Job.Validators.ETag));
    Ini.WriteString(kResource, "LastModified", Storable(Job.Validators.LastModified));
    Ini.EndUpdate();
  } catch (const std::exception& E) {
    DeleteFile(Temp);
    return E.what();
  }
  // With the lock, the new file is locked before it takes the name.
  const int NewLock = FLockFd >= 0 ? LockNew(Temp) : -1;
  if ((FLockFd >= 0 && NewLock < 0) || !SyncFile(Temp, false) ||
      std::rename(Temp.c_str(), Path.c_str()) != 0) {
    if (NewLock >= 0) ::close(NewLock);
    DeleteFile(Temp);
    return "cannot write the state file " + Path;
  }
  if (NewLock >= 0) {
    ::close(FLockFd);
    FLockFd = NewLock;
    FTooLarge = false;
  }
  // The rename itself must reach the disk, or a crash may bring the old name back.
  SyncFile(ExtractFileDir(ExpandFileName(Path)), false);
  return "";
}

bool TwkStateFileWriter::CheckpointAsync(TwkDownloadStateHost& Live, const std::string& DataFile,
                                         const TwkResourceValidators& V) {
  if (FRunning.load()) return false;
  if (FThread.joinable()) FThread.join();
  auto Job = std::make_shared<TJob>();
  Job->State.URL = UrlWithoutUserInfo(Live.GetURL());
  Job->State.LocalFile = Live.GetLocalFile();
  Job->State.Plan.Assign(&Live.GetResourceState());
  FClaimedBytes = Job->State.Plan.GetBytesProceed();
  Job->DataFile = DataFile;
  Job->Validators = V;
  FRunning.store(true);
  FThread = std::thread([this, Job] {
    std::string E = Write(*Job);
    {
      std::lock_guard<std::mutex> G(FLock);
      if (!E.empty()) FError = E;
    }
    FRunning.store(false);
  });
  return true;
}

std::string TwkStateFileWriter::Checkpoint(TwkDownloadStateHost& Live, const std::string& DataFile,
                                           const TwkResourceValidators& V) {
  Wait();
  TakeError();
  CheckpointAsync(Live, DataFile, V);
  Wait();
  return TakeError();
}

void TwkStateFileWriter::Wait() {
  if (FThread.joinable()) FThread.join();
}

std::string TwkStateFileWriter::TakeError() {
  std::lock_guard<std::mutex> G(FLock);
  std::string E;
  E.swap(FError);
  return E;
}

void TwkStateFileWriter::Clear() {
  Wait();
  FClaimedBytes = -1;
  if (FLockFd < 0) {
    Delete();
    return;
  }
  if (::ftruncate(FLockFd, 0) == 0) FTooLarge = false;
  DeleteFile(FPath + ".tmp");
}

void TwkStateFileWriter::Delete() {
  Wait();
  FClaimedBytes = -1;
  DeleteFile(FPath);
  DeleteFile(FPath + ".tmp");
}
