// Progress of a download on a terminal or in a log. On a terminal: one line that is
// redrawn in place, with the segmented bar (every range where it sits in the file,
// as far as it has arrived, in the colour of its status, as the progress bar control
// draws it with its default scheme), the total percent, the speed and the time left.
// Elsewhere (a pipe, a file): a plain line every few seconds. With -q: nothing.
#pragma once
#include <cstdint>
#include <cstdio>
#include <deque>
#include <string>
#include <vector>

#include "components/wkResourceState.h"

// One half of a terminal cell of the bar: empty, or showing a range.
struct TwkCliBarHalf {
  bool Filled = false;
  TwkProcessStatus Status = psUnknown;
  uint32_t RGB = 0;  // 0x00BBGGRR, the colour the control fills the range with
};

// Lays the plan out over Cells terminal cells (two halves each) where the progress
// bar control's layout puts each range, in the colour the control fills a range of
// its status with. A half shows the range that covers most of it, when that covers
// half.
std::vector<TwkCliBarHalf> LayOutRangeBar(TwkResourceStateList& Plan, int Cells);
// The bar as text: with Color, 24-bit colour cells ("▌" with the left half's colour
// over the right half's); without, "=" for a filled cell, "-" for a half-filled
// one, "x" where a range failed and "!" where one has warnings. The groove's colour
// is the empty part.
std::string RenderRangeBar(const std::vector<TwkCliBarHalf>& Halves, bool Color);

// The clock wkget measures its progress, speeds and checkpoints by: milliseconds
// of the tick count.
int64_t CliNowMs();

// "812 B", "1.5 KiB", "512.0 MiB", "3.20 GiB".
std::string FormatBytes(double Bytes);
// "0:07", "12:34", "1:02:03"; "--:--" for an unknown or absurd time.
std::string FormatDuration(double Seconds);

// The speed over the last few seconds, from (time, total bytes) samples.
class TwkCliSpeedMeter {
 public:
  explicit TwkCliSpeedMeter(int64_t WindowMs = 5000) : FWindowMs(WindowMs) {}
  void Add(int64_t NowMs, int64_t Bytes);
  // Bytes per second; 0 until two samples a little apart are known.
  double BytesPerSecond() const;
  // The same, smoothed over a few seconds more, for what is shown: the bytes count
  // when a whole block has arrived, and a plain window jumps with every block.
  double SmoothBytesPerSecond() const { return FSmooth; }
  void Clear() {
    FSamples.clear();
    FSmooth = 0;
  }

 private:
  int64_t FWindowMs;
  std::deque<std::pair<int64_t, int64_t>> FSamples;
  double FSmooth = 0;
};

// The text after the bar and in the plain lines.
struct TwkCliProgressFacts {
  int64_t Received = 0;
  int64_t Size = 0;  // 0: not known
  double Speed = 0;  // bytes per second
};
TwkCliProgressFacts ProgressFacts(TwkResourceStateList& Plan, double Speed);
// "  45.2%  231.4 MiB/512.0 MiB  12.3 MiB/s  ETA 0:42" (without the bytes when
// Bytes is false; the bytes received alone when the size is unknown).
std::string ProgressTail(const TwkCliProgressFacts& F, bool Bytes = true);
// "45.2% of 512.0 MiB, 231.4 MiB received, 12.3 MiB/s, 0:42 left".
std::string PlainProgressLine(const TwkCliProgressFacts& F);
// The whole terminal line for a terminal of Columns columns (the last column is
// left free so that the terminal never wraps). What does not fit goes: first the
// bytes, then the bar.
std::string TerminalProgressLine(TwkResourceStateList& Plan, double Speed, int Columns, bool Color);

// One download as the progress shows it.
struct TwkCliProgressRow {
  TwkResourceStateList* Plan = nullptr;  // none, or no ranges yet: Note alone
  std::string Name;                      // shown before the bar with several rows
  double Speed = 0;                      // bytes per second
  std::string Note;                      // shown instead of the numbers ("attempt 2/5 in 5 s: ...")
};
// The terminal line of a row: "NAME [bar] tail" (the name in a column of
// NameColumns, none when 0).
std::string TerminalRowLine(const TwkCliProgressRow& Row, int Columns, int NameColumns, bool Color);
// The plain line of a row (with "NAME: " before it when it has a name).
std::string PlainRowLine(const TwkCliProgressRow& Row);

enum TwkCliProgressMode { pmNone, pmBar, pmLines };

class TwkCliProgress {
 public:
  // Out is where the progress goes (standard error in the program).
  TwkCliProgress(TwkCliProgressMode Mode, std::FILE* Out, bool Color);
  // The mode for an output: nothing when quiet, the bar on a terminal, else lines.
  static TwkCliProgressMode ModeFor(bool Quiet, int Fd);
  // Colour unless NO_COLOR is set or the terminal is "dumb".
  static bool ColorWanted();

  // Called often; redraws the bar at most every 100 ms, writes a line every 5 s.
  void Update(TwkResourceStateList& Plan, int64_t NowMs);
  // The same for downloads that measure their own speed: one row is drawn as
  // Update draws a plan; several, or a Total line, as a block of lines, one per
  // row and the total last, redrawn in place on a terminal.
  void UpdateRows(const std::vector<TwkCliProgressRow>& Rows, const std::string& Total, int64_t NowMs);
  // The last state of the rows, then a line end; as Finish.
  void FinishRows(const std::vector<TwkCliProgressRow>& Rows, const std::string& Total);
  // A message between progress updates (with Always also in the quiet mode, for
  // errors): the bar line is cleared first and redrawn on the next update.
  void Message(const std::string& Text, bool Always = false);
  // The last state, then a line end (bar) or a last line (lines).
  void Finish(TwkResourceStateList& Plan, int64_t NowMs);
  void SetColumns(int Columns) { FColumns = Columns; }

 private:
  int Columns() const;
  TwkCliProgressRow PlanRow(TwkResourceStateList& Plan) const;
  // Whether it is time to draw; also counts the first period of the plain lines.
  bool Due(int64_t NowMs);
  void Draw(const std::vector<TwkCliProgressRow>& Rows, const std::string& Total);
  // Clears the lines drawn on the terminal, the cursor at their start.
  void Clear();
  TwkCliProgressMode FMode;
  std::FILE* FOut;
  bool FColor;
  int FColumns = 0;  // 0: ask the terminal
  TwkCliSpeedMeter FMeter;
  int64_t FLastDraw = -1;
  int FLinesOpen = 0;  // lines of the terminal block drawn last, the cursor at the end of the last
  int FLinesWritten = 0;
};
