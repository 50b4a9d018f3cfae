#include <gtest/gtest.h>

#include <functional>

#include "helper_zlib.h"
#include "zlib/wkInflate.h"
#include "zlib/wkZLibBase.h"

using namespace zlibtest;
using W = TDeflateWriter;

namespace {

TwkByteArray Bytes(const std::string& S) { return TwkByteArray(S.begin(), S.end()); }

// Expects F to raise EwkZLibError with Code and the table's message.
void ExpectZLibError(const std::function<void()>& F, TwkZLibErrorCode Code) {
  try {
    F();
    ADD_FAILURE() << "no error, expected " << Code;
  } catch (const EwkZLibError& E) {
    EXPECT_EQ(E.ErrorCode, Code);
    EXPECT_EQ(E.Message(), ZLibErrorMessage(Code));
  }
}

// A zlib header (no dictionary) followed by Body.
TwkByteArray WithZlibHeader(TwkByteArray Body) {
  Body.insert(Body.begin(), {0x78, 0x9C});
  return Body;
}

}  // namespace

// Streams of every kind made by zlib decode byte for byte however the input is fed
// and the output drained.
TEST(ZLibInflate, ZlibMadeStreamsDecodeInAnyPieces) {
  TwkByteArray Data = SampleData();
  struct Kind {
    std::string Name;
    int Level;
    bool Raw;
  };
  std::vector<Kind> Kinds;
  for (int L = 0; L <= 9; ++L) Kinds.push_back({"zlib", L, false});
  for (int L : {0, 1, 9}) Kinds.push_back({"raw", L, true});
  for (const char* K : {"raw-fixed", "raw-huffman", "raw-rle"}) Kinds.push_back({K, 6, true});
  // Small output pieces with small input pieces keep decoded bytes waiting while
  // more input arrives.
  const std::pair<size_t, size_t> Pieces[] = {{1 << 30, 1 << 20}, {1, 16384}, {3, 7}, {61440, 1},
                                              {2, 258},           {1, 1},     {1, 2}};
  for (const Kind& K : Kinds) {
    TwkByteArray Z = PythonCompress(Data, K.Name, K.Level);
    for (auto [In, Out] : Pieces) {
      SCOPED_TRACE(K.Name + " " + std::to_string(K.Level) + " in " + std::to_string(In) + " out " +
                   std::to_string(Out));
      TwkInflater D(K.Raw);
      TwkByteArray Got, Buf(Out);
      for (size_t P = 0; !D.IsFinished();) {
        if (D.NeedsInput() && P < Z.size()) {
          size_t N = std::min(In, Z.size() - P);
          D.SetInput(Z, static_cast<int64_t>(P), static_cast<int64_t>(N));
          P += N;
        }
        int64_t N = D.Inflate(Buf, 0, static_cast<int64_t>(Out));
        Got.insert(Got.end(), Buf.begin(), Buf.begin() + N);
        ASSERT_FALSE(N == 0 && D.NeedsInput() && P >= Z.size() && !D.IsFinished()) << "stalled";
      }
      EXPECT_TRUE(Got == Data) << "size " << Got.size() << " of " << Data.size();
      EXPECT_EQ(D.GetOutputTotal(), Data.size());
      EXPECT_EQ(D.GetInputTotal(), Z.size());
      // Only the raw stream's decoder may leave bytes after the data (none here).
      EXPECT_EQ(D.RemainingInput(), 0);
    }
  }
}

TEST(ZLibInflate, CorruptStreamsRaiseTheirErrors) {
  std::vector<W::TToken> Hello = {W::Lit('h'), W::Lit('i'), W::End()};
  auto Fixed = [](std::vector<W::TToken> T) {
    W Wr;
    Wr.Fixed(T, true);
    return Wr.Data();
  };
  W Stored;
  Stored.Stored(Bytes("abc"), true, /*BadComplement=*/true);
  W LenSymbol, DistSymbol;
  LenSymbol.Fixed({W::Lit('a'), {286}}, true);
  DistSymbol.Fixed({W::Lit('a'), {257, 0, 0, 30}}, true);
  TwkByteArray GoodZlib = PythonCompress(Bytes("some data"), "zlib", 6);
  TwkByteArray BadAdler = GoodZlib;
  BadAdler.back() ^= 1;
  // Symbol 16 (repeat the previous length) as the very first code length.
  std::vector<uint8_t> LL(257, 0), DL(1, 1);
  LL[256] = 1;
  LL['a'] = 1;
  std::vector<W::TCodeLength> RepeatFirst = {{16, 3}};
  W RepeatFirstW;
  RepeatFirstW.Dynamic(LL, DL, {}, true, &RepeatFirst);
  // A zero run longer than the lengths left.
  std::vector<W::TCodeLength> RunPast = {{18, 138}, {18, 121}};
  W RunPastW;
  RunPastW.Dynamic(LL, DL, {}, true, &RunPast);

  struct Case {
    const char* Name;
    TwkByteArray Data;
    bool Raw;
    TwkZLibErrorCode Code;
  } Cases[] = {
      {"zlib header not a multiple of 31", {0x78, 0x9D, 0x03, 0x00}, false, zeHeaderChecksum},
      {"zlib method 7", {0x77, 0x85, 0x03, 0x00}, false, zeCompressionMethod},
      {"block type 3", {0x07}, true, zeUnknownBlockType},
      {"stored complement", Stored.Data(), true, zeBrokenStoredBlock},
      {"length symbol 286", LenSymbol.Data(), true, zeIllegalRepLength},
      {"distance symbol 30", DistSymbol.Data(), true, zeIllegalRepDist},
      {"adler trailer", BadAdler, false, zeAdlerChecksum},
      {"repeat before any length", RepeatFirstW.Data(), true, zeUnknownError},
      {"repeat past the lengths", RunPastW.Data(), true, zeUnknownError},
  };
  for (const Case& C : Cases) {
    SCOPED_TRACE(C.Name);
    for (size_t In : {size_t(1), C.Data.size()})
      ExpectZLibError([&] { InflateAll(C.Data, C.Raw, In, 100); }, C.Code);
  }
  EXPECT_EQ(InflateAll(Fixed(Hello), true, 1, 1), Bytes("hi"));
  EXPECT_STREQ(ZLibErrorMessage(zeUnknownBlockType), "Unknown block type ");
}

// Code lengths that over-subscribe the code space are refused when the table is
// built; an incomplete code is accepted, and only a bit pattern without a code
// fails, when it occurs.
TEST(ZLibInflate, CorruptHuffmanCodes) {
  ExpectZLibError([] { TwkInflaterHuffmanTree T(std::vector<uint8_t>{1, 1, 1}); }, zeOverSubscribedCode);
  ExpectZLibError([] { TwkInflaterHuffmanTree T(std::vector<uint8_t>(513, 9)); }, zeOverSubscribedCode);

  // Literal/length code: 'a' = 0, end of block = 10, nothing on 11.
  std::vector<uint8_t> LL(257, 0);
  LL['a'] = 1;
  LL[256] = 2;
  W Good, Bad, Over;
  Good.Dynamic(LL, {1}, {W::Lit('a'), W::Lit('a'), W::End()}, true);
  EXPECT_EQ(InflateAll(Good.Data(), true, 1, 1), Bytes("aa"));
  Bad.Dynamic(LL, {1}, {W::Lit('a')}, false);
  Bad.Bits(0x3, 2);  // code 11: unassigned
  Bad.Bits(0, 16);
  for (size_t In : {1u, 100u})
    ExpectZLibError([&] { InflateAll(Bad.Data(), true, In, 100); }, zeInvalidHuffmanCode);
  std::vector<uint8_t> OverLL = LL;
  OverLL['b'] = 1;
  Over.Dynamic(OverLL, {1}, {}, true);
  ExpectZLibError([&] { InflateAll(Over.Data(), true, 1 << 20, 100); }, zeOverSubscribedCode);

  // The same faults met by the fast loop (plenty of input on both sides), in the
  // literal/length and in the distance code; over-subscribed distance and
  // code-length codes.
  std::vector<uint8_t> LL2(258, 0);
  LL2['a'] = 1;
  LL2[256] = 3;
  LL2[257] = 3;  // 110: length 3; 111 unassigned
  for (int Fault = 0; Fault < 2; ++Fault) {
    W Wr;
    Wr.Dynamic(LL2, {2}, std::vector<W::TToken>(300, W::Lit('a')), false);  // distance code 00 only
    if (Fault == 0)
      Wr.Bits(0x7, 3);
    else
      Wr.Bits(0x3 | (0x3 << 2), 4);  // length 3, distance code 11
    for (int I = 0; I < 20; ++I) Wr.Bits(0, 16);
    ExpectZLibError([&] { InflateAll(Wr.Data(), true, 1 << 20, 1 << 20); }, zeInvalidHuffmanCode);
    ExpectZLibError([&] { InflateAll(Wr.Data(), true, 7, 33); }, zeInvalidHuffmanCode);
  }
  W OverDist, OverCodeLength;
  OverDist.Dynamic(LL, {1, 1, 1}, {}, true);
  ExpectZLibError([&] { InflateAll(OverDist.Data(), true, 1 << 20, 100); }, zeOverSubscribedCode);
  OverCodeLength.Bits(1 | (2 << 1), 3);
  OverCodeLength.Bits(0, 5);
  OverCodeLength.Bits(0, 5);
  OverCodeLength.Bits(15, 4);
  for (int I = 0; I < 19; ++I) OverCodeLength.Bits(1, 3);
  OverCodeLength.Bits(0, 16);
  ExpectZLibError([&] { InflateAll(OverCodeLength.Data(), true, 1, 100); }, zeOverSubscribedCode);

  // A truncated stream that ends where an unassigned pattern could still become a
  // code is no error: the decoder waits for more input.
  TwkByteArray Cut = Bad.Data();
  Cut.erase(Cut.end() - 2, Cut.end());
  TwkInflater D(true);
  D.SetInput(Cut, 0, static_cast<int64_t>(Cut.size()));
  TwkByteArray Buf(100);
  EXPECT_EQ(D.Inflate(Buf, 0, 100), 1);
  EXPECT_FALSE(D.IsFinished());
}

// One distance code of one bit is a valid (incomplete) code; the first match also
// reaches before the first byte, which reads the window's initial zeros.
TEST(ZLibInflate, SingleOneBitDistanceCodeAndDistanceBeforeStart) {
  std::vector<uint8_t> LL(258, 0);
  LL['x'] = 2;
  LL[256] = 2;
  LL[257] = 1;  // length 3
  W Wr;
  Wr.Dynamic(LL, {1}, {W::Lit('x'), W::Match(3, 1), W::Match(3, 1), W::End()}, false);
  Wr.Fixed({W::Match(10, 100), W::Lit('y'), W::End()}, true);
  // The ten bytes copied from 100 back all lie before the first byte.
  TwkByteArray Expected = Bytes("xxxxxxx");
  TwkByteArray Tail(10, 0);
  Expected.insert(Expected.end(), Tail.begin(), Tail.end());
  Expected.push_back('y');
  for (size_t In : {1u, 1000u}) EXPECT_EQ(InflateAll(Wr.Data(), true, In, 5), Expected);

  // The same in the fast loop (plenty of input around): the longest distance and
  // matches that reach partly before the first byte.
  std::vector<W::TToken> Tokens;
  TwkByteArray Want;
  auto Literal = [&](uint8_t C) {
    Tokens.push_back(W::Lit(C));
    Want.push_back(C);
  };
  auto Match = [&](int Length, int Distance) {
    Tokens.push_back(W::Match(Length, Distance));
    for (int I = 0; I < Length; ++I) {
      auto From = static_cast<long>(Want.size()) - Distance;
      Want.push_back(From >= 0 ? Want[static_cast<size_t>(From)] : 0);
    }
  };
  for (int I = 0; I < 40; ++I) Literal(I % 2 ? 'b' : 'a');
  Match(258, 32768);
  Match(30, 300);
  Match(258, 1000);
  Match(5, 3);
  for (int I = 0; I < 60; ++I) Literal(static_cast<uint8_t>('c' + I % 7));
  Tokens.push_back(W::End());
  W Long;
  Long.Fixed(Tokens, true);
  for (size_t In : {1u, 5u, 100000u}) EXPECT_EQ(InflateAll(Long.Data(), true, In, 16384), Want) << In;
}

// Empty stored blocks, a stored block after Huffman blocks (byte alignment), and a
// zlib stream whose Adler-32 covers it all.
TEST(ZLibInflate, StoredBlocksAndAlignment) {
  W Wr;
  Wr.Stored({}, false);
  Wr.Fixed({W::Lit('a'), W::Match(5, 1), W::End()}, false);
  Wr.Stored(Bytes("stored"), false);
  Wr.Stored({}, false);
  Wr.Fixed({W::Lit('!'), W::End()}, true);
  TwkByteArray Expected = Bytes("aaaaaastored!");
  for (size_t In : {1u, 2u, 3u, 100u}) EXPECT_EQ(InflateAll(Wr.Data(), true, In, 3), Expected);

  TwkAdler32 A;
  A.Update(Expected.data(), static_cast<int64_t>(Expected.size()));
  TwkByteArray Z = WithZlibHeader(Wr.Data());
  for (int S = 24; S >= 0; S -= 8) Z.push_back(static_cast<uint8_t>(A.GetValue() >> S));
  for (size_t In : {1u, 100u}) EXPECT_EQ(InflateAll(Z, false, In, 1), Expected);
}

// A raw stream ends after its last block without reading a checksum: what follows
// is left unread; the Adler-32 is still kept over the output.
TEST(ZLibInflate, RawModeLeavesTheBytesAfterTheData) {
  TwkByteArray Data = Bytes("raw deflate data, raw deflate data");
  TwkByteArray Z = PythonCompress(Data, "raw", 9);
  size_t Compressed = Z.size();
  Z.insert(Z.end(), {1, 2, 3, 4, 5, 6, 7});
  TwkInflater D(true);
  D.SetInput(Z, 0, static_cast<int64_t>(Z.size()));
  TwkByteArray Buf(1000);
  int64_t N = D.Inflate(Buf, 0, 1000);
  EXPECT_TRUE(D.IsFinished());
  EXPECT_EQ(TwkByteArray(Buf.begin(), Buf.begin() + N), Data);
  EXPECT_EQ(D.RemainingInput(), static_cast<int64_t>(Z.size() - Compressed));
  TwkAdler32 A;
  A.Update(Data.data(), static_cast<int64_t>(Data.size()));
  EXPECT_EQ(D.GetAdler(), A.GetValue());
}

TEST(ZLibInflate, PresetDictionaryStopsTheDecoder) {
  TwkByteArray Z = PythonCompress(Bytes("a preset dictionary helps"), "zlib-dict", 6);
  for (size_t In : {1u, 100u}) {
    TwkInflater D(false);
    TwkByteArray Out = InflateAll(Z, false, In, 10);
    EXPECT_TRUE(Out.empty());
  }
  TwkInflater D(false);
  D.SetInput(Z, 0, 5);  // header and three bytes of the id
  TwkByteArray Buf(10);
  EXPECT_EQ(D.Inflate(Buf, 0, 10), 0);
  EXPECT_FALSE(D.NeedsDictionary());
  D.SetInput(Z, 5, static_cast<int64_t>(Z.size() - 5));
  EXPECT_EQ(D.Inflate(Buf, 0, 10), 0);
  EXPECT_TRUE(D.NeedsDictionary());
  EXPECT_FALSE(D.IsFinished());
}

TEST(ZLibInflate, CallerErrorsAndSingleSteps) {
  TwkByteArray Z = PythonCompress(Bytes("hello hello hello"), "raw", 6);
  TwkByteArray Buf(100);
  TwkInflater D(true);
  ExpectZLibError([&] { D.SetInput(Z, -1, 2); }, zeArgumentOutOfRange);
  ExpectZLibError([&] { D.SetInput(Z, 0, -1); }, zeArgumentOutOfRange);
  ExpectZLibError([&] { D.SetInput(Z, 1, static_cast<int64_t>(Z.size())); }, zeArgumentOutOfRange);
  ExpectZLibError([&] { D.Inflate(Buf, 0, -1); }, zeArgumentOutOfRange);
  ExpectZLibError([&] { D.Inflate(Buf, 50, 51); }, zeArgumentOutOfRange);
  D.SetInput(Z, 0, 4);
  ExpectZLibError([&] { D.SetInput(Z, 4, 2); }, zeOldInput);
  // A count of 0 runs one step (here: the block header) and returns nothing.
  EXPECT_EQ(D.GetMode(), imBlocks);
  EXPECT_EQ(D.Inflate(Buf, 0, 0), 0);
  EXPECT_NE(D.GetMode(), imBlocks);
  int64_t N = D.Inflate(Buf, 0, 100);
  D.SetInput(Z, 4, static_cast<int64_t>(Z.size() - 4));
  N += D.Inflate(Buf, N, 100 - N);
  EXPECT_EQ(TwkByteArray(Buf.begin(), Buf.begin() + N), Bytes("hello hello hello"));

  TwkInflateBuffer R;
  uint8_t Two[2] = {0xAB, 0xCD}, Dest[4];
  R.SetInput(Two, 0, 2);
  EXPECT_EQ(R.PeekBits(4), 0xB);
  R.DropBits(4);
  ExpectZLibError([&] { R.CopyBytes(Dest, 1); }, zeNotByteAligned);
  R.DropBits(4);
  ExpectZLibError([&] { R.CopyBytes(Dest, -1); }, zeArgumentOutOfRange);
  EXPECT_EQ(R.CopyBytes(Dest, 4), 1);
  EXPECT_EQ(Dest[0], 0xCD);
}

// Random complete codes with lengths up to 15 (so sub-tables of every width), each
// symbol sequence encoded canonically and decoded one piece of input at a time,
// including lookups at the very end of the input.
TEST(ZLibInflate, TablesDecodeRandomCodes) {
  uint32_t X = 99;
  auto Rand = [&] { return X = X * 1664525u + 1013904223u, X >> 8; };
  for (int Round = 0; Round < 40; ++Round) {
    // Split random leaves of a complete code until it has N symbols.
    std::vector<uint8_t> Lengths = {1, 1};
    size_t N = 2 + Rand() % 286;
    while (Lengths.size() < N) {
      size_t I = Rand() % Lengths.size();
      if (Lengths[I] >= 15) continue;
      ++Lengths[I];
      Lengths.insert(Lengths.begin() + static_cast<long>(Rand() % (Lengths.size() + 1)), Lengths[I]);
    }
    TwkInflaterHuffmanTree Tree(Lengths);
    auto Codes = W::Codes(Lengths);
    std::vector<int> Symbols;
    W Wr;
    for (int I = 0; I < 500; ++I) {
      const size_t S = Rand() % Lengths.size();
      Symbols.push_back(static_cast<int>(S));  // below the alphabet's size
      for (int B = Lengths[S] - 1; B >= 0; --B) Wr.Bits((Codes[S] >> B) & 1, 1);
    }
    TwkByteArray Data = Wr.Data();
    TwkInflateBuffer In;
    size_t P = 0, Next = 0;
    while (Next < Symbols.size()) {
      int32_t S = Tree.GetSymbol(In);
      if (S < 0) {
        ASSERT_LT(P, Data.size()) << "round " << Round << ": stuck at symbol " << Next;
        size_t Piece = 1 + Rand() % 3;
        Piece = std::min(Piece, Data.size() - P);
        In.SetInput(Data, static_cast<int64_t>(P), static_cast<int64_t>(Piece));
        P += Piece;
        continue;
      }
      ASSERT_EQ(S, Symbols[Next]) << "round " << Round << " symbol " << Next;
      ++Next;
    }
  }
}
