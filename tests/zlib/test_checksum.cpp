#include <gtest/gtest.h>

#include <cstring>

#include "helper_zlib.h"
#include "zlib/wkChecksum.h"
#include "zlib/wkHuffman.h"

using namespace zlibtest;

TEST(ZLibChecksum, KnownValuesAndEmptyInput) {
  TwkCrc32 Crc;
  TwkAdler32 Adler;
  EXPECT_EQ(Crc.GetValue(), 0u);
  EXPECT_EQ(Adler.GetValue(), 1u);
  Crc.Update("123456789", 9);
  Adler.Update("Wikipedia", 9);
  EXPECT_EQ(Crc.GetValue(), 0xCBF43926u);
  EXPECT_EQ(Adler.GetValue(), 0x11E60398u);
  Crc.Reset();
  Adler.Reset();
  EXPECT_EQ(Crc.GetValue(), 0u);
  EXPECT_EQ(Adler.GetValue(), 1u);
  EXPECT_EQ(TwkCrc32::Table()[1], 0x77073096u);
  EXPECT_EQ(TwkCrc32::Table()[255], 0x2D02EF8Du);
}

// The buffer forms work on words, lanes and 64-byte folds; byte by byte is the
// plain definition. Lengths around the word size, the folds and the Adler run of
// 3800 bytes, unaligned starts, and all-0xFF data (the largest sums) must agree.
TEST(ZLibChecksum, BufferUpdateMatchesByteUpdate) {
  TwkByteArray Random = RandomBytes(20000, 3);
  TwkByteArray Ones(20000, 0xFF);
  for (const TwkByteArray* Data : {&Random, &Ones})
    for (size_t Start : {0u, 1u, 5u})
      for (size_t Len :
           {0u,   1u,   7u,   8u,   9u,   15u,  16u,  17u,   63u,   64u,   65u,   79u,   80u,
            100u, 127u, 128u, 129u, 191u, 192u, 200u, 3799u, 3800u, 3801u, 7600u, 7617u, 19990u}) {
        TwkCrc32 C1, C2;
        TwkAdler32 A1, A2;
        C1.Update(Data->data() + Start, static_cast<int64_t>(Len));
        A1.Update(Data->data() + Start, static_cast<int64_t>(Len));
        for (size_t I = Start; I < Start + Len; ++I) {
          C2.Update((*Data)[I]);
          A2.Update((*Data)[I]);
        }
        EXPECT_EQ(C1.GetValue(), C2.GetValue()) << Start << " " << Len;
        EXPECT_EQ(A1.GetValue(), A2.GetValue()) << Start << " " << Len;
      }
  // Running values carry across calls of any size.
  TwkAdler32 Whole, Parts;
  Whole.Update(Ones.data(), 20000);
  for (size_t P = 0; P < 20000; P += 333)
    Parts.Update(Ones.data() + P, static_cast<int64_t>(std::min<size_t>(333, 20000 - P)));
  EXPECT_EQ(Whole.GetValue(), Parts.GetValue());
  TwkCrc32 CrcWhole, CrcParts;
  CrcWhole.Update(Random.data(), 20000);
  for (size_t P = 0; P < 20000; P += 333)
    CrcParts.Update(Random.data() + P, static_cast<int64_t>(std::min<size_t>(333, 20000 - P)));
  EXPECT_EQ(CrcWhole.GetValue(), CrcParts.GetValue());
}

TEST(ZLibChecksum, MatchPythonZlibOnSampleData) {
  // The zlib stream's trailer is the Adler-32 of the data; Python's gzip trailer the CRC-32.
  TwkByteArray Data = SampleData();
  TwkByteArray Z = PythonCompress(Data, "zlib", 6), G = PythonCompress(Data, "gzip", 6);
  TwkCrc32 Crc;
  TwkAdler32 Adler;
  Crc.Update(Data.data(), static_cast<int64_t>(Data.size()));
  Adler.Update(Data.data(), static_cast<int64_t>(Data.size()));
  uint32_t ZAdler = 0;  // big-endian at the end of the zlib stream
  for (size_t K = Z.size() - 4; K < Z.size(); ++K) ZAdler = (ZAdler << 8) | Z[K];
  uint32_t GCrc;
  std::memcpy(&GCrc, &G[G.size() - 8], 4);
  EXPECT_EQ(Adler.GetValue(), ZAdler);
  EXPECT_EQ(Crc.GetValue(), GCrc);
}

TEST(ZLibHuffman, BitReverse16) {
  EXPECT_EQ(TwkHuffman::BitReverse16(0x0001), 0x8000u);
  EXPECT_EQ(TwkHuffman::BitReverse16(0x1234), 0x2C48u);
  EXPECT_EQ(TwkHuffman::BitReverse16(0xF0F0), 0x0F0Fu);
  EXPECT_EQ(TwkHuffman::BitReverse16(0x12345), 0xA2C4u) << "only the 16 low bits count";
}
