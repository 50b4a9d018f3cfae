#include "engine/wkRateLimiter.h"

#include <algorithm>
#include <cmath>

namespace {

// What may be saved up while nobody reads: a tenth of a second's worth, so that a
// pause (a retry, a slow disk) is not made up for later with a burst.
constexpr double kBurstSeconds = 0.1;
constexpr int64_t kMinReadSize = 256;

}  // namespace

TwkRateLimiter::TwkRateLimiter(int64_t BytesPerSecond) : FRate(std::max<int64_t>(1, BytesPerSecond)) {
  FLast = TClock::now();
}

void TwkRateLimiter::SetBytesPerSecond(int64_t Value) {
  if (Value > 0) FRate = Value;
}

int32_t TwkRateLimiter::ReadSize(int32_t Batch) const {
  const int64_t Tenth = FRate.load() / 10;
  return static_cast<int32_t>(std::clamp<int64_t>(Tenth, std::min<int64_t>(kMinReadSize, Batch), Batch));
}

int64_t TwkRateLimiter::Take(int64_t Bytes) {
  const double Rate = static_cast<double>(FRate.load());
  std::lock_guard<std::mutex> L(FLock);
  const TClock::time_point Now = TClock::now();
  const double Elapsed = std::chrono::duration<double>(Now - FLast).count();
  FLast = Now;
  FTokens = std::min(FTokens + Elapsed * Rate, Rate * kBurstSeconds);
  FTokens -= static_cast<double>(Bytes);
  if (FTokens >= 0) return 0;
  return static_cast<int64_t>(std::ceil(-FTokens / Rate * 1000.0));
}
