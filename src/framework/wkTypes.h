// Basic shared types of the system: byte buffers, UTF-16 text and events.
#pragma once
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "platform/wkUtilsTime.h"

using TwkByteArray = std::vector<uint8_t>;
using TwkShortArray = std::vector<int16_t>;
using TwkIntArray = std::vector<int32_t>;

// UTF-16 text, as the wide-character interfaces hand it over.
using WideString = std::u16string;

// TDateTime, the framework's date-time, is declared with its conversions to the
// system's clock (platform/wkUtilsTime.h).

// Status of a range, of a worker and of a whole transfer. The ordinals index the
// progress bar's colour tables, so they must not change.
enum TwkProcessStatus : uint8_t {
  psUnknown = 0,
  psSuccess = 1,
  psFailed = 2,
  psErrors = 3,
  psProcess = 4,
  psTerminated = 5,
};

class TObject;
// The plain notification: the sender only.
using TNotifyEvent = std::function<void(TObject* Sender)>;
