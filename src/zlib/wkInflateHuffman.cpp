// Decoding tables, the dynamic block header and the shared fixed-code tables.
#include <algorithm>

#include "zlib/wkHuffman.h"
#include "zlib/wkInflate.h"
#include "zlib/wkInflateTables.h"
#include "zlib/wkZLibBase.h"

using namespace wkInflateTables;

namespace {

constexpr int32_t MaxBits = 15;
constexpr int32_t RootSize = 1 << TwkInflaterHuffmanTree::RootBits;
constexpr int32_t RootMask = RootSize - 1;
// A sub-table start is stored as -(start * 16) in a 16-bit entry, a symbol as
// symbol * 16 + length.
constexpr int32_t MaxSubTableStart = 2048;
constexpr int32_t MaxSymbols = 2048;

// The wide entry of the fast decoding loop for a symbol's code.
uint32_t FastSymbolEntry(uint32_t Symbol, uint32_t Length, TwkHuffmanAlphabet Alphabet) {
  using T = TwkInflaterHuffmanTree;
  auto Entry = [Length](uint32_t Value, uint32_t Kind, uint32_t Extra) {
    return (Value << 16) | Kind | (Length << 5) | (Length + Extra);
  };
  if (Alphabet == haLitLen) {
    if (Symbol < 256) return Entry(Symbol, T::fkLiteral, 0);
    if (Symbol > static_cast<uint32_t>(EndOfBlock) && Symbol <= static_cast<uint32_t>(MaxLengthSymbol))
      return Entry(LengthBase[Symbol - 257], T::fkLength, LengthExtra[Symbol - 257]);
  } else if (Symbol <= static_cast<uint32_t>(MaxDistSymbol)) {
    return Entry(DistBase[Symbol], T::fkDistance, DistExtra[Symbol]);
  }
  // End of block and symbols outside the tables: the step-by-step decoder deals with them.
  return Entry(0, 0, 0);
}

}  // namespace

// Tables are built once per dynamic block, thousands of times in a large file, so
// the symbols are put into canonical order once (a counting sort by length) and
// every entry is written once, in both forms.
TwkInflaterHuffmanTree::TwkInflaterHuffmanTree(const uint8_t* Lengths, int32_t Count,
                                               TwkHuffmanAlphabet Alphabet) {
  // Entries hold the symbol in a signed 16-bit value.
  if (Count < 0 || Count > MaxSymbols) RaiseZLibError(zeArgumentOutOfRange);
  int32_t CountPerLength[MaxBits + 1] = {};
  for (int32_t N = 0; N < Count; ++N) {
    if (Lengths[N] > MaxBits) RaiseZLibError(zeOverSubscribedCode);
    ++CountPerLength[Lengths[N]];
  }
  CountPerLength[0] = 0;
  int32_t Left = 1;
  for (int32_t L = 1; L <= MaxBits; ++L) {
    Left = 2 * Left - CountPerLength[L];
    if (Left < 0) RaiseZLibError(zeOverSubscribedCode);
  }

  // Symbols in canonical order (by length, then by symbol) with their codes,
  // bit-reversed so that the first bit received is the lowest.
  int32_t Offset[MaxBits + 2] = {};
  for (int32_t L = 1; L <= MaxBits; ++L) Offset[L + 1] = Offset[L] + CountPerLength[L];
  const int32_t Used = Offset[MaxBits + 1];
  uint16_t Sorted[MaxSymbols], Reversed[MaxSymbols];
  {
    int32_t Pos[MaxBits + 1];
    std::copy(Offset, Offset + MaxBits + 1, Pos);
    for (int32_t N = 0; N < Count; ++N)
      if (Lengths[N] != 0) Sorted[Pos[Lengths[N]]++] = static_cast<uint16_t>(N);
    for (int32_t L = 1, Code = 0; L <= MaxBits; ++L) {
      Code = (Code + CountPerLength[L - 1]) << 1;
      for (int32_t I = Offset[L]; I < Offset[L + 1]; ++I)
        Reversed[I] = static_cast<uint16_t>(
            TwkHuffman::BitReverse16(static_cast<uint32_t>(Code + I - Offset[L]) << (16 - L)));
    }
  }

  // One sub-table per 9-bit prefix of the longer codes, sized for the longest code
  // under it; the longest lengths are placed first.
  int32_t SubStart[RootSize], SubLength[RootSize] = {};
  int32_t Prefixes[RootSize], PrefixCount = 0;
  int32_t Size = RootSize;
  for (int32_t L = MaxBits; L > RootBits; --L)
    for (int32_t I = Offset[L]; I < Offset[L + 1]; ++I) {
      int32_t Prefix = Reversed[I] & RootMask;
      if (SubLength[Prefix] != 0) continue;
      if (Size > MaxSubTableStart) RaiseZLibError(zeOverSubscribedCode);
      SubLength[Prefix] = L;
      SubStart[Prefix] = Size;
      Prefixes[PrefixCount++] = Prefix;
      Size += 1 << (L - RootBits);
    }

  const bool Fast = Alphabet != haCodeLengths;
  FTable.assign(static_cast<size_t>(Size), 0);
  if (Fast) FFast.assign(static_cast<size_t>(Size), 0);
  int16_t* Table = FTable.data();
  uint32_t* FastTable = Fast ? FFast.data() : nullptr;
  for (int32_t J = 0; J < PrefixCount; ++J) {
    const int32_t P = Prefixes[J];
    Table[P] = static_cast<int16_t>(-(SubStart[P] * 16) + SubLength[P]);
    if (Fast)
      FastTable[P] = (static_cast<uint32_t>(SubStart[P]) << 16) | fkSubTable |
                     static_cast<uint32_t>(SubLength[P] - RootBits);
  }
  for (int32_t I = 0; I < Used; ++I) {
    const int32_t N = Sorted[I], L = Lengths[N];
    const auto Entry = static_cast<int16_t>(N * 16 + L);
    const uint32_t FastValue =
        Fast ? FastSymbolEntry(static_cast<uint32_t>(N), static_cast<uint32_t>(L), Alphabet) : 0;
    int32_t First, End, Step;
    if (L <= RootBits) {
      First = Reversed[I];
      End = RootSize;
      Step = 1 << L;
    } else {
      int32_t Prefix = Reversed[I] & RootMask;
      First = SubStart[Prefix] + (Reversed[I] >> RootBits);
      End = SubStart[Prefix] + (1 << (SubLength[Prefix] - RootBits));
      Step = 1 << (L - RootBits);
    }
    for (int32_t E = First; E < End; E += Step) Table[E] = Entry;
    if (Fast)
      for (int32_t E = First; E < End; E += Step) FastTable[E] = FastValue;
  }
}

int32_t TwkInflaterHuffmanTree::GetSymbol(TwkInflateBuffer& Input) const {
  const int16_t* Table = FTable.data();
  int32_t Bits = Input.PeekBits(RootBits);
  if (Bits >= 0) {
    int32_t Entry = Table[Bits];
    if (Entry > 0) {
      Input.DropBits(Entry & 15);
      return Entry >> 4;
    }
    if (Entry == 0) RaiseZLibError(zeInvalidHuffmanCode);
    int32_t Longest = Entry & 15, Start = -(Entry >> 4);
    Bits = Input.PeekBits(Longest);
    if (Bits >= 0) {
      Entry = Table[Start + (Bits >> RootBits)];
      if (Entry <= 0) RaiseZLibError(zeInvalidHuffmanCode);
      Input.DropBits(Entry & 15);
      return Entry >> 4;
    }
  }
  // The input ends before the longest code that could follow: a code is taken only
  // when all of its bits are there; an unassigned pattern may still become a valid
  // code with the bits to come, so it is no error yet.
  uint32_t Have = Input.BitCount();
  auto Held = static_cast<uint32_t>(Input.HeldBits());
  int32_t Entry = Table[Held & RootMask];
  if (Entry < 0 && Have > static_cast<uint32_t>(RootBits)) {
    const auto Start = static_cast<uint32_t>(-(Entry >> 4));  // the entry is -(start * 16) + length
    Entry = Table[Start + ((Held >> RootBits) & ((1u << ((Entry & 15) - RootBits)) - 1))];
  }
  if (Entry > 0 && static_cast<uint32_t>(Entry & 15) <= Have) {
    Input.DropBits(Entry & 15);
    return Entry >> 4;
  }
  return -1;
}

// ---- dynamic block header ------------------------------------------------------

namespace {
// The order in which the code-length code's lengths are sent.
constexpr uint8_t CodeLengthOrder[19] = {16, 17, 18, 0, 8, 7, 9, 6, 10, 5, 11, 4, 12, 3, 13, 2, 14, 1, 15};
constexpr int32_t RepeatBits[3] = {2, 3, 7};
constexpr int32_t RepeatBase[3] = {3, 3, 11};
constexpr int32_t HeaderDone = 6;
}  // namespace

bool TwkInflaterHeader::Decode(TwkInflateBuffer& Input) {
  for (;;) {
    switch (FState) {
      case 0: {
        int32_t V = Input.PeekBits(5);
        if (V < 0) return false;
        Input.DropBits(5);
        FLitLenCount = V + 257;
        FState = 1;
        break;
      }
      case 1: {
        int32_t V = Input.PeekBits(5);
        if (V < 0) return false;
        Input.DropBits(5);
        FDistCount = V + 1;
        FTotal = FLitLenCount + FDistCount;
        FLengths.assign(static_cast<size_t>(FTotal), 0);
        FState = 2;
        break;
      }
      case 2: {
        int32_t V = Input.PeekBits(4);
        if (V < 0) return false;
        Input.DropBits(4);
        FCodeLengthCount = V + 4;
        FCodeLengthLengths.assign(19, 0);
        FPos = 0;
        FState = 3;
        break;
      }
      case 3:
        while (FPos < FCodeLengthCount) {
          int32_t V = Input.PeekBits(3);
          if (V < 0) return false;
          Input.DropBits(3);
          FCodeLengthLengths[CodeLengthOrder[FPos++]] = static_cast<uint8_t>(V);
        }
        FCodeLengthTree = std::make_unique<TwkInflaterHuffmanTree>(FCodeLengthLengths);
        FCodeLengthLengths.clear();
        FPos = 0;
        FState = 4;
        break;
      case 4: {
        int32_t Symbol = FCodeLengthTree->GetSymbol(Input);
        if (Symbol < 0) return false;
        if (Symbol < 16) {
          FLastLength = static_cast<uint8_t>(Symbol);
          FLengths.begin()[FPos++] = FLastLength;
          if (FPos == FTotal) FState = HeaderDone;
          break;
        }
        if (Symbol == 16 && FPos == 0) RaiseZLibError(zeUnknownError);
        FRepeatKind = Symbol - 16;
        FState = 5;
        break;
      }
      case 5: {
        int32_t V = Input.PeekBits(RepeatBits[FRepeatKind]);
        if (V < 0) return false;
        Input.DropBits(RepeatBits[FRepeatKind]);
        int32_t Count = V + RepeatBase[FRepeatKind];
        if (Count > FTotal - FPos) RaiseZLibError(zeUnknownError);
        if (FRepeatKind != 0) FLastLength = 0;
        std::fill_n(FLengths.begin() + FPos, Count, FLastLength);
        FPos += Count;
        FState = FPos == FTotal ? HeaderDone : 4;
        break;
      }
      default:
        return true;
    }
  }
}

std::unique_ptr<TwkInflaterHuffmanTree> TwkInflaterHeader::BuildLitLenTree() const {
  return std::make_unique<TwkInflaterHuffmanTree>(FLengths.data(), FLitLenCount, haLitLen);
}

std::unique_ptr<TwkInflaterHuffmanTree> TwkInflaterHeader::BuildDistTree() const {
  return std::make_unique<TwkInflaterHuffmanTree>(FLengths.data() + FLitLenCount, FDistCount, haDistance);
}

// ---- fixed codes -----------------------------------------------------------------

namespace {

TwkInflaterHuffmanTree* BuildStatic(bool LitLen) {
  try {
    if (LitLen) {
      uint8_t Lengths[288];
      std::fill_n(Lengths, 144, 8);
      std::fill_n(Lengths + 144, 112, 9);
      std::fill_n(Lengths + 256, 24, 7);
      std::fill_n(Lengths + 280, 8, 8);
      return new TwkInflaterHuffmanTree(Lengths, 288, haLitLen);
    }
    uint8_t Lengths[32];
    std::fill_n(Lengths, 32, 5);
    return new TwkInflaterHuffmanTree(Lengths, 32, haDistance);
  } catch (const EwkZLibError&) {
    RaiseZLibError(zeStaticTreeLength);
  }
}

}  // namespace

const TwkInflaterHuffmanTree& StaticLitLenTree() {
  static const std::unique_ptr<TwkInflaterHuffmanTree> Tree(BuildStatic(true));
  return *Tree;
}

const TwkInflaterHuffmanTree& StaticDistTree() {
  static const std::unique_ptr<TwkInflaterHuffmanTree> Tree(BuildStatic(false));
  return *Tree;
}

namespace {
// Build both at program start so that no decoder ever builds them concurrently.
[[maybe_unused]] const bool StaticTreesBuilt = (StaticLitLenTree(), StaticDistTree(), true);
}  // namespace
