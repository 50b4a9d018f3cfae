#include <gtest/gtest.h>

#include <algorithm>
#include <regex>

#include "cli/wkCliProgress.h"
#include "framework/wkGraphics.h"

namespace {

// A plan of 1000 bytes in three ranges: the first running with 120 bytes, the
// second complete, the third not begun.
struct TPlanTest : ::testing::Test {
  TwkResourceStateList Plan;
  void SetUp() override {
    Plan.Init(3, 1000);
    Plan.UpdateProceed(Plan[0], 120);
    Plan.SetStatus(Plan[0], psProcess);
    Plan.UpdateProceed(Plan[1], 333);
    Plan.SetStatus(Plan[1], psSuccess);
  }
};

// Visible terminal columns of a line: escape sequences take none, a UTF-8
// character one.
int VisibleWidth(const std::string& S) {
  std::string Plain = std::regex_replace(S, std::regex("\x1b\\[[0-9;]*[A-Za-z]"), "");
  int N = 0;
  for (const char Ch : Plain) {
    const auto C = static_cast<unsigned char>(Ch);
    if ((C & 0xC0) != 0x80) ++N;
  }
  return N;
}

TEST_F(TPlanTest, EveryRangeSitsWhereItIsInTheFileInItsStatusColour) {
  // 60 halves of 16.7 bytes: range 0 fills halves 0..6, range 1 halves 20..39.
  std::vector<TwkCliBarHalf> H = LayOutRangeBar(Plan, 30);
  ASSERT_EQ(H.size(), 60u);
  const uint32_t Running = RGB(60, 140, 220), Done = RGB(6, 176, 37);
  for (size_t I = 0; I <= 6; ++I) {
    EXPECT_TRUE(H[I].Filled) << I;
    EXPECT_EQ(H[I].Status, psProcess) << I;
    EXPECT_EQ(H[I].RGB, Running) << I;
  }
  for (size_t I = 8; I <= 19; ++I) EXPECT_FALSE(H[I].Filled) << I;
  for (size_t I = 20; I <= 39; ++I) {
    EXPECT_TRUE(H[I].Filled) << I;
    EXPECT_EQ(H[I].RGB, Done) << I;
  }
  for (size_t I = 40; I < 60; ++I) EXPECT_FALSE(H[I].Filled) << I;
}

TEST_F(TPlanTest, FailuresAndWarningsShowInColourAndWithout) {
  Plan.SetStatus(Plan[0], psFailed);
  Plan.UpdateProceed(Plan[2], 334);
  Plan.SetStatus(Plan[2], psErrors);
  std::vector<TwkCliBarHalf> H = LayOutRangeBar(Plan, 30);
  EXPECT_EQ(H[2].RGB, RGB(218, 38, 38));
  EXPECT_EQ(H[50].RGB, RGB(218, 203, 38));
  std::string Mono = RenderRangeBar(H, false);
  ASSERT_EQ(Mono.size(), 30u);
  EXPECT_EQ(Mono.substr(0, 3), "xxx");
  EXPECT_EQ(Mono.substr(10, 10), std::string(10, '='));
  EXPECT_EQ(Mono.substr(21), std::string(9, '!'));
  std::string Colour = RenderRangeBar(H, true);
  EXPECT_NE(Colour.find("\x1b[48;2;218;38;38m"), std::string::npos);
  EXPECT_EQ(VisibleWidth(Colour), 30);
  // Colours are sent where they change, not for every cell.
  size_t Escapes = 0;
  for (size_t P = Colour.find("\x1b["); P != std::string::npos; P = Colour.find("\x1b[", P + 1)) ++Escapes;
  EXPECT_LE(Escapes, 12u) << Colour;
}

TEST_F(TPlanTest, TheLineFitsTheTerminalAndTellsPercentSpeedAndTimeLeft) {
  for (int Columns : {43, 80, 200}) {
    std::string Line = TerminalProgressLine(Plan, 100.0, Columns, true);
    EXPECT_EQ(Line.front(), '[') << Columns;
    EXPECT_EQ(VisibleWidth(Line), Columns - 1) << Line;
    EXPECT_NE(Line.find(" 45.3%"), std::string::npos) << Line;
    EXPECT_NE(Line.find("100 B/s"), std::string::npos) << Line;
    EXPECT_NE(Line.find("ETA 0:05"), std::string::npos) << Line;
  }
  // Too narrow for a bar: the numbers alone.
  EXPECT_EQ(TerminalProgressLine(Plan, 0, 20, false).front(), '4');
}

TEST(CliProgress, UnknownSizeShowsBytesOnly) {
  TwkResourceStateList Plan;
  Plan.Init(1, 0);
  Plan.UpdateProceed(Plan[0], 5000);
  EXPECT_EQ(PlainProgressLine(ProgressFacts(Plan, 2048)), "4.9 KiB received, 2.0 KiB/s");
  EXPECT_EQ(TerminalProgressLine(Plan, 0, 80, true).find('['), std::string::npos);
}

TEST(CliProgress, Formats) {
  EXPECT_EQ(FormatBytes(812), "812 B");
  EXPECT_EQ(FormatBytes(512.0 * 1024 * 1024), "512.0 MiB");
  EXPECT_EQ(FormatBytes(3.2 * 1024 * 1024 * 1024), "3.20 GiB");
  EXPECT_EQ(FormatDuration(7), "0:07");
  EXPECT_EQ(FormatDuration(3723), "1:02:03");
  EXPECT_EQ(FormatDuration(-1), "--:--");
  EXPECT_EQ(FormatDuration(1e12), "--:--");
}

TEST(CliProgress, SpeedOverTheLastSeconds) {
  TwkCliSpeedMeter M(5000);
  EXPECT_EQ(M.BytesPerSecond(), 0);
  M.Add(0, 0);
  M.Add(1000, 1000);
  EXPECT_DOUBLE_EQ(M.BytesPerSecond(), 1000);
  // Old samples fall out of the window: a stall shows as a falling speed.
  for (int64_t T = 2000; T <= 10000; T += 1000) M.Add(T, 1000);
  EXPECT_DOUBLE_EQ(M.BytesPerSecond(), 0);
  // A download that starts over starts a new measurement.
  M.Add(11000, 10);
  M.Add(12000, 510);
  EXPECT_DOUBLE_EQ(M.BytesPerSecond(), 500);
}

// What the three modes write: nothing, redrawn lines, plain periodic lines.
TEST_F(TPlanTest, ModesWriteWhatTheyShould) {
  auto Run = [this](TwkCliProgressMode Mode) {
    char* Buf = nullptr;
    size_t Len = 0;
    std::FILE* F = open_memstream(&Buf, &Len);
    {
      TwkCliProgress P(Mode, F, false);
      P.SetColumns(80);
      for (int64_t T = 0; T <= 12000; T += 50) P.Update(Plan, T);
      P.Message("hello");
      P.Finish(Plan, 12050);
    }
    std::fclose(F);
    std::string S(Buf, Len);
    free(Buf);
    return S;
  };
  EXPECT_EQ(Run(pmNone), "");
  std::string Lines = Run(pmLines);
  EXPECT_EQ(Lines.find('\r'), std::string::npos);
  EXPECT_EQ(std::count(Lines.begin(), Lines.end(), '\n'), 4) << Lines;  // at 5 s, 10 s, the message, the end
  EXPECT_NE(Lines.find("wkget: 45.3% of 1000 B"), std::string::npos) << Lines;
  std::string Bar = Run(pmBar);
  EXPECT_GT(std::count(Bar.begin(), Bar.end(), '\r'), 100);
  EXPECT_NE(Bar.find("\r\x1b[Khello\n"), std::string::npos);
  EXPECT_EQ(Bar.back(), '\n');
}

TEST_F(TPlanTest, TheBytesReceivedAndTheTotalStandBesideThePercent) {
  EXPECT_NE(TerminalProgressLine(Plan, 100.0, 80, false).find(" 45.3%  453 B/1000 B "), std::string::npos);
  // A narrow terminal keeps the bar and drops the bytes first.
  const std::string Narrow = TerminalProgressLine(Plan, 100.0, 43, false);
  EXPECT_EQ(Narrow.front(), '[');
  EXPECT_EQ(Narrow.find("453 B"), std::string::npos) << Narrow;
  EXPECT_EQ(PlainProgressLine(ProgressFacts(Plan, 100.0)),
            "45.3% of 1000 B, 453 B received, 100 B/s, 0:05 left");
}

// Bytes are counted a block at a time: a plain window jumps with every block, the
// speed shown stays near the true rate.
TEST(CliProgress, TheSpeedShownIsSmooth) {
  TwkCliSpeedMeter M(3000);
  double RawLow = 1e18, RawHigh = 0, Low = 1e18, High = 0;
  for (int64_t T = 0; T <= 20000; T += 100) {
    M.Add(T, (T / 2500) * 2500000);  // 2.5 MB every 2.5 s: 1 MB/s
    if (T < 10000) continue;
    RawLow = std::min(RawLow, M.BytesPerSecond());
    RawHigh = std::max(RawHigh, M.BytesPerSecond());
    Low = std::min(Low, M.SmoothBytesPerSecond());
    High = std::max(High, M.SmoothBytesPerSecond());
  }
  EXPECT_GT(Low, 0.85e6);
  EXPECT_LT(High, 1.15e6);
  EXPECT_LT(High - Low, (RawHigh - RawLow) / 2) << Low << " " << High << " " << RawLow << " " << RawHigh;
}

// Several downloads: a line for each and a total line, the block redrawn in place
// on a terminal; a row that waits says why instead of its numbers.
TEST_F(TPlanTest, SeveralRowsAndATotal) {
  TwkCliProgressRow A{&Plan, "a.iso", 100.0, ""}, B{nullptr, "b.iso", 0, "connecting to host"};
  auto Run = [&](TwkCliProgressMode Mode) {
    char* Buf = nullptr;
    size_t Len = 0;
    std::FILE* F = open_memstream(&Buf, &Len);
    {
      TwkCliProgress P(Mode, F, false);
      P.SetColumns(80);
      for (int64_t T = 0; T <= 5000; T += 100) P.UpdateRows({A, B}, "total: 0 of 2 saved", T);
      P.FinishRows({}, "total: 2 of 2 saved");
    }
    std::fclose(F);
    std::string S(Buf, Len);
    free(Buf);
    return S;
  };
  const std::string Bar = Run(pmBar);
  EXPECT_NE(Bar.find("\x1b[2A\x1b[J"), std::string::npos);  // back over the three lines
  const size_t Last = Bar.rfind("a.iso");
  ASSERT_NE(Last, std::string::npos);
  const std::string Block = Bar.substr(Last);
  EXPECT_NE(Block.find("453 B/1000 B"), std::string::npos) << Block;
  EXPECT_NE(Block.find("b.iso"), std::string::npos) << Block;
  EXPECT_NE(Block.find("connecting to host"), std::string::npos) << Block;
  EXPECT_NE(Bar.find("total: 2 of 2 saved"), std::string::npos);
  EXPECT_EQ(Bar.back(), '\n');
  const std::string Lines = Run(pmLines);
  EXPECT_NE(Lines.find("wkget: a.iso: 45.3% of 1000 B"), std::string::npos) << Lines;
  EXPECT_NE(Lines.find("wkget: b.iso: connecting to host\n"), std::string::npos) << Lines;
  EXPECT_NE(Lines.find("wkget: total: 2 of 2 saved\n"), std::string::npos) << Lines;
}

}  // namespace
