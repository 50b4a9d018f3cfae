// The DEFLATE decoder (RFC 1951, optionally in the zlib wrapper of RFC 1950): fed
// with input in pieces of any size, drained into buffers of any size, able to stop
// at any bit when input runs short and to resume when more arrives.
#pragma once
#include <cstdint>
#include <memory>

#include "framework/wkTypes.h"
#include "zlib/wkChecksum.h"
#include "zlib/wkZLibBuffer.h"

// The last 32768 decoded bytes, as a ring: the history that matches copy from and,
// at the same time, the decoded bytes not yet handed to the caller.
class TwkOutputWindow {
 public:
  static constexpr int32_t WindowSize = 32768;
  static constexpr int32_t WindowMask = WindowSize - 1;

  TwkOutputWindow();
  // Both raise "Window is full" rather than overwrite bytes not yet copied out.
  void Write(uint8_t Value);
  void Repeat(int32_t Length, int32_t Distance);
  // Copies up to Length bytes of a stored block; returns how many were copied.
  int32_t CopyStored(TwkInflateBuffer& Input, int32_t Length);
  // Hands out up to Length of the oldest bytes not yet copied out.
  int32_t CopyOutput(uint8_t* Dest, int32_t Length);
  int32_t FreeSpace() const { return WindowSize - FFilled; }
  int32_t Available() const { return FFilled; }

 private:
  friend class TwkInflater;  // its fast decoding loop writes into the window directly

  // The byte at a position of the ring (0 to WindowMask).
  uint8_t* At(int32_t Pos) { return FWindow.data() + Pos; }

  TwkByteArray FWindow;
  int32_t FWritePos = 0;
  int32_t FFilled = 0;  // bytes not yet copied out
};

// What a table decodes; the literal/length and distance tables also get a second,
// wider form of their entries that the fast decoding loop reads.
enum TwkHuffmanAlphabet { haCodeLengths, haLitLen, haDistance };

// A decoding table built from code lengths by canonical code assignment: 512
// first-level entries indexed by the next 9 bits, then one sub-table per 9-bit prefix
// of the longer codes. An entry is symbol * 16 + code length, or for a prefix with a
// sub-table -(sub-table start * 16) + the longest code length under it; 0 marks a
// bit pattern no code was assigned to.
class TwkInflaterHuffmanTree {
 public:
  static constexpr int RootBits = 9;
  // Raises "Huffman code lengths over-subscribed" when the lengths claim more codes
  // than the code space holds. An incomplete set is accepted: its unassigned
  // patterns raise "Invalid Huffman code" only when they occur in the data.
  TwkInflaterHuffmanTree(const uint8_t* Lengths, int32_t Count, TwkHuffmanAlphabet Alphabet = haCodeLengths);
  explicit TwkInflaterHuffmanTree(const TwkByteArray& Lengths, TwkHuffmanAlphabet Alphabet = haCodeLengths)
      : TwkInflaterHuffmanTree(Lengths.data(), static_cast<int32_t>(Lengths.size()), Alphabet) {}

  // The next symbol, consuming its code; -1 (consuming nothing) when more input is
  // needed to tell.
  int32_t GetSymbol(TwkInflateBuffer& Input) const;
  const TwkShortArray& GetTable() const { return FTable; }

  // Entries of the fast form: in bits 0-4 the bits to consume (the code and its
  // extra bits; for a sub-table its index width), in bits 5-8 the code length, one
  // kind flag in bits 9-12 (none: end of block, a symbol outside the tables or no
  // code), in bits 16-31 the value (the literal, the base length or distance, or the
  // sub-table start).
  enum : uint32_t { fkLiteral = 1u << 9, fkLength = 1u << 10, fkDistance = 1u << 11, fkSubTable = 1u << 12 };
  const uint32_t* FastTable() const { return FFast.data(); }

 private:
  TwkShortArray FTable;
  std::vector<uint32_t> FFast;
};

// Decoder of a dynamic block's header: the three counts, the code-length code and
// the run-length coded literal/length and distance code lengths.
class TwkInflaterHeader {
 public:
  // True once the whole header is read; false when input ran short (the next call
  // resumes where this one stopped).
  bool Decode(TwkInflateBuffer& Input);
  // New tables (owned by the caller) from the first HLIT and the next HDIST lengths.
  std::unique_ptr<TwkInflaterHuffmanTree> BuildLitLenTree() const;
  std::unique_ptr<TwkInflaterHuffmanTree> BuildDistTree() const;

 private:
  TwkByteArray FCodeLengthLengths;
  TwkByteArray FLengths;
  std::unique_ptr<TwkInflaterHuffmanTree> FCodeLengthTree;
  int32_t FState = 0;
  int32_t FLitLenCount = 0;      // HLIT
  int32_t FDistCount = 0;        // HDIST
  int32_t FCodeLengthCount = 0;  // HCLEN
  int32_t FTotal = 0;            // HLIT + HDIST
  int32_t FRepeatKind = 0;       // 0, 1, 2 for symbols 16, 17, 18
  uint8_t FLastLength = 0;
  int32_t FPos = 0;
};

// The decoder's modes, in the order a stream passes through them.
enum TwkInflaterMode : int32_t {
  imHeader = 0,      // zlib header
  imDictionary = 1,  // preset dictionary id
  imBlocks = 2,      // next block's header
  imStoredLength = 3,
  imStoredComplement = 4,
  imStoredCopy = 5,
  imDynamicHeader = 6,
  imLiteral = 7,        // Huffman data: literal/length symbol
  imLengthBits = 8,     //   extra length bits
  imDistance = 9,       //   distance symbol
  imDistanceBits = 10,  //   extra distance bits, then the copy
  imChecksum = 11,      // zlib trailer
  imFinished = 12,
};

class TwkInflater : public TObject {
 public:
  // Raw: plain DEFLATE data without the zlib header and trailer.
  explicit TwkInflater(bool Raw);
  ~TwkInflater() override;

  // The decoder reads the input in place: it must stay unchanged until NeedsInput.
  void SetInput(const uint8_t* Data, int64_t Offset, int64_t Count);
  void SetInput(const TwkByteArray& Data, int64_t Offset, int64_t Count);
  // Decodes at most Count bytes into Buffer from Offset; returns how many. A Count
  // of 0 runs one decoding step.
  int64_t Inflate(uint8_t* Buffer, int64_t Offset, int64_t Count);
  int64_t Inflate(TwkByteArray& Buffer, int64_t Offset, int64_t Count);

  bool NeedsInput() const { return FInput.NeedsInput(); }
  bool NeedsDictionary() const { return FMode == imDictionary && FNeededBits == 0; }
  bool IsFinished() const { return FMode == imFinished && FWindow.Available() == 0; }
  int64_t RemainingInput() const { return FInput.AvailableBytes(); }
  uint32_t GetInputTotal() const { return FInputTotal; }
  uint32_t GetOutputTotal() const { return FOutputTotal; }
  // Adler-32 of every byte handed out so far (compared with the zlib trailer).
  uint32_t GetAdler() const { return FAdler.GetValue(); }
  TwkInflaterMode GetMode() const { return FMode; }

 private:
  bool Decode();
  bool DecodeBlockHeader();
  bool DecodeHuffman();
  void DecodeFast();
  bool ReadByteWise(uint32_t& Value);
  bool StartMatch(int32_t Symbol);

  TwkInflaterMode FMode;
  uint32_t FReadChecksum = 0;
  int32_t FNeededBits = 0;  // dictionary id or checksum bits still to read; extra bits of a match
  int32_t FRepLength = 0;
  int32_t FRepDistance = 0;
  int32_t FStoredLeft = 0;
  bool FLastBlock = false;
  uint32_t FOutputTotal = 0;
  uint32_t FInputTotal = 0;
  bool FRaw;
  TwkInflateBuffer FInput;
  TwkOutputWindow FWindow;
  TwkAdler32 FAdler;
  std::unique_ptr<TwkInflaterHeader> FHeader;
  const TwkInflaterHuffmanTree* FLitLenTree = nullptr;
  const TwkInflaterHuffmanTree* FDistTree = nullptr;
  std::unique_ptr<TwkInflaterHuffmanTree> FDynLitLenTree;
  std::unique_ptr<TwkInflaterHuffmanTree> FDynDistTree;
};

// The fixed codes of RFC 1951, built once at program start and shared read-only.
const TwkInflaterHuffmanTree& StaticLitLenTree();
const TwkInflaterHuffmanTree& StaticDistTree();
