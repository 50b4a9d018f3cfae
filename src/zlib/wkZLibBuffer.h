// The decoder's bit reader: takes the caller's input in place and hands out bits
// in DEFLATE order (the first bit received is the lowest).
#pragma once
#include <cstdint>

#include "framework/wkTypes.h"

class TwkInflater;

class TwkInflateBuffer {
 public:
  // Raises "Old input was not completely processed" while unread bytes remain (or
  // the bit buffer is full, see NeedsInput) and
  // "Argument out of range" for a negative offset or count (or, for the array form,
  // a range outside the array). The bytes must stay unchanged until NeedsInput.
  void SetInput(const uint8_t* Data, int64_t Offset, int64_t Count);
  void SetInput(const TwkByteArray& Data, int64_t Offset, int64_t Count);

  // The next N (0..16) bits, or -1 when fewer are available; consumes nothing.
  int32_t PeekBits(int N) {
    if (FBitCount < static_cast<uint32_t>(N)) {
      if (FNext >= FEnd) return -1;
      FBits |= static_cast<uint64_t>(FData[FNext] | (FData[FNext + 1] << 8)) << FBitCount;
      FNext += 2;
      FBitCount += 16;
    }
    return static_cast<int32_t>(FBits & ((1u << N) - 1));
  }
  void DropBits(int N) {
    FBits >>= N;
    FBitCount -= static_cast<uint32_t>(N);  // N is a bit count, 0 to BitCount()
  }
  // Bits held in the bit buffer (the lowest BitCount bits of HeldBits).
  uint32_t BitCount() const { return FBitCount; }
  uint64_t HeldBits() const { return FBits; }
  int64_t AvailableBits() const { return FBitCount + 8 * (FEnd - FNext); }
  // Unread bytes plus the whole bytes held in the bit buffer.
  int64_t AvailableBytes() const { return (FEnd - FNext) + FBitCount / 8; }
  void SkipToByteBoundary() { DropBits(static_cast<int>(FBitCount % 8)); }
  // Every input byte is taken and the bit buffer has room for more. A caller that
  // feeds input while decoded bytes wait to be copied out would otherwise pile bits
  // up in the buffer past its width.
  bool NeedsInput() const { return FNext >= FEnd && FBitCount < FullBits; }
  // Copies up to Length whole bytes (first those in the bit buffer); raises
  // "Bit buffer is not byte aligned" when a partial byte is held.
  int64_t CopyBytes(uint8_t* Dest, int64_t Length);
  void Reset();

 private:
  friend class TwkInflater;  // its fast decoding loop works on these fields directly

  // More than any one decoding step reads (16 bits) and with a byte more still far
  // below the buffer's 64 bits.
  static constexpr uint32_t FullBits = 32;

  const uint8_t* FData = nullptr;
  int64_t FNext = 0;
  int64_t FEnd = 0;
  // 64 bits wide: the fast loop fills it to 56 bits and more at once; otherwise it
  // holds under 32 bits (see FullBits) plus the first byte of input of odd length.
  uint64_t FBits = 0;
  uint32_t FBitCount = 0;
};
