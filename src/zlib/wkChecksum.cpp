#include "zlib/wkChecksum.h"

#include <array>
#include <cstring>

namespace {

// Eight tables: the first is the standard byte-at-a-time table; table k gives the
// CRC of a byte followed by k zero bytes, so that eight bytes are folded in at once
// ("slicing by eight"), which keeps the checksum far off the decoder's critical path.
using TCrcTables = std::array<std::array<uint32_t, 256>, 8>;

constexpr TCrcTables MakeCrcTables() {
  TCrcTables T{};
  for (uint32_t N = 0; N < 256; ++N) {
    uint32_t C = N;
    for (int K = 0; K < 8; ++K) C = (C & 1) ? 0xEDB88320u ^ (C >> 1) : C >> 1;
    T[0][N] = C;
  }
  for (uint32_t N = 0; N < 256; ++N)
    for (int K = 1; K < 8; ++K) T[K][N] = (T[K - 1][N] >> 8) ^ T[0][T[K - 1][N] & 0xFF];
  return T;
}

constexpr TCrcTables CrcTables = MakeCrcTables();

inline uint64_t Load64(const uint8_t* P) {
  uint64_t V;
  std::memcpy(&V, P, 8);
  return V;  // little-endian hosts only (x86-64, arm64)
}

constexpr uint32_t AdlerBase = 65521;
// Bytes summed between two reductions; small enough that neither sum can overflow.
constexpr int64_t AdlerRun = 3800;

}  // namespace

const uint32_t* TwkCrc32::Table() { return CrcTables[0].data(); }

void TwkCrc32::Update(uint8_t Value) {
  uint32_t C = ~FValue;
  C = CrcTables[0][(C ^ Value) & 0xFF] ^ (C >> 8);
  FValue = ~C;
}

void TwkCrc32::Update(const void* Buffer, int64_t Count) {
  if (Count <= 0) return;
  const auto* P = static_cast<const uint8_t*>(Buffer);
  uint32_t C = ~FValue;
  while (Count >= 8) {
    uint64_t V = Load64(P) ^ C;
    C = CrcTables[7][V & 0xFF] ^ CrcTables[6][(V >> 8) & 0xFF] ^ CrcTables[5][(V >> 16) & 0xFF] ^
        CrcTables[4][(V >> 24) & 0xFF] ^ CrcTables[3][(V >> 32) & 0xFF] ^ CrcTables[2][(V >> 40) & 0xFF] ^
        CrcTables[1][(V >> 48) & 0xFF] ^ CrcTables[0][V >> 56];
    P += 8;
    Count -= 8;
  }
  while (Count-- > 0) C = CrcTables[0][(C ^ *P++) & 0xFF] ^ (C >> 8);
  FValue = ~C;
}

void TwkAdler32::Update(uint8_t Value) {
  uint32_t S1 = FValue & 0xFFFF, S2 = FValue >> 16;
  S1 = (S1 + Value) % AdlerBase;
  S2 = (S2 + S1) % AdlerBase;
  FValue = (S2 << 16) | S1;
}

// Within a run the bytes are summed in 16 independent lanes (which the compiler turns
// into vector additions); the lane sums are folded into the two halves at the run's
// end: for n bytes b[i], s1 grows by sum(b[i]) and s2 by n*s1 + sum((n - i) * b[i]).
void TwkAdler32::Update(const void* Buffer, int64_t Count) {
  const auto* P = static_cast<const uint8_t*>(Buffer);
  uint64_t S1 = FValue & 0xFFFF, S2 = FValue >> 16;
  while (Count > 0) {
    int64_t Run = Count < AdlerRun ? Count : AdlerRun;
    int64_t Blocks = Run / 16;
    if (Blocks > 0) {
      uint32_t Lane1[16] = {}, Lane2[16] = {};
      for (int64_t B = 0; B < Blocks; ++B, P += 16)
        for (int J = 0; J < 16; ++J) {
          Lane2[J] += Lane1[J];
          Lane1[J] += P[J];
        }
      uint64_t Sum1 = 0, Sum2 = 0, Weighted = 0;
      for (int J = 0; J < 16; ++J) {
        Sum1 += Lane1[J];
        Sum2 += Lane2[J] + Lane1[J];
        Weighted += static_cast<uint64_t>(J) * Lane1[J];
      }
      S2 += static_cast<uint64_t>(Blocks) * 16 * S1 + 16 * Sum2 - Weighted;
      S1 += Sum1;
    }
    for (int64_t I = Blocks * 16; I < Run; ++I) {
      S1 += *P++;
      S2 += S1;
    }
    S1 %= AdlerBase;
    S2 %= AdlerBase;
    Count -= Run;
  }
  FValue = static_cast<uint32_t>((S2 << 16) | S1);
}
