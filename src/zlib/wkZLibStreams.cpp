#include "zlib/wkZLibStreams.h"

#include <algorithm>

#include "zlib/wkZLibBase.h"

namespace {

constexpr int32_t HeldSize = 10;
constexpr int64_t OutBufferSize = 16384;
constexpr int64_t FixedHeaderSize = 10;
constexpr int64_t TrailerSize = 8;

enum : uint8_t { gfExtra = 4, gfName = 8, gfComment = 16, gfHeaderCrc = 2, gfReserved = 0xE0 };
constexpr uint8_t kId1 = 0x1F, kId2 = 0x8B, kDeflate = 8;

// Header parse states: collecting the fixed part, the extra field's length, skipping
// the extra field, the name, the comment, the header CRC, done.
enum { hsFixed, hsExtraLength, hsExtraSkip, hsName, hsComment, hsHeaderCrc, hsDone };

uint32_t GetLE32(const uint8_t* P) {
  return static_cast<uint32_t>(P[0]) | (static_cast<uint32_t>(P[1]) << 8) |
         (static_cast<uint32_t>(P[2]) << 16) | (static_cast<uint32_t>(P[3]) << 24);
}

}  // namespace

TwkGZipInflateStream::TwkGZipInflateStream(TStream& Destination)
    : FDestination(Destination),
      FCrc(std::make_unique<TwkCrc32>()),
      FAccumulator(std::make_unique<TMemoryStream>()),
      FHeld(HeldSize, 0),
      FOutBuffer(OutBufferSize) {
  MemberReset();
}

TwkGZipInflateStream::~TwkGZipInflateStream() = default;

// Every member gets a decoder of its own: a decoder serves one DEFLATE stream.
void TwkGZipInflateStream::MemberReset() {
  FDecoder = std::make_unique<TwkInflater>(true);
  FCrc->Reset();
  FDecodedSize = 0;
  FAccumulator->Clear();
  FHeldCount = 0;
  FHeaderParsed = false;
  FBodyDecoded = false;
  FHeaderState = hsFixed;
  FHeaderSkip = 0;
}

int64_t TwkGZipInflateStream::Read(void*, int64_t) { return 0; }

bool TwkGZipInflateStream::IsComplete() const {
  return FMembers > 0 &&
         (FTrailingBytes > 0 || (!FHeaderParsed && FHeaderState == hsFixed && FAccumulator->GetSize() == 0));
}

int64_t TwkGZipInflateStream::Seek(int64_t Offset, TSeekOrigin Origin) {
  int64_t Target = 0;
  switch (Origin) {
    case soBeginning:
      Target = Offset;
      break;
    case soCurrent:
    case soEnd:
      Target = Offset + FTotalWritten;
      break;
  }
  if (Target != FTotalWritten) RaiseZLibError(zeInvalidStreamOperation);
  return Target;
}

int64_t TwkGZipInflateStream::Write(const void* Buffer, int64_t Count) {
  if (Count <= 0) return 0;
  const auto* Data = static_cast<const uint8_t*>(Buffer);
  FTotalWritten += Count;
  if (FTrailingBytes > 0) {
    FTrailingBytes += Count;
    return Count;
  }
  // A gzip file may hold several members one after the other (what concatenated
  // .gz files are); each is decoded in turn, so none of the data is dropped.
  int64_t P = 0;
  for (;;) {
    if (!FHeaderParsed) {
      if (!HeaderStep(Data, Count, P)) return Count;
      FHeaderParsed = true;
    }
    if (!FBodyDecoded) FBodyDecoded = BodyStep(Data, Count, P);
    if (!FBodyDecoded || !TrailerStep(Data, Count, P)) return Count;
    MemberReset();
    ++FMembers;
    if (P >= Count) return Count;
  }
}

// Reads past the member header (RFC 1952): the identification bytes, the method
// (DEFLATE) and the reserved flags (none set) are checked, the text flag is ignored,
// the header CRC is not verified. After a whole member, bytes without the
// identification are trailing bytes, not a member: the rest of the data is taken
// and ignored. False while the header is incomplete (or the data is trailing);
// else P is the offset of the first compressed byte in this write.
bool TwkGZipInflateStream::HeaderStep(const uint8_t* Data, int64_t Count, int64_t& P) {
  uint8_t Flags = 0;
  auto Collect = [&](int64_t Want) {  // gathers the accumulator up to Want bytes
    int64_t N = std::min(Want - FAccumulator->GetSize(), Count - P);
    if (N > 0) {
      FAccumulator->Write(Data + P, N);
      P += N;
    }
    return FAccumulator->GetSize() >= Want;
  };
  auto SkipPastZero = [&] {
    while (P < Count)
      if (Data[P++] == 0) return true;
    return false;
  };
  for (;;) {
    if (FAccumulator->GetSize() >= FixedHeaderSize)
      Flags = static_cast<const uint8_t*>(FAccumulator->Memory())[3];
    switch (FHeaderState) {
      case hsFixed:
        // Zero bytes between or after members (padding to a block size, as tapes
        // and some servers write) are skipped, as the gzip program skips them.
        if (FMembers > 0 && FAccumulator->GetSize() == 0) {
          while (P < Count && Data[P] == 0) ++P;
          if (P == Count) return false;
        }
        Collect(FixedHeaderSize);
        if (CheckIdentification()) {
          // After a whole member: the rest of the data is trailing bytes.
          FTrailingBytes += Count - P;
          FAccumulator->Clear();
          P = Count;
          return false;
        }
        if (FAccumulator->GetSize() < FixedHeaderSize) return false;
        CheckFixedHeader();
        FHeaderState = hsExtraLength;
        break;
      case hsExtraLength:
        if (Flags & gfExtra) {
          if (!Collect(FixedHeaderSize + 2)) return false;
          const auto* H = static_cast<const uint8_t*>(FAccumulator->Memory());
          FHeaderSkip = H[FixedHeaderSize] | (H[FixedHeaderSize + 1] << 8);
        }
        FHeaderState = hsExtraSkip;
        break;
      case hsExtraSkip: {
        int64_t N = std::min(FHeaderSkip, Count - P);
        P += N;
        FHeaderSkip -= N;
        if (FHeaderSkip > 0) return false;
        FHeaderState = hsName;
        break;
      }
      case hsName:
        if ((Flags & gfName) && !SkipPastZero()) return false;
        FHeaderState = hsComment;
        break;
      case hsComment:
        if ((Flags & gfComment) && !SkipPastZero()) return false;
        FHeaderState = hsHeaderCrc;
        FHeaderSkip = (Flags & gfHeaderCrc) ? 2 : 0;
        break;
      case hsHeaderCrc: {
        int64_t N = std::min(FHeaderSkip, Count - P);
        P += N;
        FHeaderSkip -= N;
        if (FHeaderSkip > 0) return false;
        FHeaderState = hsDone;
        break;
      }
      default:
        FAccumulator->Clear();
        FHeldCount = 0;
        return true;
    }
  }
}

// Looks at the identification bytes gathered so far; true when they show that the
// data is no member (then, after a whole member, the data is trailing bytes, else
// the header is invalid).
bool TwkGZipInflateStream::CheckIdentification() {
  const auto* H = static_cast<const uint8_t*>(FAccumulator->Memory());
  const int64_t N = FAccumulator->GetSize();
  const bool NoMember = (N >= 1 && H[0] != kId1) || (N >= 2 && H[1] != kId2);
  if (!NoMember) return false;
  if (FMembers == 0) RaiseZLibError(zeInvalidHeader);
  FTrailingBytes = N;
  return true;
}

// The fixed part of a member header, whose identification is right: the method must
// be DEFLATE, and no reserved flag may be set (RFC 1952 asks a decoder to refuse
// them, as they may mean something it cannot read).
void TwkGZipInflateStream::CheckFixedHeader() const {
  const auto* H = static_cast<const uint8_t*>(FAccumulator->Memory());
  if (H[2] != kDeflate) RaiseZLibError(zeCompressionMethod);
  if (H[3] & gfReserved) RaiseZLibError(zeInvalidHeader);
}

// Hands the compressed bytes of this write to the decoder. A single byte left over
// at the end of a write is held back and decoded together with the next byte.
// True once the decoder has finished; the bytes after the compressed data then
// start the trailer (P points at them, or the accumulator already holds them when
// they came among the held bytes).
bool TwkGZipInflateStream::BodyStep(const uint8_t* Data, int64_t Count, int64_t& P) {
  int64_t R = Count - P;
  if (R <= 0) return false;
  if (R <= 2 && FHeldCount == 0) {
    if (R == 2) return DecodeStep(Data, Count, P);
    FHeld[FHeldCount++] = Data[P++];
    return false;
  }
  if (R <= 2) {
    while (P < Count) FHeld[FHeldCount++] = Data[P++];
    return DecodeHeld();
  }
  if (FHeldCount > 0) {
    FHeld[FHeldCount++] = Data[P++];
    if (DecodeHeld()) return true;
  }
  return DecodeStep(Data, Count, P);
}

bool TwkGZipInflateStream::DecodeHeld() {
  int64_t HeldP = 0;
  const auto HeldCount = static_cast<int64_t>(FHeldCount);  // at most HeldSize
  FHeldCount = 0;
  bool Finished = DecodeStep(FHeld.data(), HeldCount, HeldP);
  if (Finished && HeldP < HeldCount) FAccumulator->Write(FHeld.data() + HeldP, HeldCount - HeldP);
  return Finished;
}

// Decodes Data[P..Count) into the destination and says whether the decoder has
// finished; P becomes the first byte the decoder did not take.
bool TwkGZipInflateStream::DecodeStep(const uint8_t* Data, int64_t Count, int64_t& P) {
  if (P >= Count) return false;
  int64_t Start = P;
  FDecoder->SetInput(Data, P, Count - P);
  // Keep going while the decoder makes progress, also after it has taken the last
  // input byte: what it has decoded reaches the destination now, and when the data
  // ends here its last bits are decoded here, so the bytes after it always lie in
  // this input.
  while (!FDecoder->IsFinished()) {
    int64_t Before = FDecoder->RemainingInput();
    int64_t N = FDecoder->Inflate(FOutBuffer.data(), 0, OutBufferSize);
    if (N > 0) {
      FDestination.WriteBuffer(FOutBuffer.data(), N);
      FCrc->Update(FOutBuffer.data(), N);
      FDecodedSize += static_cast<uint32_t>(N);
    }
    if (FDecoder->NeedsDictionary()) RaiseZLibError(zeNeedDictionary);
    if (N == 0 && (FDecoder->NeedsInput() || FDecoder->RemainingInput() == Before)) break;
  }
  P = std::max(Start, Count - FDecoder->RemainingInput());
  return FDecoder->IsFinished();
}

// Collects the eight trailer bytes (P moves past those taken from this write) and
// checks them; true once they were checked.
bool TwkGZipInflateStream::TrailerStep(const uint8_t* Data, int64_t Count, int64_t& P) {
  int64_t Need = TrailerSize - FAccumulator->GetSize();
  if (Need > 0 && P < Count) {
    int64_t N = std::min(Need, Count - P);
    FAccumulator->Write(Data + P, N);
    P += N;
  }
  if (FAccumulator->GetSize() < TrailerSize) return false;
  const auto* T = static_cast<const uint8_t*>(FAccumulator->Memory());
  if (GetLE32(T) != FCrc->GetValue()) RaiseZLibError(zeInvalidCrc);
  if (GetLE32(T + 4) != FDecodedSize) RaiseZLibError(zeInvalidDataSize);
  return true;
}
