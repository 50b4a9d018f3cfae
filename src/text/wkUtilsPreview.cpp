/*
 * Masks control characters in the start of some data; the stream version fills a buffer and passes
 * it to the memory version.
 */
#include "text/wkUtilsPreview.h"

#include <vector>

#include "framework/wkClassesStreams.h"
#include "text/wkTranslator.h"

std::string GetTextPreview(const void* Data, int64_t Count, char ReplaceChar) {
  std::string Text = TwkTranslator::GetString(Data, Count, "");
  for (char& C : Text) {
    // Unsigned, so that bytes from 128 up do not compare as negative and get replaced.
    const unsigned char U = static_cast<unsigned char>(C);
    if (U <= 31 && U != '\t' && U != '\n' && U != '\r') C = ReplaceChar;
  }
  return Text;
}

std::string GetStreamTextPreview(TStream& Stream, int64_t Count, char ReplaceChar) {
  const int64_t Position = Stream.GetPosition();
  try {
    const int64_t Size = Stream.GetSize();
    if (Count <= 0 || Count > Size) Count = Size;
    // The extra zero byte keeps the buffer non-empty even for an empty stream.
    std::vector<uint8_t> Buffer(static_cast<size_t>(Count) + 1, 0);
    Stream.SetPosition(0);
    Stream.Read(Buffer.data(), Count);
    std::string Result = GetTextPreview(Buffer.data(), Count, ReplaceChar);
    Stream.SetPosition(Position);
    return Result;
  } catch (...) {
    Stream.SetPosition(Position);
    throw;
  }
}
