// The small shared functions of the system: system error texts, the HTTP date parser
// and date/file-time conversions, file and path helpers, word and list splitting,
// quoting, hexadecimal output, a text preview of downloaded data, and two small
// classes (a self-managing byte block and string-list helpers).
// Local paths use "/" (see AddTrailingBackslash).
#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include "framework/wkTypes.h"
#include "platform/wkFiles.h"
#include "platform/wkKernel.h"
#include "text/wkWUtils.h"

class TStream;
class TStrings;

// The month names "Jan".."Dec" (index 0..11) the date parser looks up.
extern const char* const wkMonthNames[12];

// ---- System errors
DWORD GetLastSystemError();
// The system's message for Code, trimmed of blanks and control characters, at most
// 256 characters.
std::string GetSystemErrorText(DWORD Code);

// ---- Dates and times (TDateTime: days since 1899-12-30)
// An HTTP date as local date-time; raises EConvertError for an unreadable date.
TDateTime ParseHttpDate(const std::string& Text);
// Reads the three HTTP date forms (IMF-fixdate "Sun, 06 Nov 1994 08:49:37 GMT",
// RFC 850 "Sunday, 06-Nov-94 08:49:37 GMT", asctime "Sun Nov  6 08:49:37 1994").
// DateTime is local time, ZoneOffset the zone's offset as a signed day fraction.
// Raises EConvertError for a non-numeric day or year, an impossible date or time.
void ParseDateTimeWithZone(const std::string& Text, TDateTime& DateTime, TDateTime& ZoneOffset);
// "hh:mm:ss" with optional AM/PM; raises EConvertError for an impossible time.
TDateTime ParseTimeOfDay(const std::string& Text);
// "+hhmm" / "-hhmm" as a signed day fraction; anything else (zone names) gives 0.
TDateTime ParseZoneOffset(const std::string& Text);
// UTC -> local with the system's offset at that moment.
TDateTime UtcToLocalDateTime(TDateTime DateTime);
// File time (UTC) -> local date-time; 0 when it cannot be converted.
TDateTime FileTimeToLocalDateTime(TFileTime FileTime);
// Local date-time -> file time (UTC).
TFileTime LocalDateTimeToFileTime(TDateTime DateTime);
// Sets the file's times to DateTime (local), creating the file when missing;
// a file that cannot be opened is ignored.
void SetLocalFileTime(const std::string& FileName, TDateTime DateTime);
// Two-digit year -> four digits around the framework's TwoDigitYearCenturyWindow.
int ExpandTwoDigitYear(int Year);
// Month (1..12) of today's date.
int GetCurrentMonth();

// ---- Files and paths
// A non-empty path not ending with "/" gets one; an empty path stays empty.
std::string AddTrailingBackslash(const std::string& Path);
// AddTrailingBackslash(Folder) + the file-name part of FileName (after its last "/").
std::string CombineFolderAndFileName(const std::string& FileName, const std::string& Folder);
// Creates Dir and its missing parents; false when a folder cannot be created.
bool ForceDirectoriesExist(const std::string& Dir);
// ForceDirectoriesExist for the folder part of FileName.
bool ForceFileDirectories(const std::string& FileName);
// Longer than 2 characters and beginning with "\\".
bool IsUncPath(const std::string& Path);
// FileName, or FileName with 1, 2, 3, ... before its extension, that no file has.
std::string GetUniqueFileName(const std::string& FileName);
// Path of ToFile relative to FromFile's folder ("../other/b.gif"); raises
// EStringListError when ToFile has no component of its own.
std::string GetRelativePath(const std::string& FromFile, const std::string& ToFile);
// Path with "." and ".." segments resolved; begins with Separator unless empty.
std::string NormalizeUrlPath(const std::string& Path, char Separator);

// ---- Texts
// 1-based position of the last occurrence of Sub at or before position Count
// (-1: the whole text), ASCII case ignored; 0 if none.
int ReverseTextPos(const std::string& Sub, const std::string& Text, int Count = -1);
// Fills List with the items of Text between separators; control characters
// (1..8, 10..31) end an item and are dropped.
void SplitText(const std::string& Text, TStrings& List, char Separator);
void SplitText(const std::string& Text, TStrings& List, const TSysCharSet& Separators);
// Words: maximal runs of characters outside Delimiters. N is 1-based.
int WordCount(const std::string& Text, const TSysCharSet& Delimiters);
int WordPosition(int N, const std::string& Text, const TSysCharSet& Delimiters);
std::string ExtractWord(int N, const std::string& Text, const TSysCharSet& Delimiters);
// Text in quotes unless it already begins with OpenQuote or ends with CloseQuote.
std::string GetQuotedString(const std::string& Text);
std::string GetQuotedString(const std::string& Text, char OpenQuote, char CloseQuote);
// First index 0..HighIndex whose name equals Text (ASCII case ignored), or -1.
int IndexOfText(const std::string& Text, const char* const* Names, int HighIndex);
int IndexOfText(const std::string& Text, const std::vector<std::string>& Names);
// Two upper-case hex digits per byte, Separator between neighbours.
std::string BytesToHex(const TwkByteArray& Bytes);
std::string BytesToHex(const TwkByteArray& Bytes, const std::string& Separator);
std::string BytesToHex(const TwkByteArray& Bytes, char Separator);
// The bytes as text (cut at the first zero byte) with every character below 32
// other than tab, LF and CR replaced by ReplaceChar.
std::string GetTextPreview(const void* Data, int64_t Count, char ReplaceChar);
// The same for the first Count bytes of Stream (0 or more than its size: all);
// the stream's position is kept.
std::string GetStreamTextPreview(TStream& Stream, int64_t Count, char ReplaceChar);

// ---- The errors of one transfer, in the order they were reported.
class TwkErrorList {
 public:
  struct TEntry {
    std::string Message;
    int32_t Code = 0;
  };
  void Add(const std::string& Message, int32_t Code) { FItems.push_back({Message, Code}); }
  void Clear() { FItems.clear(); }
  int Count() const { return static_cast<int>(FItems.size()); }
  const TEntry& GetItem(int Index) const { return FItems.at(static_cast<size_t>(Index)); }
  // Every message in order, each followed by CR LF.
  std::string GetText() const;

 private:
  std::vector<TEntry> FItems;
};

// ---- A self-managing byte block. Its contents are not initialised.
class TwkBinaryData {
 public:
  TwkBinaryData() = default;
  explicit TwkBinaryData(int64_t Size);
  virtual ~TwkBinaryData();
  TwkBinaryData(const TwkBinaryData&) = delete;
  TwkBinaryData& operator=(const TwkBinaryData&) = delete;

  // Clear, then a block of Size bytes (none when Size <= 0).
  void Allocate(int64_t Size);
  void Clear();
  uint8_t* GetData() const { return FData; }
  int64_t GetDataSize() const { return FDataSize; }

 protected:
  // Overridable block management (base: the general memory manager). C++ calls no
  // override from a base constructor or destructor: a subclass with its own
  // allocator allocates in its own constructor and calls Clear in its destructor.
  virtual void FreeData(uint8_t* Data);
  virtual uint8_t* AllocateData(int64_t Size);

 private:
  uint8_t* FData = nullptr;
  int64_t FDataSize = 0;
};

// ---- Search and loading of a string list it does not own.
class TwkStringsUtils {
 public:
  TwkStringsUtils(TStrings& Strings, const std::string& CharSet);

  // Exact: first line equal to Name, case ignored; otherwise the first line that
  // contains Name (both upper-cased). -1 if none.
  int IndexOf(const std::string& Name, bool Exact) const;
  // Reads the rest of Stream, converts it from the charset and sets the list's text
  // (left unchanged when the stream has no bytes left).
  void LoadFromStream(TStream& Stream);

  static int IndexOfLine(TStrings& Strings, const std::string& Name, bool Exact);
  static void LoadStringsFromStream(TStrings& Strings, TStream& Stream, const std::string& CharSet);

 private:
  TStrings& FStrings;
  std::string FCharSet;
};
