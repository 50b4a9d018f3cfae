/*
 * Wraps POSIX file calls, splits and joins paths as plain text, finds the user's folders and
 * converts between Unix times and 100-nanosecond file times. Failures come back as false, -1 or an
 * empty string rather than as exceptions, and some calls also pass errno on through
 * SetLastErrorFromErrno. The path helpers never touch the disk, apart from ExpandFileName, which
 * asks for the working directory. Reading and setting a file's times both go through the same pair
 * of conversions.
 */
#include "platform/wkFiles.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <climits>
#include <cstdlib>
#include <ctime>

#include "platform/wkKernel.h"

// Counts anything that is not a directory, devices and sockets included; stat follows links, so a
// dangling link gives false.
bool FileExists(const std::string& FileName) {
  struct stat St {};
  return ::stat(FileName.c_str(), &St) == 0 && !S_ISDIR(St.st_mode);
}

bool DirectoryExists(const std::string& Dir) {
  struct stat St {};
  return ::stat(Dir.c_str(), &St) == 0 && S_ISDIR(St.st_mode);
}

// Makes one level only: a missing parent or an existing folder counts as failure. The umask
// narrows 0777.
bool CreateDir(const std::string& Dir) {
  if (::mkdir(Dir.c_str(), 0777) == 0) return true;
  SetLastErrorFromErrno();
  return false;
}

bool RemoveDir(const std::string& Dir) { return ::rmdir(Dir.c_str()) == 0; }

bool DeleteFile(const std::string& FileName) {
  if (::unlink(FileName.c_str()) == 0) return true;
  SetLastErrorFromErrno();
  return false;
}

bool RenameFile(const std::string& OldName, const std::string& NewName) {
  if (::rename(OldName.c_str(), NewName.c_str()) == 0) return true;
  SetLastErrorFromErrno();
  return false;
}

int64_t GetFileSize(const std::string& FileName) {
  struct stat St {};
  return ::stat(FileName.c_str(), &St) == 0 ? static_cast<int64_t>(St.st_size) : -1;
}

std::string ExtractFilePath(const std::string& FileName) {
  size_t P = FileName.rfind('/');
  return P == std::string::npos ? std::string() : FileName.substr(0, P + 1);
}

// The root keeps its slash: "/a/b" gives "/a", but "/b" gives "/" rather than an empty string.
std::string ExtractFileDir(const std::string& FileName) {
  size_t P = FileName.rfind('/');
  if (P == std::string::npos) return std::string();
  return P == 0 ? std::string("/") : FileName.substr(0, P);
}

std::string ExtractFileName(const std::string& FileName) {
  size_t P = FileName.rfind('/');
  return P == std::string::npos ? FileName : FileName.substr(P + 1);
}

std::string ExtractFileExt(const std::string& FileName) {
  std::string Name = ExtractFileName(FileName);
  // Searching the bare name keeps a dot in a folder from counting: "/a.d/file" has no extension,
  // "x.tar.gz" gives ".gz".
  size_t P = Name.rfind('.');
  return P == std::string::npos ? std::string() : Name.substr(P);
}

std::string ExpandFileName(const std::string& FileName) {
  if (!FileName.empty() && FileName[0] == '/') return FileName;
  char Buf[PATH_MAX];
  if (::getcwd(Buf, sizeof Buf) == nullptr) return FileName;
  return IncludeTrailingPathDelimiter(Buf) + FileName;
}

std::string IncludeTrailingPathDelimiter(const std::string& Path) {
  return !Path.empty() && Path.back() == '/' ? Path : Path + "/";
}

std::string ExcludeTrailingPathDelimiter(const std::string& Path) {
  // The size test keeps "/" whole; only one slash is removed.
  return Path.size() > 1 && Path.back() == '/' ? Path.substr(0, Path.size() - 1) : Path;
}

std::string GetModuleFileName() {
  char Buf[PATH_MAX];
  ssize_t N = ::readlink("/proc/self/exe", Buf, sizeof Buf - 1);
  if (N <= 0) return std::string();
  // readlink writes no terminating zero, so the length has to come from N.
  return std::string(Buf, static_cast<size_t>(N));
}

static std::string EnvOr(const char* Name, const std::string& Fallback) {
  const char* V = std::getenv(Name);
  // Only an absolute path is accepted; an unset, empty or relative value gives the fallback.
  return V != nullptr && *V == '/' ? std::string(V) : Fallback;
}

std::string GetHomeDir() {
  const char* H = std::getenv("HOME");
  return H != nullptr && *H ? std::string(H) : std::string("/tmp");
}

std::string GetDownloadDir() { return EnvOr("XDG_DOWNLOAD_DIR", GetHomeDir() + "/Downloads"); }

std::string GetConfigDir() { return EnvOr("XDG_CONFIG_HOME", GetHomeDir() + "/.config"); }

std::string GetStateDir() { return EnvOr("XDG_STATE_HOME", GetHomeDir() + "/.local/state"); }

bool IsDirectoryWritable(const std::string& Dir) { return ::access(Dir.c_str(), W_OK | X_OK) == 0; }

TFileTime UnixToFileTime(int64_t Seconds, int64_t Nanoseconds) {
  return Seconds * 10000000 + Nanoseconds / 100 + kFileTimeUnixEpoch;
}

void FileTimeToUnix(TFileTime Time, int64_t& Seconds, int64_t& Nanoseconds) {
  int64_t T = Time - kFileTimeUnixEpoch;
  Seconds = T / 10000000;
  int64_t Rest = T % 10000000;
  // Division rounds toward zero, so times before 1970 need a borrow: T = -1 gives 0 and -1, which
  // become -1 second and 999999900 nanoseconds.
  if (Rest < 0) {
    Rest += 10000000;
    --Seconds;
  }
  Nanoseconds = Rest * 100;
}

bool GetFileTimes(const std::string& FileName, TFileTime& LastAccess, TFileTime& LastWrite) {
  struct stat St {};
  if (::stat(FileName.c_str(), &St) != 0) return false;
  LastAccess = UnixToFileTime(St.st_atim.tv_sec, St.st_atim.tv_nsec);
  LastWrite = UnixToFileTime(St.st_mtim.tv_sec, St.st_mtim.tv_nsec);
  return true;
}

bool SetFileTimes(const std::string& FileName, TFileTime LastAccess, TFileTime LastWrite) {
  // utimensat takes the access time first, then the modification time, and wants nanoseconds that
  // are not negative, which FileTimeToUnix ensures.
  timespec Times[2]{};
  int64_t S = 0, N = 0;
  FileTimeToUnix(LastAccess, S, N);
  Times[0].tv_sec = static_cast<time_t>(S);
  Times[0].tv_nsec = static_cast<long>(N);
  FileTimeToUnix(LastWrite, S, N);
  Times[1].tv_sec = static_cast<time_t>(S);
  Times[1].tv_nsec = static_cast<long>(N);
  return ::utimensat(AT_FDCWD, FileName.c_str(), Times, 0) == 0;
}

int64_t LocalOffsetAt(int64_t UnixSeconds) {
  time_t T = static_cast<time_t>(UnixSeconds);
  tm Local{};
  if (localtime_r(&T, &Local) == nullptr) return 0;
  // Seconds east of UTC in force at that moment, daylight saving included.
  return Local.tm_gmtoff;
}
