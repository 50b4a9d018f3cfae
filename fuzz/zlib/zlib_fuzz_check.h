// Runs one input through the gzip stream or the bare decoder, fed and drained in
// pieces of several sizes, and checks what must hold for any input: only
// EwkZLibError is raised, every write is taken whole, the position counts the
// bytes written, the counters match what went in and came out, and the output does
// not depend on how the input was cut (one run may stop earlier than another, so
// the shorter output must be a prefix of the longer). Shared by the fuzz target and
// the test that replays its corpus.
//
// The first input byte picks the mode (bits 0-1: 0 and 3 the gzip stream, 1 raw
// DEFLATE, 2 the zlib format), the input piece size (bits 2-4) and the output
// piece size of the bare decoder (bits 5-6); the rest is the data.
#pragma once
#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

#include "framework/wkClassesStreams.h"
#include "zlib/wkInflate.h"
#include "zlib/wkZLibBase.h"
#include "zlib/wkZLibStreams.h"

namespace wkfuzz {

using TBytes = std::vector<uint8_t>;

// Runs stop once this much is decoded, so that a small input that decodes to
// megabytes (DEFLATE allows over a thousand to one) does not slow the fuzzer down.
constexpr size_t FuzzOutputLimit = 48 * 1024;  // beyond the 32 KiB window, so matches wrap

struct TZLibRun {
  TBytes Output;
  bool Cut = false;        // stopped at the output limit
  bool Failed = false;     // ended in an EwkZLibError
  bool Finished = false;   // the decoder reported the end of its data
  int64_t Remaining = -1;  // bare decoder: input bytes left after the data
  std::string Error;       // a broken rule; empty when all held
};

inline const size_t* FuzzInPieces() {
  static const size_t Pieces[8] = {0, 1, 2, 3, 61440, 5, 17, 4096};
  return Pieces;
}

inline bool IsPrefix(const TBytes& A, const TBytes& B) {
  return A.size() <= B.size() && std::equal(A.begin(), A.end(), B.begin());
}

// The gzip stream over Data in pieces of Piece bytes (0: one piece).
inline TZLibRun RunGZipStream(const uint8_t* Data, size_t Size, size_t Piece) {
  TZLibRun R;
  TMemoryStream Dest;
  try {
    TwkGZipInflateStream Z(Dest);
    if (Piece == 0) Piece = std::max<size_t>(Size, 1);
    for (size_t P = 0; P < Size; P += Piece) {
      if (Dest.GetSize() > static_cast<int64_t>(FuzzOutputLimit)) {
        R.Cut = true;
        break;
      }
      auto N = static_cast<int64_t>(std::min(Piece, Size - P));
      if (Z.Write(Data + P, N) != N) R.Error = "a write was not taken whole";
      if (Z.GetPosition() != static_cast<int64_t>(P) + N) R.Error = "position is not the count written";
    }
  } catch (const EwkZLibError&) {
    R.Failed = true;
  }
  const auto* M = static_cast<const uint8_t*>(Dest.Memory());
  R.Output.assign(M, M + Dest.GetSize());
  return R;
}

// The bare decoder over Data, given InPiece bytes at a time (0: all at once) and
// drained OutPiece bytes at a time.
inline TZLibRun RunInflater(const uint8_t* Data, size_t Size, bool Raw, size_t InPiece, size_t OutPiece) {
  TZLibRun R;
  if (InPiece == 0) InPiece = std::max<size_t>(Size, 1);
  TwkInflater D(Raw);
  TBytes Buf(OutPiece);
  size_t Given = 0;
  try {
    // Each round takes input or hands out at least one byte or the decoder stops,
    // so the rounds are bounded by what the data can decode to; the bound below only
    // turns a fault into a report instead of a hang.
    for (int64_t Round = 0; !D.IsFinished(); ++Round) {
      if (Round > 100000000) {
        R.Error = "the decoder does not come to an end";
        break;
      }
      if (D.NeedsInput() && Given < Size) {
        size_t N = std::min(InPiece, Size - Given);
        D.SetInput(Data, static_cast<int64_t>(Given), static_cast<int64_t>(N));
        Given += N;
      }
      int64_t N = D.Inflate(Buf.data(), 0, static_cast<int64_t>(OutPiece));
      if (N < 0 || N > static_cast<int64_t>(OutPiece)) {
        R.Error = "Inflate returned a count outside the buffer";
        break;
      }
      R.Output.insert(R.Output.end(), Buf.begin(), Buf.begin() + N);
      if (R.Output.size() > FuzzOutputLimit) {
        R.Cut = true;
        break;
      }
      if ((N == 0 && D.NeedsInput() && Given >= Size) || D.NeedsDictionary()) break;
    }
  } catch (const EwkZLibError&) {
    R.Failed = true;
  }
  R.Finished = D.IsFinished();
  if (R.Finished) R.Remaining = D.RemainingInput();
  // After an error the bytes of the failing call are in the buffer but not counted here.
  if (!R.Failed && D.GetOutputTotal() != static_cast<uint32_t>(R.Output.size()))
    R.Error = "OutputTotal differs from the output";
  if (D.GetInputTotal() != static_cast<uint32_t>(Given)) R.Error = "InputTotal differs from the input given";
  return R;
}

inline std::string CheckZLibInput(const uint8_t* Input, size_t Size) {
  if (Size == 0) return "";
  const uint8_t Sel = Input[0];
  const uint8_t* Data = Input + 1;
  Size -= 1;
  const int Mode = Sel & 3;
  const size_t Piece = FuzzInPieces()[(Sel >> 2) & 7];
  try {
    if (Mode == 1 || Mode == 2) {
      static const size_t OutPieces[4] = {16384, 1, 7, 258};
      const bool Raw = Mode == 1;
      TZLibRun Whole = RunInflater(Data, Size, Raw, 0, 1 << 16);
      TZLibRun Pieces = RunInflater(Data, Size, Raw, Piece, OutPieces[(Sel >> 5) & 3]);
      if (!Whole.Error.empty()) return Whole.Error;
      if (!Pieces.Error.empty()) return Pieces.Error;
      if (!IsPrefix(Whole.Output, Pieces.Output) && !IsPrefix(Pieces.Output, Whole.Output))
        return "output depends on how the input was cut";
      if (Whole.Finished && Pieces.Finished && Whole.Output != Pieces.Output)
        return "finished with different outputs";
      if (Whole.Finished && Piece == 0 && Pieces.Finished && Whole.Remaining != Pieces.Remaining)
        return "different bytes left after the data";
      return "";
    }
    TZLibRun Whole = RunGZipStream(Data, Size, 0);
    TZLibRun Pieces = RunGZipStream(Data, Size, Piece);
    if (!Whole.Error.empty()) return Whole.Error;
    if (!Pieces.Error.empty()) return Pieces.Error;
    if (!IsPrefix(Whole.Output, Pieces.Output) && !IsPrefix(Pieces.Output, Whole.Output))
      return "gzip output depends on how the input was cut";
    return "";
  } catch (const std::exception& E) {
    return std::string("unexpected exception: ") + E.what();
  }
}

}  // namespace wkfuzz
