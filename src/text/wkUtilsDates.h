// The HTTP date parser and the two-digit years and current month it relies on.
// Date-times are TDateTime: days since 1899-12-30.
#pragma once
#include <string>

#include "framework/wkTypes.h"

// The month names "Jan".."Dec" (index 0..11) the date parser looks up.
extern const char* const wkMonthNames[12];

// An HTTP date as local date-time; raises EConvertError for an unreadable date.
TDateTime ParseHttpDate(const std::string& Text);
// Reads the three HTTP date forms (IMF-fixdate "Sun, 06 Nov 1994 08:49:37 GMT",
// RFC 850 "Sunday, 06-Nov-94 08:49:37 GMT", asctime "Sun Nov  6 08:49:37 1994").
// DateTime is local time, ZoneOffset the zone's offset as a signed day fraction.
// Raises EConvertError for a non-numeric day or year, an impossible date or time.
void ParseDateTimeWithZone(const std::string& Text, TDateTime& DateTime, TDateTime& ZoneOffset);
// "hh:mm:ss" with optional AM/PM; raises EConvertError for an impossible time.
TDateTime ParseTimeOfDay(const std::string& Text);
// "+hhmm" / "-hhmm" as a signed day fraction; anything else (zone names) gives 0.
TDateTime ParseZoneOffset(const std::string& Text);
// Two-digit year -> four digits around the framework's TwoDigitYearCenturyWindow.
int ExpandTwoDigitYear(int Year);
// Month (1..12) of today's date.
int GetCurrentMonth();
