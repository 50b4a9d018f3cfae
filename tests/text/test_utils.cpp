#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <fstream>

#include "framework/wkClassesStreams.h"
#include "framework/wkClassesStrings.h"
#include "framework/wkSysUtils.h"
#include "platform/wkUtilsFiles.h"
#include "platform/wkUtilsSystemErrors.h"
#include "platform/wkUtilsTime.h"
#include "text/wkUtilsBinaryData.h"
#include "text/wkUtilsDates.h"
#include "text/wkUtilsErrorList.h"
#include "text/wkUtilsHex.h"
#include "text/wkUtilsPaths.h"
#include "text/wkUtilsPreview.h"
#include "text/wkUtilsStrings.h"
#include "text/wkUtilsText.h"

namespace {

constexpr double kOneSecond = 1.0 / 86400.0;

TDateTime Utc(int Y, int Mo, int D, int H, int Mi, int S) {
  return EncodeDate(Y, Mo, D) + EncodeTime(H, Mi, S, 0);
}

std::vector<std::string> Lines(const TStrings& L) {
  std::vector<std::string> R;
  for (int I = 0; I < L.Count(); ++I) R.push_back(L[I]);
  return R;
}

// Runs a test in a fixed time zone with summer time, so that local results are
// known; the POSIX rule needs no zone database.
class TextUtilsZone : public ::testing::Test {
 protected:
  void SetUp() override {
    const char* Old = std::getenv("TZ");
    FHadTz = Old != nullptr;
    if (Old) FOldTz = Old;
    setenv("TZ", "CET-1CEST,M3.5.0,M10.5.0/3", 1);
    tzset();
  }
  void TearDown() override {
    if (FHadTz)
      setenv("TZ", FOldTz.c_str(), 1);
    else
      unsetenv("TZ");
    tzset();
  }

 private:
  bool FHadTz = false;
  std::string FOldTz;
};

// A fresh folder for file tests, removed afterwards.
class TextUtilsFolder : public ::testing::Test {
 protected:
  void SetUp() override {
    char Template[] = "/tmp/wk_text_utils_XXXXXX";
    ASSERT_NE(mkdtemp(Template), nullptr);
    Dir = Template;
  }
  void TearDown() override { std::filesystem::remove_all(Dir); }
  void Touch(const std::string& Name) { std::ofstream(Dir + "/" + Name) << "x"; }
  std::string Dir;
};

}  // namespace

// ---- Dates

TEST_F(TextUtilsZone, HttpDatesInAllThreeForms) {
  struct Case {
    const char* Text;
    TDateTime UtcTime;
    double ZoneHours;
  } Cases[] = {
      {"Sun, 06 Nov 1994 08:49:37 GMT", Utc(1994, 11, 6, 8, 49, 37), 0},
      {"  Sun, 06 Nov 1994 08:49:37 GMT  ", Utc(1994, 11, 6, 8, 49, 37), 0},
      {"Sun, 06 Nov 94 08:49:37 GMT", Utc(1994, 11, 6, 8, 49, 37), 0},
      {"Sat, 05 Nov 05 08:49:37 GMT", Utc(2005, 11, 5, 8, 49, 37), 0},
      {"Wed, 21 Oct 2015 07:28:00 GMT", Utc(2015, 10, 21, 7, 28, 0), 0},
      {"wed, 21 oct 2015 07:28:00 gmt", Utc(2015, 10, 21, 7, 28, 0), 0},
      {"Sun, 06 Nov 1994 08:49:37 +0200", Utc(1994, 11, 6, 6, 49, 37), 2},
      {"Sun, 06 Nov 1994 08:49:37 -0130", Utc(1994, 11, 6, 10, 19, 37), -1.5},
      {"Sunday, 06-Nov-94 08:49:37 GMT", Utc(1994, 11, 6, 8, 49, 37), 0},
      {"Thursday, 01-Jan-2004 00:00:01 GMT", Utc(2004, 1, 1, 0, 0, 1), 0},
      {"Sun Nov  6 08:49:37 1994", Utc(1994, 11, 6, 8, 49, 37), 0},
      {"Mon Jul 14 23:59:59 2025", Utc(2025, 7, 14, 23, 59, 59), 0},
      {"06 Nov 1994 08:49:37 GMT", Utc(1994, 11, 6, 8, 49, 37), 0},
  };
  for (const Case& C : Cases) {
    TDateTime DateTime = -1, Zone = -1;
    ParseDateTimeWithZone(C.Text, DateTime, Zone);
    EXPECT_NEAR(DateTime, UtcToLocalDateTime(C.UtcTime), 1e-3 * kOneSecond) << C.Text;
    EXPECT_NEAR(Zone * 24, C.ZoneHours, 1e-9) << C.Text;
    EXPECT_NEAR(ParseHttpDate(C.Text), DateTime, 1e-9) << C.Text;
  }
  // Local time is UTC+1 in winter and UTC+2 in summer.
  EXPECT_NEAR(ParseHttpDate("Sun, 06 Nov 1994 08:49:37 GMT"), Utc(1994, 11, 6, 9, 49, 37), 1e-3 * kOneSecond);
  EXPECT_NEAR(ParseHttpDate("Mon Jul 14 23:59:59 2025"), Utc(2025, 7, 15, 1, 59, 59), 1e-3 * kOneSecond);
}

TEST(TextUtilsDates, Rfc850TwoDigitYearsLieAtMostFiftyYearsAhead) {
  int Year, M, D;
  DecodeDate(Date(), Year, M, D);
  const int Next = (Year + 1) % 100, Past = (Year + 60) % 100;
  char Text[64];
  snprintf(Text, sizeof Text, "Sunday, 06-Nov-%02d 08:49:37 GMT", Next);
  DecodeDate(ParseHttpDate(Text), Year, M, D);
  EXPECT_EQ(Year % 100, Next);
  EXPECT_GT(Year, 2000);
  snprintf(Text, sizeof Text, "Sunday, 06-Nov-%02d 08:49:37 GMT", Past);
  int Now;
  DecodeDate(Date(), Now, M, D);
  DecodeDate(ParseHttpDate(Text), Year, M, D);
  EXPECT_EQ(Year % 100, Past);
  EXPECT_LT(Year, Now);
}

TEST(TextUtilsDates, UnreadableDatesRaiseOrGiveZero) {
  for (const char* Text :
       {"Sun, xx Nov 1994 08:49:37 GMT", "Sun, 06 Foo 1994 08:49:37 GMT", "Sun, 31 Feb 1994 08:49:37 GMT",
        "Sun, 06 Nov 1994 25:00:00 GMT", "Sun, 06 Nov 1994 08:61:00 GMT", "yesterday at noon"}) {
    TDateTime DateTime, Zone;
    EXPECT_THROW(ParseDateTimeWithZone(Text, DateTime, Zone), EConvertError) << Text;
  }
  for (const char* Text : {"", "   ", "garbage"}) {
    TDateTime DateTime = -1, Zone = -1;
    ParseDateTimeWithZone(Text, DateTime, Zone);
    EXPECT_EQ(DateTime, 0) << Text;
    EXPECT_EQ(Zone, 0) << Text;
  }
}

TEST(TextUtilsDates, TimeOfDayAndZoneOffsets) {
  struct Case {
    const char* Text;
    int H, M, S;
  } Cases[] = {
      {"12:30:00 AM", 0, 30, 0}, {"01:15:00 PM", 13, 15, 0}, {"12:00:00 PM", 12, 0, 0},
      {"08:49:37", 8, 49, 37},   {"7:05", 7, 5, 0},          {"11:59:59pm", 23, 59, 59},
      {"x:10:y", 0, 10, 0},
  };
  for (const Case& C : Cases)
    EXPECT_NEAR(ParseTimeOfDay(C.Text), EncodeTime(C.H, C.M, C.S, 0), 1e-9) << C.Text;
  EXPECT_THROW(ParseTimeOfDay("24:00:00"), EConvertError);
  EXPECT_THROW(ParseTimeOfDay("10:60:00"), EConvertError);

  EXPECT_NEAR(ParseZoneOffset("+0200"), 2.0 / 24, 1e-12);
  EXPECT_NEAR(ParseZoneOffset("-0130"), -1.5 / 24, 1e-12);
  EXPECT_NEAR(ParseZoneOffset("+05xx"), 5.0 / 24, 1e-12);
  for (const char* Text : {"GMT", "+020", "0200x", "+2500", ""}) EXPECT_EQ(ParseZoneOffset(Text), 0) << Text;
}

TEST_F(TextUtilsZone, FileTimesAndLocalTimeFollowSummerTime) {
  EXPECT_NEAR(UtcToLocalDateTime(Utc(2015, 1, 1, 12, 0, 0)), Utc(2015, 1, 1, 13, 0, 0), 1e-9);
  EXPECT_NEAR(UtcToLocalDateTime(Utc(2015, 7, 1, 12, 0, 0)), Utc(2015, 7, 1, 14, 0, 0), 1e-9);
  // 2015-07-01 12:00:00.250 UTC as a file time.
  const TFileTime Summer = UnixToFileTime(1435752000, 250000000);
  EXPECT_NEAR(FileTimeToLocalDateTime(Summer), Utc(2015, 7, 1, 14, 0, 0) + 0.25 * kOneSecond,
              1e-3 * kOneSecond);
  EXPECT_EQ(LocalDateTimeToFileTime(Utc(2015, 7, 1, 14, 0, 0) + 0.25 * kOneSecond), Summer);
  EXPECT_EQ(LocalDateTimeToFileTime(Utc(2015, 1, 1, 13, 0, 0)), UnixToFileTime(1420113600, 0));
  EXPECT_EQ(FileTimeToLocalDateTime(-1), 0);
}

TEST_F(TextUtilsFolder, SetLocalFileTimeCreatesAndStamps) {
  const std::string Name = Dir + "/stamped.bin";
  const TDateTime When = UtcToLocalDateTime(Utc(2001, 2, 3, 4, 5, 6));
  SetLocalFileTime(Name, When);
  ASSERT_TRUE(FileExists(Name));
  TFileTime Access = 0, Write = 0;
  ASSERT_TRUE(GetFileTimes(Name, Access, Write));
  EXPECT_EQ(Write, UnixToFileTime(981173106, 0));
  EXPECT_EQ(Access, Write);
  SetLocalFileTime(Dir + "/missing/x.bin", When);  // cannot be opened: ignored
  EXPECT_FALSE(FileExists(Dir + "/missing/x.bin"));
}

TEST(TextUtilsDates, ExpandTwoDigitYearAroundTheWindow) {
  int Year, M, D;
  DecodeDate(Date(), Year, M, D);
  const int C = Year / 100 * 100;
  const int Saved = TwoDigitYearCenturyWindow;
  TwoDigitYearCenturyWindow = 50;
  EXPECT_EQ(ExpandTwoDigitYear(99), C - 1);
  EXPECT_EQ(ExpandTwoDigitYear(51), C - 49);
  EXPECT_EQ(ExpandTwoDigitYear(50), C + 50);
  EXPECT_EQ(ExpandTwoDigitYear(5), C + 5);
  EXPECT_EQ(ExpandTwoDigitYear(1994), 1994);
  TwoDigitYearCenturyWindow = 0;
  EXPECT_EQ(ExpandTwoDigitYear(99), C + 99);
  TwoDigitYearCenturyWindow = Saved;
  EXPECT_EQ(GetCurrentMonth(), M);
}

// ---- Paths

TEST(TextUtilsPaths, NamesAndSeparators) {
  EXPECT_EQ(AddTrailingBackslash("/dir/"), "/dir/");
  EXPECT_EQ(AddTrailingBackslash("/dir"), "/dir/");
  EXPECT_EQ(AddTrailingBackslash(""), "");
  EXPECT_EQ(CombineFolderAndFileName("/a/b/file.zip", "/downloads"), "/downloads/file.zip");
  EXPECT_EQ(CombineFolderAndFileName("file.zip", "/downloads/"), "/downloads/file.zip");
  EXPECT_FALSE(IsUncPath("\\\\"));
  EXPECT_TRUE(IsUncPath("\\\\server"));
  EXPECT_FALSE(IsUncPath("/server"));
}

TEST(TextUtilsPaths, NormalizeUrlPath) {
  struct Case {
    const char* Path;
    const char* Expected;
  } Cases[] = {
      {"/a/b/../c/./d", "/a/c/d"}, {"/a/b/..", "/a/"},   {"/../x", "/x"},    {"a//b", "/a//b"},
      {"/a/./b/.", "/a/b/"},       {"/..", "/"},         {"/", "/"},         {"", ""},
      {"/a/b/../../..", "/"},      {"/a/../../b", "/b"}, {"/a/b/", "/a/b/"},
  };
  for (const Case& C : Cases) EXPECT_EQ(NormalizeUrlPath(C.Path, '/'), C.Expected) << C.Path;
  EXPECT_EQ(NormalizeUrlPath("\\a\\..\\b", '\\'), "\\b");
}

TEST(TextUtilsPaths, RelativePath) {
  EXPECT_EQ(GetRelativePath("/site/index.html", "/site/img/a.gif"), "img/a.gif");
  EXPECT_EQ(GetRelativePath("/site/index.html", "/other/b.gif"), "../other/b.gif");
  EXPECT_EQ(GetRelativePath("/site/sub/index.html", "/site/a.gif"), "../a.gif");
  EXPECT_EQ(GetRelativePath("/site//index.html", "/site/a.gif"), "a.gif");
  EXPECT_THROW(GetRelativePath("/site/index.html", "/site"), EStringListError);
}

TEST_F(TextUtilsFolder, ForceDirectories) {
  EXPECT_TRUE(ForceDirectoriesExist(""));
  EXPECT_TRUE(ForceDirectoriesExist(Dir + "/a/b/c/"));
  EXPECT_TRUE(DirectoryExists(Dir + "/a/b/c"));
  EXPECT_TRUE(ForceFileDirectories(Dir + "/x/y/file.txt"));
  EXPECT_TRUE(DirectoryExists(Dir + "/x/y"));
  EXPECT_FALSE(DirectoryExists(Dir + "/x/y/file.txt"));
  Touch("plain");
  EXPECT_FALSE(ForceDirectoriesExist(Dir + "/plain/sub"));
  // A short relative name is created, not taken for a drive.
  const std::string Cwd = std::filesystem::current_path();
  std::filesystem::current_path(Dir);
  EXPECT_TRUE(ForceDirectoriesExist("ab"));
  EXPECT_TRUE(DirectoryExists(Dir + "/ab"));
  std::filesystem::current_path(Cwd);
}

TEST_F(TextUtilsFolder, UniqueFileNames) {
  EXPECT_EQ(GetUniqueFileName(Dir + "/report.txt"), Dir + "/report.txt");
  Touch("report.txt");
  EXPECT_EQ(GetUniqueFileName(Dir + "/report.txt"), Dir + "/report1.txt");
  Touch("report1.txt");
  EXPECT_EQ(GetUniqueFileName(Dir + "/report.txt"), Dir + "/report2.txt");
  Touch("report");
  EXPECT_EQ(GetUniqueFileName(Dir + "/report"), Dir + "/report1");
  Touch("report1");
  EXPECT_EQ(GetUniqueFileName(Dir + "/report"), Dir + "/report2");
  std::filesystem::create_directory(Dir + "/v1.0");
  std::ofstream(Dir + "/v1.0/notes") << "x";
  EXPECT_EQ(GetUniqueFileName(Dir + "/v1.0/notes"), Dir + "/v1.0/notes1");
  std::filesystem::create_directory(Dir + "/folder");
  EXPECT_EQ(GetUniqueFileName(Dir + "/folder"), Dir + "/folder1");
}

// ---- Texts

TEST(TextUtilsTexts, SplitText) {
  struct Case {
    std::string Text;
    std::vector<std::string> Items;
  } Cases[] = {
      {"a..b", {"a", "", "b"}},
      {"a.", {"a", ""}},
      {".a", {"", "a"}},
      {"", {}},
      {"\x01\x02", {}},
      {"a\x01"
       "b.c",
       {"a", "b", "c"}},
      {"\ta b.c", {"\ta b", "c"}},
      {"x.\x1F"
       "y",
       {"x", "y"}},
      {"\xD0\x90.\xD0\x91", {"\xD0\x90", "\xD0\x91"}},
  };
  TStringList List;
  List.Add("stale");
  for (const Case& C : Cases) {
    SplitText(C.Text, List, '.');
    EXPECT_EQ(Lines(List), C.Items) << C.Text;
  }
  SplitText("a,b;c", List, MakeCharSet(",;"));
  EXPECT_EQ(Lines(List), (std::vector<std::string>{"a", "b", "c"}));
  EXPECT_EQ(List.UpdateCount(), 0);
}

TEST(TextUtilsTexts, Words) {
  const TSysCharSet D = MakeCharSet(" ,");
  EXPECT_EQ(WordCount("  one, two,,three ", D), 3);
  EXPECT_EQ(WordCount("", D), 0);
  EXPECT_EQ(WordPosition(2, "  one, two,,three ", D), 8);
  EXPECT_EQ(WordPosition(4, "  one, two,,three ", D), 0);
  EXPECT_EQ(ExtractWord(3, "  one, two,,three ", D), "three");
  EXPECT_EQ(ExtractWord(1, "solo", D), "solo");
  EXPECT_EQ(ExtractWord(2, "solo", D), "");
}

TEST(TextUtilsTexts, ReverseTextPos) {
  EXPECT_EQ(ReverseTextPos("ab", "xABxab"), 5);
  EXPECT_EQ(ReverseTextPos("ab", "xABxab", 4), 2);
  EXPECT_EQ(ReverseTextPos("ab", "xABxab", 1), 0);
  EXPECT_EQ(ReverseTextPos("ab", "xABxab", 100), 5);
  EXPECT_EQ(ReverseTextPos("zz", "xab"), 0);
  EXPECT_EQ(ReverseTextPos("long", "ab"), 0);
  EXPECT_EQ(ReverseTextPos("", "ab"), 0);
}

TEST(TextUtilsTexts, QuotingNamesAndHex) {
  EXPECT_EQ(GetQuotedString(""), "\"\"");
  EXPECT_EQ(GetQuotedString("abc"), "\"abc\"");
  EXPECT_EQ(GetQuotedString("\"abc"), "\"abc");
  EXPECT_EQ(GetQuotedString("abc\""), "abc\"");
  EXPECT_EQ(GetQuotedString("x", '<', '>'), "<x>");
  EXPECT_EQ(GetQuotedString("<x", '<', '>'), "<x");

  EXPECT_EQ(IndexOfText("nov", wkMonthNames, 11), 10);
  EXPECT_EQ(IndexOfText("Dec", wkMonthNames, 10), -1);
  EXPECT_EQ(IndexOfText("B", std::vector<std::string>{"a", "b"}), 1);

  EXPECT_EQ(BytesToHex(TwkByteArray{0x0A, 0xFF}, ':'), "0A:FF");
  EXPECT_EQ(BytesToHex(TwkByteArray{0x0A, 0xFF}, ", "), "0A, FF");
  EXPECT_EQ(BytesToHex(TwkByteArray{0x00, 0x9c}), "009C");
  EXPECT_EQ(BytesToHex(TwkByteArray{}, ":"), "");
}

TEST(TextUtilsTexts, StreamTextPreview) {
  TStringStream S(
      std::string("ab\x01"
                  "c\tx\r\n"));
  S.SetPosition(3);
  EXPECT_EQ(GetStreamTextPreview(S, 0, '.'), "ab.c\tx\r\n");
  EXPECT_EQ(S.GetPosition(), 3);
  EXPECT_EQ(GetStreamTextPreview(S, 4, '.'), "ab.c");
  EXPECT_EQ(GetStreamTextPreview(S, 100, '.'), "ab.c\tx\r\n");
  TStringStream Zero(std::string("ab\0cd", 5));
  EXPECT_EQ(GetStreamTextPreview(Zero, 0, '.'), "ab");
  TStringStream Empty("");
  EXPECT_EQ(GetStreamTextPreview(Empty, 10, '.'), "");
  EXPECT_EQ(GetTextPreview("\x7F\xC3\xA9\x1B", 4, '?'), "\x7F\xC3\xA9?");
}

// ---- Classes and system errors

namespace {
class TCountingData : public TwkBinaryData {
 public:
  ~TCountingData() override { Clear(); }
  int Allocations = 0, Frees = 0;

 protected:
  uint8_t* AllocateData(int64_t Size) override {
    ++Allocations;
    return TwkBinaryData::AllocateData(Size);
  }
  void FreeData(uint8_t* Data) override {
    ++Frees;
    TwkBinaryData::FreeData(Data);
  }
};
}  // namespace

TEST(TextUtilsBinaryData, AllocateAndClear) {
  TwkBinaryData Block(16);
  ASSERT_NE(Block.GetData(), nullptr);
  EXPECT_EQ(Block.GetDataSize(), 16);
  Block.GetData()[15] = 1;
  Block.Allocate(0);
  EXPECT_EQ(Block.GetData(), nullptr);
  EXPECT_EQ(Block.GetDataSize(), 0);

  TCountingData Counting;
  Counting.Allocate(8);
  Counting.Allocate(4);
  Counting.Clear();
  Counting.Clear();
  EXPECT_EQ(Counting.Allocations, 2);
  EXPECT_EQ(Counting.Frees, 2);
}

TEST(TextUtilsStringsUtils, SearchAndLoad) {
  TStringList List;
  List.Add("Content-Type: text/html");
  List.Add("content-length: 10");
  EXPECT_EQ(TwkStringsUtils::IndexOfLine(List, "CONTENT-LENGTH: 10", true), 1);
  EXPECT_EQ(TwkStringsUtils::IndexOfLine(List, "length", false), 1);
  EXPECT_EQ(TwkStringsUtils::IndexOfLine(List, "length", true), -1);
  EXPECT_EQ(TwkStringsUtils::IndexOfLine(List, "missing", false), -1);

  // KOI8-R bytes become the system code page's letters; loading starts at the position.
  TStringStream S("skip\xF0\xD2\xC9\r\nline2\n");
  S.SetPosition(4);
  TwkStringsUtils::LoadStringsFromStream(List, S, "koi8-r");
  EXPECT_EQ(Lines(List), (std::vector<std::string>{"При", "line2"}));
  TStringStream Empty("");
  TwkStringsUtils::LoadStringsFromStream(List, Empty, "");
  EXPECT_EQ(List.Count(), 2);
  TStringStream Utf8("\xC3\xA9t\xC3\xA9");
  TwkStringsUtils(List, "UTF-8").LoadFromStream(Utf8);
  EXPECT_EQ(Lines(List), (std::vector<std::string>{"\xC3\xA9t\xC3\xA9"}));
}

TEST(TextUtilsSystemErrors, LastErrorAndText) {
  SetLastError(ERROR_ACCESS_DENIED);
  EXPECT_EQ(GetLastSystemError(), ERROR_ACCESS_DENIED);
  EXPECT_EQ(GetSystemErrorText(ERROR_FILE_NOT_FOUND), "No such file or directory");
  EXPECT_EQ(GetSystemErrorText(0), "");
}

// The Windows-numbered codes the system sets itself share their numbers with errno
// values; each must read as what it is, not as the errno of the same number.
TEST(TextUtilsSystemErrors, OwnCodesHaveTheirOwnTexts) {
  const std::pair<DWORD, const char*> Cases[] = {
      {ERROR_INVALID_HANDLE, "The handle is invalid."},
      {ERROR_INVALID_PARAMETER, "The parameter is incorrect."},
      {WAIT_TIMEOUT, "The wait operation timed out."},
      {1223, "The operation was canceled by the user."},
      {1444, "Invalid thread identifier."},
      // errno values the system passes on keep their own texts.
      {EACCES, "Permission denied"},
      {ENOSPC, "No space left on device"},
  };
  for (const auto& [Code, Text] : Cases) EXPECT_EQ(GetSystemErrorText(Code), Text) << Code;
}

TEST(ErrorList, KeepsOrderAndEndsEveryMessageWithCrLf) {
  TwkErrorList L;
  EXPECT_EQ(L.GetText(), "");
  L.Add("first", 12029);
  L.Add("", 0);
  L.Add("third", -1);
  ASSERT_EQ(L.Count(), 3);
  EXPECT_EQ(L.GetItem(0).Code, 12029);
  EXPECT_EQ(L.GetItem(2).Message, "third");
  EXPECT_EQ(L.GetText(), "first\r\n\r\nthird\r\n");
  L.Clear();
  EXPECT_EQ(L.Count(), 0);
}
