#include "helper_zlib.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>

#include "framework/wkClassesStreams.h"
#include "zlib/wkInflate.h"
#include "zlib/wkInflateTables.h"
#include "zlib/wkZLibStreams.h"
#include "../common/wkTestSource.h"

namespace zlibtest {

namespace fs = std::filesystem;

TwkByteArray ReadFileBytes(const std::string& Path) {
  std::ifstream F(Path, std::ios::binary);
  if (!F) throw std::runtime_error("cannot read " + Path);
  return TwkByteArray((std::istreambuf_iterator<char>(F)), std::istreambuf_iterator<char>());
}

void WriteFileBytes(const std::string& Path, const TwkByteArray& Data) {
  std::ofstream F(Path, std::ios::binary);
  F.write(reinterpret_cast<const char*>(Data.data()), static_cast<std::streamsize>(Data.size()));
  if (!F) throw std::runtime_error("cannot write " + Path);
}

TwkByteArray RandomBytes(size_t Size, uint32_t Seed) {
  TwkByteArray R(Size);
  uint64_t X = Seed * 0x9E3779B97F4A7C15ull + 1;
  for (auto& B : R) {
    X ^= X << 13;
    X ^= X >> 7;
    X ^= X << 17;
    B = static_cast<uint8_t>(X >> 24);
  }
  return R;
}

TwkByteArray SampleData() {
  static const char* Words[] = {"the",      "range", "download", "resume", "of",     "server",
                                "bytes",    "and",   "window",   "header", "a",      "plan",
                                "thread",   "file",  "to",       "gzip",   "status", "in",
                                "progress", "item",  "state",    "stop",   "worker", "is"};
  std::string S;
  uint32_t X = 12345;
  auto Next = [&] { return X = X * 1103515245u + 12345u, (X >> 16) & 0x7FFF; };
  while (S.size() < 120000) {
    S += Words[Next() % 24];
    S += (Next() % 11 == 0) ? ".\n" : " ";
    if (Next() % 37 == 0) S += std::to_string(Next());
  }
  TwkByteArray D(S.begin(), S.end());
  TwkByteArray Noise = RandomBytes(40000, 7);
  D.insert(D.end(), Noise.begin(), Noise.end());
  // Repeats from far back (beyond 32 KiB and just within it) and a long run.
  D.insert(D.end(), D.begin() + 1000, D.begin() + 21000);
  D.insert(D.end(), D.end() - 32000, D.end() - 12000);
  D.insert(D.end(), 5000, 'z');
  return D;
}

const std::string& ScratchDir() {
  static const std::string Dir = [] {
    const char* Build = std::getenv("WK_BUILD_DIR");
    fs::path Base = Build ? fs::path(Build) / "zlib-test-scratch" : fs::temp_directory_path();
    fs::create_directories(Base);
    std::string Templ = (Base / "run-XXXXXX").string();
    if (!mkdtemp(Templ.data())) throw std::runtime_error("mkdtemp failed");
    static struct TRemove {
      std::string Path;
      ~TRemove() {
        std::error_code E;
        fs::remove_all(Path, E);
      }
    } Remove{Templ};
    return Templ;
  }();
  return Dir;
}

namespace {

void Run(const std::string& Command) {
  if (std::system(Command.c_str()) != 0) throw std::runtime_error("command failed: " + Command);
}

std::string Quote(const std::string& S) { return "'" + S + "'"; }

std::string SourceDir() { return wk::test::SourceDir(); }

}  // namespace

const TwkByteArray& GzipProgramFile(int Level) {
  static std::map<int, TwkByteArray> Cache;
  auto It = Cache.find(Level);
  if (It != Cache.end()) return It->second;
  std::string Src = ScratchDir() + "/sample.bin";
  if (!fs::exists(Src)) WriteFileBytes(Src, SampleData());
  std::string Out = ScratchDir() + "/sample." + std::to_string(Level) + ".gz";
  Run("gzip -c -" + std::to_string(Level) + " " + Quote(Src) + " > " + Quote(Out));
  return Cache[Level] = ReadFileBytes(Out);
}

TwkByteArray PythonCompress(const TwkByteArray& Data, const std::string& Kind, int Level) {
  static int Serial = 0;
  std::string In = ScratchDir() + "/py-in-" + std::to_string(++Serial);
  std::string Out = In + ".out";
  WriteFileBytes(In, Data);
  Run("/usr/bin/python3 " + Quote(SourceDir() + "/tests/zlib/make_fixtures.py") + " " + Kind + " " +
      std::to_string(Level) + " " + Quote(In) + " " + Quote(Out));
  TwkByteArray R = ReadFileBytes(Out);
  fs::remove(In);
  fs::remove(Out);
  return R;
}

TwkByteArray GZipDecode(const TwkByteArray& Data, size_t Piece, TwkByteArray* Partial) {
  TMemoryStream Dest;
  auto Result = [&] {
    const auto* M = static_cast<const uint8_t*>(Dest.Memory());
    return TwkByteArray(M, M + Dest.GetSize());
  };
  try {
    TwkGZipInflateStream Z(Dest);
    if (Piece == 0) Piece = Data.size() ? Data.size() : 1;
    for (size_t P = 0; P < Data.size(); P += Piece)
      EXPECT_EQ(Z.Write(Data.data() + P, static_cast<int64_t>(std::min(Piece, Data.size() - P))),
                static_cast<int64_t>(std::min(Piece, Data.size() - P)));
  } catch (...) {
    if (Partial) *Partial = Result();
    throw;
  }
  return Result();
}

TwkByteArray InflateAll(const TwkByteArray& Data, bool Raw, size_t InPiece, size_t OutPiece) {
  TwkInflater D(Raw);
  TwkByteArray Out, Buf(OutPiece);
  size_t P = 0;
  while (!D.IsFinished()) {
    if (D.NeedsInput() && P < Data.size()) {
      size_t N = std::min(InPiece, Data.size() - P);
      D.SetInput(Data, static_cast<int64_t>(P), static_cast<int64_t>(N));
      P += N;
    }
    int64_t N = D.Inflate(Buf, 0, static_cast<int64_t>(OutPiece));
    Out.insert(Out.end(), Buf.begin(), Buf.begin() + N);
    if ((N == 0 && D.NeedsInput() && P >= Data.size()) || D.NeedsDictionary()) break;
  }
  return Out;
}

// ---- TDeflateWriter --------------------------------------------------------------

using namespace wkInflateTables;

TDeflateWriter::TToken TDeflateWriter::Match(int Length, int Distance) {
  TToken T{0};
  for (int I = 28; I >= 0; --I)
    if (LengthBase[I] <= Length) {
      T.Sym = 257 + I;
      T.ExtraBits = LengthExtra[I];
      T.ExtraValue = Length - LengthBase[I];
      break;
    }
  for (int I = 29; I >= 0; --I)
    if (DistBase[I] <= Distance) {
      T.DistSym = I;
      T.DistExtraBits = DistExtra[I];
      T.DistExtraValue = Distance - DistBase[I];
      break;
    }
  return T;
}

void TDeflateWriter::Bits(uint32_t Value, int Count) {
  FAcc |= static_cast<uint64_t>(Value & ((1ull << Count) - 1)) << FCount;
  FCount += Count;
  while (FCount >= 8) {
    FData.push_back(static_cast<uint8_t>(FAcc));
    FAcc >>= 8;
    FCount -= 8;
  }
}

void TDeflateWriter::AlignToByte() {
  if (FCount > 0) Bits(0, 8 - FCount);
}

void TDeflateWriter::Byte(uint8_t B) { Bits(B, 8); }

void TDeflateWriter::Code(uint32_t C, int Length) {
  for (int I = Length - 1; I >= 0; --I) Bits((C >> I) & 1, 1);
}

std::vector<uint32_t> TDeflateWriter::Codes(const std::vector<uint8_t>& Lengths) {
  int Count[16] = {}, Next[16] = {};
  for (uint8_t L : Lengths) ++Count[L];
  Count[0] = 0;
  for (int L = 1, C = 0; L < 16; ++L) Next[L] = C = (C + Count[L - 1]) << 1;
  std::vector<uint32_t> R(Lengths.size());
  for (size_t I = 0; I < Lengths.size(); ++I)
    if (Lengths[I]) R[I] = static_cast<uint32_t>(Next[Lengths[I]]++);
  return R;
}

std::vector<uint8_t> FixedLitLenLengths() {
  std::vector<uint8_t> L(288, 8);
  std::fill(L.begin() + 144, L.begin() + 256, 9);
  std::fill(L.begin() + 256, L.begin() + 280, 7);
  return L;
}

void TDeflateWriter::Tokens(const std::vector<TToken>& Ts, const std::vector<uint8_t>& LitLen,
                            const std::vector<uint8_t>& Dist) {
  auto LC = Codes(LitLen), DC = Codes(Dist);
  // at() refuses a symbol outside the code, a negative one too (it wraps to a huge index).
  for (const TToken& T : Ts) {
    const auto Sym = static_cast<size_t>(T.Sym);
    Code(LC.at(Sym), LitLen.at(Sym));
    if (T.ExtraBits) Bits(static_cast<uint32_t>(T.ExtraValue), T.ExtraBits);
    if (T.DistSym >= 0) {
      const auto DistSym = static_cast<size_t>(T.DistSym);
      Code(DC.at(DistSym), Dist.at(DistSym));
      if (T.DistExtraBits) Bits(static_cast<uint32_t>(T.DistExtraValue), T.DistExtraBits);
    }
  }
}

void TDeflateWriter::Stored(const TwkByteArray& Data, bool Last, bool BadComplement) {
  Bits(Last ? 1 : 0, 1);
  Bits(0, 2);
  AlignToByte();
  auto Len = static_cast<uint32_t>(Data.size());
  Bits(Len, 16);
  Bits((Len ^ 0xFFFF) ^ (BadComplement ? 1 : 0), 16);
  for (uint8_t B : Data) Byte(B);
}

void TDeflateWriter::Fixed(const std::vector<TToken>& Ts, bool Last) {
  Bits(Last ? 1 : 0, 1);
  Bits(1, 2);
  Tokens(Ts, FixedLitLenLengths(), std::vector<uint8_t>(32, 5));
}

void TDeflateWriter::Dynamic(const std::vector<uint8_t>& LitLen, const std::vector<uint8_t>& Dist,
                             const std::vector<TToken>& Ts, bool Last,
                             const std::vector<TCodeLength>* Header) {
  Bits(Last ? 1 : 0, 1);
  Bits(2, 2);
  Bits(static_cast<uint32_t>(LitLen.size() - 257), 5);
  Bits(static_cast<uint32_t>(Dist.size() - 1), 5);
  // A complete code-length code: symbols 0..12 of 4 bits, 13..18 of 5 bits.
  std::vector<uint8_t> CL(19, 4);
  for (size_t S = 13; S < 19; ++S) CL[S] = 5;
  static const size_t Order[19] = {16, 17, 18, 0, 8, 7, 9, 6, 10, 5, 11, 4, 12, 3, 13, 2, 14, 1, 15};
  Bits(19 - 4, 4);
  for (int I = 0; I < 19; ++I) Bits(CL[Order[I]], 3);
  auto CC = Codes(CL);
  std::vector<TCodeLength> Plain;
  if (!Header) {
    for (uint8_t L : LitLen) Plain.push_back({L});
    for (uint8_t L : Dist) Plain.push_back({L});
    Header = &Plain;
  }
  static const int RepeatBits[3] = {2, 3, 7}, RepeatBase[3] = {3, 3, 11};
  for (const TCodeLength& C : *Header) {
    Code(CC.at(static_cast<size_t>(C.Sym)), CL.at(static_cast<size_t>(C.Sym)));
    if (C.Sym >= 16) Bits(static_cast<uint32_t>(C.Repeat - RepeatBase[C.Sym - 16]), RepeatBits[C.Sym - 16]);
  }
  Tokens(Ts, LitLen, Dist);
}

TwkByteArray TDeflateWriter::Data() {
  TwkByteArray R = FData;
  if (FCount > 0) R.push_back(static_cast<uint8_t>(FAcc));
  return R;
}

}  // namespace zlibtest
