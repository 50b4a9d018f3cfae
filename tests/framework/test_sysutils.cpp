/*
 * These tests check conversions between text, numbers and dates, plus small text helpers. Most run
 * a table of inputs, or encode a value and decode it again, so a failure message or value points
 * to the case.
 */
#include <gtest/gtest.h>

#include "framework/wkSysUtils.h"

TEST(SysUtils, IntegerConversionForms) {
  struct Case {
    const char* Text;
    bool Ok;
    int64_t Value;
  } Cases[] = {
      {"0", true, 0},
      {"  42", true, 42},
      {"-5", true, -5},
      {"+7", true, 7},
      {"$1F", true, 31},
      {"0x10", true, 16},
      {"", false, 0},
      {"12a", false, 0},
      {"42 ", false, 0},
      {"-", false, 0},
      {"9223372036854775807", true, INT64_MAX},
      {"-9223372036854775808", true, INT64_MIN},
      {"9223372036854775808", false, 0},
  };
  // Leading blanks, a sign and the $ or 0x prefix are accepted; trailing characters, even a blank,
  // are not. Value is compared only on success.
  for (const Case& C : Cases) {
    int64_t V = -1;
    EXPECT_EQ(TryStrToInt64(C.Text, V), C.Ok) << C.Text;
    if (C.Ok) {
      EXPECT_EQ(V, C.Value) << C.Text;
    }
  }
  // This is one above the largest 32-bit value.
  EXPECT_THROW(StrToInt("2147483648"), EConvertError);
  EXPECT_EQ(StrToIntDef("x", 9), 9);
}

TEST(SysUtils, DatesRoundTrip) {
  EXPECT_DOUBLE_EQ(EncodeDate(1899, 12, 30), 0.0);
  EXPECT_DOUBLE_EQ(EncodeDate(1970, 1, 1), 25569.0);
  EXPECT_THROW(EncodeDate(2023, 2, 29), EConvertError);
  EXPECT_THROW(EncodeTime(24, 0, 0, 0), EConvertError);
  // The years cover both century rules (1900 and 2100 are not leap years, 1600 and 2000 are) and
  // dates before day zero, 1899-12-30. The last day of each month is where an error in month
  // length shows.
  for (int Y : {1600, 1899, 1900, 2000, 2024, 2100})
    for (int M = 1; M <= 12; ++M) {
      int Y2, M2, D2;
      DecodeDate(EncodeDate(Y, M, DaysInMonth(Y, M)), Y2, M2, D2);
      EXPECT_EQ(Y2, Y);
      EXPECT_EQ(M2, M);
      EXPECT_EQ(D2, DaysInMonth(Y, M));
    }
  int H, Mi, S, Ms;
  DecodeTime(EncodeTime(13, 15, 59, 250), H, Mi, S, Ms);
  // Each part gets its own decimal places, giving 131559250, so one comparison checks all four.
  EXPECT_EQ(H * 10000000 + Mi * 100000 + S * 1000 + Ms, 13 * 10000000 + 15 * 100000 + 59 * 1000 + 250);
}

TEST(SysUtils, TextHelpers) {
  EXPECT_EQ(Trim(" \t a b \r\n"), "a b");
  EXPECT_TRUE(SameText("Utf-8", "UTF-8"));
  EXPECT_FALSE(SameText("utf8", "utf-8"));
  EXPECT_EQ(UpperCase("aZ\xe4"), "AZ\xe4");
  EXPECT_EQ(Format("%d-%s", 5, "x"), "5-x");
}

TEST(SysUtils, PercentDecodeTakesOnlyWholeEscapes) {
  const std::pair<std::string, std::string> Cases[] = {
      {"a%20b", "a b"}, {"%41%6a", "Aj"}, {"%", "%"},       {"%4", "%4"},
      {"a%4g", "a%4g"}, {"%%41", "%A"},   {"100%", "100%"}, {"%3A%40", ":@"},
  };
  // In "%%41" the first percent sign has no two hex digits after it and stays, then %41 decodes to
  // A.
  for (const auto& [Text, Decoded] : Cases) EXPECT_EQ(PercentDecode(Text), Decoded) << Text;
  EXPECT_EQ(HexDigitValue('f') + HexDigitValue('F') + HexDigitValue('9'), 39);
  EXPECT_EQ(HexDigitValue('g'), -1);
  EXPECT_EQ(HexDigitValue('\xe0'), -1);
}
