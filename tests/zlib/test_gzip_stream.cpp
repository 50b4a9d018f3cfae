#include <gtest/gtest.h>

#include <cstring>

#include "framework/wkClassesStreams.h"
#include "helper_zlib.h"
#include "zlib/wkChecksum.h"
#include "zlib/wkZLibBase.h"
#include "zlib/wkZLibStreams.h"

using namespace zlibtest;

namespace {

TwkByteArray Bytes(const std::string& S) { return TwkByteArray(S.begin(), S.end()); }

void PutLE32(TwkByteArray& D, uint32_t V) {
  for (int I = 0; I < 4; ++I) D.push_back(static_cast<uint8_t>(V >> (8 * I)));
}

// A gzip member around Python's raw DEFLATE data for Data, with Header as its header.
TwkByteArray Member(const TwkByteArray& Header, const TwkByteArray& Data) {
  TwkByteArray M = Header, Body = PythonCompress(Data, "raw", 6);
  M.insert(M.end(), Body.begin(), Body.end());
  TwkCrc32 Crc;
  Crc.Update(Data.data(), static_cast<int64_t>(Data.size()));
  PutLE32(M, Crc.GetValue());
  PutLE32(M, static_cast<uint32_t>(Data.size()));
  return M;
}

bool IsPrefix(const TwkByteArray& P, const TwkByteArray& Of) {
  return P.size() <= Of.size() && std::equal(P.begin(), P.end(), Of.begin());
}

const size_t PieceSizes[] = {0, 1, 2, 3, 61440};

}  // namespace

// Files from the gzip program (with the file name in the header) at every level,
// and from zlib: Python's gzip at every level (0: stored blocks only) and zlib's own
// gzip wrapper with fixed codes only, Huffman codes without matches and runs only;
// written whole and in pieces.
TEST(ZLibGZipStream, GzipAndZlibFilesDecodeInAnyPieces) {
  TwkByteArray Data = SampleData();
  std::vector<std::pair<std::string, TwkByteArray>> Files;
  for (int Level = 1; Level <= 9; ++Level) {
    Files.emplace_back("gzip -" + std::to_string(Level), GzipProgramFile(Level));
    ASSERT_TRUE(Files.back().second[3] & 8) << "gzip stores the file name";
  }
  for (int Level = 0; Level <= 9; ++Level)
    Files.emplace_back("python gzip " + std::to_string(Level), PythonCompress(Data, "gzip", Level));
  for (const char* Kind : {"gzip-fixed", "gzip-huffman", "gzip-rle"})
    Files.emplace_back(Kind, PythonCompress(Data, Kind, 6));
  for (const auto& [Name, Gz] : Files)
    for (size_t Piece : PieceSizes) {
      SCOPED_TRACE(Name + " piece " + std::to_string(Piece));
      EXPECT_TRUE(GZipDecode(Gz, Piece) == Data);
    }
  TwkByteArray Empty = PythonCompress({}, "gzip", 6);
  for (size_t Piece : PieceSizes) EXPECT_TRUE(GZipDecode(Empty, Piece).empty());
}

// Every optional header field, split at every byte; the text flag is not looked
// at, the header CRC not checked.
TEST(ZLibGZipStream, HeaderFieldsAreSkipped) {
  TwkByteArray H = {0x1F, 0x8B, 8, 1 | 2 | 4 | 8 | 16, 1, 2, 3, 4, 0, 3};
  TwkByteArray Extra = RandomBytes(300, 5);  // zero bytes inside must not end anything
  H.push_back(300 & 0xFF);
  H.push_back(300 >> 8);
  H.insert(H.end(), Extra.begin(), Extra.end());
  for (const char* S : {"name.txt", "a comment"}) {
    H.insert(H.end(), S, S + std::strlen(S));
    H.push_back(0);
  }
  H.insert(H.end(), {0xDE, 0xAD});
  TwkByteArray Data = Bytes("header fields come first, then the data; header fields come first");
  TwkByteArray M = Member(H, Data);
  for (size_t Piece : PieceSizes) EXPECT_EQ(GZipDecode(M, Piece), Data) << Piece;
  // The header split at each possible point.
  for (size_t Cut = 1; Cut < H.size() + 2; ++Cut) {
    TMemoryStream Dest;
    TwkGZipInflateStream Z(Dest);
    Z.Write(M.data(), static_cast<int64_t>(Cut));
    Z.Write(M.data() + Cut, static_cast<int64_t>(M.size() - Cut));
    ASSERT_EQ(Dest.GetSize(), static_cast<int64_t>(Data.size())) << Cut;
  }
}

// A header that is not gzip's (RFC 1952: wrong identification, a method other than
// DEFLATE, a reserved flag set) is refused, in one write or byte by byte, before
// anything is decoded.
TEST(ZLibGZipStream, InvalidHeadersAreRefused) {
  const TwkByteArray Data = Bytes("the data behind the header");
  struct TCase {
    size_t At;
    uint8_t Value;
    TwkZLibErrorCode Code;
  } Cases[] = {
      {0, 'X', zeInvalidHeader},  {0, 0x00, zeInvalidHeader},  {1, 'Y', zeInvalidHeader},
      {1, 0x8C, zeInvalidHeader}, {2, 7, zeCompressionMethod}, {2, 0, zeCompressionMethod},
      {3, 0x20, zeInvalidHeader}, {3, 0x40, zeInvalidHeader},  {3, 0x80, zeInvalidHeader},
  };
  for (const TCase& C : Cases) {
    TwkByteArray H = {0x1F, 0x8B, 8, 0, 0, 0, 0, 0, 0, 3};
    H[C.At] = C.Value;
    for (size_t Piece : PieceSizes) {
      SCOPED_TRACE("byte " + std::to_string(C.At) + " = " + std::to_string(C.Value) + ", piece " +
                   std::to_string(Piece));
      TwkByteArray Partial;
      try {
        GZipDecode(Member(H, Data), Piece, &Partial);
        ADD_FAILURE() << "no error";
      } catch (const EwkZLibError& E) {
        EXPECT_EQ(E.ErrorCode, C.Code);
        EXPECT_EQ(E.Message(), ZLibErrorMessage(C.Code));
      }
      EXPECT_TRUE(Partial.empty());
    }
  }
}

// Bytes after the last whole member that are no member are trailing bytes: the
// data before them decodes and counts as whole, and they are counted, not decoded
// (as the gzip program warns and succeeds). Bytes that begin like a member are one:
// a broken or cut one fails as before.
TEST(ZLibGZipStream, TrailingBytesAfterTheLastMemberAreCountedNotDecoded) {
  TwkByteArray Small = Bytes("a small member of text, whole and checked\n");
  TwkByteArray Gz = PythonCompress(Small, "gzip", 6);
  struct TCase {
    std::string Name;
    TwkByteArray After;
    bool Complete;
    int64_t Trailing;
  } Cases[] = {
      {"nothing", {}, true, 0},
      {"a line feed", {'\n'}, true, 1},
      {"text", Bytes("garbage after the data"), true, 22},
      {"zero padding, then text", {0, 0, 0, 'x', 'y'}, true, 2},
      {"0x1F, then not 0x8B", {0x1F, 'x', 0x1F}, true, 3},
      {"a member that has begun", {0x1F, 0x8B, 8}, false, 0},
      {"only its first byte", {0x1F}, false, 0},
  };
  for (const TCase& C : Cases)
    for (size_t Piece : PieceSizes) {
      SCOPED_TRACE(C.Name + ", piece " + std::to_string(Piece));
      TwkByteArray In = Gz;
      In.insert(In.end(), C.After.begin(), C.After.end());
      TMemoryStream Dest;
      TwkGZipInflateStream Z(Dest);
      const size_t Step = Piece == 0 ? In.size() : Piece;
      for (size_t P = 0; P < In.size(); P += Step)
        Z.Write(In.data() + P, static_cast<int64_t>(std::min(Step, In.size() - P)));
      EXPECT_EQ(Z.IsComplete(), C.Complete);
      EXPECT_EQ(Z.TrailingBytes(), C.Trailing);
      EXPECT_EQ(Z.GetPosition(), static_cast<int64_t>(In.size()));
      ASSERT_EQ(Dest.GetSize(), static_cast<int64_t>(Small.size()));
      EXPECT_EQ(std::memcmp(Dest.Memory(), Small.data(), Small.size()), 0);
    }
  // A member that begins like one and is broken fails, also after a whole one.
  TwkByteArray Bad = Gz;
  Bad.insert(Bad.end(), {0x1F, 0x8B, 9, 0, 0, 0, 0, 0, 0, 3});
  EXPECT_THROW(GZipDecode(Bad, 0), EwkZLibError);
}

// The trailer is checked when its eighth byte arrives, after all decoded bytes
// have reached the destination.
TEST(ZLibGZipStream, TrailerChecks) {
  TwkByteArray Data = SampleData();
  const TwkByteArray& Good = GzipProgramFile(6);
  struct Case {
    size_t Offset;  // from the end
    TwkZLibErrorCode Code;
  } Cases[] = {{8, zeInvalidCrc}, {5, zeInvalidCrc}, {4, zeInvalidDataSize}, {1, zeInvalidDataSize}};
  for (const Case& C : Cases)
    for (size_t Piece : PieceSizes) {
      SCOPED_TRACE("offset " + std::to_string(C.Offset) + " piece " + std::to_string(Piece));
      TwkByteArray Bad = Good;
      Bad[Bad.size() - C.Offset] ^= 0x40;
      TwkByteArray Partial;
      try {
        GZipDecode(Bad, Piece, &Partial);
        ADD_FAILURE() << "no error";
      } catch (const EwkZLibError& E) {
        EXPECT_EQ(E.ErrorCode, C.Code);
        EXPECT_EQ(E.Message(), ZLibErrorMessage(C.Code));
      }
      EXPECT_TRUE(Partial == Data);
    }
  // Split before the last trailer byte: nothing is compared until it comes.
  TwkByteArray Bad = Good;
  Bad[Bad.size() - 8] ^= 1;
  TMemoryStream Dest;
  TwkGZipInflateStream Z(Dest);
  Z.Write(Bad.data(), static_cast<int64_t>(Bad.size() - 1));
  EXPECT_EQ(Dest.GetSize(), static_cast<int64_t>(Data.size()));
  EXPECT_THROW(Z.Write(Bad.data() + Bad.size() - 1, 1), EwkZLibError);
}

// The position and the size are the bytes written so far; nothing can move it.
TEST(ZLibGZipStream, PositionOnlyAndNoReading) {
  TMemoryStream Dest;
  TwkGZipInflateStream Z(Dest);
  const TwkByteArray& Gz = GzipProgramFile(1);
  Z.Write(Gz.data(), 100);
  Z.Write(Gz.data() + 100, 23);
  EXPECT_EQ(Z.GetPosition(), 123);
  EXPECT_EQ(Z.GetSize(), 123);
  EXPECT_EQ(Z.Seek(123, soBeginning), 123);
  EXPECT_EQ(Z.Seek(0, soEnd), 123);
  for (auto [Offset, Origin] : {std::pair{0, soBeginning}, {124, soBeginning}, {1, soCurrent}, {-1, soEnd}}) {
    try {
      Z.Seek(Offset, Origin);
      ADD_FAILURE() << Offset;
    } catch (const EwkZLibError& E) {
      EXPECT_EQ(E.ErrorCode, zeInvalidStreamOperation);
      EXPECT_EQ(E.Message(), "Invalid Stream operation");
    }
  }
  EXPECT_THROW(Z.Seek(0, static_cast<TSeekOrigin>(7)), EwkZLibError) << "another origin means 0";
  char Buf[10];
  EXPECT_EQ(Z.Read(Buf, 10), 0);
}

// Data that ends early, in the header, body or trailer, stops quietly with a
// prefix of the data in the destination.
TEST(ZLibGZipStream, TruncatedDataStopsQuietly) {
  TwkByteArray Data = SampleData();
  const TwkByteArray& Gz = GzipProgramFile(9);
  for (size_t Cut :
       {size_t(5), size_t(15), size_t(1000), Gz.size() / 2, Gz.size() - 8, Gz.size() - 3, Gz.size() - 1})
    for (size_t Piece : {0u, 1u, 3u}) {
      TwkByteArray Part(Gz.begin(), Gz.begin() + static_cast<long>(Cut));
      TwkByteArray Got = GZipDecode(Part, Piece);
      EXPECT_TRUE(IsPrefix(Got, Data)) << Cut << " " << Piece;
      if (Cut >= Gz.size() - 8) {
        EXPECT_EQ(Got.size(), Data.size()) << "all decoded before the trailer";
      }
    }
  // A small file cut after every byte: quiet, but never taken for a whole file.
  TwkByteArray Small(Data.begin(), Data.begin() + 2000);
  TwkByteArray SmallGz = PythonCompress(Small, "gzip", 6);
  auto Completes = [](const TwkByteArray& In) {
    TMemoryStream Dest;
    TwkGZipInflateStream Z(Dest);
    if (!In.empty()) Z.Write(In.data(), static_cast<int64_t>(In.size()));
    return Z.IsComplete();
  };
  for (size_t Cut = 0; Cut < SmallGz.size(); ++Cut) {
    TwkByteArray Part(SmallGz.begin(), SmallGz.begin() + static_cast<long>(Cut));
    for (size_t Piece : {0u, 2u})
      ASSERT_TRUE(IsPrefix(GZipDecode(Part, Piece), Small)) << Cut << " " << Piece;
    ASSERT_FALSE(Completes(Part)) << Cut;
  }
  EXPECT_TRUE(Completes(SmallGz));
  // A second member that has only begun makes the data incomplete again; zero
  // padding after the last member does not.
  TwkByteArray Two = SmallGz;
  Two.insert(Two.end(), SmallGz.begin(), SmallGz.begin() + 4);
  EXPECT_FALSE(Completes(Two));
  TwkByteArray Padded = SmallGz;
  Padded.insert(Padded.end(), 100, 0);
  EXPECT_TRUE(Completes(Padded));
}

// Random bytes, alone or after a valid header, end in an EwkZLibError or stop;
// nothing else escapes.
TEST(ZLibGZipStream, RandomDataEndsInZLibErrorsOrStops) {
  const TwkByteArray Header = {0x1F, 0x8B, 8, 0, 0, 0, 0, 0, 0, 3};
  int Errors = 0;
  for (uint32_t Seed = 1; Seed <= 300; ++Seed) {
    TwkByteArray In = RandomBytes(1 + Seed * 37 % 5000, Seed);
    if (Seed % 2) In.insert(In.begin(), Header.begin(), Header.end());
    for (size_t Piece : {0u, 1u, 61440u}) try {
        GZipDecode(In, Piece);
      } catch (const EwkZLibError&) {
        ++Errors;
      }
  }
  EXPECT_GT(Errors, 0);
}

// Several members one after the other (concatenated .gz files) decode to the
// concatenation of their data, an empty member among them, whether a member ends
// inside a write or at its end, with or without zero padding between them.
TEST(ZLibGZipStream, EveryMemberIsDecoded) {
  TwkByteArray Data = SampleData();
  TwkByteArray First = Bytes("first member\n"), Empty;
  std::vector<std::pair<TwkByteArray, TwkByteArray>> Members = {
      {PythonCompress(First, "gzip", 6), First},
      {GzipProgramFile(6), Data},
      {PythonCompress(Empty, "gzip", 9), Empty},
      {GzipProgramFile(1), Data},
  };
  TwkByteArray All, Expected;
  for (const auto& [Gz, Plain] : Members) {
    All.insert(All.end(), Gz.begin(), Gz.end());
    Expected.insert(Expected.end(), Plain.begin(), Plain.end());
  }
  for (size_t Piece : PieceSizes) EXPECT_TRUE(GZipDecode(All, Piece) == Expected) << Piece;

  // One write per member.
  TMemoryStream Dest;
  TwkGZipInflateStream Z(Dest);
  for (const auto& M : Members) Z.Write(M.first.data(), static_cast<int64_t>(M.first.size()));
  ASSERT_EQ(Dest.GetSize(), static_cast<int64_t>(Expected.size()));
  EXPECT_EQ(std::memcmp(Dest.Memory(), Expected.data(), Expected.size()), 0);

  // Zero padding between and after members is skipped.
  TwkByteArray Padded;
  for (const auto& M : Members) {
    Padded.insert(Padded.end(), M.first.begin(), M.first.end());
    Padded.insert(Padded.end(), 517, 0);
  }
  for (size_t Piece : PieceSizes) EXPECT_TRUE(GZipDecode(Padded, Piece) == Expected) << Piece;

  // The second member's trailer is checked as well.
  TwkByteArray Bad = All;
  Bad[Members[0].first.size() + Members[1].first.size() - 6] ^= 1;
  EXPECT_THROW(GZipDecode(Bad, 0), EwkZLibError);
}

// Corrupt data ends in an EwkZLibError or stops; it never crashes, hangs or fails
// otherwise. Every bit of a small file is flipped in turn.
TEST(ZLibGZipStream, FlippedBitsEndInZLibErrorsOrStop) {
  TwkByteArray Sample = SampleData();
  TwkByteArray Data(Sample.begin(), Sample.begin() + 3000);
  TwkByteArray Gz = PythonCompress(Data, "gzip", 9);
  int Errors = 0;
  for (size_t Bit = 0; Bit < Gz.size() * 8; ++Bit) {
    TwkByteArray Bad = Gz;
    Bad[Bit / 8] ^= static_cast<uint8_t>(1 << (Bit % 8));
    for (size_t Piece : {0u, 3u}) try {
        GZipDecode(Bad, Piece);
      } catch (const EwkZLibError&) {
        ++Errors;
      }
  }
  EXPECT_GT(Errors, static_cast<int>(Gz.size() * 8));
}

namespace {
class TFullStream : public TStream {
 public:
  int64_t Read(void*, int64_t) override { return 0; }
  int64_t Write(const void*, int64_t) override { return 0; }
  int64_t Seek(int64_t, TSeekOrigin) override { return 0; }
};
}  // namespace

// A destination that takes nothing (a full disk) is reported, not ignored.
TEST(ZLibGZipStream, RefusedDestinationWriteRaises) {
  TFullStream Full;
  TwkGZipInflateStream Z(Full);
  const TwkByteArray& Gz = GzipProgramFile(6);
  EXPECT_THROW(Z.Write(Gz.data(), static_cast<int64_t>(Gz.size())), EWriteError);
}
