#include "platform/wkUtilsFiles.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <string>

namespace {

bool NameTaken(const std::string& Name) { return FileExists(Name) || DirectoryExists(Name); }

}  // namespace

std::string AddTrailingBackslash(const std::string& Path) {
  if (Path.empty() || Path.back() == '/') return Path;
  return Path + '/';
}

std::string CombineFolderAndFileName(const std::string& FileName, const std::string& Folder) {
  return AddTrailingBackslash(Folder) + ExtractFileName(FileName);
}

bool ForceDirectoriesExist(const std::string& Dir) {
  if (Dir.empty()) return true;
  std::string D = Dir;
  if (D.back() == '/') D.pop_back();
  // Only the root needs no creation here (there are no drive letters).
  if (D.empty() || DirectoryExists(D)) return true;
  const std::string Parent = ExtractFileDir(D);
  if (Parent == D) return true;
  if (!ForceDirectoriesExist(Parent)) return false;
  // Another thread may create the same folder at the same time.
  return CreateDir(D) || DirectoryExists(D);
}

bool ForceFileDirectories(const std::string& FileName) {
  return ForceDirectoriesExist(ExtractFilePath(FileName));
}

bool IsUncPath(const std::string& Path) { return Path.size() > 2 && Path.compare(0, 2, "\\\\") == 0; }

std::string GetUniqueFileName(const std::string& FileName) {
  // The number goes before the extension of the file name; a dot in a folder name
  // is no extension.
  std::string Base = FileName;
  const size_t Dot = ExtractFileName(Base).rfind('.');
  // Where the number goes: at the extension's dot, or at a dot added at the end.
  size_t Cut;
  if (Dot != std::string::npos) {
    Cut = ExtractFilePath(Base).size() + Dot;
  } else {
    Base += '.';
    Cut = Base.size() - 1;
  }
  auto WithoutTrailingDot = [](std::string S) {
    if (!S.empty() && S.back() == '.') S.pop_back();
    return S;
  };
  std::string Result = FileName;
  for (int N = 1; NameTaken(WithoutTrailingDot(Result)); ++N)
    Result = Base.substr(0, Cut) + std::to_string(N) + Base.substr(Cut);
  return WithoutTrailingDot(Result);
}

void SetLocalFileTime(const std::string& FileName, TDateTime DateTime) {
  const int Fd = ::open(FileName.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0666);
  if (Fd < 0) return;
  int64_t Seconds, Nanoseconds;
  FileTimeToUnix(LocalDateTimeToFileTime(DateTime), Seconds, Nanoseconds);
  timespec Times[2];
  Times[0].tv_sec = Times[1].tv_sec = static_cast<time_t>(Seconds);
  Times[0].tv_nsec = Times[1].tv_nsec = static_cast<long>(Nanoseconds);
  ::futimens(Fd, Times);
  ::close(Fd);
}

bool WriteAll(int Fd, const std::string& Text) {
  size_t Done = 0;
  while (Done < Text.size()) {
    const ssize_t N = ::write(Fd, Text.data() + Done, Text.size() - Done);
    if (N < 0 && errno == EINTR) continue;
    if (N <= 0) return false;
    Done += static_cast<size_t>(N);
  }
  return true;
}
