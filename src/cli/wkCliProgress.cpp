#include "cli/wkCliProgress.h"

#include <sys/ioctl.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <vector>

#include "cli/wkCliTerminalText.h"
#include "platform/wkKernel.h"
#include "progress/wkProgressBar.h"

namespace {

// Pixels of one half cell: fine enough that the bar's one-pixel seams never decide
// a half on their own.
constexpr int kHalfPixels = 8;
constexpr int kBarHeight = 12;
// Narrower than this, a bar tells too little to be worth its room.
constexpr int kMinCells = 10;
// The groove behind the ranges, where the control paints no range.
constexpr uint32_t kGroove = RGB(230, 230, 230);

// How the progress bar control lays out and colours its ranges with its default
// scheme, asked once: the terminal bar shows the ranges as the window does.
struct TBarLook {
  TwkProgressBarGeometry Geometry;
  uint32_t Colors[6] = {};  // 0x00BBGGRR by TwkProcessStatus
};

const TBarLook& DefaultLook() {
  static const TBarLook Look = [] {
    TBarLook L;
    TwkProgressBar Bar(nullptr);
    L.Geometry = Bar.GetGeometry();
    for (int S = 0; S < 6; ++S) {
      const std::optional<TColor> C = Bar.GetPlainItemColor(static_cast<TwkProcessStatus>(S));
      L.Colors[S] = C ? ColorToRGB(*C) : kGroove;
    }
    return L;
  }();
  return Look;
}

std::string Truecolor(bool Foreground, uint32_t C) {
  char B[32];
  std::snprintf(B, sizeof B, "\x1b[%d;2;%u;%u;%um", Foreground ? 38 : 48, C & 0xFF, (C >> 8) & 0xFF,
                (C >> 16) & 0xFF);
  return B;
}

}  // namespace

std::vector<TwkCliBarHalf> LayOutRangeBar(TwkResourceStateList& Plan, int Cells) {
  std::vector<TwkCliBarHalf> Halves(static_cast<size_t>(Cells > 0 ? Cells * 2 : 0));
  if (Cells <= 0 || Plan.GetResourceSize() <= 0) return Halves;
  const int W = Cells * 2 * kHalfPixels + 2;  // the frame takes a pixel on each side
  const TBarLook& Look = DefaultLook();
  const std::vector<TRect> Ranges = LayOutProgressBar(&Plan, W, kBarHeight, Look.Geometry).Items;
  for (int H = 0; H < Cells * 2; ++H) {
    int X0 = 1 + H * kHalfPixels, X1 = X0 + kHalfPixels;
    int Best = -1, BestOverlap = 0;
    for (size_t K = 0; K < Ranges.size(); ++K) {
      int O = std::min(X1, Ranges[K].Right) - std::max(X0, Ranges[K].Left);
      if (O > BestOverlap) {
        BestOverlap = O;
        Best = static_cast<int>(K);
      }
    }
    if (Best < 0 || BestOverlap * 2 < kHalfPixels) continue;
    TwkCliBarHalf& Half = Halves[static_cast<size_t>(H)];
    Half.Filled = true;
    Half.Status = Plan[Best]->GetStatus();
    Half.RGB = Half.Status < 6 ? Look.Colors[Half.Status] : kGroove;
  }
  return Halves;
}

std::string RenderRangeBar(const std::vector<TwkCliBarHalf>& Halves, bool Color) {
  std::string S;
  // The colours in force, so that a run of equal cells is sent once (the line is
  // redrawn ten times a second, perhaps over a slow connection).
  int64_t Fg = -1, Bg = -1;
  auto Set = [&S](bool Foreground, int64_t& Current, uint32_t C) {
    if (Current == C) return;
    S += Truecolor(Foreground, C);
    Current = C;
  };
  for (size_t I = 0; I + 1 < Halves.size(); I += 2) {
    const TwkCliBarHalf& L = Halves[I];
    const TwkCliBarHalf& R = Halves[I + 1];
    if (Color) {
      uint32_t LC = L.Filled ? L.RGB : kGroove, RC = R.Filled ? R.RGB : kGroove;
      Set(false, Bg, RC);
      if (LC == RC) {
        S += " ";
      } else {
        Set(true, Fg, LC);
        S += "\xE2\x96\x8C";  // U+258C left half block
      }
      continue;
    }
    auto Is = [&](TwkProcessStatus St) {
      return (L.Filled && L.Status == St) || (R.Filled && R.Status == St);
    };
    if (Is(psFailed))
      S += 'x';
    else if (Is(psErrors))
      S += '!';
    else
      S += L.Filled && R.Filled ? '=' : (L.Filled || R.Filled) ? '-' : ' ';
  }
  if (Color && !S.empty()) S += "\x1b[0m";
  return S;
}

int64_t CliNowMs() { return static_cast<int64_t>(GetTickCount64()); }

std::string FormatBytes(double Bytes) {
  static const char* Units[] = {"B", "KiB", "MiB", "GiB", "TiB"};
  int U = 0;
  while (Bytes >= 1024 && U < 4) {
    Bytes /= 1024;
    ++U;
  }
  char B[32];
  if (U == 0)
    std::snprintf(B, sizeof B, "%.0f B", Bytes);
  else
    std::snprintf(B, sizeof B, U >= 3 ? "%.2f %s" : "%.1f %s", Bytes, Units[U]);
  return B;
}

std::string FormatDuration(double Seconds) {
  if (!(Seconds >= 0) || Seconds > 100 * 3600.0) return "--:--";
  auto T = static_cast<int64_t>(std::llround(Seconds));
  char B[32];
  if (T >= 3600)
    std::snprintf(B, sizeof B, "%lld:%02lld:%02lld", static_cast<long long>(T / 3600),
                  static_cast<long long>(T / 60 % 60), static_cast<long long>(T % 60));
  else
    std::snprintf(B, sizeof B, "%lld:%02lld", static_cast<long long>(T / 60), static_cast<long long>(T % 60));
  return B;
}

void TwkCliSpeedMeter::Add(int64_t NowMs, int64_t Bytes) {
  // A plan that starts over counts from its new total.
  if (!FSamples.empty() && Bytes < FSamples.back().second) Clear();
  const int64_t Before = FSamples.empty() ? NowMs : FSamples.back().first;
  FSamples.emplace_back(NowMs, Bytes);
  while (FSamples.size() > 2 && FSamples[1].first <= NowMs - FWindowMs) FSamples.pop_front();
  // An average that forgets with a time constant of two seconds, on top of the
  // window: its first value is the window's own.
  const double Now = BytesPerSecond();
  if (FSmooth <= 0 || Now <= 0) {
    FSmooth = Now;
  } else {
    const double Weight = 1 - std::exp(-static_cast<double>(NowMs - Before) / 2000.0);
    FSmooth += (Now - FSmooth) * Weight;
  }
}

double TwkCliSpeedMeter::BytesPerSecond() const {
  if (FSamples.size() < 2) return 0;
  int64_t Ms = FSamples.back().first - FSamples.front().first;
  if (Ms < 200) return 0;
  return static_cast<double>(FSamples.back().second - FSamples.front().second) * 1000.0 /
         static_cast<double>(Ms);
}

TwkCliProgressFacts ProgressFacts(TwkResourceStateList& Plan, double Speed) {
  TwkCliProgressFacts F;
  F.Received = Plan.GetBytesProceed();
  F.Size = Plan.GetResourceSize() > 0 ? Plan.GetResourceSize() : 0;
  F.Speed = Speed;
  return F;
}

namespace {

double Percent(const TwkCliProgressFacts& F) {
  double P = 100.0 * static_cast<double>(F.Received) / static_cast<double>(F.Size);
  return P > 100 ? 100 : P;
}

double SecondsLeft(const TwkCliProgressFacts& F) {
  if (F.Speed <= 0 || F.Size <= 0) return -1;
  return static_cast<double>(std::max<int64_t>(0, F.Size - F.Received)) / F.Speed;
}

}  // namespace

std::string ProgressTail(const TwkCliProgressFacts& F, bool Bytes) {
  char B[160];
  std::string Speed = FormatBytes(F.Speed) + "/s";
  const std::string Received = FormatBytes(static_cast<double>(F.Received));
  if (F.Size > 0) {
    const std::string Of = Bytes ? "  " + Received + "/" + FormatBytes(static_cast<double>(F.Size)) : "";
    std::snprintf(B, sizeof B, " %5.1f%%%s %12s  ETA %s", Percent(F), Of.c_str(), Speed.c_str(),
                  FormatDuration(SecondsLeft(F)).c_str());
  } else {
    std::snprintf(B, sizeof B, " %s %12s", Received.c_str(), Speed.c_str());
  }
  return B;
}

std::string PlainProgressLine(const TwkCliProgressFacts& F) {
  char B[200];
  std::string Speed = FormatBytes(F.Speed) + "/s";
  if (F.Size > 0)
    std::snprintf(B, sizeof B, "%.1f%% of %s, %s received, %s, %s left", Percent(F),
                  FormatBytes(static_cast<double>(F.Size)).c_str(),
                  FormatBytes(static_cast<double>(F.Received)).c_str(), Speed.c_str(),
                  FormatDuration(SecondsLeft(F)).c_str());
  else
    std::snprintf(B, sizeof B, "%s received, %s", FormatBytes(static_cast<double>(F.Received)).c_str(),
                  Speed.c_str());
  return B;
}

std::string TerminalProgressLine(TwkResourceStateList& Plan, double Speed, int Columns, bool Color) {
  const TwkCliProgressFacts F = ProgressFacts(Plan, Speed);
  // "[", the bar, "]", the tail, and the last column left free; on a narrow
  // terminal the bytes go first, then the bar.
  for (bool Bytes : {true, false}) {
    const std::string Tail = ProgressTail(F, Bytes);
    const int Cells = Columns - 1 - 2 - static_cast<int>(Tail.size());
    if (Plan.GetResourceSize() > 0 && Cells >= kMinCells)
      return "[" + RenderRangeBar(LayOutRangeBar(Plan, Cells), Color) + "]" + Tail;
  }
  const std::string Tail = ProgressTail(F, Plan.GetResourceSize() <= 0);
  return Tail.substr(Tail.find_first_not_of(' '));
}

namespace {

// Text cut to Columns terminal columns (plain text: no escape sequences) and
// filled up with blanks to that width.
std::string Fit(const std::string& S, int Columns) {
  std::string R;
  int N = 0;
  for (size_t I = 0; I < S.size(); ++I) {
    const unsigned char C = static_cast<unsigned char>(S[I]);
    if ((C & 0xC0) != 0x80) {
      if (N == Columns) break;
      ++N;
    }
    R += S[I];
  }
  return R + std::string(static_cast<size_t>(std::max(0, Columns - N)), ' ');
}

}  // namespace

std::string TerminalRowLine(const TwkCliProgressRow& Row, int Columns, int NameColumns, bool Color) {
  std::string Head;
  if (NameColumns > 0) {
    Head = Fit(TerminalText(Row.Name), NameColumns) + " ";
    Columns -= NameColumns + 1;
  }
  if (!Row.Note.empty() || Row.Plan == nullptr || Row.Plan->Count() == 0)
    return Head + Fit(TerminalText(Row.Note), std::max(0, Columns - 1));
  return Head + TerminalProgressLine(*Row.Plan, Row.Speed, Columns, Color);
}

std::string PlainRowLine(const TwkCliProgressRow& Row) {
  const std::string Head = Row.Name.empty() ? "" : Row.Name + ": ";
  if (!Row.Note.empty() || Row.Plan == nullptr || Row.Plan->Count() == 0) return Head + Row.Note;
  return Head + PlainProgressLine(ProgressFacts(*Row.Plan, Row.Speed));
}

// ---- TwkCliProgress -----------------------------------------------------------

TwkCliProgress::TwkCliProgress(TwkCliProgressMode Mode, std::FILE* Out, bool Color)
    : FMode(Mode), FOut(Out), FColor(Color) {}

TwkCliProgressMode TwkCliProgress::ModeFor(bool Quiet, int Fd) {
  if (Quiet) return pmNone;
  return isatty(Fd) ? pmBar : pmLines;
}

bool TwkCliProgress::ColorWanted() {
  const char* No = std::getenv("NO_COLOR");
  if (No != nullptr && *No != '\0') return false;
  const char* Term = std::getenv("TERM");
  return Term == nullptr || std::strcmp(Term, "dumb") != 0;
}

int TwkCliProgress::Columns() const {
  if (FColumns > 0) return FColumns;
  winsize WS{};
  if (ioctl(fileno(FOut), TIOCGWINSZ, &WS) == 0 && WS.ws_col > 0) return WS.ws_col;
  return 80;
}

TwkCliProgressRow TwkCliProgress::PlanRow(TwkResourceStateList& Plan) const {
  TwkCliProgressRow R;
  R.Plan = &Plan;
  R.Speed = FMeter.BytesPerSecond();
  return R;
}

void TwkCliProgress::Clear() {
  if (FLinesOpen == 0) return;
  // Back to the start of the block, and everything below the cursor cleared.
  std::string S = "\r";
  if (FLinesOpen > 1)
    S += "\x1b[" + std::to_string(FLinesOpen - 1) + "A\x1b[J";
  else
    S += "\x1b[K";
  std::fputs(S.c_str(), FOut);
  FLinesOpen = 0;
}

void TwkCliProgress::Draw(const std::vector<TwkCliProgressRow>& Rows, const std::string& Total) {
  const bool Single = Rows.size() == 1 && Total.empty();
  if (FMode == pmBar) {
    const int Cols = Columns();
    // One download: the line alone, redrawn where it stands.
    if (Single && FLinesOpen <= 1) {
      std::fprintf(FOut, "\r%s\x1b[K", TerminalRowLine(Rows[0], Cols, 0, FColor).c_str());
      FLinesOpen = 1;
    } else {
      Clear();
      const int NameColumns = std::clamp(Cols / 4, 8, 30);
      std::string Block;
      for (const TwkCliProgressRow& R : Rows) Block += TerminalRowLine(R, Cols, NameColumns, FColor) + "\n";
      Block += Fit(TerminalText(Total), std::max(0, Cols - 1));
      std::fputs(Block.c_str(), FOut);
      FLinesOpen = static_cast<int>(Rows.size()) + 1;
    }
  } else if (FMode == pmLines) {
    for (const TwkCliProgressRow& R : Rows)
      std::fprintf(FOut, "%s: %s\n", "wkget", TerminalText(PlainRowLine(R)).c_str());
    if (!Total.empty()) std::fprintf(FOut, "%s: %s\n", "wkget", TerminalText(Total).c_str());
    ++FLinesWritten;
  }
  std::fflush(FOut);
}

bool TwkCliProgress::Due(int64_t NowMs) {
  int64_t Every = FMode == pmBar ? 100 : 5000;
  if (FLastDraw >= 0 && NowMs - FLastDraw < Every) return false;
  // The first plain line waits a full period: short downloads print none.
  if (FLastDraw < 0 && FMode == pmLines) {
    FLastDraw = NowMs;
    return false;
  }
  FLastDraw = NowMs;
  return true;
}

void TwkCliProgress::Update(TwkResourceStateList& Plan, int64_t NowMs) {
  if (FMode == pmNone) return;
  FMeter.Add(NowMs, Plan.GetBytesProceed());
  if (Due(NowMs)) Draw({PlanRow(Plan)}, "");
}

void TwkCliProgress::UpdateRows(const std::vector<TwkCliProgressRow>& Rows, const std::string& Total,
                                int64_t NowMs) {
  if (FMode == pmNone || (Rows.empty() && Total.empty())) return;
  if (Due(NowMs)) Draw(Rows, Total);
}

void TwkCliProgress::Message(const std::string& Text, bool Always) {
  if (FMode == pmNone && !Always) return;
  if (FLinesOpen > 0) {
    Clear();
    FLastDraw = -1;  // redraw at once
  }
  std::fprintf(FOut, "%s\n", TerminalText(Text).c_str());
  std::fflush(FOut);
}

void TwkCliProgress::Finish(TwkResourceStateList& Plan, int64_t NowMs) {
  if (FMode == pmNone) return;
  FMeter.Add(NowMs, Plan.GetBytesProceed());
  FinishRows({PlanRow(Plan)}, "");
}

void TwkCliProgress::FinishRows(const std::vector<TwkCliProgressRow>& Rows, const std::string& Total) {
  // A download too short for a line of its own needs no last one either; the
  // total of several is their summary, always said.
  if (FMode == pmNone || (FMode == pmLines && FLinesWritten == 0 && Total.empty()) ||
      (Rows.empty() && Total.empty()))
    return;
  Draw(Rows, Total);
  if (FMode == pmBar) std::fputs("\n", FOut);
  FLinesOpen = 0;
  std::fflush(FOut);
}
