#include "text/wkTranslator.h"

#include <algorithm>
#include <cstring>
#include <vector>

#include "framework/wkClassesStreams.h"
#include "framework/wkSysUtils.h"
#include "text/wkTranslatorTables.h"

namespace {

using namespace wk_translator_tables;

constexpr char16_t kReplacementChar = 0xFFFD;  // for invalid UTF-8 in a system-code-page text
constexpr char kDefaultChar = '?';             // the system's default character
constexpr char16_t kBadSequenceChar = 0x80;    // the tolerant decoder's mark of a bad sequence

bool IsUtf8CharSet(const std::string& CharSet) { return SameText(CharSet, "utf-8"); }

bool IsHighSurrogate(char16_t C) { return C >= 0xD800 && C <= 0xDBFF; }
bool IsLowSurrogate(char16_t C) { return C >= 0xDC00 && C <= 0xDFFF; }

TwkCharSetTable MakeTable(const char* Name, const char16_t* Upper) {
  TwkCharSetTable T;
  T.Name = Name;
  for (int I = 0; I < 256; ++I) T.Chars[I] = static_cast<char16_t>(I < 128 || !Upper ? I : Upper[I - 128]);
  for (int I = 0; I < 256; ++I) T.Bytes.emplace_back(T.Chars[I], static_cast<uint8_t>(I));
  std::sort(T.Bytes.begin(), T.Bytes.end());
  return T;
}

// KOI8-WIN and WIN-KOI8 recode bytes against Windows-1251: a byte means the
// character its Windows-1251 byte stands for.
TwkCharSetTable MakeRecoding(const char* Name, const uint8_t* UpperToWindows1251) {
  char16_t Upper[128];
  for (int I = 0; I < 128; ++I) {
    const uint8_t B = UpperToWindows1251[I];
    Upper[I] = B < 128 ? B : kWindows1251Chars[B - 128];
  }
  return MakeTable(Name, Upper);
}

const std::vector<TwkCharSetTable>& CharSetTables() {
  // Searched in this order; the first matching name wins.
  static const std::vector<TwkCharSetTable> Tables = {
      MakeTable("ISO-8859-1", nullptr),
      MakeTable("ISO-8859-2", kIso8859_2Chars),
      MakeTable("Windows-1250", kWindows1250Chars),
      MakeTable("ibm866", kIbm866Chars),
      MakeTable("ISO-8859-5", kIso8859_5Chars),
      MakeTable("koi8-r", kKoi8RChars),
      MakeTable("koi8-u", kKoi8UChars),
      MakeRecoding("KOI8-WIN", kKoi8WinFrom),
      MakeRecoding("WIN-KOI8", kWinKoi8From),
      MakeTable("Windows-1251", kWindows1251Chars),
      MakeTable("x-mac-cyrillic", kMacCyrillicChars),
      MakeTable("Latin1", nullptr),
  };
  return Tables;
}

// Runs Convert over the whole Source into Target from position 0 of both, and
// leaves both positions where they were, also when a stream fails.
template <class TConvert>
void TranslateStream(TStream& Source, TStream& Target, TConvert&& Convert) {
  const int64_t SourcePos = Source.GetPosition();
  const int64_t TargetPos = Target.GetPosition();
  try {
    Source.SetPosition(0);
    Target.SetPosition(0);
    std::string Text;
    std::vector<char> Buffer(TStream::MaxBufSize);
    for (;;) {
      const int64_t Got = Source.Read(Buffer.data(), static_cast<int64_t>(Buffer.size()));
      if (Got <= 0) break;
      Text.append(Buffer.data(), static_cast<size_t>(Got));
    }
    const std::string Out = Convert(Text);
    if (!Out.empty()) Target.WriteBuffer(Out.data(), static_cast<int64_t>(Out.size()));
  } catch (...) {
    Source.SetPosition(SourcePos);
    Target.SetPosition(TargetPos);
    throw;
  }
  Source.SetPosition(SourcePos);
  Target.SetPosition(TargetPos);
}

// Bytes as text, cut at the first zero byte among them.
std::string BytesUpToZero(const uint8_t* Data, int64_t Count) {
  const uint8_t* End = std::find(Data, Data + Count, 0);
  return std::string(Data, End);
}

std::string TextToBytes(const std::string& Text, const std::string& CharSet) {
  if (IsUtf8CharSet(CharSet)) return TwkTranslator::Utf8Encode(TwkTranslator::StringToWide(Text, CP_ACP));
  return TwkTranslator::TranslateTo(CharSet, Text);
}

std::string BytesToText(const std::string& Bytes, const std::string& CharSet) {
  if (IsUtf8CharSet(CharSet)) return TwkTranslator::WideToString(TwkTranslator::Utf8Decode(Bytes), CP_ACP);
  return TwkTranslator::TranslateFrom(CharSet, Bytes);
}

void AppendUtf8(std::string& Out, uint32_t Code) {
  if (Code < 0x80) {
    Out += static_cast<char>(Code);
  } else if (Code < 0x800) {
    Out += static_cast<char>(0xC0 | (Code >> 6));
    Out += static_cast<char>(0x80 | (Code & 0x3F));
  } else if (Code < 0x10000) {
    Out += static_cast<char>(0xE0 | (Code >> 12));
    Out += static_cast<char>(0x80 | ((Code >> 6) & 0x3F));
    Out += static_cast<char>(0x80 | (Code & 0x3F));
  } else {
    Out += static_cast<char>(0xF0 | (Code >> 18));
    Out += static_cast<char>(0x80 | ((Code >> 12) & 0x3F));
    Out += static_cast<char>(0x80 | ((Code >> 6) & 0x3F));
    Out += static_cast<char>(0x80 | (Code & 0x3F));
  }
}

void AppendUtf16(WideString& Out, uint32_t Code) {
  if (Code < 0x10000) {
    Out += static_cast<char16_t>(Code);
  } else {
    Code -= 0x10000;
    Out += static_cast<char16_t>(0xD800 | (Code >> 10));
    Out += static_cast<char16_t>(0xDC00 | (Code & 0x3FF));
  }
}

// Strict decoding of one UTF-8 character at Text[I]; returns its length, 0 when the
// bytes there are no well-formed character (overlong, surrogate, above U+10FFFF, cut).
size_t DecodeStrictUtf8(const std::string& Text, size_t I, uint32_t& Code) {
  const uint8_t Lead = static_cast<uint8_t>(Text[I]);
  size_t Len;
  uint32_t Min;
  if (Lead < 0x80) {
    Code = Lead;
    return 1;
  } else if ((Lead & 0xE0) == 0xC0) {
    Len = 2, Min = 0x80, Code = Lead & 0x1F;
  } else if ((Lead & 0xF0) == 0xE0) {
    Len = 3, Min = 0x800, Code = Lead & 0x0F;
  } else if ((Lead & 0xF8) == 0xF0) {
    Len = 4, Min = 0x10000, Code = Lead & 0x07;
  } else {
    return 0;
  }
  if (I + Len > Text.size()) return 0;
  for (size_t K = 1; K < Len; ++K) {
    const uint8_t B = static_cast<uint8_t>(Text[I + K]);
    if ((B & 0xC0) != 0x80) return 0;
    Code = (Code << 6) | (B & 0x3F);
  }
  if (Code < Min || Code > 0x10FFFF || (Code >= 0xD800 && Code <= 0xDFFF)) return 0;
  return Len;
}

}  // namespace

// ---- Text <-> bytes of a charset

int64_t TwkTranslator::GetByteCount(const std::string& Text, const std::string& CharSet) {
  return static_cast<int64_t>(TextToBytes(Text, CharSet).size());
}

TwkByteArray TwkTranslator::GetBytes(const std::string& Text, const std::string& CharSet) {
  const std::string Bytes = TextToBytes(Text, CharSet);
  return TwkByteArray(Bytes.begin(), Bytes.end());
}

TwkByteArray TwkTranslator::GetBytes(const std::string& Text) { return GetBytes(Text, ""); }

int64_t TwkTranslator::GetBytes(const std::string& Text, uint8_t* Buffer, const std::string& CharSet,
                                int64_t Count) {
  if (!Buffer || Count <= 0) return 0;
  const std::string Bytes = TextToBytes(Text, CharSet);
  const size_t N = std::min(static_cast<size_t>(Count), Bytes.size());  // Count > 0 here
  // Bytes into a byte buffer of Count, not a C string: no terminating zero.
  std::memcpy(Buffer, Bytes.data(), N);  // NOLINT(bugprone-not-null-terminated-result)
  return static_cast<int64_t>(N);
}

std::string TwkTranslator::GetString(const TwkByteArray& Bytes, const std::string& CharSet) {
  return GetString(Bytes.data(), static_cast<int64_t>(Bytes.size()), CharSet);
}

std::string TwkTranslator::GetString(const TwkByteArray& Bytes, int64_t Index, int64_t Count,
                                     const std::string& CharSet) {
  const int64_t Size = static_cast<int64_t>(Bytes.size());
  if (Count <= 0 || Index < 0 || Index >= Size) return {};
  return GetString(Bytes.data() + Index, std::min(Count, Size - Index), CharSet);
}

std::string TwkTranslator::GetString(const void* Data, int64_t Count, const std::string& CharSet) {
  if (!Data || Count <= 0) return {};
  return BytesToText(BytesUpToZero(static_cast<const uint8_t*>(Data), Count), CharSet);
}

// ---- Table translation

int TwkCharSetTable::ByteOf(uint32_t Code) const {
  if (Code > 0xFFFF) return -1;
  const auto It =
      std::lower_bound(Bytes.begin(), Bytes.end(), std::make_pair(static_cast<char16_t>(Code), uint8_t(0)));
  return It != Bytes.end() && It->first == Code ? It->second : -1;
}

// The system code page is UTF-8: a text goes to the charset character by
// character, through its code point. A character the charset lacks, and a byte
// that is no UTF-8, becomes the default character.
std::string TwkTranslator::TranslateTo(const std::string& CharSet, const std::string& Text) {
  const TwkCharSetTable& T = GetCharSetTable(CharSet);
  if (T.Name.empty()) return Text;
  std::string Result;
  Result.reserve(Text.size());
  for (size_t I = 0; I < Text.size();) {
    uint32_t Code;
    const size_t Len = DecodeStrictUtf8(Text, I, Code);
    const int Byte = Len == 0 ? -1 : T.ByteOf(Code);
    Result += Byte < 0 ? kDefaultChar : static_cast<char>(Byte);
    I += Len == 0 ? 1 : Len;
  }
  return Result;
}

std::string TwkTranslator::TranslateFrom(const std::string& CharSet, const std::string& Text) {
  const TwkCharSetTable& T = GetCharSetTable(CharSet);
  if (T.Name.empty()) return Text;
  std::string Result;
  Result.reserve(Text.size() * 2);
  for (char C : Text) AppendUtf8(Result, T.Chars[static_cast<uint8_t>(C)]);
  return Result;
}

void TwkTranslator::TranslateTo(const std::string& CharSet, TStream& Source, TStream& Target) {
  TranslateStream(Source, Target, [&](const std::string& Text) { return TranslateTo(CharSet, Text); });
}

void TwkTranslator::TranslateFrom(const std::string& CharSet, TStream& Source, TStream& Target) {
  TranslateStream(Source, Target, [&](const std::string& Text) { return TranslateFrom(CharSet, Text); });
}

const TwkCharSetTable& TwkTranslator::GetCharSetTable(const std::string& CharSet) {
  static const TwkCharSetTable None = MakeTable("", nullptr);
  if (!CharSet.empty())
    for (const TwkCharSetTable& T : CharSetTables())
      if (SameText(T.Name, CharSet)) return T;
  return None;
}

// ---- System code page <-> UTF-16

WideString TwkTranslator::StringToWide(const std::string& Text, unsigned /*CodePage*/) {
  WideString Result;
  Result.reserve(Text.size());
  for (size_t I = 0; I < Text.size();) {
    uint32_t Code;
    const size_t Len = DecodeStrictUtf8(Text, I, Code);
    if (Len == 0) {
      Result += kReplacementChar;
      ++I;
    } else {
      AppendUtf16(Result, Code);
      I += Len;
    }
  }
  return Result;
}

std::string TwkTranslator::WideToString(const WideString& Text, unsigned /*CodePage*/) {
  std::string Result;
  Result.reserve(Text.size());
  for (size_t I = 0; I < Text.size(); ++I) {
    const char16_t C = Text[I];
    if (IsHighSurrogate(C) && I + 1 < Text.size() && IsLowSurrogate(Text[I + 1])) {
      AppendUtf8(Result, 0x10000 + ((uint32_t(C) - 0xD800) << 10) + (uint32_t(Text[I + 1]) - 0xDC00));
      ++I;
    } else if (IsHighSurrogate(C) || IsLowSurrogate(C)) {
      Result += kDefaultChar;
    } else {
      AppendUtf8(Result, C);
    }
  }
  return Result;
}

// ---- UTF-16 <-> UTF-8 bytes

std::string TwkTranslator::Utf8Encode(const WideString& Text) {
  if (Text.empty()) return {};
  // At most three bytes per code unit (a pair takes four for its two units).
  std::string Result(Text.size() * 3 + 1, '\0');
  const int64_t Len = UnicodeToUtf8(Result.data(), static_cast<int64_t>(Result.size()), Text.data(),
                                    static_cast<int64_t>(Text.size()));
  Result.resize(Len > 0 ? static_cast<size_t>(Len - 1) : 0);
  return Result;
}

WideString TwkTranslator::Utf8Decode(const std::string& Text) {
  if (Text.empty()) return {};
  // At most one code unit per byte (a four-byte sequence gives two).
  WideString Result(Text.size() + 1, u'\0');
  const int64_t Len = Utf8ToUnicode(Result.data(), static_cast<int64_t>(Result.size()), Text.data(),
                                    static_cast<int64_t>(Text.size()));
  Result.resize(Len > 0 ? static_cast<size_t>(Len - 1) : 0);
  return Result;
}

// Every code unit is encoded on its own, except that a high surrogate followed by
// a low one is one character beyond U+FFFF and takes four bytes; an unpaired
// surrogate keeps its three-byte form so that nothing is lost. A character is
// written only when it fits entirely before the terminating zero, so the output is
// never cut inside a sequence.
int64_t TwkTranslator::UnicodeToUtf8(char* Dest, int64_t MaxDestBytes, const char16_t* Source,
                                     int64_t SourceChars) {
  const bool Counting = Dest == nullptr;
  if (!Counting && MaxDestBytes <= 0) return 0;
  const int64_t Limit = Counting ? INT64_MAX : MaxDestBytes - 1;
  int64_t Count = 0;
  std::string Bytes;
  for (int64_t I = 0; Source && I < SourceChars;) {
    const char16_t C = Source[I];
    Bytes.clear();
    int Units = 1;
    if (IsHighSurrogate(C) && I + 1 < SourceChars && IsLowSurrogate(Source[I + 1])) {
      AppendUtf8(Bytes, 0x10000 + ((uint32_t(C) - 0xD800) << 10) + (uint32_t(Source[I + 1]) - 0xDC00));
      Units = 2;
    } else {
      AppendUtf8(Bytes, C);
    }
    if (Count + static_cast<int64_t>(Bytes.size()) > Limit) break;
    if (!Counting) std::memcpy(Dest + Count, Bytes.data(), Bytes.size());
    Count += static_cast<int64_t>(Bytes.size());
    I += Units;
  }
  if (!Counting) Dest[Count] = '\0';
  return Count + 1;
}

// The tolerant decoder: a lead byte with bit 5 clear starts a two-byte sequence, with
// bit 5 set a three-byte one (keeping 16 bits), and 0xF0..0xF7 a four-byte one that
// gives a surrogate pair. A byte that should continue a sequence but does not is
// consumed and written as U+0020 when it is a blank, else as U+0080; the end of the
// source counts as such a byte.
int64_t TwkTranslator::Utf8ToUnicode(char16_t* Dest, int64_t MaxDestChars, const char* Source,
                                     int64_t SourceBytes) {
  const bool Counting = Dest == nullptr;
  if (!Counting && MaxDestChars <= 0) return 0;
  const int64_t Limit = Counting ? INT64_MAX : MaxDestChars - 1;
  int64_t Count = 0;
  int64_t I = 0;
  auto Put = [&](char16_t C) {
    if (!Counting) Dest[Count] = C;
    ++Count;
  };
  auto Next = [&]() -> uint8_t {
    return I < SourceBytes ? static_cast<uint8_t>(Source[I++]) : (++I, uint8_t{0});
  };
  // Reads one continuation byte into Code; on a bad byte writes its mark instead.
  auto Continue = [&](uint32_t& Code) {
    const uint8_t B = Next();
    if ((B & 0xC0) != 0x80) {
      Put(B == ' ' ? u' ' : kBadSequenceChar);
      return false;
    }
    Code = (Code << 6) | (B & 0x3F);
    return true;
  };
  while (Source && I < SourceBytes && Count < Limit) {
    const uint8_t Lead = Next();
    if (Lead < 0x80) {
      Put(Lead);
      continue;
    }
    if ((Lead & 0xF8) == 0xF0) {
      uint32_t Code = Lead & 0x07;
      if (!Continue(Code) || !Continue(Code) || !Continue(Code)) continue;
      if (Code < 0x10000) {
        Put(static_cast<char16_t>(Code));
      } else if (Code > 0x10FFFF) {
        Put(kBadSequenceChar);
      } else {
        if (Count + 2 > Limit) break;  // never leave half a pair
        Code -= 0x10000;
        Put(static_cast<char16_t>(0xD800 | (Code >> 10)));
        Put(static_cast<char16_t>(0xDC00 | (Code & 0x3FF)));
      }
      continue;
    }
    uint32_t Code = Lead & 0x3F;
    if ((Lead & 0x20) != 0 && !Continue(Code)) continue;
    if (!Continue(Code)) continue;
    Put(static_cast<char16_t>(Code));
  }
  if (!Counting) Dest[Count] = u'\0';
  return Count + 1;
}
