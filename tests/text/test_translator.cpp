#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <iterator>
#include <memory>
#include <sstream>
#include <vector>

#include "framework/wkClassesStreams.h"
#include "text/wkTranslator.h"
#include "text/wkWUtils.h"

namespace {

std::string Str(const TwkByteArray& B) { return std::string(B.begin(), B.end()); }
TwkByteArray Bytes(const std::string& S) { return TwkByteArray(S.begin(), S.end()); }

// One Russian sentence (with Ё and ё) as text of the system code page (UTF-8), and
// in Windows-1251 and each Cyrillic charset, as the published charts give it.
const char* const kSentence = "Съешь Ёжик, ёлку и ЯЩИК";
const char* const kWin1251Text =
    "\xD1\xFA\xE5\xF8\xFC \xA8\xE6\xE8\xEA, \xB8\xEB\xEA\xF3 \xE8 \xDF\xD9\xC8\xCA";

const char* const kNames[] = {"ISO-8859-1", "ISO-8859-2",   "Windows-1250",   "ibm866",
                              "ISO-8859-5", "koi8-r",       "koi8-u",         "KOI8-WIN",
                              "WIN-KOI8",   "Windows-1251", "x-mac-cyrillic", "Latin1"};

// Lines of /usr/bin/python3's output for Script; empty when it cannot run.
std::vector<std::string> PythonLines(const std::string& Script) {
  std::vector<std::string> Lines;
  std::unique_ptr<FILE, int (*)(FILE*)> Pipe(popen(("/usr/bin/python3 -c '" + Script + "'").c_str(), "r"),
                                             pclose);
  if (!Pipe) return Lines;
  char Buffer[4096];
  while (fgets(Buffer, sizeof Buffer, Pipe.get()) != nullptr) {
    std::string Line = Buffer;
    while (!Line.empty() && (Line.back() == '\n' || Line.back() == '\r')) Line.pop_back();
    Lines.push_back(Line);
  }
  return Lines;
}

std::string FromHex(const std::string& Hex) {
  std::string Out;
  for (size_t I = 0; I + 1 < Hex.size(); I += 2)
    Out += static_cast<char>(std::stoi(Hex.substr(I, 2), nullptr, 16));
  return Out;
}

}  // namespace

TEST(Translator, TablesInSearchOrderWithAsciiUnchanged) {
  for (const char* Name : kNames) {
    const TwkCharSetTable& T = TwkTranslator::GetCharSetTable(Name);
    EXPECT_EQ(T.Name, Name);
    for (int B = 0; B < 128; ++B) ASSERT_EQ(T.Chars[B], B) << Name;
  }
  EXPECT_EQ(TwkTranslator::GetCharSetTable("KOI8-r").Name, "koi8-r");
  EXPECT_EQ(TwkTranslator::GetCharSetTable("iso-8859-5").Name, "ISO-8859-5");
  EXPECT_EQ(TwkTranslator::GetCharSetTable("utf-8").Name, "");
  EXPECT_EQ(TwkTranslator::GetCharSetTable("").Name, "");
}

// The charsets are read through code points: a text of the system code page
// (UTF-8) becomes the charset's bytes and back, never the bytes of some other
// code page.
TEST(Translator, TextGoesThroughCodePoints) {
  struct Case {
    const char* CharSet;
    const char* Text;
    const char* Bytes;
  } Cases[] = {
      {"ISO-8859-1", "café ÿ", "caf\xE9 \xFF"},
      {"Latin1", "Ünïcödé",
       "\xDCn\xEF"
       "c\xF6"
       "d\xE9"},
      {"ISO-8859-2", "Ąą Śś Łł Žž", "\xA1\xB1 \xA6\xB6 \xA3\xB3 \xAE\xBE"},
      {"Windows-1250", "Ąą Śś Łł Žž", "\xA5\xB9 \x8C\x9C \xA3\xB3 \x8E\x9E"},
      {"koi8-r", kSentence, "\xF3\xDF\xC5\xDB\xD8 \xB3\xD6\xC9\xCB, \xA3\xCC\xCB\xD5 \xC9 \xF1\xFD\xE9\xEB"},
      {"koi8-u", kSentence, "\xF3\xDF\xC5\xDB\xD8 \xB3\xD6\xC9\xCB, \xA3\xCC\xCB\xD5 \xC9 \xF1\xFD\xE9\xEB"},
      {"koi8-u", "ЄІЇҐєіїґ", "\xB4\xB6\xB7\xBD\xA4\xA6\xA7\xAD"},
      {"ibm866", kSentence, "\x91\xEA\xA5\xE8\xEC \xF0\xA6\xA8\xAA, \xF1\xAB\xAA\xE3 \xA8 \x9F\x99\x88\x8A"},
      {"ISO-8859-5", kSentence,
       "\xC1\xEA\xD5\xE8\xEC \xA1\xD6\xD8\xDA, \xF1\xDB\xDA\xE3 \xD8 \xCF\xC9\xB8\xBA"},
      {"x-mac-cyrillic", kSentence,
       "\x91\xFA\xE5\xF8\xFC \xDD\xE6\xE8\xEA, \xDE\xEB\xEA\xF3 \xE8 \x9F\x99\x88\x8A"},
      {"Windows-1251", kSentence, kWin1251Text},
  };
  for (const Case& C : Cases) {
    EXPECT_EQ(TwkTranslator::TranslateTo(C.CharSet, C.Text), C.Bytes) << C.CharSet << " " << C.Text;
    EXPECT_EQ(TwkTranslator::TranslateFrom(C.CharSet, C.Bytes), C.Text) << C.CharSet << " " << C.Text;
    EXPECT_EQ(Str(TwkTranslator::GetBytes(C.Text, C.CharSet)), C.Bytes) << C.CharSet;
    EXPECT_EQ(TwkTranslator::GetString(Bytes(C.Bytes), C.CharSet), C.Text) << C.CharSet;
  }
  // A character the charset lacks, or a byte that is no UTF-8, becomes "?".
  EXPECT_EQ(TwkTranslator::TranslateTo("ISO-8859-1", "€ 中 \xFF."), "? ? ?.");
  EXPECT_EQ(TwkTranslator::TranslateTo("koi8-r", "Łódź ж"), "??d? \xD6");
}

// The telling rows of each Cyrillic recoding against Windows-1251: the charset's
// byte reads as the letter of the Windows-1251 byte, and the letter goes back to
// the charset's byte.
TEST(Translator, CyrillicLettersMeetWindows1251) {
  struct Row {
    const char* CharSet;
    uint8_t Byte, Windows1251;
  } Rows[] = {
      {"koi8-r", 0xC1, 0xE0},         {"koi8-r", 0xE1, 0xC0},         {"koi8-r", 0xA3, 0xB8},
      {"koi8-r", 0xB3, 0xA8},         {"ibm866", 0x80, 0xC0},         {"ibm866", 0xA0, 0xE0},
      {"ibm866", 0xE0, 0xF0},         {"ibm866", 0xF0, 0xA8},         {"ibm866", 0xF1, 0xB8},
      {"ISO-8859-5", 0xB0, 0xC0},     {"ISO-8859-5", 0xD0, 0xE0},     {"x-mac-cyrillic", 0x80, 0xC0},
      {"x-mac-cyrillic", 0xDF, 0xFF}, {"x-mac-cyrillic", 0xE0, 0xE0}, {"KOI8-WIN", 0xC0, 0xD7},
      {"KOI8-WIN", 0xC1, 0xDE},       {"KOI8-WIN", 0xE1, 0xFE},       {"WIN-KOI8", 0xC0, 0xE1},
      {"WIN-KOI8", 0xC1, 0xE2},       {"WIN-KOI8", 0xE0, 0xC1},
  };
  for (const Row& R : Rows) {
    const std::string Letter =
        TwkTranslator::TranslateFrom("Windows-1251", std::string(1, char(R.Windows1251)));
    EXPECT_EQ(TwkTranslator::TranslateFrom(R.CharSet, std::string(1, char(R.Byte))), Letter)
        << R.CharSet << std::hex << " 0x" << int(R.Byte);
    EXPECT_EQ(TwkTranslator::TranslateTo(R.CharSet, Letter), std::string(1, char(R.Byte)))
        << R.CharSet << std::hex << " 0x" << int(R.Byte);
  }
}

// Every byte of every table reads as one character and comes back as that byte.
TEST(Translator, EveryByteComesBack) {
  for (const char* Name : kNames) {
    std::string All;
    for (int B = 1; B < 256; ++B) All += static_cast<char>(B);
    const std::string Text = TwkTranslator::TranslateFrom(Name, All);
    EXPECT_EQ(TwkTranslator::TranslateTo(Name, Text), All) << Name;
  }
}

// Each chart byte by byte against Python's codecs (a byte a chart leaves undefined
// reads as the C1 code point of its value).
TEST(Translator, ChartsAgreeWithPython) {
  const std::pair<const char*, const char*> Codecs[] = {
      {"ISO-8859-1", "latin_1"}, {"ISO-8859-2", "iso8859_2"}, {"Windows-1250", "cp1250"},
      {"ibm866", "cp866"},       {"ISO-8859-5", "iso8859_5"}, {"koi8-r", "koi8_r"},
      {"koi8-u", "koi8_u"},      {"Windows-1251", "cp1251"},  {"x-mac-cyrillic", "mac_cyrillic"},
  };
  std::string Script = "import codecs\nfor c in [";
  for (const auto& [Name, Codec] : Codecs) Script += std::string("\"") + Codec + "\",";
  Script +=
      "]:\n print(\" \".join(bytes([b]).decode(c, \"replace\").replace(\"\\ufffd\", chr(b)).encode().hex() "
      "for b in range(1, 256)))";
  const std::vector<std::string> Lines = PythonLines(Script);
  if (Lines.empty()) GTEST_SKIP() << "/usr/bin/python3 is not available";
  ASSERT_EQ(Lines.size(), std::size(Codecs));
  for (size_t I = 0; I < Lines.size(); ++I) {
    std::istringstream Hexes(Lines[I]);
    std::string Hex;
    for (int B = 1; Hexes >> Hex; ++B)
      EXPECT_EQ(TwkTranslator::TranslateFrom(Codecs[I].first, std::string(1, char(B))), FromHex(Hex))
          << Codecs[I].first << " byte " << B;
  }
}

TEST(Translator, CharSetSelectsThePath) {
  const std::string Text = "\xC3\xA9-\xE2\x82\xAC";  // "é-€" in the system code page
  struct Case {
    const char* CharSet;
    std::string Bytes;
  } Cases[] = {
      {"utf-8", Text},
      {"UTF-8", Text},
      {"Utf-8", Text},
      {"utf8", Text},  // no table either: unchanged
      {"", Text},
      {"no-such-charset", Text},
      {"Windows-1250", "\xE9-\x80"},
      {"ISO-8859-1", "\xE9-?"},
  };
  for (const Case& C : Cases) {
    EXPECT_EQ(Str(TwkTranslator::GetBytes(Text, C.CharSet)), C.Bytes) << C.CharSet;
    EXPECT_EQ(TwkTranslator::GetByteCount(Text, C.CharSet), static_cast<int64_t>(C.Bytes.size()));
    if (C.Bytes.find('?') == std::string::npos) {
      EXPECT_EQ(TwkTranslator::GetString(Bytes(C.Bytes), C.CharSet), Text) << C.CharSet;
    }
  }
  EXPECT_EQ(Str(TwkTranslator::GetBytes(Text)), Text);
  // Bytes that are no UTF-8 go through the tolerant decoder.
  EXPECT_EQ(TwkTranslator::GetString(Bytes("a\xC3"), "UTF-8"), "a\xC2\x80");
}

TEST(Translator, CharactersBeyondBmpTakeFourBytes) {
  const std::string Emoji = "\xF0\x9F\x98\x80";  // U+1F600
  EXPECT_EQ(TwkTranslator::StringToWide(Emoji), (WideString{0xD83D, 0xDE00}));
  EXPECT_EQ(TwkTranslator::Utf8Encode(WideString{0xD83D, 0xDE00}), Emoji);
  EXPECT_EQ(TwkTranslator::Utf8Decode(Emoji), (WideString{0xD83D, 0xDE00}));
  EXPECT_EQ(Str(TwkTranslator::GetBytes("x" + Emoji, "utf-8")), "x" + Emoji);
  EXPECT_EQ(TwkTranslator::GetString(Bytes(Emoji + "y"), "utf-8"), Emoji + "y");
  EXPECT_EQ(TwkTranslator::Utf8Decode("\xF4\x8F\xBF\xBF"), (WideString{0xDBFF, 0xDFFF}));  // U+10FFFF
}

TEST(Translator, TolerantUtf8Decoding) {
  struct Case {
    const char* Name;
    std::string Utf8;
    WideString Wide;
  } Cases[] = {
      {"ascii", "abc", u"abc"},
      {"two bytes", "\xC3\xA9", u"\u00E9"},
      {"three bytes", "\xE3\x81\x82", u"\u3042"},
      {"cut two-byte sequence", "a\xC3", WideString{u'a', 0x80}},
      {"blank after a lead", "\xC3 ", u" "},
      {"letter after a lead", "\xC3z", WideString{0x80}},
      {"bad second byte of three", "\xE3zA", WideString{0x80, u'A'}},
      {"bad third byte of three", "\xE3\x81 b", WideString{u' ', u'b'}},
      {"bad byte in four", "\xF0\x9F!x", WideString{0x80, u'x'}},
      {"cut four-byte sequence", "\xF0\x9F\x98", WideString{0x80}},
      {"above U+10FFFF", "\xF7\xBF\xBF\xBF", WideString{0x80}},
      {"overlong four bytes keep 16 bits", "\xF0\x80\x81\x81", u"A"},
      {"surrogate halves as three bytes", "\xED\xA0\xBD\xED\xB8\x80", WideString{0xD83D, 0xDE00}},
      {"empty", "", u""},
  };
  for (const Case& C : Cases) EXPECT_EQ(TwkTranslator::Utf8Decode(C.Utf8), C.Wide) << C.Name;
}

TEST(Translator, UnicodeToUtf8NeverCutsASequence) {
  char Dest[8];
  std::memset(Dest, 'X', sizeof Dest);
  const char16_t TwoChars[] = {0x00E9, 0x20AC};
  // Room for 4: the two bytes of é fit, the three of € do not.
  EXPECT_EQ(TwkTranslator::UnicodeToUtf8(Dest, 4, TwoChars, 2), 3);
  EXPECT_EQ(std::string(Dest, 3), std::string("\xC3\xA9\0", 3));
  // Room for 2: é would leave no room for the terminator.
  EXPECT_EQ(TwkTranslator::UnicodeToUtf8(Dest, 2, TwoChars, 2), 1);
  EXPECT_EQ(Dest[0], '\0');
  // ASCII filling the room: the last place is the terminator.
  const char16_t Abc[] = {u'a', u'b', u'c'};
  EXPECT_EQ(TwkTranslator::UnicodeToUtf8(Dest, 3, Abc, 3), 3);
  EXPECT_STREQ(Dest, "ab");
  // A pair is written whole or not at all.
  const char16_t Pair[] = {0xD83D, 0xDE00};
  EXPECT_EQ(TwkTranslator::UnicodeToUtf8(Dest, 4, Pair, 2), 1);
  EXPECT_EQ(TwkTranslator::UnicodeToUtf8(Dest, 5, Pair, 2), 5);
  EXPECT_STREQ(Dest, "\xF0\x9F\x98\x80");
  // No room at all: nothing is written.
  Dest[0] = 'X';
  EXPECT_EQ(TwkTranslator::UnicodeToUtf8(Dest, 0, Abc, 3), 0);
  EXPECT_EQ(Dest[0], 'X');
  // Counting without a buffer.
  EXPECT_EQ(TwkTranslator::UnicodeToUtf8(nullptr, 0, TwoChars, 2), 6);
}

TEST(Translator, Utf8ToUnicodeRespectsItsRoom) {
  char16_t Dest[4];
  EXPECT_EQ(TwkTranslator::Utf8ToUnicode(Dest, 3, "abcd", 4), 3);
  EXPECT_EQ(WideString(Dest), u"ab");
  // The pair would take the terminator's place: it is left out whole.
  EXPECT_EQ(TwkTranslator::Utf8ToUnicode(Dest, 3, "a\xF0\x9F\x98\x80", 5), 2);
  EXPECT_EQ(WideString(Dest), u"a");
  EXPECT_EQ(TwkTranslator::Utf8ToUnicode(Dest, 0, "a", 1), 0);
  EXPECT_EQ(TwkTranslator::Utf8ToUnicode(nullptr, 0, "a\xF0\x9F\x98\x80", 5), 4);
}

TEST(Translator, SystemCodePageConversions) {
  // Bytes that are no UTF-8 become U+FFFD; unpaired surrogates become the default char.
  EXPECT_EQ(TwkTranslator::StringToWide("a\xFF"
                                        "b\xC0\xAF"),
            (WideString{u'a', 0xFFFD, u'b', 0xFFFD, 0xFFFD}));
  EXPECT_EQ(TwkTranslator::StringToWide("\xED\xA0\x80"), (WideString{0xFFFD, 0xFFFD, 0xFFFD}));
  EXPECT_EQ(TwkTranslator::WideToString(WideString{u'a', 0xD800, u'b', 0xDC00}), "a?b?");
  const std::string Mixed = "z\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80";
  EXPECT_EQ(TwkTranslator::WideToString(TwkTranslator::StringToWide(Mixed, CP_UTF8), CP_UTF8), Mixed);
}

TEST(Translator, GetStringRanges) {
  const TwkByteArray B = Bytes(std::string("ab\0cd", 5));
  EXPECT_EQ(TwkTranslator::GetString(B, ""), "ab");  // cut at the zero byte
  EXPECT_EQ(TwkTranslator::GetString(B, 3, 2, ""), "cd");
  EXPECT_EQ(TwkTranslator::GetString(B, 3, 100, ""), "cd");
  EXPECT_EQ(TwkTranslator::GetString(B, 0, 0, ""), "");
  EXPECT_EQ(TwkTranslator::GetString(B, 1, -1, ""), "");
  EXPECT_EQ(TwkTranslator::GetString(B, 9, 1, ""), "");
  EXPECT_EQ(TwkTranslator::GetString(B.data(), 0, ""), "");
  EXPECT_EQ(TwkTranslator::GetString(B.data(), 2, "koi8-r"), "ab");

  uint8_t Buffer[4] = {0, 0, 0, 0};
  EXPECT_EQ(TwkTranslator::GetBytes("\xC3\xA9\xC3\xA9\xC3\xA9", Buffer, "utf-8", 3), 3);
  EXPECT_EQ(std::string(reinterpret_cast<char*>(Buffer), 4), std::string("\xC3\xA9\xC3\0", 4));
}

TEST(Translator, StreamTranslationWholeSourceKeepsPositions) {
  TStringStream Source(kSentence), Target("");
  Source.SetPosition(5);
  Target.WriteBuffer("zz", 2);
  TwkTranslator::TranslateTo("KOI8-R", Source, Target);
  EXPECT_EQ(Source.GetPosition(), 5);
  EXPECT_EQ(Target.GetPosition(), 2);
  EXPECT_EQ(Target.DataString(), TwkTranslator::TranslateTo("koi8-r", kSentence));

  TStringStream Back("");
  TwkTranslator::TranslateFrom("koi8-r", Target, Back);
  EXPECT_EQ(Back.DataString(), kSentence);
  TStringStream Copy("");
  TwkTranslator::TranslateFrom("none", Target, Copy);
  EXPECT_EQ(Copy.DataString(), Target.DataString());
}

TEST(TranslatorWUtils, CharSetsAndCopies) {
  const TSysCharSet Set = MakeCharSet(",;") | MakeCharRange('0', '9');
  EXPECT_TRUE(CharIsInSet(';', Set));
  EXPECT_TRUE(CharIsInSet('7', Set));
  EXPECT_FALSE(CharIsInSet('a', Set));
  EXPECT_TRUE(CharIsInSet('\xFF', MakeCharRange(0x80, 0xFF)));
  EXPECT_EQ(WStrCopy("x"), "x");
  EXPECT_EQ(PCharToString(nullptr), "");
  EXPECT_EQ(PCharToString("abc"), "abc");
}
