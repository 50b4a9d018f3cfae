// The speed of a download over the last seconds, from samples of its byte count:
// what a user reads as "the speed now", unlike the average since the start that a
// range plan keeps.
#pragma once
#include <cstdint>
#include <deque>
#include <utility>

class TwkSpeedMeter {
 public:
  explicit TwkSpeedMeter(int64_t WindowMs = 5000) : FWindowMs(WindowMs) {}
  // Bytes received in all at NowMs (a later sample than the one before).
  void Add(int64_t NowMs, int64_t Bytes);
  void Clear() { FSamples.clear(); }
  // Bytes per second over the window; 0 until two samples a second apart exist.
  double BytesPerSecond() const;
  // Seconds until Remaining more bytes have arrived at that speed; -1 unknown.
  int64_t SecondsFor(int64_t Remaining) const;

 private:
  int64_t FWindowMs;
  std::deque<std::pair<int64_t, int64_t>> FSamples;
};
