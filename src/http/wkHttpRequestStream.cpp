/*
 * Joins separate streams into one body laid end to end. Appending a part fixes its start and size,
 * and reading maps the body's position to a part and an offset in it.
 */
#include "http/wkHttpRequestStream.h"

#include <algorithm>

void TwkHttpRequestStream::AddStream(std::unique_ptr<TStream> Stream) {
  if (!Stream) return;
  // A negative size counts as zero, so part starts never decrease, as the binary search in Read
  // requires.
  const int64_t Size = std::max<int64_t>(Stream->GetSize(), 0);
  FParts.push_back(TPart{std::move(Stream), FSize, Size});
  FSize += Size;
}

void TwkHttpRequestStream::AddBytes(const std::string& Bytes) {
  if (!Bytes.empty()) AddStream(std::make_unique<TStringStream>(Bytes));
}

int64_t TwkHttpRequestStream::Read(void* Buffer, int64_t Count) {
  auto* Out = static_cast<char*>(Buffer);
  int64_t Total = 0;
  // The last part that starts at or before the position.
  auto It = std::upper_bound(FParts.begin(), FParts.end(), FPosition,
                             [](int64_t Pos, const TPart& P) { return Pos < P.Start; });
  // With parts of 10 and 5 bytes, position 12 picks the second part at offset 2, leaving at most 3
  // bytes.
  if (It == FParts.begin()) return 0;
  for (--It; Count > 0 && It != FParts.end(); ++It) {
    const int64_t Offset = FPosition - It->Start;
    const int64_t Want = std::min(Count, It->Size - Offset);
    if (Want <= 0) continue;
    // Seek moves only FPosition, so the part is positioned before each read.
    It->Stream->SetPosition(Offset);
    int64_t N = It->Stream->Read(Out, Want);
    if (N <= 0) break;
    Out += N;
    Total += N;
    Count -= N;
    FPosition += N;
    if (N < Want) break;
  }
  return Total;
}

int64_t TwkHttpRequestStream::Write(const void*, int64_t) { return 0; }

int64_t TwkHttpRequestStream::Seek(int64_t Offset, TSeekOrigin Origin) {
  FPosition = std::clamp<int64_t>(SeekTarget(FPosition, FSize, Offset, Origin), 0, FSize);
  return FPosition;
}

void TwkHttpRequestStream::SetSize(int64_t) {}
