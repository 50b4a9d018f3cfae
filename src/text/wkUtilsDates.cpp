/*
 * Turns an HTTP date into a local TDateTime. The two older forms are first rewritten into the
 * blank-separated order day, month, year, time, zone; ParseDateTimeWithZone then peels one token
 * after another off the front and leaves the text trimmed for the next step, so the order of the
 * steps is fixed. The time and zone tokens go to ParseTimeOfDay and ParseZoneOffset, while
 * ParseHttpDate just drops the zone.
 */
#include "text/wkUtilsDates.h"

#include <algorithm>
#include <vector>

#include "framework/wkSysUtils.h"
#include "platform/wkUtilsTime.h"
#include "text/wkUtilsText.h"

// A name's index plus 1 is the month number, so the order must stay.
const char* const wkMonthNames[12] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                      "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};

namespace {

// The text before the first blank, or false when no blank follows.
bool TokenBeforeBlank(const std::string& Text, std::string& Token) {
  const size_t P = Text.find(' ');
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
    if (I > Start) Tokens.push_back(Text.substr(Start, I - Start));
  }
  return Tokens;
}

bool IsDigits(const std::string& S) {
  return !S.empty() && std::all_of(S.begin(), S.end(), [](char C) { return C >= '0' && C <= '9'; });
}

// 11 is the last index, not the number of names. The whole token must match, so "November" gives
// -1.
int MonthIndex(const std::string& Token) { return IndexOfText(Token, wkMonthNames, 11); }

// RFC 850: "06-Nov-94 08:49:37 GMT" (the day name and comma already removed). The
// hyphens of the date become blanks so that the common steps read it. A two-digit
// year that would lie more than 50 years ahead is taken from the past century.
bool RewriteRfc850(std::string& Text, bool& TwoDigitYearFromNow) {
  const std::string Date = Text.substr(0, Text.find(' '));
  const size_t A = Date.find('-');
  // A missing first hyphen carries npos over into B, so the one test below covers both.
  const size_t B = A == std::string::npos ? A : Date.find('-', A + 1);
  if (B == std::string::npos) return false;
  const std::string Year = Date.substr(B + 1);
  if (MonthIndex(Date.substr(A + 1, B - A - 1)) < 0 || !IsDigits(Date.substr(0, A)) || !IsDigits(Year))
    return false;
  // Date is a prefix of Text, so its offsets hold here too. Every failed check has returned before
  // this point, which leaves an IMF-fixdate untouched.
  Text[A] = ' ';
  Text[B] = ' ';
  TwoDigitYearFromNow = Year.size() <= 2;
  return true;
}

// asctime: "Sun Nov  6 08:49:37 1994", always UTC, the day padded with a blank.
bool RewriteAsctime(std::string& Text) {
  const std::vector<std::string> T = SplitOnBlankRuns(Text);
  if (T.size() != 5 || MonthIndex(T[1]) < 0 || !IsDigits(T[2]) || !IsDigits(T[4])) return false;
  // "Sun Nov  6 08:49:37 1994" becomes "6 Nov 1994 08:49:37 GMT".
  Text = T[2] + ' ' + T[1] + ' ' + T[4] + ' ' + T[3] + " GMT";
  return true;
}

int CurrentYear() {
  int Y, M, D;
  DecodeDate(Date(), Y, M, D);
  return Y;
}

}  // namespace

TDateTime ParseHttpDate(const std::string& Text) {
  TDateTime DateTime, ZoneOffset;
  ParseDateTimeWithZone(Text, DateTime, ZoneOffset);
  return DateTime;
}

void ParseDateTimeWithZone(const std::string& Text, TDateTime& DateTime, TDateTime& ZoneOffset) {
  // Cleared first, so that the early return below leaves both results at 0.
  DateTime = 0;
  ZoneOffset = 0;
  std::string S = Trim(Text);
  bool TwoDigitYearFromNow = false;
  const size_t Comma = S.find(',');
  if (Comma != std::string::npos) {
    // The day name; the blank after the comma goes with the trim.
    S = Trim(S.substr(Comma + 1));
    RewriteRfc850(S, TwoDigitYearFromNow);
  } else {
    RewriteAsctime(S);
  }

  int Year = 0, Month = 0, Day = 0;
  TDateTime Time = 0;
  std::string Token;
  S = Trim(S);
  if (TokenBeforeBlank(S, Token)) {
    Day = StrToInt(Token);
    // The blank found at Token.size() guarantees that this start lies within S.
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
      // If the current year is 2030, 94 first becomes 2094, which is beyond 2080 and so turns into
      // 1994; 70 becomes 2070 and stays.
      const int Century = CurrentYear() / 100 * 100;
      Year += Century;
      if (Year > CurrentYear() + 50) Year -= 100;
    } else if (Year < 100) {
      Year += Year > 10 ? 1900 : 2000;
    }
    S = Trim(S.substr(Token.size() + 1));
  }
  if (TokenBeforeBlank(S, Token)) {
    Time = ParseTimeOfDay(Token);
    S = Trim(S.substr(Token.size() + 1));
  }
  // A part still at 0 was not found. "06 Nov 1994" ends here, because no blank follows its year
  // and the year step therefore skips it.
  if (Year == 0 || Month == 0 || Day == 0) return;
  // The zone is normally the last word, with no blank after it; then the whole rest is the token.
  if (!TokenBeforeBlank(S, Token)) Token = S;
  ZoneOffset = ParseZoneOffset(Token);
  // The offset is subtracted to reach UTC before the change to local time: 10:00 at +0200 is 08:00
  // UTC.
  DateTime = UtcToLocalDateTime(EncodeDate(Year, Month, Day) + Time - ZoneOffset);
}

TDateTime ParseTimeOfDay(const std::string& Text) {
  std::string S = UpperCase(Text);
  const size_t Pm = S.find("PM");
  // Cutting the marker off leaves just digits and colons for the conversion below; Pm and Am are
  // kept to adjust the hour.
  if (Pm != std::string::npos) S.resize(Pm);
  const size_t Am = S.find("AM");
  if (Am != std::string::npos) S.resize(Am);
  S = Trim(S);
  const TSysCharSet Colon = MakeCharSet(":");
  // Missing or non-numeric parts count as 0, so "08:49" has 0 seconds.
  int Hour = StrToIntDef(ExtractWord(1, S, Colon), 0);
  const int Min = StrToIntDef(ExtractWord(2, S, Colon), 0);
  const int Sec = StrToIntDef(ExtractWord(3, S, Colon), 0);
  if (Pm != std::string::npos && Hour < 12) Hour += 12;
  if (Am != std::string::npos && Hour == 12) Hour = 0;
  return EncodeTime(Hour, Min, Sec, 0);
}

TDateTime ParseZoneOffset(const std::string& Text) {
  if (Text.size() < 5 || (Text[0] != '+' && Text[0] != '-')) return 0;
  const int Hours = StrToIntDef(Text.substr(1, 2), 0);
  const int Minutes = StrToIntDef(Text.substr(3, 2), 0);
  TDateTime Offset;
  // Out-of-range digits such as "+9900" give 0 here instead of an exception.
  if (!TryEncodeTime(Hours, Minutes, 0, 0, Offset)) return 0;
  return Text[0] == '-' ? -Offset : Offset;
}

int ExpandTwoDigitYear(int Year) {
  if (Year >= 100) return Year;
  const int W = TwoDigitYearCenturyWindow;
  const int Century = CurrentYear() / 100 * 100;
  // With a window of 50 and the current year 2030, 94 gives 1994 and 30 gives 2030. A window of 0
  // keeps every two-digit year in the current century.
  return (W != 0 && W < Year) ? Year + Century - 100 : Year + Century;
}

int GetCurrentMonth() {
  int Y, M, D;
  DecodeDate(Date(), Y, M, D);
  return M;
}
