/*
 * Basic helpers for class names, formatting, number and text conversion, and date-times.
 * Conversions come in layers: a Try function validates and returns false on bad input, and the
 * raising and defaulting variants are built on it. Letter case is folded for ASCII only, so
 * results do not depend on the locale. A date-time is a double whose whole part counts days from
 * 1899-12-30 and whose fraction is the time of day.
 */
#include "framework/wkSysUtils.h"

#include <cxxabi.h>

#include <cctype>
#include <climits>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <memory>
#include <typeinfo>
#include <vector>

// typeid on *this yields the object's actual class, not the class the call was made through.
std::string TObject::ClassName() const { return ClassNameOf(typeid(*this)); }

std::string ClassNameOf(const std::type_info& Type) {
  int Status = 0;
  const char* Mangled = Type.name();
  // __cxa_demangle returns a malloc'ed buffer, hence std::free as the deleter. If demangling
  // fails, the raw type name is returned.
  std::unique_ptr<char, void (*)(void*)> Name(abi::__cxa_demangle(Mangled, nullptr, nullptr, &Status),
                                              std::free);
  return Status == 0 && Name ? std::string(Name.get()) : std::string(Mangled);
}

// Formats twice: once to measure, once to write. The first pass uses up its va_list, so it gets a
// copy.
std::string FormatV(const char* Fmt, va_list Args) {
  va_list Copy;
  va_copy(Copy, Args);
  int Len = std::vsnprintf(nullptr, 0, Fmt, Copy);
  va_end(Copy);
  // Covers both an empty result and a formatting error, which is negative.
  if (Len <= 0) return std::string();
  std::string Result(static_cast<size_t>(Len), '\0');
  // The extra byte is the string's own terminator, which vsnprintf overwrites with another zero.
  std::vsnprintf(Result.data(), Result.size() + 1, Fmt, Args);
  return Result;
}

std::string Format(const char* Fmt, ...) {
  va_list Args;
  va_start(Args, Fmt);
  std::string Result = FormatV(Fmt, Args);
  va_end(Args);
  return Result;
}

std::string IntToStr(int64_t Value) { return std::to_string(Value); }

namespace {

// Parses into an int64 within [Lo, Hi]; the accepted forms follow the framework's
// integer conversion (leading blanks, sign, decimal or "$"/"0x" hexadecimal).
bool ParseInteger(const std::string& S, int64_t Lo, int64_t Hi, int64_t& Value) {
  // Only leading blanks are allowed; a blank after the sign or at the end fails as a non-digit.
  // The sign comes before the base mark, so "-$10" is -16.
  size_t I = 0;
  while (I < S.size() && S[I] == ' ') ++I;
  bool Negative = false;
  if (I < S.size() && (S[I] == '-' || S[I] == '+')) {
    Negative = S[I] == '-';
    ++I;
  }
  int Base = 10;
  if (I < S.size() && S[I] == '$') {
    Base = 16;
    ++I;
  } else if (I + 1 < S.size() && S[I] == '0' && (S[I + 1] == 'x' || S[I + 1] == 'X')) {
    Base = 16;
    I += 2;
  }
  // Rejects an empty text, a lone sign and a bare "$" or "0x".
  if (I >= S.size()) return false;
  // Accumulate as a negative number so that INT64_MIN fits.
  int64_t Acc = 0;
  for (; I < S.size(); ++I) {
    int D =
        Base == 16 ? HexDigitValue(S[I]) : (std::isdigit(static_cast<unsigned char>(S[I])) ? S[I] - '0' : -1);
    if (D < 0) return false;
    // Tests for overflow before multiplying. Division rounds toward zero, which makes the limit
    // exact: with Acc at -922337203685477580, a next digit of 8 passes and gives INT64_MIN, while
    // 9 is refused.
    if (Acc < (INT64_MIN + D) / Base) return false;
    Acc = Acc * Base - D;
  }
  if (!Negative) {
    // The positive counterpart of INT64_MIN does not fit, so negating it would overflow.
    if (Acc == INT64_MIN) return false;
    Acc = -Acc;
  }
  if (Acc < Lo || Acc > Hi) return false;
  Value = Acc;
  return true;
}

}  // namespace

bool TryStrToInt64(const std::string& S, int64_t& Value) {
  return ParseInteger(S, INT64_MIN, INT64_MAX, Value);
}

// Hexadecimal is read as a plain number, not as a bit pattern: "$7FFFFFFF" fits, "$FFFFFFFF" is
// out of range. Value is left alone on failure.
bool TryStrToInt(const std::string& S, int32_t& Value) {
  int64_t V = 0;
  if (!ParseInteger(S, INT32_MIN, INT32_MAX, V)) return false;
  Value = static_cast<int32_t>(V);
  return true;
}

int32_t StrToInt(const std::string& S) {
  int32_t V = 0;
  if (!TryStrToInt(S, V)) throw EConvertError(Format("'%s' is not a valid integer value", S.c_str()));
  return V;
}

int64_t StrToInt64(const std::string& S) {
  int64_t V = 0;
  if (!TryStrToInt64(S, V)) throw EConvertError(Format("'%s' is not a valid integer value", S.c_str()));
  return V;
}

int32_t StrToIntDef(const std::string& S, int32_t Default) {
  int32_t V = 0;
  return TryStrToInt(S, V) ? V : Default;
}

int64_t StrToInt64Def(const std::string& S, int64_t Default) {
  int64_t V = 0;
  return TryStrToInt64(S, V) ? V : Default;
}

std::string UpperCase(const std::string& S) {
  std::string R(S);
  for (char& C : R)
    if (C >= 'a' && C <= 'z') C = static_cast<char>(C - 'a' + 'A');
  return R;
}

// Bytes outside A-Z pass unchanged, so UTF-8 sequences survive and the length stays the same.
std::string LowerCase(const std::string& S) {
  std::string R(S);
  for (char& C : R)
    if (C >= 'A' && C <= 'Z') C = static_cast<char>(C - 'A' + 'a');
  return R;
}

// Takes control characters as well as blanks. The unsigned cast keeps bytes above 127 from
// counting as negative and being trimmed.
static bool IsTrimmed(char C) { return static_cast<unsigned char>(C) <= ' '; }

std::string TrimLeft(const std::string& S) {
  size_t B = 0;
  while (B < S.size() && IsTrimmed(S[B])) ++B;
  return S.substr(B);
}

std::string TrimRight(const std::string& S) {
  size_t E = S.size();
  while (E > 0 && IsTrimmed(S[E - 1])) --E;
  return S.substr(0, E);
}

std::string Trim(const std::string& S) { return TrimLeft(TrimRight(S)); }

int HexDigitValue(int C) {
  if (C >= '0' && C <= '9') return C - '0';
  if (C >= 'a' && C <= 'f') return C - 'a' + 10;
  if (C >= 'A' && C <= 'F') return C - 'A' + 10;
  return -1;
}

// A "%" without two hex digits after it is copied as it stands: "%41%4" gives "A%4". "+" is not
// turned into a blank.
std::string PercentDecode(const std::string& S) {
  std::string R;
  for (size_t I = 0; I < S.size(); ++I) {
    const int High = S[I] == '%' && I + 2 < S.size() ? HexDigitValue(S[I + 1]) : -1;
    // Read only when High is valid, which also proves that I + 2 is inside the string.
    const int Low = High >= 0 ? HexDigitValue(S[I + 2]) : -1;
    if (Low >= 0) {
      R += static_cast<char>(High * 16 + Low);
      I += 2;
    } else {
      R += S[I];
    }
  }
  return R;
}

// Narrower than Trim: line breaks and other control characters stay.
std::string TrimBlanksAndTabs(const std::string& S) {
  size_t B = 0, E = S.size();
  while (B < E && (S[B] == ' ' || S[B] == '\t')) ++B;
  while (E > B && (S[E - 1] == ' ' || S[E - 1] == '\t')) --E;
  return S.substr(B, E - B);
}

// Letters are compared as upper case, so "_" sorts after every letter. When one text is the start
// of the other, the shorter comes first.
int CompareText(const std::string& A, const std::string& B) {
  size_t N = std::min(A.size(), B.size());
  for (size_t I = 0; I < N; ++I) {
    unsigned char X = static_cast<unsigned char>(A[I]), Y = static_cast<unsigned char>(B[I]);
    if (X >= 'a' && X <= 'z') X = static_cast<unsigned char>(X - 32);
    if (Y >= 'a' && Y <= 'z') Y = static_cast<unsigned char>(Y - 32);
    if (X != Y) return X < Y ? -1 : 1;
  }
  if (A.size() == B.size()) return 0;
  return A.size() < B.size() ? -1 : 1;
}

bool SameText(const std::string& A, const std::string& B) {
  // The length test settles most unequal pairs without looking at the characters.
  return A.size() == B.size() && CompareText(A, B) == 0;
}

bool StartsText(const std::string& Prefix, const std::string& S) {
  return S.size() >= Prefix.size() && SameText(S.substr(0, Prefix.size()), Prefix);
}

// Positions count from 1, so 0 is free to mean not found; an empty Sub is never found.
size_t Pos(const std::string& Sub, const std::string& S) {
  if (Sub.empty()) return 0;
  size_t P = S.find(Sub);
  return P == std::string::npos ? 0 : P + 1;
}

// ---- date-time ---------------------------------------------------------------

int TwoDigitYearCenturyWindow = 50;

bool IsLeapYear(int Year) { return (Year % 4 == 0) && ((Year % 100 != 0) || (Year % 400 == 0)); }

int DaysInMonth(int Year, int Month) {
  static const int Days[12] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  // Zero days for a bad month.
  if (Month < 1 || Month > 12) return 0;
  return Days[Month - 1] + (Month == 2 && IsLeapYear(Year) ? 1 : 0);
}

// Days from 0001-01-01 to 1899-12-30.
static constexpr int64_t kDateDelta = 693594;

// Counts days with 0001-01-01 as day 1, then shifts by kDateDelta: 1899-12-30 gives 0 and
// 1900-01-01 gives 2. Result is untouched on failure.
bool TryEncodeDate(int Year, int Month, int Day, TDateTime& Result) {
  if (Year < 1 || Year > 9999 || Month < 1 || Month > 12 || Day < 1 || Day > DaysInMonth(Year, Month))
    return false;
  int64_t D = Day;
  for (int M = 1; M < Month; ++M) D += DaysInMonth(Year, M);
  int64_t Y = Year - 1;
  // Leap days of the full years before Year: every fourth, less the centuries, plus every 400th.
  D += Y * 365 + Y / 4 - Y / 100 + Y / 400 - kDateDelta;
  Result = static_cast<double>(D);
  return true;
}

bool TryEncodeTime(int Hour, int Min, int Sec, int MSec, TDateTime& Result) {
  if (Hour < 0 || Hour > 23 || Min < 0 || Min > 59 || Sec < 0 || Sec > 59 || MSec < 0 || MSec > 999)
    return false;
  // Fraction of a day in milliseconds: 18:00 is 64800000 / 86400000 = 0.75.
  Result = (Hour * 3600000.0 + Min * 60000.0 + Sec * 1000.0 + MSec) / 86400000.0;
  return true;
}

TDateTime EncodeDate(int Year, int Month, int Day) {
  TDateTime R = 0;
  if (!TryEncodeDate(Year, Month, Day, R)) throw EConvertError("Invalid argument to date encode");
  return R;
}

TDateTime EncodeTime(int Hour, int Min, int Sec, int MSec) {
  TDateTime R = 0;
  if (!TryEncodeTime(Hour, Min, Sec, MSec, R)) throw EConvertError("Invalid argument to time encode");
  return R;
}

void DecodeDate(TDateTime D, int& Year, int& Month, int& Day) {
  // floor rather than a cast, so that a time on a day before 1899-12-30 still belongs to that day.
  int64_t T = static_cast<int64_t>(std::floor(D)) + kDateDelta - 1;  // days since 0001-01-01
  if (T < 0) {
    Year = Month = Day = 0;
    return;
  }
  // Civil-from-days on the proleptic Gregorian calendar.
  int64_t Y = 1;
  int64_t N400 = T / 146097;
  T %= 146097;
  // The last day of a 400-year cycle would count as a fifth century: T = 146096 gives 4. Capped at
  // 3, the rest works out as 24 four-year groups and 3 years, which is 31 December of year 400.
  // The cap on N1 does the same for the last day of a leap year.
  int64_t N100 = std::min<int64_t>(T / 36524, 3);
  T -= N100 * 36524;
  int64_t N4 = T / 1461;
  T %= 1461;
  int64_t N1 = std::min<int64_t>(T / 365, 3);
  T -= N1 * 365;
  Y += N400 * 400 + N100 * 100 + N4 * 4 + N1;
  int M = 1;
  // T is below the length of the year here, so the loop stops by December.
  while (T >= DaysInMonth(static_cast<int>(Y), M)) {
    T -= DaysInMonth(static_cast<int>(Y), M);
    ++M;
  }
  Year = static_cast<int>(Y);
  Month = M;
  Day = static_cast<int>(T) + 1;
}

void DecodeTime(TDateTime D, int& Hour, int& Min, int& Sec, int& MSec) {
  double Frac = D - std::floor(D);
  // Rounded, because most times have no exact binary fraction and truncating could lose a
  // millisecond.
  int64_t Ms = static_cast<int64_t>(std::llround(Frac * 86400000.0));
  // Rounding up to midnight would need the next date, which DecodeDate does not see, so the time
  // stays at 23:59:59.999.
  if (Ms >= 86400000) Ms = 86399999;
  Hour = static_cast<int>(Ms / 3600000);
  Min = static_cast<int>(Ms / 60000 % 60);
  Sec = static_cast<int>(Ms / 1000 % 60);
  MSec = static_cast<int>(Ms % 1000);
}

TDateTime Now() {
  timespec Ts{};
  clock_gettime(CLOCK_REALTIME, &Ts);
  tm Local{};
  time_t Secs = Ts.tv_sec;
  localtime_r(&Secs, &Local);
  // Adding the zone's offset, daylight saving included, before converting makes the result local
  // time.
  return UnixToDateTime(static_cast<double>(Ts.tv_sec + Local.tm_gmtoff) +
                        static_cast<double>(Ts.tv_nsec) / 1e9);
}

TDateTime Date() { return std::floor(Now()); }
