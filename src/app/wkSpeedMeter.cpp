#include "app/wkSpeedMeter.h"

#include <cmath>

void TwkSpeedMeter::Add(int64_t NowMs, int64_t Bytes) {
  // A count that went back (a download that started over) starts a new window.
  if (!FSamples.empty() && (Bytes < FSamples.back().second || NowMs < FSamples.back().first))
    FSamples.clear();
  FSamples.emplace_back(NowMs, Bytes);
  // One sample older than the window stays, so that the window is always covered.
  while (FSamples.size() > 2 && NowMs - FSamples[1].first >= FWindowMs) FSamples.pop_front();
}

double TwkSpeedMeter::BytesPerSecond() const {
  if (FSamples.size() < 2) return 0;
  const int64_t Ms = FSamples.back().first - FSamples.front().first;
  if (Ms < 1000) return 0;
  return static_cast<double>(FSamples.back().second - FSamples.front().second) * 1000.0 /
         static_cast<double>(Ms);
}

int64_t TwkSpeedMeter::SecondsFor(int64_t Remaining) const {
  const double Speed = BytesPerSecond();
  if (Remaining < 0 || !(Speed > 0)) return -1;
  return static_cast<int64_t>(std::ceil(static_cast<double>(Remaining) / Speed));
}
