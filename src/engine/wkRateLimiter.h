// A limit on the speed of a download, shared by every worker that reads for it: a
// token bucket of bytes. Each worker asks how much to read at a time, reads it, and
// is told how long to wait before it reads again, so that all of them together stay
// at the rate while each keeps its share. Any thread.
#pragma once
#include <atomic>
#include <chrono>
#include <cstdint>
#include <mutex>

class TwkRateLimiter {
 public:
  // BytesPerSecond above 0.
  explicit TwkRateLimiter(int64_t BytesPerSecond);
  TwkRateLimiter(const TwkRateLimiter&) = delete;
  TwkRateLimiter& operator=(const TwkRateLimiter&) = delete;

  int64_t GetBytesPerSecond() const { return FRate.load(); }
  // Values not above 0 are ignored.
  void SetBytesPerSecond(int64_t Value);
  // How much one read may ask for, at most Batch: a tenth of a second's worth, so
  // that the data comes in a steady flow rather than in bursts of whole blocks.
  int32_t ReadSize(int32_t Batch) const;
  // Counts Bytes that have arrived; returns the milliseconds to wait before the next
  // read (0: none). What several workers take at once is paid for in turn.
  int64_t Take(int64_t Bytes);

 private:
  using TClock = std::chrono::steady_clock;
  std::atomic<int64_t> FRate;
  std::mutex FLock;
  // Bytes that may arrive without a wait; below 0, a debt that the waits pay off.
  double FTokens = 0;
  TClock::time_point FLast;
};
