/*
 * Feeds caller-owned bytes to the bit reader and copies whole bytes back out. Both paths leave an
 * even number of unread bytes in the array, because PeekBits loads two at a time and checks only
 * for the first.
 */
#include "zlib/wkZLibBuffer.h"

#include <cstring>

#include "zlib/wkZLibBase.h"

void TwkInflateBuffer::SetInput(const uint8_t* Data, int64_t Offset, int64_t Count) {
  if (!NeedsInput()) RaiseZLibError(zeOldInput);
  if (Offset < 0 || Count < 0) RaiseZLibError(zeArgumentOutOfRange);
  FData = Data;
  FNext = Offset;
  FEnd = Offset + Count;
  // Keep an even number of bytes in the array so that bits are always taken 16 at
  // a time: an odd first byte goes straight into the bit buffer.
  if (Count & 1) {
    FBits |= static_cast<uint64_t>(Data[Offset]) << FBitCount;
    FBitCount += 8;
    ++FNext;
  }
}

void TwkInflateBuffer::SetInput(const TwkByteArray& Data, int64_t Offset, int64_t Count) {
  // Subtracting Offset from the size, rather than adding Count to it, keeps huge values from
  // overflowing.
  if (Offset < 0 || Count < 0 || Offset > static_cast<int64_t>(Data.size()) ||
      Count > static_cast<int64_t>(Data.size()) - Offset) {
    // Unread input is reported ahead of a bad range, the same order as in the pointer overload.
    if (!NeedsInput()) RaiseZLibError(zeOldInput);
    RaiseZLibError(zeArgumentOutOfRange);
  }
  SetInput(Data.data(), Offset, Count);
}

int64_t TwkInflateBuffer::CopyBytes(uint8_t* Dest, int64_t Length) {
  if (Length < 0) RaiseZLibError(zeArgumentOutOfRange);
  if (FBitCount % 8 != 0) RaiseZLibError(zeNotByteAligned);
  int64_t Copied = 0;
  // Bytes in the bit buffer precede those at FNext, so they go out first.
  while (FBitCount > 0 && Length > 0) {
    Dest[Copied++] = static_cast<uint8_t>(FBits);
    DropBits(8);
    --Length;
  }
  if (Length > FEnd - FNext) Length = FEnd - FNext;
  if (Length > 0) {
    std::memcpy(Dest + Copied, FData + FNext, static_cast<size_t>(Length));
    FNext += Length;
    Copied += Length;
  }
  // With 4 bytes unread, copying 1 leaves 3; moving one into the bit buffer leaves 2.
  if ((FEnd - FNext) & 1) {
    FBits |= static_cast<uint64_t>(FData[FNext]) << FBitCount;
    FBitCount += 8;
    ++FNext;
  }
  return Copied;
}

void TwkInflateBuffer::Reset() {
  FData = nullptr;
  FNext = FEnd = 0;
  FBits = 0;
  FBitCount = 0;
}
