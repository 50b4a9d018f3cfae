#include "zlib/wkChecksum.h"

#include <array>
#include <cstring>

#if defined(__x86_64__)
#include <immintrin.h>
#endif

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
    for (size_t K = 1; K < 8; ++K) T[K][N] = (T[K - 1][N] >> 8) ^ T[0][T[K - 1][N] & 0xFF];
  return T;
}

constexpr TCrcTables CrcTables = MakeCrcTables();

inline uint64_t Load64(const uint8_t* P) {
  uint64_t V;
  std::memcpy(&V, P, 8);
  return V;  // little-endian hosts only (x86-64, arm64)
}

// CRC of a buffer a byte and eight bytes at a time through the tables; C is the
// register value (the checksum complemented).
uint32_t CrcByTables(uint32_t C, const uint8_t* P, int64_t Count) {
  while (Count >= 8) {
    uint64_t V = Load64(P) ^ C;
    C = CrcTables[7][V & 0xFF] ^ CrcTables[6][(V >> 8) & 0xFF] ^ CrcTables[5][(V >> 16) & 0xFF] ^
        CrcTables[4][(V >> 24) & 0xFF] ^ CrcTables[3][(V >> 32) & 0xFF] ^ CrcTables[2][(V >> 40) & 0xFF] ^
        CrcTables[1][(V >> 48) & 0xFF] ^ CrcTables[0][V >> 56];
    P += 8;
    Count -= 8;
  }
  while (Count-- > 0) C = CrcTables[0][(C ^ *P++) & 0xFF] ^ (C >> 8);
  return C;
}

#if defined(__x86_64__)
// On processors with carry-less multiplication the buffer is folded 64 bytes at a
// time in four 128-bit lanes, then the lanes into one, and that is reduced to 32
// bits (Barrett reduction); about ten times the speed of the tables, which matters
// because every decoded byte passes through the gzip trailer's CRC. The constants
// are powers of x modulo the (bit-reflected) polynomial: x^(4*128+-32) and
// x^(4*128+32) fold by 64 bytes, x^(128+-32) and x^(128+32) by 16 bytes, x^64 the
// last 64 bits; then the polynomial itself and floor(x^64 / P).
constexpr int64_t FoldMinimum = 64;

#define WK_FOLDING __attribute__((target("pclmul,sse4.1")))

WK_FOLDING inline __m128i Load128(const uint8_t* Q) {
  return _mm_loadu_si128(reinterpret_cast<const __m128i*>(Q));
}

// X times the two constants of K (low and high halves), added to Data.
WK_FOLDING inline __m128i Fold(__m128i X, __m128i K, __m128i Data) {
  return _mm_xor_si128(_mm_xor_si128(_mm_clmulepi64_si128(X, K, 0x00), _mm_clmulepi64_si128(X, K, 0x11)),
                       Data);
}

WK_FOLDING uint32_t CrcByFolding(uint32_t C, const uint8_t* P, int64_t Count) {
  const __m128i K1K2 = _mm_set_epi64x(0x01c6e41596, 0x0154442bd4);
  const __m128i K3K4 = _mm_set_epi64x(0x00ccaa009e, 0x01751997d0);
  const __m128i K5 = _mm_set_epi64x(0, 0x0163cd6124);
  const __m128i PolyMu = _mm_set_epi64x(0x01f7011641, 0x01db710641);
  const __m128i Mask32 = _mm_set_epi32(0, 0, 0, -1);

  __m128i X1 = _mm_xor_si128(Load128(P), _mm_cvtsi32_si128(static_cast<int>(C)));
  __m128i X2 = Load128(P + 16), X3 = Load128(P + 32), X4 = Load128(P + 48);
  P += 64;
  Count -= 64;
  while (Count >= 64) {
    X1 = Fold(X1, K1K2, Load128(P));
    X2 = Fold(X2, K1K2, Load128(P + 16));
    X3 = Fold(X3, K1K2, Load128(P + 32));
    X4 = Fold(X4, K1K2, Load128(P + 48));
    P += 64;
    Count -= 64;
  }
  X1 = Fold(X1, K3K4, X2);
  X1 = Fold(X1, K3K4, X3);
  X1 = Fold(X1, K3K4, X4);
  while (Count >= 16) {
    X1 = Fold(X1, K3K4, Load128(P));
    P += 16;
    Count -= 16;
  }
  // 128 bits to 64 (also appending the 32 zero bits of the reduction), then to 32.
  X1 = _mm_xor_si128(_mm_clmulepi64_si128(K3K4, X1, 0x01), _mm_srli_si128(X1, 8));
  X1 = _mm_xor_si128(_mm_clmulepi64_si128(_mm_and_si128(X1, Mask32), K5, 0x00), _mm_srli_si128(X1, 4));
  __m128i T = _mm_clmulepi64_si128(_mm_and_si128(X1, Mask32), PolyMu, 0x10);
  T = _mm_clmulepi64_si128(_mm_and_si128(T, Mask32), PolyMu, 0x00);
  C = static_cast<uint32_t>(_mm_extract_epi32(_mm_xor_si128(X1, T), 1));
  return CrcByTables(C, P, Count);
}

// Static initialisers may run before the compiler's own processor check: ask for it.
const bool HaveFolding = [] {
  __builtin_cpu_init();
  return __builtin_cpu_supports("pclmul") && __builtin_cpu_supports("sse4.1");
}();
#endif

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
#if defined(__x86_64__)
  if (HaveFolding && Count >= FoldMinimum) {
    FValue = ~CrcByFolding(~FValue, P, Count);
    return;
  }
#endif
  FValue = ~CrcByTables(~FValue, P, Count);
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
