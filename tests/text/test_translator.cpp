#include <gtest/gtest.h>

#include <cstring>

#include "framework/wkClassesStreams.h"
#include "text/wkTranslator.h"
#include "text/wkWUtils.h"

namespace {

std::string Str(const TwkByteArray& B) { return std::string(B.begin(), B.end()); }
TwkByteArray Bytes(const std::string& S) { return TwkByteArray(S.begin(), S.end()); }

// One Russian sentence (with Ё and ё) in Windows-1251 and in each charset, as the
// published charts give it.
const char* const kWin1251Text =
    "\xD1\xFA\xE5\xF8\xFC \xA8\xE6\xE8\xEA, \xB8\xEB\xEA\xF3 \xE8 \xDF\xD9\xC8\xCA";

}  // namespace

TEST(Translator, TablesInSearchOrderWithAsciiUnchanged) {
  const char* Names[] = {"ISO-8859-1", "ISO-8859-2",   "Windows-1250",   "ibm866",
                         "ISO-8859-5", "koi8-r",       "koi8-u",         "KOI8-WIN",
                         "WIN-KOI8",   "Windows-1251", "x-mac-cyrillic", "Latin1"};
  for (const char* Name : Names) {
    const TwkCharSetTable& T = TwkTranslator::GetCharSetTable(Name);
    EXPECT_EQ(T.Name, Name);
    for (int B = 0; B < 128; ++B) {
      ASSERT_EQ(T.FromTable[B], B) << Name;
      ASSERT_EQ(T.ToTable[B], B) << Name;
    }
  }
  EXPECT_EQ(TwkTranslator::GetCharSetTable("KOI8-r").Name, "koi8-r");
  EXPECT_EQ(TwkTranslator::GetCharSetTable("iso-8859-5").Name, "ISO-8859-5");
  EXPECT_EQ(TwkTranslator::GetCharSetTable("utf-8").Name, "");
  EXPECT_EQ(TwkTranslator::GetCharSetTable("").Name, "");
}

TEST(Translator, TellingTableRows) {
  struct Row {
    const char* CharSet;
    bool From;
    uint8_t Byte, Expected;
  } Rows[] = {
      {"koi8-r", true, 0xC1, 0xE0},
      {"koi8-r", true, 0xE1, 0xC0},
      {"koi8-r", true, 0xA3, 0xB8},
      {"koi8-r", true, 0xB3, 0xA8},
      {"koi8-r", true, 0xB8, 0xA3},
      {"koi8-r", false, 0xE0, 0xC1},
      {"koi8-r", false, 0xC0, 0xE1},
      {"koi8-r", false, 0xB8, 0xA3},
      {"koi8-r", false, 0xA8, 0xB3},
      {"koi8-r", false, 0xA3, 0xB8},
      // 0xF1 is the small yo of code page 866, which Windows-1251 keeps at 0xB8.
      {"ibm866", true, 0x80, 0xC0},
      {"ibm866", true, 0xA0, 0xE0},
      {"ibm866", true, 0xE0, 0xF0},
      {"ibm866", true, 0xF0, 0xA8},
      {"ibm866", true, 0xF1, 0xB8},
      {"ibm866", false, 0xC0, 0x80},
      {"ibm866", false, 0xE0, 0xA0},
      {"ibm866", false, 0xF0, 0xE0},
      {"ibm866", false, 0xB8, 0xF1},
      {"ISO-8859-5", true, 0xB0, 0xC0},
      {"ISO-8859-5", true, 0xD0, 0xE0},
      {"ISO-8859-5", true, 0x90, 0xA0},
      {"ISO-8859-5", false, 0xC0, 0xB0},
      {"ISO-8859-5", false, 0xE0, 0xD0},
      {"ISO-8859-5", false, 0xD0, 0xC0},
      {"x-mac-cyrillic", true, 0x80, 0xC0},
      {"x-mac-cyrillic", true, 0xDF, 0xFF},
      {"x-mac-cyrillic", true, 0xE0, 0xE0},
      {"x-mac-cyrillic", false, 0xC0, 0x80},
      {"x-mac-cyrillic", false, 0xFF, 0xDF},
      {"KOI8-WIN", true, 0xC0, 0xD7},
      {"KOI8-WIN", true, 0xC1, 0xDE},
      {"KOI8-WIN", true, 0xE1, 0xFE},
      {"KOI8-WIN", false, 0xC0, 0xC2},
      {"KOI8-WIN", false, 0xC1, 0xD7},
      {"WIN-KOI8", true, 0xC0, 0xE1},
      {"WIN-KOI8", true, 0xC1, 0xE2},
      {"WIN-KOI8", true, 0xE0, 0xC1},
      {"WIN-KOI8", false, 0xC0, 0xFE},
      {"WIN-KOI8", false, 0xC1, 0xE0},
  };
  for (const Row& R : Rows) {
    const TwkCharSetTable& T = TwkTranslator::GetCharSetTable(R.CharSet);
    EXPECT_EQ((R.From ? T.FromTable : T.ToTable)[R.Byte], R.Expected)
        << R.CharSet << (R.From ? " from 0x" : " to 0x") << std::hex << int(R.Byte);
  }
}

TEST(Translator, Iso8859_2MovesOnlyNineLetters) {
  const uint8_t Pairs[][2] = {{0xA6, 0x8C}, {0xA9, 0x8A}, {0xAC, 0x8F}, {0xAE, 0x8E}, {0xB6, 0x9C},
                              {0xB7, 0xA1}, {0xB9, 0x9A}, {0xBC, 0x9F}, {0xBE, 0x9E}};
  const TwkCharSetTable& T = TwkTranslator::GetCharSetTable("ISO-8859-2");
  uint8_t From[256], To[256];
  for (int B = 0; B < 256; ++B) From[B] = To[B] = static_cast<uint8_t>(B);
  for (const auto& P : Pairs) {
    From[P[0]] = P[1];
    To[P[1]] = P[0];
  }
  EXPECT_EQ(std::memcmp(T.FromTable, From, 256), 0);
  EXPECT_EQ(std::memcmp(T.ToTable, To, 256), 0);
  // Ś as text of the system code page (Windows-1250 byte 0x8C) goes out as 0xA6.
  EXPECT_EQ(TwkTranslator::TranslateTo("iso-8859-2", "\x8C\xB1"), "\xA6\xB1");
}

TEST(Translator, CyrillicChartsAgainstWindows1251) {
  struct Case {
    const char* CharSet;
    const char* Text;
  } Cases[] = {
      {"koi8-r", "\xF3\xDF\xC5\xDB\xD8 \xB3\xD6\xC9\xCB, \xA3\xCC\xCB\xD5 \xC9 \xF1\xFD\xE9\xEB"},
      {"koi8-u", "\xF3\xDF\xC5\xDB\xD8 \xB3\xD6\xC9\xCB, \xA3\xCC\xCB\xD5 \xC9 \xF1\xFD\xE9\xEB"},
      {"ibm866", "\x91\xEA\xA5\xE8\xEC \xF0\xA6\xA8\xAA, \xF1\xAB\xAA\xE3 \xA8 \x9F\x99\x88\x8A"},
      {"ISO-8859-5", "\xC1\xEA\xD5\xE8\xEC \xA1\xD6\xD8\xDA, \xF1\xDB\xDA\xE3 \xD8 \xCF\xC9\xB8\xBA"},
      {"x-mac-cyrillic", "\x91\xFA\xE5\xF8\xFC \xDD\xE6\xE8\xEA, \xDE\xEB\xEA\xF3 \xE8 \x9F\x99\x88\x8A"},
      {"Windows-1251", kWin1251Text},
  };
  for (const Case& C : Cases) {
    EXPECT_EQ(TwkTranslator::TranslateFrom(C.CharSet, C.Text), kWin1251Text) << C.CharSet;
    EXPECT_EQ(TwkTranslator::TranslateTo(C.CharSet, kWin1251Text), C.Text) << C.CharSet;
  }
  // The Ukrainian letters of KOI8-U: Є І Ї Ґ є і ї ґ.
  EXPECT_EQ(TwkTranslator::TranslateFrom("koi8-u", "\xB4\xB6\xB7\xBD\xA4\xA6\xA7\xAD"),
            "\xAA\xB2\xAF\xA5\xBA\xB3\xBF\xB4");
}

TEST(Translator, CyrillicTablesLoseNoByte) {
  // Every table is a permutation with its inverse, so any bytes survive a round
  // trip. The one exception: ISO-8859-5 reads its control 0x90 as a no-break space,
  // so 0x90 does not come back, and nothing reads as Windows-1251's 0xA6.
  for (const char* Name :
       {"ibm866", "ISO-8859-5", "koi8-r", "koi8-u", "KOI8-WIN", "WIN-KOI8", "x-mac-cyrillic"}) {
    const TwkCharSetTable& T = TwkTranslator::GetCharSetTable(Name);
    const bool Iso = std::string(Name) == "ISO-8859-5";
    for (int B = 0; B < 256; ++B) {
      if (!Iso || B != 0xA6) {
        EXPECT_EQ(T.FromTable[T.ToTable[B]], B) << Name << " byte " << B;
      }
      if (!Iso || B != 0x90) {
        EXPECT_EQ(T.ToTable[T.FromTable[B]], B) << Name << " byte " << B;
      }
    }
  }
  // KOI8-WIN reads text recoded from KOI8-R once too often; WIN-KOI8 is KOI8-R reversed.
  const TwkCharSetTable& K = TwkTranslator::GetCharSetTable("koi8-r");
  const TwkCharSetTable& KW = TwkTranslator::GetCharSetTable("KOI8-WIN");
  const TwkCharSetTable& WK = TwkTranslator::GetCharSetTable("WIN-KOI8");
  for (int B = 0; B < 256; ++B) {
    EXPECT_EQ(KW.FromTable[B], K.FromTable[K.FromTable[B]]);
    EXPECT_EQ(WK.FromTable[B], K.ToTable[B]);
    EXPECT_EQ(WK.ToTable[B], K.FromTable[B]);
  }
}

TEST(Translator, CharSetSelectsThePath) {
  const std::string Text = "\xC3\xA9-\xE2\x82\xAC";  // "é-€" in the system code page
  struct Case {
    const char* CharSet;
    std::string Bytes;
  } Cases[] = {
      {"utf-8", Text},  {"UTF-8", Text},
      {"Utf-8", Text},  {"utf8", Text},  // no table either: unchanged
      {"", Text},       {"no-such-charset", Text},
      {"Latin1", Text}, {"koi8-r", TwkTranslator::TranslateTo("koi8-r", Text)},
  };
  for (const Case& C : Cases) {
    EXPECT_EQ(Str(TwkTranslator::GetBytes(Text, C.CharSet)), C.Bytes) << C.CharSet;
    EXPECT_EQ(TwkTranslator::GetByteCount(Text, C.CharSet), static_cast<int64_t>(C.Bytes.size()));
    EXPECT_EQ(TwkTranslator::GetString(Bytes(C.Bytes), C.CharSet), Text) << C.CharSet;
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
  TStringStream Source(kWin1251Text), Target("");
  Source.SetPosition(5);
  Target.WriteBuffer("zz", 2);
  TwkTranslator::TranslateTo("KOI8-R", Source, Target);
  EXPECT_EQ(Source.GetPosition(), 5);
  EXPECT_EQ(Target.GetPosition(), 2);
  EXPECT_EQ(Target.DataString(), TwkTranslator::TranslateTo("koi8-r", kWin1251Text));

  TStringStream Back("");
  TwkTranslator::TranslateFrom("koi8-r", Target, Back);
  EXPECT_EQ(Back.DataString(), kWin1251Text);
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
