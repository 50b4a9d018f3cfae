// The output window and the decoder's state machine with its fast Huffman loop.
#include "zlib/wkInflate.h"

#include <algorithm>
#include <climits>
#include <cstring>

#include "zlib/wkInflateTables.h"
#include "zlib/wkZLibBase.h"

using namespace wkInflateTables;

namespace {

inline uint64_t Load64(const uint8_t* P) {
  uint64_t V;
  std::memcpy(&V, P, 8);
  return V;  // little-endian hosts only (x86-64, arm64)
}

inline void Copy8(uint8_t* Dest, const uint8_t* Src) {
  uint64_t V;
  std::memcpy(&V, Src, 8);
  std::memcpy(Dest, &V, 8);
}

inline void Copy4(uint8_t* Dest, const uint8_t* Src) {
  uint32_t V;
  std::memcpy(&V, Src, 4);
  std::memcpy(Dest, &V, 4);
}

// Copies Length bytes from Src to Out, Src at least eight bytes behind: words of
// eight bytes, the last one ending exactly at the match's end, so nothing past the
// match is touched (those bytes are still history).
inline void CopyFar(uint8_t* Out, const uint8_t* Src, uint32_t Length) {
  if (Length >= 8) {
    uint32_t I = 0;
    do {
      Copy8(Out + I, Src + I);
      I += 8;
    } while (I + 8 < Length);
    Copy8(Out + Length - 8, Src + Length - 8);
  } else if (Length >= 4) {
    Copy4(Out, Src);
    Copy4(Out + Length - 4, Src + Length - 4);
  } else {
    for (uint32_t I = 0; I < Length; ++I) Out[I] = Src[I];
  }
}

// Copies a match whose source lies Distance bytes behind Out in the same linear
// memory, writing exactly Length bytes: an overlapping match (Distance < Length)
// repeats its pattern.
inline void CopyMatch(uint8_t* Out, uint32_t Distance, uint32_t Length) {
  const uint8_t* Src = Out - Distance;
  if (Distance >= 8) {
    CopyFar(Out, Src, Length);
    return;
  }
  if (Distance == 1) {
    std::memset(Out, Src[0], Length);
    return;
  }
  // A short period: lay down one stretch of whole periods of at least eight bytes,
  // then repeat that stretch word by word.
  uint32_t Stride = Distance;
  while (Stride < 8) Stride += Distance;
  uint32_t Head = std::min(Stride, Length);
  for (uint32_t I = 0; I < Head; ++I) Out[I] = Src[I];
  if (Length > Stride) CopyFar(Out + Stride, Out, Length - Stride);
}

}  // namespace

// ---- output window -------------------------------------------------------------

TwkOutputWindow::TwkOutputWindow() : FWindow(WindowSize, 0) {}

void TwkOutputWindow::Write(uint8_t Value) {
  if (FFilled == WindowSize) RaiseZLibError(zeWindowFull);
  *At(FWritePos) = Value;
  FWritePos = (FWritePos + 1) & WindowMask;
  ++FFilled;
}

void TwkOutputWindow::Repeat(int32_t Length, int32_t Distance) {
  if (Length <= 0) return;
  if (Length > WindowSize - FFilled) RaiseZLibError(zeWindowFull);
  FFilled += Length;
  // A distance beyond the bytes produced so far reaches the window's initial zeros.
  int32_t Src = (FWritePos - Distance) & WindowMask;
  if (Src + Length <= WindowSize && FWritePos + Length <= WindowSize) {
    if (Src < FWritePos)
      CopyMatch(At(FWritePos), static_cast<uint32_t>(FWritePos - Src), static_cast<uint32_t>(Length));
    else  // the source lies ahead (it wrapped): it is read before it is overwritten
      std::memmove(At(FWritePos), At(Src), static_cast<size_t>(Length));
  } else {
    for (int32_t I = 0; I < Length; ++I) *At((FWritePos + I) & WindowMask) = *At((Src + I) & WindowMask);
  }
  FWritePos = (FWritePos + Length) & WindowMask;
}

int32_t TwkOutputWindow::CopyStored(TwkInflateBuffer& Input, int32_t Length) {
  Length = static_cast<int32_t>(std::min<int64_t>({Length, FreeSpace(), Input.AvailableBytes()}));
  if (Length <= 0) return 0;
  int32_t First = std::min(Length, WindowSize - FWritePos);
  Input.CopyBytes(At(FWritePos), First);
  if (Length > First) Input.CopyBytes(At(0), Length - First);
  FWritePos = (FWritePos + Length) & WindowMask;
  FFilled += Length;
  return Length;
}

int32_t TwkOutputWindow::CopyOutput(uint8_t* Dest, int32_t Length) {
  if (Length > FFilled) Length = FFilled;
  if (Length <= 0) return 0;
  int32_t Start = (FWritePos - FFilled) & WindowMask;
  int32_t First = std::min(Length, WindowSize - Start);
  std::memcpy(Dest, At(Start), static_cast<size_t>(First));
  if (Length > First) std::memcpy(Dest + First, At(0), static_cast<size_t>(Length - First));
  FFilled -= Length;
  if (FFilled < 0) RaiseZLibError(zeInvalidOperation);
  return Length;
}

// ---- decoder -------------------------------------------------------------------

TwkInflater::TwkInflater(bool Raw) : FMode(Raw ? imBlocks : imHeader), FRaw(Raw) {}

TwkInflater::~TwkInflater() = default;

void TwkInflater::SetInput(const uint8_t* Data, int64_t Offset, int64_t Count) {
  FInput.SetInput(Data, Offset, Count);
  FInputTotal += static_cast<uint32_t>(Count);
}

void TwkInflater::SetInput(const TwkByteArray& Data, int64_t Offset, int64_t Count) {
  FInput.SetInput(Data, Offset, Count);
  FInputTotal += static_cast<uint32_t>(Count);
}

int64_t TwkInflater::Inflate(TwkByteArray& Buffer, int64_t Offset, int64_t Count) {
  if (Offset < 0 || Count < 0 || Offset > static_cast<int64_t>(Buffer.size()) ||
      Count > static_cast<int64_t>(Buffer.size()) - Offset)
    RaiseZLibError(zeArgumentOutOfRange);
  return Inflate(Buffer.data(), Offset, Count);
}

int64_t TwkInflater::Inflate(uint8_t* Buffer, int64_t Offset, int64_t Count) {
  if (Offset < 0 || Count < 0) RaiseZLibError(zeArgumentOutOfRange);
  if (Count == 0) {
    if (!IsFinished()) Decode();
    return 0;
  }
  int64_t Total = 0;
  for (;;) {
    if (FMode != imChecksum) {
      int32_t N =
          FWindow.CopyOutput(Buffer + Offset, static_cast<int32_t>(std::min<int64_t>(Count, INT32_MAX)));
      if (N > 0) {
        FAdler.Update(Buffer + Offset, N);
        Offset += N;
        Total += N;
        FOutputTotal += static_cast<uint32_t>(N);
        Count -= N;
        if (Count == 0) return Total;
      }
    }
    if (Decode()) continue;
    if (FWindow.Available() > 0 && FMode != imChecksum) continue;
    return Total;
  }
}

// Reads the next 8 bits of a 32-bit value sent most significant byte first, until
// FNeededBits is 0; false when input ran short.
bool TwkInflater::ReadByteWise(uint32_t& Value) {
  while (FNeededBits > 0) {
    int32_t V = FInput.PeekBits(8);
    if (V < 0) return false;
    FInput.DropBits(8);
    Value = (Value << 8) | static_cast<uint32_t>(V);
    FNeededBits -= 8;
  }
  return true;
}

bool TwkInflater::Decode() {
  switch (FMode) {
    case imHeader: {
      int32_t V = FInput.PeekBits(16);
      if (V < 0) return false;
      FInput.DropBits(16);
      uint32_t Header = (static_cast<uint32_t>(V & 0xFF) << 8) | (static_cast<uint32_t>(V) >> 8);
      if (Header % 31 != 0) RaiseZLibError(zeHeaderChecksum);
      if (((Header >> 8) & 0xF) != 8) RaiseZLibError(zeCompressionMethod);
      if (Header & 0x20) {
        FNeededBits = 32;
        FMode = imDictionary;
      } else {
        FMode = imBlocks;
      }
      return true;
    }
    case imDictionary:
      // Preset dictionaries are not supported: the decoder stays here, and once the
      // whole id is read NeedsDictionary tells the caller why nothing comes out.
      ReadByteWise(FReadChecksum);
      return false;
    case imBlocks:
      return DecodeBlockHeader();
    case imStoredLength: {
      int32_t V = FInput.PeekBits(16);
      if (V < 0) return false;
      FInput.DropBits(16);
      FStoredLeft = V;
      FMode = imStoredComplement;
      return true;
    }
    case imStoredComplement: {
      int32_t V = FInput.PeekBits(16);
      if (V < 0) return false;
      FInput.DropBits(16);
      if (V != (FStoredLeft ^ 0xFFFF)) RaiseZLibError(zeBrokenStoredBlock);
      FMode = imStoredCopy;
      return true;
    }
    case imStoredCopy:
      FStoredLeft -= FWindow.CopyStored(FInput, FStoredLeft);
      if (FStoredLeft == 0) {
        FMode = imBlocks;
        return true;
      }
      return FInput.AvailableBytes() > 0;  // the window is full: drain it, then go on
    case imDynamicHeader:
      if (!FHeader->Decode(FInput)) return false;
      FDynLitLenTree = FHeader->BuildLitLenTree();
      FDynDistTree = FHeader->BuildDistTree();
      FLitLenTree = FDynLitLenTree.get();
      FDistTree = FDynDistTree.get();
      FMode = imLiteral;
      return true;
    case imLiteral:
    case imLengthBits:
    case imDistance:
    case imDistanceBits:
      return DecodeHuffman();
    case imChecksum:
      if (!ReadByteWise(FReadChecksum)) return false;
      if (FReadChecksum != FAdler.GetValue()) RaiseZLibError(zeAdlerChecksum);
      FMode = imFinished;
      return false;
    case imFinished:
      return false;
  }
  RaiseZLibError(zeUnknownMode);
}

bool TwkInflater::DecodeBlockHeader() {
  if (FLastBlock) {
    if (FRaw) {
      FMode = imFinished;
      return false;
    }
    // The trailer is compared with the checksum of the bytes handed out, so every
    // decoded byte must be out first.
    if (FWindow.Available() > 0) return false;
    FInput.SkipToByteBoundary();
    FNeededBits = 32;
    FReadChecksum = 0;
    FMode = imChecksum;
    return true;
  }
  int32_t V = FInput.PeekBits(3);
  if (V < 0) return false;
  FInput.DropBits(3);
  FLastBlock = (V & 1) != 0;
  switch (V >> 1) {
    case 0:
      FInput.SkipToByteBoundary();
      FMode = imStoredLength;
      break;
    case 1:
      FLitLenTree = &StaticLitLenTree();
      FDistTree = &StaticDistTree();
      FMode = imLiteral;
      break;
    case 2:
      FHeader = std::make_unique<TwkInflaterHeader>();
      FMode = imDynamicHeader;
      break;
    default:
      RaiseZLibError(zeUnknownBlockType);
  }
  return true;
}

// Sets up the match of a length symbol (257..285).
bool TwkInflater::StartMatch(int32_t Symbol) {
  if (Symbol > MaxLengthSymbol) RaiseZLibError(zeIllegalRepLength);
  FRepLength = LengthBase[Symbol - 257];
  FNeededBits = LengthExtra[Symbol - 257];
  FMode = imLengthBits;
  return true;
}

namespace {
// The fast loop needs this much input left (the load before its first round and
// one per round, eight bytes each, each advancing at most seven) and this much
// room in the window (three literals or the longest match) for one round.
constexpr int64_t FastInputMargin = 16;
constexpr int32_t FastOutputMargin = 2 + MaxMatch + 4;
}  // namespace

bool TwkInflater::DecodeHuffman() {
  int32_t Free = FWindow.FreeSpace();
  while (Free >= MaxMatch) {
    switch (FMode) {
      case imLiteral: {
        if (FInput.FEnd - FInput.FNext >= FastInputMargin &&
            FWindow.FWritePos <= TwkOutputWindow::WindowSize - FastOutputMargin && Free >= FastOutputMargin) {
          DecodeFast();
          Free = FWindow.FreeSpace();
          if (Free < MaxMatch) return true;
          if (FMode != imLiteral) continue;
        }
        int32_t Symbol = FLitLenTree->GetSymbol(FInput);
        if (Symbol < 0) return false;
        if (Symbol < EndOfBlock) {
          FWindow.Write(static_cast<uint8_t>(Symbol));
          if (--Free < MaxMatch) return true;
          continue;
        }
        if (Symbol == EndOfBlock) {
          FLitLenTree = FDistTree = nullptr;
          FMode = imBlocks;
          return true;
        }
        StartMatch(Symbol);
      }
        [[fallthrough]];
      case imLengthBits:
        if (FNeededBits > 0) {
          int32_t V = FInput.PeekBits(FNeededBits);
          if (V < 0) return false;
          FInput.DropBits(FNeededBits);
          FRepLength += V;
        }
        FMode = imDistance;
        [[fallthrough]];
      case imDistance: {
        int32_t Symbol = FDistTree->GetSymbol(FInput);
        if (Symbol < 0) return false;
        if (Symbol > MaxDistSymbol) RaiseZLibError(zeIllegalRepDist);
        FRepDistance = DistBase[Symbol];
        FNeededBits = DistExtra[Symbol];
        FMode = imDistanceBits;
      }
        [[fallthrough]];
      case imDistanceBits:
        if (FNeededBits > 0) {
          int32_t V = FInput.PeekBits(FNeededBits);
          if (V < 0) return false;
          FInput.DropBits(FNeededBits);
          FRepDistance += V;
        }
        FWindow.Repeat(FRepLength, FRepDistance);
        Free -= FRepLength;
        FMode = imLiteral;
        break;
      default:
        RaiseZLibError(zeUnknownMode);
    }
  }
  return true;
}

// Decodes whole symbols while plenty of input and window room remain, without the
// per-bit bookkeeping of the resumable steps. The bit buffer is refilled to at least
// 56 bits from one 64-bit load at the end of each round, which covers the next
// round: up to three literals, or a length code with its extra bits and a distance
// code with its extra bits. The next round's first table entry is looked up before
// a match is copied, so that the lookup and the copy overlap. The loop stops before
// anything unusual (end of block, a corrupt code), leaving that symbol to the
// step-by-step decoder, which also reports the errors.
void TwkInflater::DecodeFast() {
  using T = TwkInflaterHuffmanTree;
  constexpr uint32_t RootMask = (1u << T::RootBits) - 1;
  TwkInflateBuffer& In = FInput;
  TwkOutputWindow& W = FWindow;
  const uint8_t* InPos = In.FData + In.FNext;
  const uint8_t* const InStart = InPos;
  const uint8_t* const InLimit = In.FData + In.FEnd - FastInputMargin;
  uint8_t* const Win = W.FWindow.data();
  uint8_t* Out = Win + W.FWritePos;
  uint8_t* const OutStart = Out;
  uint8_t* const OutLimit =
      Win + std::min(TwkOutputWindow::WindowSize, W.FWritePos + W.FreeSpace()) - FastOutputMargin;
  uint64_t Bits = In.FBits;
  uint32_t Count = In.FBitCount;
  const uint32_t* const LitLen = FLitLenTree->FastTable();
  const uint32_t* const Dist = FDistTree->FastTable();

  auto Refill = [&] {
    Bits |= Load64(InPos) << Count;
    InPos += (63 - Count) >> 3;
    Count |= 56;
  };
  auto Consume = [&](uint32_t N) {
    Bits >>= N;
    Count -= N;
  };
  auto SubEntry = [&](const uint32_t* Table, uint32_t E) {
    return Table[(E >> 16) + (static_cast<uint32_t>(Bits >> T::RootBits) & ((1u << (E & 31)) - 1))];
  };
  // The base value plus the extra bits that followed the code (Saved: the bit buffer
  // before the code was consumed).
  auto Value = [](uint32_t E, uint64_t Saved) {
    return (E >> 16) + static_cast<uint32_t>((Saved & ((1u << (E & 31)) - 1)) >> ((E >> 5) & 15));
  };

  if (InPos <= InLimit && Out <= OutLimit) {
    Refill();
    uint32_t E = LitLen[Bits & RootMask];
    while (InPos <= InLimit && Out <= OutLimit) {
      if (E & T::fkSubTable) E = SubEntry(LitLen, E);
      if (E & T::fkLiteral) {
        Consume(E & 31);
        *Out++ = static_cast<uint8_t>(E >> 16);
        E = LitLen[Bits & RootMask];
        if (E & T::fkLiteral) {
          Consume(E & 31);
          *Out++ = static_cast<uint8_t>(E >> 16);
          E = LitLen[Bits & RootMask];
          if (E & T::fkLiteral) {
            Consume(E & 31);
            *Out++ = static_cast<uint8_t>(E >> 16);
          }
        }
        Refill();
        E = LitLen[Bits & RootMask];
        continue;
      }
      if (!(E & T::fkLength)) break;
      uint64_t Saved = Bits;
      Consume(E & 31);
      const uint32_t Length = Value(E, Saved);
      uint32_t D = Dist[Bits & RootMask];
      if (D & T::fkSubTable) D = SubEntry(Dist, D);
      if (!(D & T::fkDistance)) {
        FRepLength = static_cast<int32_t>(Length);
        FMode = imDistance;
        break;
      }
      Saved = Bits;
      Consume(D & 31);
      const uint32_t Distance = Value(D, Saved);
      Refill();
      E = LitLen[Bits & RootMask];

      auto Pos = static_cast<uint32_t>(Out - Win);
      if (Distance <= Pos) {
        CopyMatch(Out, Distance, Length);
      } else {
        // The source wrapped to the window's end; distances beyond the bytes produced
        // so far read the window's initial zeros.
        uint32_t Src = Pos + TwkOutputWindow::WindowSize - Distance;
        if (Src + Length <= static_cast<uint32_t>(TwkOutputWindow::WindowSize) && Src >= Pos + Length)
          std::memcpy(Out, Win + Src, Length);
        else
          for (uint32_t I = 0; I < Length; ++I) Out[I] = Win[(Src + I) & TwkOutputWindow::WindowMask];
      }
      Out += Length;
    }
  }

  // Hand back the whole bytes loaded ahead, keeping an even number unread.
  auto Back = std::min<uint32_t>(Count >> 3, static_cast<uint32_t>(InPos - InStart));
  InPos -= Back;
  Count -= Back * 8;
  Bits &= (uint64_t{1} << Count) - 1;
  In.FNext = InPos - In.FData;
  if ((In.FEnd - In.FNext) & 1) {
    Bits |= static_cast<uint64_t>(In.FData[In.FNext]) << Count;
    Count += 8;
    ++In.FNext;
  }
  In.FBits = Bits;
  In.FBitCount = Count;
  W.FFilled += static_cast<int32_t>(Out - OutStart);
  W.FWritePos = static_cast<int32_t>(Out - Win) & TwkOutputWindow::WindowMask;
}
