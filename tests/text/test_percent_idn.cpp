/*
 * Checks percent encoding and decoding, and the translation of host names to their ASCII "xn--"
 * form. Several tests walk a table of inputs and expected outputs; others rely on round trips,
 * very large inputs or, for IDN, Python's codecs as a second opinion. Utf8 builds labels from code
 * points, and Hex turns bytes into plain ASCII for failure messages and for RunPython, which feeds
 * a script through a temporary file. EncodeLabel takes one label as it stands, while EncodeDomain
 * cuts a host into labels, folds those outside ASCII and refuses overlong ones, so the two have
 * different expectations.
 */
#include <gtest/gtest.h>

#include <cstdio>
#include <random>
#include <sstream>
#include <string>
#include <unistd.h>
#include <vector>

#include "text/wkIdnTranslator.h"
#include "text/wkPercentEncoder.h"

namespace {

// UTF-8 of one code point.
std::string Utf8(uint32_t Point) {
  std::string S;
  if (Point < 0x80) {
    S += static_cast<char>(Point);
  } else if (Point < 0x800) {
    // The lead byte holds the bits above the low six, and the next byte those six: 0xFC gives 0xC0
    // | 3 = 0xC3 and 0x80 | 0x3C = 0xBC.
    S += static_cast<char>(0xC0 | (Point >> 6));
    S += static_cast<char>(0x80 | (Point & 0x3F));
  } else if (Point < 0x10000) {
    S += static_cast<char>(0xE0 | (Point >> 12));
    S += static_cast<char>(0x80 | ((Point >> 6) & 0x3F));
    S += static_cast<char>(0x80 | (Point & 0x3F));
  } else {
    S += static_cast<char>(0xF0 | (Point >> 18));
    S += static_cast<char>(0x80 | ((Point >> 12) & 0x3F));
    S += static_cast<char>(0x80 | ((Point >> 6) & 0x3F));
    S += static_cast<char>(0x80 | (Point & 0x3F));
  }
  return S;
}

std::string Hex(const std::string& S) {
  static const char Digits[] = "0123456789abcdef";
  std::string R;
  for (const char Ch : S) {
    // Where char is signed, a byte such as 0xFC would be negative and its shifted value would
    // index before Digits.
    const auto C = static_cast<unsigned char>(Ch);
    R += Digits[C >> 4];
    R += Digits[C & 15];
  }
  return R;
}

// Runs Python with the labels (as hex of their UTF-8) and returns one output line
// per label; empty when /usr/bin/python3 is missing.
std::vector<std::string> RunPython(const std::string& Script, const std::vector<std::string>& Labels) {
  std::vector<std::string> Lines;
  if (access("/usr/bin/python3", X_OK) != 0) return Lines;
  char Path[] = "/tmp/wk_idn_XXXXXX";
  const int Fd = mkstemp(Path);
  // A temporary file that cannot be made also gives the empty result, which callers cannot tell
  // from a missing Python.
  if (Fd < 0) return Lines;
  std::string Input;
  // As hex, a label can hold a newline or bytes that are no UTF-8 and still take exactly one input
  // line.
  for (const std::string& L : Labels) Input += Hex(L) + "\n";
  if (write(Fd, Input.data(), Input.size()) != static_cast<ssize_t>(Input.size())) Lines.clear();
  close(Fd);
  // The shell gets the script between single quotes, so Script must not contain one; the scripts
  // below use double quotes only.
  const std::string Command = "/usr/bin/python3 -c '" + Script + "' < " + Path;
  FILE* Pipe = popen(Command.c_str(), "r");
  if (Pipe != nullptr) {
    std::string Out;
    char Buffer[4096];
    size_t Got;
    while ((Got = fread(Buffer, 1, sizeof(Buffer), Pipe)) > 0) Out.append(Buffer, Got);
    pclose(Pipe);
    std::istringstream Stream(Out);
    for (std::string Line; std::getline(Stream, Line);) Lines.push_back(Line);
  }
  // The shell opens the file by its name, so it may go only after pclose has waited for the
  // command to end.
  unlink(Path);
  return Lines;
}

}  // namespace

// ---- Percent encoders

TEST(PercentEncoder, UrlEncoderEscapesReservedAndKeepsEscapes) {
  // A "%" stays only when two hex digits follow, and the digits keep their case. In "100%", "%4"
  // and "%G1" it is plain text and becomes "%25".
  struct Case {
    std::string Text, Charset, Expected;
  } Cases[] = {
      {"a b<c\xE9%41", "", "a%20b%3Cc%E9%41"},
      {" <>\"#%{}|\\^[]`", "", "%20%3C%3E%22%23%25%7B%7D%7C%5C%5E%5B%5D%60"},
      {"/~user/a-b_c.d~", "", "/~user/a-b_c.d~"},  // unreserved characters stay
      {"/p?a=1&b=2:3", "", "/p?a=1&b=2:3"},
      {"100%", "", "100%25"},
      {"%4", "", "%254"},
      {"%G1", "", "%25G1"},
      {"%4a%4A", "", "%4a%4A"},
      {std::string("\x01\x1F\x7F\x80\xFF", 5), "", "%01%1F%7F%80%FF"},
      {"\xC3\xA9", "utf-8", "%C3%A9"},
      // A single-byte charset takes the text's characters, not its UTF-8 bytes.
      {"\xC3\xA9", "ISO-8859-1", "%E9"},
      {"\xD0\xB6", "koi8-r", "%D6"},
      {"", "", ""},
  };
  for (const Case& C : Cases) EXPECT_EQ(TwkUrlEncoder::Encode(C.Text, C.Charset), C.Expected) << C.Text;
}

TEST(PercentEncoder, FormFieldEncoderEscapesPunctuation) {
  struct Case {
    std::string Text, Expected;
  } Cases[] = {
      {"a b", "a+b"},
      {"+&=", "%2B%26%3D"},
      {"%41", "%2541"},  // no escape is kept: a form field is plain text
      {"-.*_09AZaz", "-.*_09AZaz"},
      {"!\"#$%&'()+,/:;<=>?@[\\]^`{|}~",
       "%21%22%23%24%25%26%27%28%29%2B%2C%2F%3A%3B%3C%3D%3E%3F%40%5B%5C%5D%5E%60%7B%7C%7D%7E"},
  };
  for (const Case& C : Cases) EXPECT_EQ(TwkFormFieldEncoder::Encode(C.Text, ""), C.Expected) << C.Text;
}

// What each decoder gives; malformed escapes are written as they stand.
TEST(PercentEncoder, DecodersAndMalformedEscapes) {
  // A malformed escape is copied as three characters at once, and reading goes on behind them. In
  // "%%41" the copied part is "%%4", so the "%41" inside it is not decoded; in "%4z%41" the copy
  // ends before the second "%", which gives "%4zA".
  struct Case {
    std::string Text, Form, Other;
  } Cases[] = {
      {"a+b", "a b", "a+b"}, {"%2B", "+", "+"},          {"%4a%4A", "JJ", "JJ"},
      {"%G1", "%G1", "%G1"}, {"%G1%41", "%G1A", "%G1A"}, {"%%41", "%%41", "%%41"},
      {"%", "%", "%"},       {"ab%4", "ab%4", "ab%4"},   {"%4z%41", "%4zA", "%4zA"},
      {"", "", ""},
  };
  // Only the form decoder reads "+" as a blank; the other two share the Other column.
  TwkPercentEncoder Plain;
  TwkUrlEncoder Url;
  TwkFormFieldEncoder Form;
  for (const Case& C : Cases) {
    EXPECT_EQ(Form.DecodeString(C.Text, ""), C.Form) << C.Text;
    EXPECT_EQ(Url.DecodeString(C.Text, ""), C.Other) << C.Text;
    EXPECT_EQ(Plain.DecodeString(C.Text, ""), C.Other) << C.Text;
  }
  EXPECT_EQ(TwkFormFieldEncoder::Decode("%C3%A9+x", "utf-8"), "\xC3\xA9 x");
}

TEST(PercentEncoder, FormFieldRoundTripsEveryByte) {
  std::string All;
  for (int B = 1; B < 256; ++B) All += static_cast<char>(B);
  const std::string Encoded = TwkFormFieldEncoder::Encode(All, "");
  for (const char Ch : Encoded) {
    const auto C = static_cast<unsigned char>(Ch);
    // The encoded text may hold only visible ASCII, 33 to 126, so a blank, control or high byte
    // left unescaped fails here.
    EXPECT_TRUE(C > 32 && C < 127) << int(C);
  }
  EXPECT_EQ(TwkFormFieldEncoder::Decode(Encoded, ""), All);
}

TEST(PercentEncoder, ChangedReservedCharsTakeEffect) {
  // One object is used throughout, so anything it keeps from an earlier call must be renewed by
  // SetReservedChars. The second set replaces the first: "a" is plain again.
  TwkPercentEncoder Encoder;
  EXPECT_EQ(Encoder.EncodeString("ab", ""), "ab");
  Encoder.SetReservedChars("a");
  EXPECT_EQ(Encoder.EncodeString("ab", ""), "%61b");
  Encoder.SetReservedChars("b");
  EXPECT_EQ(Encoder.EncodeString("ab", ""), "a%62");
}

TEST(PercentEncoder, HugeHostileInput) {
  std::string Text;
  // No "%" here is followed by two hex digits, even where two repeats meet. That matters for the
  // URL round trip: a valid escape would be kept by Encode and then decoded into another text.
  for (int i = 0; i < 300000; ++i) Text += "%%4\xFF+%";
  const std::string Encoded = TwkUrlEncoder::Encode(Text, "");
  EXPECT_EQ(TwkFormFieldEncoder::Decode(TwkFormFieldEncoder::Encode(Text, ""), ""), Text);
  TwkUrlEncoder Url;
  EXPECT_EQ(Url.DecodeString(Encoded, ""), Text);
}

// ---- IDN

TEST(IdnTranslator, LabelsOfTheByteAndUtf8Forms) {
  // The literals are split after an escape because "\xFCc" would read the "c" as a further hex
  // digit. The two similar labels differ only in where the ü is inserted: with five basic letters
  // the Punycode delta is (252 - 128) * 6 + 1 = 745 for "bücher" and 744 for "übcher", hence "kva"
  // against "jva".
  struct Case {
    std::string Label, Expected;
  } Cases[] = {
      {"b\xFC"
       "cher",
       "xn--bcher-kva"},
      {"\xFC"
       "bcher",
       "xn--bcher-jva"},          // the same letters, the non-basic one first
      {"\xFC\xE9", "xn--9ca1b"},  // no basic code point: no "-" after the prefix
      {"b\xC3\xBC"
       "cher",
       "xn--bcher-kva"},
      {"\xC3\xBC\xC3\xA9", "xn--9ca1b"},
      {"B\xC3\xBC"
       "cher",
       "xn--Bcher-kva"},  // no case folding
      {"-> $1.00 <-", "-> $1.00 <-"},
      {"WwW", "WwW"},
      {"", ""},
  };
  for (const Case& C : Cases) EXPECT_EQ(TwkIdnTranslator::EncodeLabel(C.Label), C.Expected) << Hex(C.Label);
}

TEST(IdnTranslator, RfcSampleStrings) {
  struct Case {
    std::vector<uint32_t> Points;
    std::string Expected;
  } Cases[] = {
      {{0x0644, 0x064A, 0x0647, 0x0645, 0x0627, 0x0628, 0x062A, 0x0643, 0x0644, 0x0645, 0x0648, 0x0634,
        0x0639, 0x0631, 0x0628, 0x064A, 0x061F},
       "egbpdaj6bu4bxfgehfvwxn"},
      {{0x4ED6, 0x4EEC, 0x4E3A, 0x4EC0, 0x4E48, 0x4E0D, 0x8BF4, 0x4E2D, 0x6587}, "ihqwcrb4cv8a8dqg056pqjye"},
      {{'P', 'r', 'o', 0x010D, 'p', 'r',    'o',    's', 't', 0x011B, 'n',
        'e', 'm', 'l', 'u',    'v', 0x00ED, 0x010D, 'e', 's', 'k',    'y'},
       "Proprostnemluvesky-uyb24dma41a"},
      {{'3', 0x5E74, 'B', 0x7D44, 0x91D1, 0x516B, 0x5148, 0x751F}, "3B-ww4c5e180e575a65lsy2b"},
      {{0x305D, 0x306E, 0x30B9, 0x30D4, 0x30FC, 0x30C9, 0x3067}, "d9juau41awczczp"},
  };
  for (const Case& C : Cases) {
    std::string Label;
    for (uint32_t P : C.Points) Label += Utf8(P);
    // Expected holds the bare Punycode, so the prefix is added here.
    EXPECT_EQ(TwkIdnTranslator::EncodeLabel(Label), "xn--" + C.Expected);
  }
}

TEST(IdnTranslator, DomainKeepsDotsAndAsciiLabels) {
  // Case folding depends on the label, not the host: an all-ASCII label such as "WWW" or "RU"
  // keeps its capitals beside a folded one. Empty labels, from leading, trailing or doubled dots,
  // stay empty.
  struct Case {
    std::string Host, Expected;
  } Cases[] = {
      {"WWW.Example.COM", "WWW.Example.COM"},
      {"b\xC3\xBC"
       "cher.de",
       "xn--bcher-kva.de"},
      {"a..\xFC\xE9.", "a..xn--9ca1b."},
      {".a", ".a"},
      {"", ""},
      {"[::1]", "[::1]"},
      // Only dots cut labels: a control byte stays inside its label.
      {"a\tb.c", "a\tb.c"},
      // A label outside ASCII is folded to lower case before it is encoded.
      {"B\xC3\x9C"
       "CHER.de",
       "xn--bcher-kva.de"},
      {"\xD0\x9F\xD0\xA0\xD0\x98\xD0\x9C\xD0\x95\xD0\xA0.RU", "xn--e1afmkfd.RU"},  // ПРИМЕР
      {"B\xDC"
       "CHER",
       "xn--bcher-kva"},  // Latin-1 bytes fold as their code points
      // The ideographic, fullwidth and halfwidth full stops separate labels too.
      {"b\xC3\xBC"
       "cher\xE3\x80\x82"
       "de",
       "xn--bcher-kva.de"},
      {"a\xEF\xBC\x8E"
       "b\xEF\xBD\xA1"
       "c",
       "a.b.c"},
      {"\xE4\xBE\x8B\xE3\x81\x88\xE3\x80\x82"
       "test",
       "xn--r8jz45g.test"},
      // 63 octets is the longest label.
      {std::string(63, 'a') + ".b", std::string(63, 'a') + ".b"},
  };
  for (const Case& C : Cases) EXPECT_EQ(TwkIdnTranslator::EncodeDomain(C.Host), C.Expected) << Hex(C.Host);
}

// A DNS label holds at most 63 octets, in its ASCII form.
TEST(IdnTranslator, LabelsOver63OctetsAreRefused) {
  const std::string Umlauts = []() {
    std::string S;
    for (int I = 0; I < 30; ++I) S += "\xC3\xBC";
    return S;
  }();
  // The last host's label has only 60 characters, but its ASCII form needs 4 for the prefix, 30
  // for the "q"s, 1 for the "-" and at least one digit for each of the 30 umlauts: 65 or more.
  const std::string Hosts[] = {std::string(64, 'a') + ".example", "www." + std::string(64, 'b'),
                               "x." + Umlauts + std::string(30, 'q') + ".de"};
  for (const std::string& Host : Hosts) {
    try {
      TwkIdnTranslator::EncodeDomain(Host);
      // A non-fatal failure lets the loop go on to the remaining hosts.
      ADD_FAILURE() << "accepted " << Host;
    } catch (const EwkIdnError& E) {
      EXPECT_EQ(E.Message(), "A label of the host name is longer than 63 characters");
    }
  }
}

TEST(IdnTranslator, OverflowIsRefused) {
  // (0x10FFFF - 128) * (h + 1) passes 2^31 - 1 between 1927 and 1928 basic points.
  const std::string Top = Utf8(0x10FFFF);
  // With 1926 basic points the product is 1113983 * 1927 = 2146645241, still below 2147483647;
  // with the 1928 used next it is 1113983 * 1929 = 2148873207. EncodeLabel sets no limit of 63, so
  // the long label passes.
  EXPECT_EQ(TwkIdnTranslator::EncodeLabel(std::string(1926, 'a') + Top).substr(0, 4), "xn--");
  try {
    TwkIdnTranslator::EncodeDomain("ok." + std::string(1928, 'a') + Top);
    FAIL() << "no overflow reported";
  } catch (const EwkIdnError& E) {
    // This label is also longer than 63 octets, so the message shows that the overflow is met
    // before the length is refused.
    EXPECT_EQ(E.Message(), "Input value needs wider integers to translate");
  }
}

// Labels encoded here and by Python's own Punycode and IDNA codecs.
TEST(IdnTranslator, AgreesWithPython) {
  // A fixed seed gives the same labels in every run, so a failing index can be reproduced.
  std::mt19937 Random(20240611);
  std::vector<std::string> Labels = {std::string(1926, 'a') + Utf8(0x10FFFF)};
  // The pools cover UTF-8 sequences of two, three and four bytes.
  const uint32_t Pools[][2] = {
      {0x80, 0xFF}, {0x100, 0x17F}, {0x3040, 0x30FF}, {0x4E00, 0x4E40}, {0x1F600, 0x1F640}};
  for (int n = 0; n < 60; ++n) {
    std::string Label;
    const size_t Length = 1 + Random() % 40;
    bool Extended = false;
    for (size_t i = 0; i < Length; ++i) {
      if (Random() % 3 == 0) {
        Label += static_cast<char>("abcXYZ019-"[Random() % 10]);
      } else {
        const auto& Pool = Pools[Random() % 5];
        Label +=
            Utf8(Pool[0] + static_cast<uint32_t>(Random() % (Pool[1] - Pool[0] + 1)));  // within the pool
        Extended = true;
      }
    }
    // EncodeLabel returns an all-ASCII label without a prefix, while the script prints "xn--"
    // before every line; the added é keeps the two comparable.
    if (!Extended) Label += Utf8(0xE9);
    Labels.push_back(Label);
  }
  // A long label with many repeats of few code points.
  std::string Long;
  for (int i = 0; i < 3000; ++i)
    Long += Random() % 4 == 0 ? std::string("q") : Utf8(static_cast<uint32_t>(0x430 + Random() % 20));
  Labels.push_back(Long);

  const std::vector<std::string> Puny = RunPython(
      "import sys\nfor l in sys.stdin: print(\"xn--\" + "
      "bytes.fromhex(l.strip()).decode().encode(\"punycode\").decode())",
      Labels);
  if (Puny.empty()) GTEST_SKIP() << "/usr/bin/python3 is not available";
  // A script that stops early gives fewer lines, and the loop below would then read past the end
  // of Puny.
  ASSERT_EQ(Puny.size(), Labels.size());
  for (size_t i = 0; i < Labels.size(); ++i)
    EXPECT_EQ(TwkIdnTranslator::EncodeLabel(Labels[i]), Puny[i]) << i;

  const std::vector<std::string> Hosts = {
      "m\xC3\xBCnchen.de",
      "\xE4\xBE\x8B\xE3\x81\x88.test",
      "www.b\xC3\xBC\x63her.example",
      "caf\xC3\xA9.fr",
      "M\xC3\x9CNCHEN.de",
      "\xCE\x95\xCE\xA1\xCE\x9C\xCE\x97\xCE\x9D\xCE\x95\xCE\x99\xCE\x91.gr",
      "\xE4\xBE\x8B\xE3\x80\x82test\xEF\xBD\xA1jp"};
  const std::vector<std::string> Idna = RunPython(
      "import sys\nfor l in sys.stdin: print(bytes.fromhex(l.strip()).decode().encode(\"idna\").decode())",
      Hosts);
  // Python has already answered once, so a missing line here is a failure and no reason to skip.
  ASSERT_EQ(Idna.size(), Hosts.size());
  for (size_t i = 0; i < Hosts.size(); ++i) EXPECT_EQ(TwkIdnTranslator::EncodeDomain(Hosts[i]), Idna[i]);
}

// A label of many distinct code points would take the RFC's per-code-point scans
// billions of steps.
TEST(IdnTranslator, LongLabelOfDistinctCodePoints) {
  std::string Label;
  // Surrogate values are no characters and have no valid UTF-8, so they are moved up past their
  // range.
  for (uint32_t P = 0x4E00; P < 0x4E00 + 150000; ++P)
    Label += Utf8(P >= 0xD800 && P < 0xE000 ? P + 0x800 : P);
  const std::string Encoded = TwkIdnTranslator::EncodeLabel(Label);
  EXPECT_EQ(Encoded.substr(0, 4), "xn--");
  // Each code point outside ASCII costs at least one digit, so 150000 of them and the prefix must
  // exceed this size.
  EXPECT_GT(Encoded.size(), 150000u);
  // Random bytes, invalid as UTF-8, taken one by one.
  std::mt19937 Random(7);
  std::string Bytes;
  // Six of seven bytes have the high bit set, so a "." can fall only on every seventh place and
  // labels run far past 63 octets.
  for (int i = 0; i < 1000000; ++i) Bytes += static_cast<char>(Random() % 256 | (i % 7 == 0 ? 0 : 0x80));
  EXPECT_THROW(TwkIdnTranslator::EncodeDomain(Bytes), EwkIdnError);  // its labels are too long
}
