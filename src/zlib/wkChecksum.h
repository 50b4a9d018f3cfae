// Running checksums over decoded data: CRC-32 (gzip's trailer) and Adler-32 (the
// zlib format's trailer).
#pragma once
#include <cstdint>

#include "framework/wkSysUtils.h"

class TwkCheckSum : public TObject {
 public:
  TwkCheckSum() = default;
  virtual void Reset() = 0;
  virtual void Update(uint8_t Value) = 0;
  virtual void Update(const void* Buffer, int64_t Count) = 0;
  uint32_t GetValue() const { return FValue; }

 protected:
  uint32_t FValue = 0;
};

// CRC-32 of ISO 3309 / ITU-T V.42 (reflected polynomial 0xEDB88320); the checksum
// of no data is 0.
class TwkCrc32 : public TwkCheckSum {
 public:
  TwkCrc32() { TwkCrc32::Reset(); }
  void Reset() override { FValue = 0; }
  void Update(uint8_t Value) override;
  void Update(const void* Buffer, int64_t Count) override;
  // The standard 256-entry table of the polynomial.
  static const uint32_t* Table();
};

// Adler-32 of RFC 1950; the checksum of no data is 1.
class TwkAdler32 : public TwkCheckSum {
 public:
  TwkAdler32() { TwkAdler32::Reset(); }
  void Reset() override { FValue = 1; }
  void Update(uint8_t Value) override;
  void Update(const void* Buffer, int64_t Count) override;
};
