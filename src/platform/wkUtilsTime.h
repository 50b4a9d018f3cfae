// The framework's date-time where it meets the system's clock: Unix time, local
// time (with the offset the system had at that moment) and file times.
#pragma once
#include <cstdint>

#include "platform/wkFiles.h"

// The framework's date-time: days since 1899-12-30, the fraction is the time of day.
using TDateTime = double;

// Seconds since the Unix epoch (UTC) <-> date-time (UTC).
TDateTime UnixToDateTime(double UnixSeconds);
double DateTimeToUnix(TDateTime D);
// UTC -> local with the system's offset at that moment.
TDateTime UtcToLocalDateTime(TDateTime DateTime);
// File time (UTC) -> local date-time; 0 when it cannot be converted.
TDateTime FileTimeToLocalDateTime(TFileTime FileTime);
// Local date-time -> file time (UTC).
TFileTime LocalDateTimeToFileTime(TDateTime DateTime);
