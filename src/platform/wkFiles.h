// Files, folders and file times on POSIX. Paths use "/"; file times are the Windows
// form (100-nanosecond ticks since 1601-01-01 UTC) so that the units' conversions
// keep their shape.
#pragma once
#include <cstdint>
#include <string>

using TFileTime = int64_t;

// Ticks between 1601-01-01 and 1970-01-01.
constexpr int64_t kFileTimeUnixEpoch = 116444736000000000LL;

bool FileExists(const std::string& FileName);
bool DirectoryExists(const std::string& Dir);
bool CreateDir(const std::string& Dir);
bool RemoveDir(const std::string& Dir);
bool DeleteFile(const std::string& FileName);
bool RenameFile(const std::string& OldName, const std::string& NewName);
// Size of a file in bytes, -1 when it cannot be read.
int64_t GetFileSize(const std::string& FileName);

// Path parts: the folder with its trailing "/", the name after the last "/".
std::string ExtractFilePath(const std::string& FileName);
std::string ExtractFileDir(const std::string& FileName);
std::string ExtractFileName(const std::string& FileName);
std::string ExtractFileExt(const std::string& FileName);
std::string ExpandFileName(const std::string& FileName);
std::string IncludeTrailingPathDelimiter(const std::string& Path);
std::string ExcludeTrailingPathDelimiter(const std::string& Path);

// The running executable's full path (/proc/self/exe).
std::string GetModuleFileName();
// The user's folders, from the XDG variables with their documented defaults.
std::string GetHomeDir();
std::string GetDownloadDir();
std::string GetConfigDir();
std::string GetStateDir();
// Whether the current user may create files in Dir.
bool IsDirectoryWritable(const std::string& Dir);

// File times (UTC). Get returns false when the file cannot be read.
bool GetFileTimes(const std::string& FileName, TFileTime& LastAccess, TFileTime& LastWrite);
bool SetFileTimes(const std::string& FileName, TFileTime LastAccess, TFileTime LastWrite);
TFileTime UnixToFileTime(int64_t Seconds, int64_t Nanoseconds);
void FileTimeToUnix(TFileTime Time, int64_t& Seconds, int64_t& Nanoseconds);
// The offset of local time from UTC, in seconds, at the given UTC moment.
int64_t LocalOffsetAt(int64_t UnixSeconds);
