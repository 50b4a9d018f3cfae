/*
 * These tests cover string lists, the stream classes and the arithmetic behind seeking. The list
 * tests split text and comma text into items and join them again. The stream tests write a block,
 * copy it between streams, and check short reads, clamped positions and 64-bit file sizes. File
 * tests work on a temporary file which is unlinked at the end.
 */
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <limits>

#include "framework/wkClasses.h"

TEST(StringList, TextSplitsEveryLineBreakForm) {
  TStringList L;
  int Changes = 0;
  L.OnChange = [&](TObject*) { ++Changes; };
  // The pair \r\n counts as one break, so this gives four lines, and the whole change is reported
  // once.
  L.SetText("a\r\nb\nc\rd");
  EXPECT_EQ(Changes, 1);
  ASSERT_EQ(L.Count(), 4);
  EXPECT_EQ(L[3], "d");
  EXPECT_EQ(L.GetText(), "a\nb\nc\nd\n");
  EXPECT_THROW(L.Get(4), EStringListError);
}

TEST(StringList, NamesValuesAndDelimited) {
  TStringList L;
  L.Add("Key=Value=1");
  L.SetValue("other", "2");
  EXPECT_EQ(L.GetValue("KEY"), "Value=1");
  EXPECT_EQ(L.IndexOfName("Other"), 1);
  // The comma at the end opens one more item, hence a fourth, empty one.
  L.SetCommaText("a, \"b c\",\"d\"\"e\",");
  ASSERT_EQ(L.Count(), 4);
  EXPECT_EQ(L[1], "b c");
  EXPECT_EQ(L[2], "d\"e");
  EXPECT_EQ(L[3], "");
}

TEST(Streams, MemoryStreamGrowsAndCopies) {
  TMemoryStream M;
  std::string Big(200000, 'x');
  Big[123456] = 'y';
  M.WriteBuffer(Big.data(), static_cast<int64_t>(Big.size()));
  EXPECT_EQ(M.GetSize(), 200000);
  TStringStream S;
  // The write left M at its end, yet a count of 0 still copies all 200000 bytes.
  EXPECT_EQ(S.CopyFrom(M, 0), 200000);
  EXPECT_EQ(S.DataString(), Big);
  M.SetPosition(199999);
  char Buf[4];
  // One byte is left: Read returns the short count, while ReadBuffer throws when it cannot fill
  // the request.
  EXPECT_EQ(M.Read(Buf, 4), 1);
  EXPECT_THROW(M.ReadBuffer(Buf, 1), EReadError);
}

TEST(Streams, SeekTargetsFromEachOriginAndPastTheRange) {
  constexpr int64_t Max = std::numeric_limits<int64_t>::max(), Min = std::numeric_limits<int64_t>::min();
  struct TCase {
    int64_t Position, Size, Offset;
    TSeekOrigin Origin;
    int64_t Target;
  } Cases[] = {
      {3, 10, 2, soBeginning, 2}, {3, 10, 2, soCurrent, 5},      {3, 10, -2, soEnd, 8},
      {3, 10, Max, soEnd, Max},   {-5, 10, Min, soCurrent, Min}, {3, 10, Min, soBeginning, Min},
  };
  // Sums that leave the 64-bit range stick to its limit: 10 + Max gives Max, and -5 + Min gives
  // Min.
  for (const TCase& C : Cases)
    EXPECT_EQ(SeekTarget(C.Position, C.Size, C.Offset, C.Origin), C.Target)
        << C.Position << " " << C.Size << " " << C.Offset << " " << C.Origin;
  // A string stream keeps its position within its data, however far a seek goes.
  TStringStream S("abcd");
  EXPECT_EQ(S.Seek(Max, soEnd), 4);
  EXPECT_EQ(S.Seek(Min, soCurrent), 0);
}

TEST(Streams, FileStreamErrorsNameTheFile) {
  try {
    TFileStream F("/nonexistent-dir/x", fmOpenRead);
    FAIL();
  } catch (const EFOpenError& E) {
    EXPECT_NE(E.Message().find("/nonexistent-dir/x"), std::string::npos);
  }
  char Tmpl[] = "/tmp/wkfsXXXXXX";
  int Fd = mkstemp(Tmpl);
  ASSERT_GE(Fd, 0);
  close(Fd);
  {
    TFileStream F(Tmpl, fmCreate);
    // Cut to 32 bits, 5368709120 would turn into 1073741824.
    F.SetSize(5LL << 30);  // sparse: a size past 4 GiB keeps 64 bits
    EXPECT_EQ(F.GetSize(), 5LL << 30);
    F.SetPosition((5LL << 30) - 1);
    F.WriteBuffer("z", 1);
    EXPECT_EQ(F.GetPosition(), 5LL << 30);
  }
  unlink(Tmpl);
}
