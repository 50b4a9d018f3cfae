// The framework's base object, exception classes, text and number conversions and
// the date-time arithmetic every unit relies on.
#pragma once
#include <cstdarg>
#include <cstdint>
#include <exception>
#include <string>
#include <typeinfo>

#include "framework/wkTypes.h"

// Root of the class tree; gives every object a readable class name for messages.
class TObject {
 public:
  virtual ~TObject() = default;
  // The class's name as written in the source ("TwkResourceStateList").
  virtual std::string ClassName() const;
};

// The name of Type as written in the source.
std::string ClassNameOf(const std::type_info& Type);

// The one base exception class: carries the message shown to the user.
class Exception : public std::exception {
 public:
  explicit Exception(std::string Message) : FMessage(std::move(Message)) {}
  const std::string& Message() const noexcept { return FMessage; }
  void SetMessage(std::string Message) { FMessage = std::move(Message); }
  const char* what() const noexcept override { return FMessage.c_str(); }

 private:
  std::string FMessage;
};

// Name and Base are class names in a declaration, where parentheses cannot stand.
// NOLINTBEGIN(bugprone-macro-parentheses)
#define WK_DECLARE_EXCEPTION(Name, Base) \
  class Name : public Base {             \
   public:                               \
    using Base::Base;                    \
  }
// NOLINTEND(bugprone-macro-parentheses)

WK_DECLARE_EXCEPTION(EConvertError, Exception);
WK_DECLARE_EXCEPTION(EAbort, Exception);
WK_DECLARE_EXCEPTION(EListError, Exception);
WK_DECLARE_EXCEPTION(EStringListError, EListError);
WK_DECLARE_EXCEPTION(EStreamError, Exception);
WK_DECLARE_EXCEPTION(EFCreateError, EStreamError);
WK_DECLARE_EXCEPTION(EFOpenError, EStreamError);
WK_DECLARE_EXCEPTION(EReadError, EStreamError);
WK_DECLARE_EXCEPTION(EWriteError, EStreamError);
WK_DECLARE_EXCEPTION(EIniFileException, Exception);
WK_DECLARE_EXCEPTION(EInvalidOperation, Exception);

// An operating-system failure with its error code.
class EOSError : public Exception {
 public:
  EOSError(std::string Message, uint32_t Code) : Exception(std::move(Message)), ErrorCode(Code) {}
  uint32_t ErrorCode;
};

// printf-style formatting into a std::string.
std::string Format(const char* Fmt, ...) __attribute__((format(printf, 1, 2)));
std::string FormatV(const char* Fmt, va_list Args);

// Numbers.
std::string IntToStr(int64_t Value);
// Strict conversions: optional leading blanks, an optional sign, decimal digits, or a
// "$"/"0x" hexadecimal form; anything else raises EConvertError.
int32_t StrToInt(const std::string& S);
int64_t StrToInt64(const std::string& S);
bool TryStrToInt(const std::string& S, int32_t& Value);
bool TryStrToInt64(const std::string& S, int64_t& Value);
int32_t StrToIntDef(const std::string& S, int32_t Default);
int64_t StrToInt64Def(const std::string& S, int64_t Default);

// Texts (ASCII case rules; bytes above 127 are left as they are).
std::string UpperCase(const std::string& S);
std::string LowerCase(const std::string& S);
// Trim removes leading and trailing characters up to and including the blank.
std::string Trim(const std::string& S);
std::string TrimLeft(const std::string& S);
std::string TrimRight(const std::string& S);
// Removes leading and trailing spaces and tabs only (the optional white space around
// a header value), keeping every other character.
std::string TrimBlanksAndTabs(const std::string& S);
bool SameText(const std::string& A, const std::string& B);
int CompareText(const std::string& A, const std::string& B);
bool StartsText(const std::string& Prefix, const std::string& S);
// The value of a hexadecimal digit of either case; -1 for any other character.
int HexDigitValue(int C);
// S with every "%" and two hexadecimal digits replaced by the byte they name; any
// other "%" stays as it is.
std::string PercentDecode(const std::string& S);
// 1-based position of Sub in S, 0 when absent.
size_t Pos(const std::string& Sub, const std::string& S);

// Date-times.
extern int TwoDigitYearCenturyWindow;  // 50 unless changed
bool IsLeapYear(int Year);
int DaysInMonth(int Year, int Month);
bool TryEncodeDate(int Year, int Month, int Day, TDateTime& Result);
bool TryEncodeTime(int Hour, int Min, int Sec, int MSec, TDateTime& Result);
// Raise EConvertError for an impossible date or time.
TDateTime EncodeDate(int Year, int Month, int Day);
TDateTime EncodeTime(int Hour, int Min, int Sec, int MSec);
void DecodeDate(TDateTime D, int& Year, int& Month, int& Day);
void DecodeTime(TDateTime D, int& Hour, int& Min, int& Sec, int& MSec);
// The current local date and time, and today's date.
TDateTime Now();
TDateTime Date();
// Seconds since the Unix epoch (UTC) <-> date-time (UTC): UnixToDateTime and
// DateTimeToUnix (platform/wkUtilsTime.h).
