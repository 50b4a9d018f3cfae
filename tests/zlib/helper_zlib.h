// Shared by the zlib tests: sample data, fixtures made by the real gzip program and
// by Python's zlib module, decoding helpers and a DEFLATE writer for hand-made
// streams.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include "framework/wkTypes.h"

namespace zlibtest {

TwkByteArray ReadFileBytes(const std::string& Path);
void WriteFileBytes(const std::string& Path, const TwkByteArray& Data);

// Deterministic sample data: text-like with long-distance repeats and an
// incompressible stretch in the middle (so gzip emits stored blocks as well).
TwkByteArray SampleData();
TwkByteArray RandomBytes(size_t Size, uint32_t Seed);

// A scratch folder for this process, removed at exit.
const std::string& ScratchDir();
// SampleData() compressed by `gzip -<Level>` (with the file name in the header).
const TwkByteArray& GzipProgramFile(int Level);
// Output of tests/zlib/make_fixtures.py for Data: Kind is "zlib" (levels 0-9),
// "gzip" (Python's gzip, levels 0-9), "raw" (levels 0-9), "raw-fixed",
// "raw-huffman", "raw-rle", "gzip-fixed", "gzip-huffman", "gzip-rle" (level
// ignored) or "zlib-dict".
TwkByteArray PythonCompress(const TwkByteArray& Data, const std::string& Kind, int Level);

// Runs a gzip stream over Data written in pieces of Piece bytes (0: one piece)
// into a memory stream and returns what arrived there; an error propagates.
TwkByteArray GZipDecode(const TwkByteArray& Data, size_t Piece, TwkByteArray* Partial = nullptr);
// Runs a decoder (raw or zlib) over Data given in pieces of InPiece bytes and drained
// in pieces of OutPiece bytes; returns the output.
TwkByteArray InflateAll(const TwkByteArray& Data, bool Raw, size_t InPiece, size_t OutPiece);

// Writes DEFLATE bit streams by hand.
class TDeflateWriter {
 public:
  // A literal/length symbol with extra bits, optionally a distance symbol with extra bits.
  struct TToken {
    int Sym;
    int ExtraBits = 0, ExtraValue = 0;
    int DistSym = -1, DistExtraBits = 0, DistExtraValue = 0;
  };
  static TToken Lit(uint8_t C) { return {C}; }
  static TToken End() { return {256}; }
  static TToken Match(int Length, int Distance);
  // Code-length symbols of a dynamic header: Sym 0..18 with its repeat value.
  struct TCodeLength {
    int Sym;
    int Repeat = 0;
  };

  void Bits(uint32_t Value, int Count);
  void AlignToByte();
  void Byte(uint8_t B);
  void Stored(const TwkByteArray& Data, bool Last, bool BadComplement = false);
  void Fixed(const std::vector<TToken>& Tokens, bool Last);
  // Dynamic block: the code lengths are sent plainly (one code-length symbol each)
  // unless Header gives the code-length symbols to send.
  void Dynamic(const std::vector<uint8_t>& LitLen, const std::vector<uint8_t>& Dist,
               const std::vector<TToken>& Tokens, bool Last,
               const std::vector<TCodeLength>* Header = nullptr);
  TwkByteArray Data();

  // Canonical codes for Lengths (0 for an unused symbol).
  static std::vector<uint32_t> Codes(const std::vector<uint8_t>& Lengths);

 private:
  void Code(uint32_t Code, int Length);  // most significant bit first
  void Tokens(const std::vector<TToken>& Tokens, const std::vector<uint8_t>& LitLen,
              const std::vector<uint8_t>& Dist);
  TwkByteArray FData;
  uint64_t FAcc = 0;
  int FCount = 0;
};

std::vector<uint8_t> FixedLitLenLengths();

}  // namespace zlibtest
