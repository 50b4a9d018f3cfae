// Basic shared types of the system: byte buffers, UTF-16 text and events.
#pragma once
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

using TwkByteArray = std::vector<uint8_t>;
using TwkShortArray = std::vector<int16_t>;
using TwkIntArray = std::vector<int32_t>;

// UTF-16 text (the "wide string" of the original design).
using WideString = std::u16string;

// The framework's date-time: days since 1899-12-30, the fraction is the time of day.
using TDateTime = double;

class TObject;
// The plain notification: the sender only.
using TNotifyEvent = std::function<void(TObject* Sender)>;
