// Bit reversal for building DEFLATE decoding tables: codes are defined most
// significant bit first but arrive lowest bit first.
#pragma once
#include <cstdint>

class TwkHuffman {
 public:
  // Reverses the order of the 16 low bits of X.
  static uint32_t BitReverse16(uint32_t X);
};
