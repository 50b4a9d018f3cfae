// The exception of the compressed-content units, with the error codes and texts
// every decoder failure is reported with.
#pragma once
#include <cstdint>
#include <string>

#include "framework/wkSysUtils.h"

enum TwkZLibErrorCode : int32_t {
  zeOldInput = -101,
  zeInvalidStreamOperation = -102,
  zeInvalidCrc = -103,
  zeInvalidDataSize = -104,
  zeNotByteAligned = -105,
  zeArgumentOutOfRange = -106,
  zeUnknownError = -110,
  zeStaticTreeLength = -111,
  zeWindowFull = -112,
  zeInvalidOperation = -113,
  zeHeaderChecksum = -114,
  zeCompressionMethod = -115,
  zeIllegalRepLength = -116,
  zeIllegalRepDist = -117,
  zeUnknownMode = -118,
  zeAdlerChecksum = -119,
  zeUnknownBlockType = -120,
  zeBrokenStoredBlock = -121,
  zeNeedDictionary = -122,
  // Corrupt Huffman data: a bit pattern no code was assigned to, and a set of code
  // lengths that claims more codes than the code space holds.
  zeInvalidHuffmanCode = -123,
  zeOverSubscribedCode = -124,
  // The data stopped inside a member (its header, body or trailer).
  zeTruncatedData = -125,
  // A member header without the gzip identification bytes or with reserved flags set.
  zeInvalidHeader = -126,
};

class EwkZLibError : public Exception {
 public:
  EwkZLibError(std::string Message, int32_t Code) : Exception(std::move(Message)), ErrorCode(Code) {}
  int32_t ErrorCode;
};

// The message that goes with a code ("" for a code outside the table).
const char* ZLibErrorMessage(TwkZLibErrorCode Code);
[[noreturn]] void RaiseZLibError(TwkZLibErrorCode Code);
