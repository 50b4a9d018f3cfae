/*
 * Rewrites text so that a terminal shows control characters instead of obeying them. TerminalText
 * decides ASCII on the spot and hands higher bytes to Utf8Length, whose length and code point tell
 * whether to copy or to escape. Put appends the escapes.
 */
#include "cli/wkCliTerminalText.h"

#include <cstdint>
#include <cstdio>

namespace {

// The length of the valid UTF-8 sequence at Text[I] (shortest form, no surrogates,
// at most U+10FFFF), 0 when there is none; Code is its code point.
size_t Utf8Length(const std::string& Text, size_t I, uint32_t& Code) {
  const auto B = [&](size_t K) { return static_cast<unsigned char>(Text[K]); };
  const unsigned char C = B(I);
  size_t N = 0;
  uint32_t Min = 0;
  // C0 and C1 are left out because they could only begin an overlong form of an ASCII character.
  if (C >= 0xC2 && C <= 0xDF) {
    N = 2, Code = C & 0x1F, Min = 0x80;
  } else if (C >= 0xE0 && C <= 0xEF) {
    N = 3, Code = C & 0x0F, Min = 0x800;
  } else if (C >= 0xF0 && C <= 0xF4) {
    N = 4, Code = C & 0x07, Min = 0x10000;
  } else {
    return 0;
  }
  if (I + N > Text.size()) return 0;
  for (size_t K = 1; K < N; ++K) {
    if ((B(I + K) & 0xC0) != 0x80) return 0;
    Code = (Code << 6) | (B(I + K) & 0x3F);
  }
  // Catches overlong forms the first byte does not reveal: E0 80 80 decodes to 0, below the 0x800
  // a three-byte sequence must reach.
  if (Code < Min || Code > 0x10FFFF || (Code >= 0xD800 && Code <= 0xDFFF)) return 0;
  return N;
}

void Put(std::string& Out, const char* Form, unsigned Value) {
  char Buf[8];
  std::snprintf(Buf, sizeof Buf, Form, Value);
  Out += Buf;
}

}  // namespace

std::string TerminalText(const std::string& Text) {
  std::string Out;
  Out.reserve(Text.size());
  for (size_t I = 0; I < Text.size();) {
    const unsigned char C = static_cast<unsigned char>(Text[I]);
    if (C < 0x80) {
      if (C == '\r' && I + 1 < Text.size() && Text[I + 1] == '\n') {
        ++I;  // the line feed follows
      } else if ((C < 0x20 && C != '\n' && C != '\t') || C == 0x7F) {
        Put(Out, "\\x%02X", C);
        ++I;
      } else {
        Out += static_cast<char>(C);
        ++I;
      }
      continue;
    }
    uint32_t Code = 0;
    const size_t N = Utf8Length(Text, I, Code);
    if (N == 0) {
      Put(Out, "\\x%02X", C);
      // Only one byte is consumed, so reading resumes at the next one: E2 82 41 gives "\xE2",
      // "\x82" and "A".
      ++I;
    } else if (Code <= 0x9F) {
      Put(Out, "\\u%04X", Code);
      I += N;
    } else {
      Out.append(Text, I, N);
      I += N;
    }
  }
  return Out;
}
