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

// What kind of failure an error is. The transfer engine tries again after a pause
// on the passing kinds and gives up at once on the final ones (IsFinalErrorKind);
// a front end may choose its message or its exit code by it.
enum TwkErrorKind : uint8_t {
  ekNone = 0,         // no error
  ekOther,            // none of the kinds below (passing)
  ekTimeout,          // nothing arrived in time (passing)
  ekConnection,       // refused, reset or broken off; an answer that cannot be read (passing)
  ekServerError,      // HTTP 5xx, 408 or 429; an FTP reply of a passing trouble (passing)
  ekRequestRefused,   // HTTP 4xx but 401, 407, 408 and 429; an FTP reply that refuses for good
  ekLoginRefused,     // the server or the proxy refused the login (401, 407, FTP 530)
  ekNameNotResolved,  // the host's name does not resolve
  ekCertificate,      // the server's certificate failed a check, or a client certificate is wanted
  ekProtocol,         // an answer that is not the resource or does not fit the request
  ekLocalFile,        // the local file cannot be created or written
};

// Whether another attempt cannot help: the same request would fail the same way.
constexpr bool IsFinalErrorKind(TwkErrorKind Kind) { return Kind >= ekRequestRefused; }

class TObject;
// The plain notification: the sender only.
using TNotifyEvent = std::function<void(TObject* Sender)>;
