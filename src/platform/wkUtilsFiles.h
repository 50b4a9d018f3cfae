// Folders, file names and file times as the system's units use them. Local paths
// use "/" (see AddTrailingBackslash).
#pragma once
#include <string>

#include "platform/wkUtilsTime.h"

// A non-empty path not ending with "/" gets one; an empty path stays empty.
std::string AddTrailingBackslash(const std::string& Path);
// AddTrailingBackslash(Folder) + the file-name part of FileName (after its last "/").
std::string CombineFolderAndFileName(const std::string& FileName, const std::string& Folder);
// Creates Dir and its missing parents; false when a folder cannot be created.
bool ForceDirectoriesExist(const std::string& Dir);
// Writes all of Text to the descriptor Fd, going on after a short write or a signal;
// false on an error (errno tells which).
bool WriteAll(int Fd, const std::string& Text);
// ForceDirectoriesExist for the folder part of FileName.
bool ForceFileDirectories(const std::string& FileName);
// Longer than 2 characters and beginning with "\\".
bool IsUncPath(const std::string& Path);
// FileName, or FileName with 1, 2, 3, ... before its extension, that no file has.
std::string GetUniqueFileName(const std::string& FileName);
// Sets the file's times to DateTime (local), creating the file when missing;
// a file that cannot be opened is ignored.
void SetLocalFileTime(const std::string& FileName, TDateTime DateTime);
