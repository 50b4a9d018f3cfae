// Charset translation: texts of the system code page (UTF-8 on this platform) to and
// from the bytes of a named charset. "utf-8" goes through UTF-16; twelve single-byte
// charsets go through code points (their tables give each byte's code point); any
// other name passes the bytes unchanged.
#pragma once
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "framework/wkTypes.h"

class TStream;

// Code page numbers accepted by StringToWide/WideToString. The system ANSI code
// page is UTF-8 here, so both name the same conversion.
constexpr unsigned CP_ACP = 0;
constexpr unsigned CP_UTF8 = 65001;

// One built-in single-byte charset. The system code page is UTF-8, so a charset is
// not a byte table against it but the code point of each of its bytes.
struct TwkCharSetTable {
  std::string Name;     // empty for "no table"
  char16_t Chars[256];  // byte of the charset -> its code point
  // The charset's byte for a code point; -1 when it has none.
  int ByteOf(uint32_t Code) const;
  std::vector<std::pair<char16_t, uint8_t>> Bytes;  // (code point, byte), sorted
};

class TwkTranslator {
 public:
  TwkTranslator() = delete;

  // Number of bytes Text takes in CharSet.
  static int64_t GetByteCount(const std::string& Text, const std::string& CharSet);
  static TwkByteArray GetBytes(const std::string& Text, const std::string& CharSet);
  // No charset: the bytes unchanged.
  static TwkByteArray GetBytes(const std::string& Text);
  // Writes at most Count converted bytes into Buffer; returns how many it wrote.
  static int64_t GetBytes(const std::string& Text, uint8_t* Buffer, const std::string& CharSet,
                          int64_t Count);

  // Bytes to text; the bytes are cut at the first zero byte among them.
  static std::string GetString(const TwkByteArray& Bytes, const std::string& CharSet);
  // Count bytes from Index (0-based); empty when Count <= 0. The range is clipped to
  // the array.
  static std::string GetString(const TwkByteArray& Bytes, int64_t Index, int64_t Count,
                               const std::string& CharSet);
  // Count bytes at Data; empty when Count <= 0 or Data is null.
  static std::string GetString(const void* Data, int64_t Count, const std::string& CharSet);

  // Translation of a whole stream (from position 0; both positions are kept), and
  // the same for a text. System code page -> CharSet: a character the charset
  // lacks, or a byte that is no UTF-8, becomes "?".
  static void TranslateTo(const std::string& CharSet, TStream& Source, TStream& Target);
  static std::string TranslateTo(const std::string& CharSet, const std::string& Text);
  // CharSet -> system code page.
  static void TranslateFrom(const std::string& CharSet, TStream& Source, TStream& Target);
  static std::string TranslateFrom(const std::string& CharSet, const std::string& Text);

  // The table of CharSet (ASCII case ignored, first match wins); a record with an
  // empty name when there is none.
  static const TwkCharSetTable& GetCharSetTable(const std::string& CharSet);

  // Text of CodePage <-> UTF-16 (every code page is the UTF-8 system code page here).
  // Invalid UTF-8 becomes U+FFFD; an unpaired surrogate becomes the default char "?".
  static WideString StringToWide(const std::string& Text, unsigned CodePage = CP_ACP);
  static std::string WideToString(const WideString& Text, unsigned CodePage = CP_ACP);

  // UTF-16 <-> UTF-8 bytes held in a std::string (tolerant, see the .cpp).
  static std::string Utf8Encode(const WideString& Text);
  static WideString Utf8Decode(const std::string& Text);
  // Returns the bytes written including a terminating zero; 0 when Dest has no room
  // at all. A null Dest counts the bytes the whole text needs (plus the zero).
  static int64_t UnicodeToUtf8(char* Dest, int64_t MaxDestBytes, const char16_t* Source, int64_t SourceChars);
  // Returns the characters written including a terminating zero; 0 when Dest has no
  // room at all. A null Dest counts the characters the whole text needs (plus the zero).
  static int64_t Utf8ToUnicode(char16_t* Dest, int64_t MaxDestChars, const char* Source, int64_t SourceBytes);
};
