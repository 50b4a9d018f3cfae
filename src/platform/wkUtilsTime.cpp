#include "platform/wkUtilsTime.h"

#include <cmath>

namespace {

// Date-time <-> seconds since 1970, rounded to whole milliseconds like the system's
// time structures.
double ToUnixMs(TDateTime DateTime) { return std::round(DateTimeToUnix(DateTime) * 1000.0) / 1000.0; }

// UTC seconds for a local time: the offset is the one in force at that moment, found
// in two steps because the moment itself depends on the offset.
double LocalToUtcSeconds(double LocalSeconds) {
  const int64_t Guess = LocalOffsetAt(static_cast<int64_t>(std::floor(LocalSeconds)));
  const int64_t Offset = LocalOffsetAt(static_cast<int64_t>(std::floor(LocalSeconds)) - Guess);
  return LocalSeconds - static_cast<double>(Offset);
}

double UtcToLocalSeconds(double UtcSeconds) {
  return UtcSeconds + static_cast<double>(LocalOffsetAt(static_cast<int64_t>(std::floor(UtcSeconds))));
}

}  // namespace

TDateTime UnixToDateTime(double UnixSeconds) { return 25569.0 + UnixSeconds / 86400.0; }

double DateTimeToUnix(TDateTime D) { return (D - 25569.0) * 86400.0; }

TDateTime UtcToLocalDateTime(TDateTime DateTime) {
  return UnixToDateTime(UtcToLocalSeconds(ToUnixMs(DateTime)));
}

TDateTime FileTimeToLocalDateTime(TFileTime FileTime) {
  if (FileTime < 0) return 0;
  int64_t Seconds, Nanoseconds;
  FileTimeToUnix(FileTime, Seconds, Nanoseconds);
  // Whole milliseconds, the finest a date-time keeps.
  const int64_t Milliseconds = Nanoseconds / 1000000;
  const double Utc = static_cast<double>(Seconds) + static_cast<double>(Milliseconds) / 1000.0;
  return UnixToDateTime(UtcToLocalSeconds(Utc));
}

TFileTime LocalDateTimeToFileTime(TDateTime DateTime) {
  const double Utc = LocalToUtcSeconds(ToUnixMs(DateTime));
  const int64_t Ms = static_cast<int64_t>(std::llround(Utc * 1000.0));
  const int64_t Seconds = Ms >= 0 ? Ms / 1000 : -((-Ms + 999) / 1000);
  return UnixToFileTime(Seconds, (Ms - Seconds * 1000) * 1000000);
}
