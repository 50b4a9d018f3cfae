/*
 * Writes bytes as hexadecimal text; the overload with a string separator does the work for the
 * other two.
 */
#include "text/wkUtilsHex.h"

std::string BytesToHex(const TwkByteArray& Bytes) { return BytesToHex(Bytes, std::string()); }

std::string BytesToHex(const TwkByteArray& Bytes, const std::string& Separator) {
  static const char Digits[] = "0123456789ABCDEF";
  std::string Result;
  Result.reserve(Bytes.size() * (2 + Separator.size()));
  for (size_t I = 0; I < Bytes.size(); ++I) {
    // Skipped before the first byte, so 0A FF with ':' gives "0A:FF".
    if (I > 0) Result += Separator;
    Result += Digits[Bytes[I] >> 4];
    Result += Digits[Bytes[I] & 0x0F];
  }
  return Result;
}

std::string BytesToHex(const TwkByteArray& Bytes, char Separator) {
  return BytesToHex(Bytes, std::string(1, Separator));
}
