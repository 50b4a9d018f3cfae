#include "text/wkUtils.h"

#include "framework/wkClassesStreams.h"
#include "framework/wkClassesStrings.h"

const char* const wkMonthNames[12] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                      "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
DWORD GetLastSystemError() { return GetLastError(); }
std::string GetSystemErrorText(DWORD) { return {}; }
TDateTime ParseHttpDate(const std::string&) { return 0; }
void ParseDateTimeWithZone(const std::string&, TDateTime& D, TDateTime& Z) { D = Z = 0; }
TDateTime ParseTimeOfDay(const std::string&) { return 0; }
TDateTime ParseZoneOffset(const std::string&) { return 0; }
TDateTime UtcToLocalDateTime(TDateTime D) { return D; }
TDateTime FileTimeToLocalDateTime(TFileTime) { return 0; }
TFileTime LocalDateTimeToFileTime(TDateTime) { return 0; }
void SetLocalFileTime(const std::string&, TDateTime) {}
int ExpandTwoDigitYear(int Year) { return Year; }
int GetCurrentMonth() { return 1; }
std::string AddTrailingBackslash(const std::string& Path) { return Path; }
std::string CombineFolderAndFileName(const std::string& FileName, const std::string&) { return FileName; }
bool ForceDirectoriesExist(const std::string&) { return false; }
bool ForceFileDirectories(const std::string&) { return false; }
bool IsUncPath(const std::string&) { return false; }
std::string GetUniqueFileName(const std::string& FileName) { return FileName; }
std::string GetRelativePath(const std::string&, const std::string& ToFile) { return ToFile; }
std::string NormalizeUrlPath(const std::string& Path, char) { return Path; }
int ReverseTextPos(const std::string&, const std::string&, int) { return 0; }
void SplitText(const std::string&, TStrings&, char) {}
void SplitText(const std::string&, TStrings&, const TSysCharSet&) {}
int WordCount(const std::string&, const TSysCharSet&) { return 0; }
int WordPosition(int, const std::string&, const TSysCharSet&) { return 0; }
std::string ExtractWord(int, const std::string&, const TSysCharSet&) { return {}; }
std::string GetQuotedString(const std::string& Text) { return Text; }
std::string GetQuotedString(const std::string& Text, char, char) { return Text; }
int IndexOfText(const std::string&, const char* const*, int) { return -1; }
int IndexOfText(const std::string&, const std::vector<std::string>&) { return -1; }
std::string BytesToHex(const TwkByteArray&) { return {}; }
std::string BytesToHex(const TwkByteArray&, const std::string&) { return {}; }
std::string BytesToHex(const TwkByteArray&, char) { return {}; }
std::string GetTextPreview(const void*, int64_t, char) { return {}; }
std::string GetStreamTextPreview(TStream&, int64_t, char) { return {}; }
TwkBinaryData::TwkBinaryData(int64_t Size) { Allocate(Size); }
TwkBinaryData::~TwkBinaryData() { Clear(); }
void TwkBinaryData::Allocate(int64_t) {}
void TwkBinaryData::Clear() {}
void TwkBinaryData::FreeData(uint8_t*) {}
uint8_t* TwkBinaryData::AllocateData(int64_t) { return nullptr; }
TwkStringsUtils::TwkStringsUtils(TStrings& Strings, const std::string& CharSet) : FStrings(Strings), FCharSet(CharSet) {}
int TwkStringsUtils::IndexOf(const std::string&, bool) const { return -1; }
void TwkStringsUtils::LoadFromStream(TStream&) {}
int TwkStringsUtils::IndexOfLine(TStrings&, const std::string&, bool) { return -1; }
void TwkStringsUtils::LoadStringsFromStream(TStrings&, TStream&, const std::string&) {}
