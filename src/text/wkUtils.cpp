/*
 * Supplies stateless helpers for dates, paths, lists and text, plus the bodies of three small
 * classes. The date parser first rewrites the older HTTP forms into one common order, then
 * consumes the text token by token, and finishes by turning the moment into local time through
 * Unix seconds. Word extraction and name lookup serve that parser too, so a change to either also
 * changes which dates are read. File-time functions share the same two offset conversions, one in
 * each direction. List-filling code brackets its changes with BeginUpdate and EndUpdate, on
 * failure as well.
 */
#include "text/wkUtils.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <new>

#include "framework/wkClassesStreams.h"
#include "framework/wkClassesStrings.h"
#include "framework/wkSysUtils.h"
#include "text/wkTranslator.h"

const char* const wkMonthNames[12] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                      "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};

namespace {

constexpr double kSecondsPerDay = 86400.0;

bool IsBlankOrControl(char C) { return static_cast<unsigned char>(C) <= ' '; }

// The split and word functions treat codes 1..8 and 10..31 as control characters;
// the tab is an ordinary character there.
bool IsSplitControl(char C) {
  const unsigned char U = static_cast<unsigned char>(C);
  return U >= 1 && U <= 31 && U != 9;
}

// Length of the system-code-page (UTF-8) character that starts at Text[I], so that a
// multi-byte character is never taken apart.
size_t CharLength(const std::string& Text, size_t I) {
  const unsigned char Lead = static_cast<unsigned char>(Text[I]);
  // The lead byte announces the length: 0xE2 gives 3, while ASCII or a stray continuation byte
  // gives 1.
  size_t Len = Lead >= 0xF0 ? 4 : Lead >= 0xE0 ? 3 : Lead >= 0xC0 ? 2 : 1;
  // Counting stops at the end of the text or at a byte that is no continuation byte, so a cut-off
  // character yields fewer bytes than announced. The result is at least 1, which keeps the loops
  // in SplitText moving.
  size_t N = 1;
  while (N < Len && I + N < Text.size() && (static_cast<unsigned char>(Text[I + N]) & 0xC0) == 0x80) ++N;
  return N;
}

// The text before the first blank, or false when no blank follows.
bool TokenBeforeBlank(const std::string& Text, std::string& Token) {
  const size_t P = Text.find(' ');
  // Token stays untouched here; the caller has to take the rest of the text itself when the last
  // token has no blank after it.
  if (P == std::string::npos) return false;
  Token = Text.substr(0, P);
  return true;
}

std::vector<std::string> SplitOnBlankRuns(const std::string& Text) {
  std::vector<std::string> Tokens;
  size_t I = 0;
  while (I < Text.size()) {
    while (I < Text.size() && Text[I] == ' ') ++I;
    const size_t Start = I;
    while (I < Text.size() && Text[I] != ' ') ++I;
    // Only non-empty runs are stored, so the doubled blank in "Nov  6" produces no empty token.
    if (I > Start) Tokens.push_back(Text.substr(Start, I - Start));
  }
  return Tokens;
}

bool IsDigits(const std::string& S) {
  // all_of is true for an empty range, hence the separate test for an empty text.
  return !S.empty() && std::all_of(S.begin(), S.end(), [](char C) { return C >= '0' && C <= '9'; });
}

int MonthIndex(const std::string& Token) { return IndexOfText(Token, wkMonthNames, 11); }

// RFC 850: "06-Nov-94 08:49:37 GMT" (the day name and comma already removed). The
// hyphens of the date become blanks so that the common steps read it. A two-digit
// year that would lie more than 50 years ahead is taken from the past century.
bool RewriteRfc850(std::string& Text, bool& TwoDigitYearFromNow) {
  const std::string Date = Text.substr(0, Text.find(' '));
  const size_t A = Date.find('-');
  // A missing first hyphen is passed on as npos, so the single test of B covers both hyphens.
  const size_t B = A == std::string::npos ? A : Date.find('-', A + 1);
  if (B == std::string::npos) return false;
  const std::string Year = Date.substr(B + 1);
  // All checks come before the first change to Text, so a date in another form leaves here
  // unaltered.
  if (MonthIndex(Date.substr(A + 1, B - A - 1)) < 0 || !IsDigits(Date.substr(0, A)) || !IsDigits(Year))
    return false;
  // Date is the beginning of Text, so A and B are valid positions in both. "06-Nov-94 08:49:37
  // GMT" becomes "06 Nov 94 08:49:37 GMT".
  Text[A] = ' ';
  Text[B] = ' ';
  TwoDigitYearFromNow = Year.size() <= 2;
  return true;
}

// asctime: "Sun Nov  6 08:49:37 1994", always UTC, the day padded with a blank.
bool RewriteAsctime(std::string& Text) {
  const std::vector<std::string> T = SplitOnBlankRuns(Text);
  // The five tokens are day name, month, day, time and year; the day name itself is not checked.
  if (T.size() != 5 || MonthIndex(T[1]) < 0 || !IsDigits(T[2]) || !IsDigits(T[4])) return false;
  // The appended zone also puts a blank after the time, without which TokenBeforeBlank would not
  // find the time.
  Text = T[2] + ' ' + T[1] + ' ' + T[4] + ' ' + T[3] + " GMT";
  return true;
}

int CurrentYear() {
  int Y, M, D;
  DecodeDate(Date(), Y, M, D);
  return Y;
}

// Date-time <-> seconds since 1970, rounded to whole milliseconds like the system's
// time structures.
double ToUnixMs(TDateTime DateTime) { return std::round(DateTimeToUnix(DateTime) * 1000.0) / 1000.0; }

// UTC seconds for a local time: the offset is the one in force at that moment, found
// in two steps because the moment itself depends on the offset.
double LocalToUtcSeconds(double LocalSeconds) {
  // The first lookup treats the local time as if it were UTC. With a zone going from +1 h to +2 h
  // at 01:00 UTC, local 01:30 first finds +2 h; the second lookup, at 23:30 UTC of the day before,
  // finds the right +1 h and the result is 00:30 UTC.
  const int64_t Guess = LocalOffsetAt(static_cast<int64_t>(std::floor(LocalSeconds)));
  const int64_t Offset = LocalOffsetAt(static_cast<int64_t>(std::floor(LocalSeconds)) - Guess);
  return LocalSeconds - static_cast<double>(Offset);
}

double UtcToLocalSeconds(double UtcSeconds) {
  return UtcSeconds + static_cast<double>(LocalOffsetAt(static_cast<int64_t>(std::floor(UtcSeconds))));
}

std::vector<std::string> PathComponents(const std::string& Path) {
  std::vector<std::string> Parts;
  size_t I = 0;
  while (I <= Path.size()) {
    size_t P = Path.find('/', I);
    if (P == std::string::npos) P = Path.size();
    // Empty components are dropped: "/a//b/" gives "a" and "b", and a leading "/" leaves no trace.
    if (P > I) Parts.push_back(Path.substr(I, P - I));
    I = P + 1;
  }
  return Parts;
}

// A folder blocks a name just as a file does.
bool NameTaken(const std::string& Name) { return FileExists(Name) || DirectoryExists(Name); }

}  // namespace

// ---- System errors

DWORD GetLastSystemError() { return GetLastError(); }

std::string GetSystemErrorText(DWORD Code) {
  std::string Text = SysErrorMessage(Code);
  // The cut comes before the trim, so blanks exposed at the cut are removed as well.
  if (Text.size() > 256) Text.resize(256);
  size_t B = 0, E = Text.size();
  while (B < E && IsBlankOrControl(Text[B])) ++B;
  while (E > B && IsBlankOrControl(Text[E - 1])) --E;
  return Text.substr(B, E - B);
}

// ---- Dates and times

TDateTime ParseHttpDate(const std::string& Text) {
  TDateTime DateTime, ZoneOffset;
  ParseDateTimeWithZone(Text, DateTime, ZoneOffset);
  return DateTime;
}

// Each step takes the text before the first blank of S and then shortens S, so the order day,
// month, year, time, zone is fixed by the sequence of the steps.
void ParseDateTimeWithZone(const std::string& Text, TDateTime& DateTime, TDateTime& ZoneOffset) {
  // Both results are cleared first because the early return for an incomplete date leaves them as
  // they are.
  DateTime = 0;
  ZoneOffset = 0;
  std::string S = Trim(Text);
  bool TwoDigitYearFromNow = false;
  const size_t Comma = S.find(',');
  if (Comma != std::string::npos) {
    // The day name; the blank after the comma goes with the trim.
    S = Trim(S.substr(Comma + 1));
    // The result is not needed: when the rewrite declines, S is unchanged and goes to the common
    // steps as it stands.
    RewriteRfc850(S, TwoDigitYearFromNow);
  } else {
    RewriteAsctime(S);
  }

  int Year = 0, Month = 0, Day = 0;
  TDateTime Time = 0;
  std::string Token;
  S = Trim(S);
  if (TokenBeforeBlank(S, Token)) {
    // StrToInt rather than StrToIntDef, so that a day that is no number raises an error instead of
    // counting as 0.
    Day = StrToInt(Token);
    S = Trim(S.substr(Token.size() + 1));
  }
  if (TokenBeforeBlank(S, Token)) {
    const int M = MonthIndex(Token);
    if (M >= 0) {
      Month = M + 1;
      S = Trim(S.substr(Token.size() + 1));
    } else {
      // Left in place: the year step then meets it and refuses the date.
      Month = GetCurrentMonth();
    }
  }
  if (TokenBeforeBlank(S, Token)) {
    Year = StrToInt(Token);
    if (Year < 100 && Token.size() <= 2 && TwoDigitYearFromNow) {
      // With 2025 as the current year, 94 first becomes 2094, which is beyond 2075, and so ends as
      // 1994; 30 becomes 2030 and stays.
      const int Century = CurrentYear() / 100 * 100;
      Year += Century;
      if (Year > CurrentYear() + 50) Year -= 100;
    } else if (Year < 100) {
      // Fixed split for the other forms: 11..99 give 1911..1999 and 0..10 give 2000..2010. A year
      // written "00" thus becomes 2000 and does not count as missing below.
      Year += Year > 10 ? 1900 : 2000;
    }
    S = Trim(S.substr(Token.size() + 1));
  }
  if (TokenBeforeBlank(S, Token)) {
    Time = ParseTimeOfDay(Token);
    S = Trim(S.substr(Token.size() + 1));
  }
  if (Year == 0 || Month == 0 || Day == 0) return;
  // The zone is usually the last token and has no blank after it; then the whole rest is taken. An
  // empty rest gives offset 0, which means UTC.
  if (!TokenBeforeBlank(S, Token)) Token = S;
  ZoneOffset = ParseZoneOffset(Token);
  // Subtracting the offset leads to UTC: 10:00 with "+0200" is 08:00 UTC, which is then moved to
  // the system's own zone.
  DateTime = UtcToLocalDateTime(EncodeDate(Year, Month, Day) + Time - ZoneOffset);
}

TDateTime ParseTimeOfDay(const std::string& Text) {
  std::string S = UpperCase(Text);
  const size_t Pm = S.find("PM");
  // The text is cut at the marker so that the last number stands alone; Pm and Am are kept for the
  // hour correction below.
  if (Pm != std::string::npos) S.resize(Pm);
  const size_t Am = S.find("AM");
  if (Am != std::string::npos) S.resize(Am);
  S = Trim(S);
  const TSysCharSet Colon = MakeCharSet(":");
  // Missing or non-numeric parts count as 0, so "08:49" has 0 seconds. Ranges are left to
  // EncodeTime.
  int Hour = StrToIntDef(ExtractWord(1, S, Colon), 0);
  const int Min = StrToIntDef(ExtractWord(2, S, Colon), 0);
  const int Sec = StrToIntDef(ExtractWord(3, S, Colon), 0);
  // 1 PM becomes 13 while 12 PM stays 12; 12 AM becomes 0.
  if (Pm != std::string::npos && Hour < 12) Hour += 12;
  if (Am != std::string::npos && Hour == 12) Hour = 0;
  return EncodeTime(Hour, Min, Sec, 0);
}

TDateTime ParseZoneOffset(const std::string& Text) {
  // A sign and four digits need five characters; the length test also keeps the substr calls below
  // within the text.
  if (Text.size() < 5 || (Text[0] != '+' && Text[0] != '-')) return 0;
  const int Hours = StrToIntDef(Text.substr(1, 2), 0);
  const int Minutes = StrToIntDef(Text.substr(3, 2), 0);
  TDateTime Offset;
  if (!TryEncodeTime(Hours, Minutes, 0, 0, Offset)) return 0;
  // "-0800" gives minus one third of a day.
  return Text[0] == '-' ? -Offset : Offset;
}

TDateTime UtcToLocalDateTime(TDateTime DateTime) {
  return UnixToDateTime(UtcToLocalSeconds(ToUnixMs(DateTime)));
}

TDateTime FileTimeToLocalDateTime(TFileTime FileTime) {
  if (FileTime < 0) return 0;
  int64_t Seconds, Nanoseconds;
  FileTimeToUnix(FileTime, Seconds, Nanoseconds);
  // The integer division drops everything below a millisecond: 123456789 ns becomes 0.123 s.
  const double Utc = static_cast<double>(Seconds) + static_cast<double>(Nanoseconds / 1000000) / 1000.0;
  return UnixToDateTime(UtcToLocalSeconds(Utc));
}

TFileTime LocalDateTimeToFileTime(TDateTime DateTime) {
  const double Utc = LocalToUtcSeconds(ToUnixMs(DateTime));
  const int64_t Ms = static_cast<int64_t>(std::llround(Utc * 1000.0));
  // Rounds down before 1970 too, because plain division would round towards zero. For Ms = -1500
  // this gives -2 seconds and a remainder of 500 ms, so the nanoseconds passed on stay within
  // 0..999000000.
  const int64_t Seconds = Ms >= 0 ? Ms / 1000 : -((-Ms + 999) / 1000);
  return UnixToFileTime(Seconds, (Ms - Seconds * 1000) * 1000000);
}

void SetLocalFileTime(const std::string& FileName, TDateTime DateTime) {
  // O_CREAT without O_TRUNC: a missing file is created empty, an existing one keeps its contents.
  const int Fd = ::open(FileName.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0666);
  if (Fd < 0) return;
  int64_t Seconds, Nanoseconds;
  FileTimeToUnix(LocalDateTimeToFileTime(DateTime), Seconds, Nanoseconds);
  timespec Times[2];
  // The first entry is the access time, the second the modification time; both get the same
  // moment.
  Times[0].tv_sec = Times[1].tv_sec = static_cast<time_t>(Seconds);
  Times[0].tv_nsec = Times[1].tv_nsec = static_cast<long>(Nanoseconds);
  ::futimens(Fd, Times);
  ::close(Fd);
}

int ExpandTwoDigitYear(int Year) {
  if (Year >= 100) return Year;
  const int W = TwoDigitYearCenturyWindow;
  const int Century = CurrentYear() / 100 * 100;
  // With a window of 50 in the years 2000 to 2099, 94 becomes 1994 and 50 becomes 2050. A window
  // of 0 puts every two-digit year in the current century.
  return (W != 0 && W < Year) ? Year + Century - 100 : Year + Century;
}

int GetCurrentMonth() {
  int Y, M, D;
  DecodeDate(Date(), Y, M, D);
  return M;
}

// ---- Files and paths

std::string AddTrailingBackslash(const std::string& Path) {
  // An empty path must stay empty: with a "/" added it would name the root instead of the current
  // folder.
  if (Path.empty() || Path.back() == '/') return Path;
  return Path + '/';
}

std::string CombineFolderAndFileName(const std::string& FileName, const std::string& Folder) {
  return AddTrailingBackslash(Folder) + ExtractFileName(FileName);
}

bool ForceDirectoriesExist(const std::string& Dir) {
  // A file name without a folder part arrives here as an empty text and needs no folder.
  if (Dir.empty()) return true;
  std::string D = Dir;
  // Without the trailing "/", ExtractFileDir can yield the real parent. For "/" itself nothing
  // remains, which the next test accepts.
  if (D.back() == '/') D.pop_back();
  // Only the root needs no creation here (there are no drive letters).
  if (D.empty() || DirectoryExists(D)) return true;
  const std::string Parent = ExtractFileDir(D);
  // Ends the recursion when a path is its own parent.
  if (Parent == D) return true;
  // Parents are created first, from the top down, since CreateDir is given one level at a time.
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
  int D = ReverseTextPos(".", ExtractFileName(Base));
  // ReverseTextPos counted within the file name, so the length of the folder part is added to get
  // the position in Base. For "dir/a.txt" 2 becomes 6.
  if (D > 0) D += static_cast<int>(ExtractFilePath(Base).size());
  if (D == 0) {
    // A name without extension gets a temporary dot to mark where the number goes: "dir/read."
    // leads to "dir/read1.", and the dot is removed again before the name is tested or returned.
    Base += '.';
    D = static_cast<int>(Base.size());
  }
  auto WithoutTrailingDot = [](std::string S) {
    if (!S.empty() && S.back() == '.') S.pop_back();
    return S;
  };
  std::string Result = FileName;
  // Each number is inserted into Base and not into the previous attempt, so "a.txt" is followed by
  // "a1.txt" and "a2.txt", not by "a12.txt".
  for (int N = 1; NameTaken(WithoutTrailingDot(Result)); ++N)
    Result = Base.substr(0, D - 1) + IntToStr(N) + Base.substr(D - 1);
  return WithoutTrailingDot(Result);
}

std::string GetRelativePath(const std::string& FromFile, const std::string& ToFile) {
  // Only the folder of FromFile counts, while ToFile keeps its file name as last component. From
  // "/a/b/x.html" to "/a/other/b.gif" one component is shared, and the result is "../other/b.gif".
  const std::vector<std::string> From = PathComponents(ExtractFilePath(FromFile));
  const std::vector<std::string> To = PathComponents(ToFile);
  size_t Common = 0;
  while (Common < From.size() && Common < To.size() && From[Common] == To[Common]) ++Common;
  // Reached when ToFile is empty or is itself one of the folders leading to FromFile, as "/a" is
  // for "/a/b/x.html"; no component would be left to name.
  if (Common >= To.size())
    throw EStringListError(Format("List index out of bounds (%d)", static_cast<int>(Common)));
  std::string Result;
  for (size_t I = Common; I < From.size(); ++I) Result += "../";
  for (size_t I = Common; I < To.size(); ++I) {
    if (I > Common) Result += '/';
    Result += To[I];
  }
  return Result;
}

std::string NormalizeUrlPath(const std::string& Path, char Separator) {
  if (Path.empty()) return Path;
  // The leading separator would produce an empty first segment; it comes back when the result is
  // joined, where every kept segment gets a separator in front.
  const std::string Rest = Path[0] == Separator ? Path.substr(1) : Path;
  std::vector<std::string> Segments;
  for (size_t I = 0;;) {
    const size_t P = Rest.find(Separator, I);
    // Empty segments are kept, so a doubled separator inside the path survives and a final one
    // still ends the result.
    Segments.push_back(Rest.substr(I, P == std::string::npos ? std::string::npos : P - I));
    if (P == std::string::npos) break;
    I = P + 1;
  }
  // A path ending in "." or ".." names a folder: keep its trailing separator.
  if (Segments.back() == "." || Segments.back() == "..") Segments.emplace_back();
  std::vector<std::string> Kept;
  for (const std::string& S : Segments) {
    if (S == ".") continue;
    if (S == "..") {
      // A ".." with nothing left to remove is ignored: "/../a" gives "/a". "/a/b/../c/." gives
      // "/a/c/".
      if (!Kept.empty()) Kept.pop_back();
      continue;
    }
    Kept.push_back(S);
  }
  std::string Result;
  for (const std::string& S : Kept) Result += Separator + S;
  return Result;
}

// ---- Texts

int ReverseTextPos(const std::string& Sub, const std::string& Text, int Count) {
  if (Sub.empty() || Sub.size() > Text.size()) return 0;
  const std::string USub = UpperCase(Sub), UText = UpperCase(Text);
  // Last 1-based position at which Sub still fits into Text.
  int Start = static_cast<int>(Text.size() - Sub.size()) + 1;
  // Count limits where a match may begin, not where it ends. Searching "." in "a.b.c" finds 4, but
  // with Count 3 it finds 2.
  if (Count >= 0) Start = std::min(Start, Count);
  for (int P = Start; P >= 1; --P)
    if (UText.compare(P - 1, USub.size(), USub) == 0) return P;
  return 0;
}

void SplitText(const std::string& Text, TStrings& List, char Separator) {
  TSysCharSet Set;
  // The cast keeps characters above 127 from becoming negative, and thus huge, set positions.
  Set.set(static_cast<unsigned char>(Separator));
  SplitText(Text, List, Set);
}

// An item ends at a separator or at a run of control characters, and a run next to a separator
// counts with it as one break: "a", CR, LF, ",b" gives two items. Neighbouring separators do give
// an empty item, so "a,,b" has three.
void SplitText(const std::string& Text, TStrings& List, const TSysCharSet& Separators) {
  List.BeginUpdate();
  try {
    List.Clear();
    const size_t N = Text.size();
    // Tested at the first byte of a character only; the loops step by CharLength and so skip the
    // bytes that follow.
    auto IsSeparator = [&](size_t I) { return CharIsInSet(Text[I], Separators); };
    auto SkipControls = [&](size_t& I) {
      while (I < N && IsSplitControl(Text[I])) ++I;
    };
    size_t I = 0;
    SkipControls(I);
    while (I < N) {
      const size_t Start = I;
      while (I < N && !IsSplitControl(Text[I]) && !IsSeparator(I)) I += CharLength(Text, I);
      List.Add(Text.substr(Start, I - Start));
      // Control characters are skipped before the separator test, so one that is also in
      // Separators just ends the item and never creates an empty one.
      SkipControls(I);
      if (I < N && IsSeparator(I)) {
        const size_t Len = CharLength(Text, I);
        // Text ending in a separator has one more, empty item: "a," gives "a" and "". The loop
        // would end without adding it.
        if (I + Len == N) List.Add("");
        I += Len;
        SkipControls(I);
      }
    }
  } catch (...) {
    List.EndUpdate();
    // Rethrown after EndUpdate, so the caller sees the error and the list is not left in its
    // update state.
    throw;
  }
  List.EndUpdate();
}

// Counts word beginnings, that is, characters outside Delimiters at the start or right after a
// delimiter; runs of delimiters therefore create no empty words.
int WordCount(const std::string& Text, const TSysCharSet& Delimiters) {
  int Count = 0;
  for (size_t I = 0; I < Text.size(); ++I)
    if (!CharIsInSet(Text[I], Delimiters) && (I == 0 || CharIsInSet(Text[I - 1], Delimiters))) ++Count;
  return Count;
}

int WordPosition(int N, const std::string& Text, const TSysCharSet& Delimiters) {
  int Count = 0;
  for (size_t I = 0; I < Text.size(); ++I)
    if (!CharIsInSet(Text[I], Delimiters) && (I == 0 || CharIsInSet(Text[I - 1], Delimiters)))
      if (++Count == N) return static_cast<int>(I) + 1;
  // Also the result for N below 1, as Count is at least 1 when it is compared.
  return 0;
}

std::string ExtractWord(int N, const std::string& Text, const TSysCharSet& Delimiters) {
  const int P = WordPosition(N, Text, Delimiters);
  // An empty text stands for a missing word; ParseTimeOfDay relies on this to read missing parts
  // as 0.
  if (P == 0) return {};
  // Turns the 1-based position into an index. Word 2 of "08:49:37" with ":" starts at index 3, E
  // stops at 5, and the result is "49".
  size_t E = static_cast<size_t>(P - 1);
  while (E < Text.size() && !CharIsInSet(Text[E], Delimiters)) ++E;
  return Text.substr(P - 1, E - (P - 1));
}

std::string GetQuotedString(const std::string& Text) { return GetQuotedString(Text, '"', '"'); }

std::string GetQuotedString(const std::string& Text, char OpenQuote, char CloseQuote) {
  // The test for an empty text must come first, since front and back need at least one character.
  if (Text.empty() || (Text.front() != OpenQuote && Text.back() != CloseQuote))
    return OpenQuote + Text + CloseQuote;
  return Text;
}

int IndexOfText(const std::string& Text, const char* const* Names, int HighIndex) {
  // HighIndex is included in the search, so Names must hold at least HighIndex + 1 entries.
  for (int I = 0; I <= HighIndex; ++I)
    if (SameText(Text, Names[I])) return I;
  return -1;
}

int IndexOfText(const std::string& Text, const std::vector<std::string>& Names) {
  for (size_t I = 0; I < Names.size(); ++I)
    if (SameText(Text, Names[I])) return static_cast<int>(I);
  return -1;
}

std::string BytesToHex(const TwkByteArray& Bytes) { return BytesToHex(Bytes, std::string()); }

std::string BytesToHex(const TwkByteArray& Bytes, const std::string& Separator) {
  static const char Digits[] = "0123456789ABCDEF";
  std::string Result;
  Result.reserve(Bytes.size() * (2 + Separator.size()));
  for (size_t I = 0; I < Bytes.size(); ++I) {
    if (I > 0) Result += Separator;
    // High half first: the byte 0x3F gives "3", then "F".
    Result += Digits[Bytes[I] >> 4];
    Result += Digits[Bytes[I] & 0x0F];
  }
  return Result;
}

std::string BytesToHex(const TwkByteArray& Bytes, char Separator) {
  return BytesToHex(Bytes, std::string(1, Separator));
}

std::string GetTextPreview(const void* Data, int64_t Count, char ReplaceChar) {
  std::string Text = TwkTranslator::GetString(Data, Count, "");
  for (char& C : Text) {
    // Without the cast, bytes of multi-byte characters could be negative where char is signed and
    // would be replaced as control characters.
    const unsigned char U = static_cast<unsigned char>(C);
    if (U <= 31 && U != '\t' && U != '\n' && U != '\r') C = ReplaceChar;
  }
  return Text;
}

std::string GetStreamTextPreview(TStream& Stream, int64_t Count, char ReplaceChar) {
  const int64_t Position = Stream.GetPosition();
  try {
    const int64_t Size = Stream.GetSize();
    if (Count <= 0 || Count > Size) Count = Size;
    // The extra zero byte and the zero filling end the text properly even when Read delivers fewer
    // bytes than asked for.
    std::vector<uint8_t> Buffer(static_cast<size_t>(Count) + 1, 0);
    // The preview starts at the beginning of the stream, wherever the caller had left it.
    Stream.SetPosition(0);
    Stream.Read(Buffer.data(), Count);
    std::string Result = GetTextPreview(Buffer.data(), Count, ReplaceChar);
    Stream.SetPosition(Position);
    return Result;
  } catch (...) {
    Stream.SetPosition(Position);
    throw;
  }
}

// ---- TwkErrorList

std::string TwkErrorList::GetText() const {
  std::string Text;
  for (const TEntry& E : FItems) Text += E.Message + "\r\n";
  return Text;
}

// ---- TwkBinaryData

TwkBinaryData::TwkBinaryData(int64_t Size) { Allocate(Size); }

TwkBinaryData::~TwkBinaryData() { Clear(); }

// The old block is released first and its contents are not carried over. If AllocateData throws,
// the object is left empty with size 0.
void TwkBinaryData::Allocate(int64_t Size) {
  Clear();
  if (Size <= 0) return;
  FData = AllocateData(Size);
  FDataSize = Size;
}

void TwkBinaryData::Clear() {
  // FreeData is not called for a null pointer, so an override need not handle one.
  if (FData) FreeData(FData);
  // Resetting the pointer makes a second Clear, or the destructor after it, harmless.
  FData = nullptr;
  FDataSize = 0;
}

void TwkBinaryData::FreeData(uint8_t* Data) { std::free(Data); }

// Reports failure by exception and not by null. Blocks from here belong to FreeData, so a subclass
// that replaces one of the two has to replace the other.
uint8_t* TwkBinaryData::AllocateData(int64_t Size) {
  void* P = std::malloc(static_cast<size_t>(Size));
  if (!P) throw std::bad_alloc();
  return static_cast<uint8_t*>(P);
}

// ---- TwkStringsUtils

TwkStringsUtils::TwkStringsUtils(TStrings& Strings, const std::string& CharSet)
    : FStrings(Strings), FCharSet(CharSet) {}

int TwkStringsUtils::IndexOf(const std::string& Name, bool Exact) const {
  const std::string UName = UpperCase(Name);
  for (int I = 0; I < FStrings.Count(); ++I) {
    // In the containing mode an empty Name matches the first line, if there is one.
    if (Exact ? SameText(FStrings[I], Name) : UpperCase(FStrings[I]).find(UName) != std::string::npos)
      return I;
  }
  return -1;
}

void TwkStringsUtils::LoadFromStream(TStream& Stream) {
  const int64_t Left = Stream.GetSize() - Stream.GetPosition();
  if (Left <= 0) return;
  TwkByteArray Bytes(static_cast<size_t>(Left));
  const int64_t Got = Stream.Read(Bytes.data(), Left);
  if (Got <= 0) return;
  // Read may deliver less than requested; the unused tail must not reach the conversion.
  Bytes.resize(static_cast<size_t>(Got));
  // Converted before the list is touched, so a failing conversion leaves the old lines in place.
  const std::string Text = TwkTranslator::GetString(Bytes, FCharSet);
  FStrings.BeginUpdate();
  try {
    FStrings.SetText(Text);
  } catch (...) {
    FStrings.EndUpdate();
    throw;
  }
  FStrings.EndUpdate();
}

int TwkStringsUtils::IndexOfLine(TStrings& Strings, const std::string& Name, bool Exact) {
  // IndexOf makes no use of the charset, so none is passed.
  return TwkStringsUtils(Strings, "").IndexOf(Name, Exact);
}

void TwkStringsUtils::LoadStringsFromStream(TStrings& Strings, TStream& Stream, const std::string& CharSet) {
  // The temporary helper holds only a reference to Strings; the loaded lines stay in the caller's
  // list.
  TwkStringsUtils(Strings, CharSet).LoadFromStream(Stream);
}
