/*
 * Checks TwkEncoder in both directions for Base64, quoted-printable, UUencode and plain copies,
 * along with its line lengths, stored settings, progress reports and errors. The helper Process
 * runs an encoder over in-memory streams and returns the output with the recorded progress; Encode
 * and Decode wrap it with a new encoder for tests that need only the text. Expected results come
 * from literal tables, from arithmetic on line and block sizes, and from Python's own codecs. The
 * Python comparisons are skipped where /usr/bin/python3 cannot be run.
 */
#include "text/wkEncoder.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <random>
#include <sstream>
#include <utility>
#include <vector>

namespace {

struct TEncoded {
  std::string Text;
  std::vector<std::pair<int64_t, int64_t>> Progress;  // (proceed, total)
};

// Runs the encoder over Input with the given settings and records the progress.
TEncoded Process(TwkEncoder& E, const std::string& Input, bool DecodeIt = false) {
  TEncoded R;
  // The handler refers to the local R and stays set on E afterwards. A later run of the same
  // encoder has to go through Process again, which installs a new handler.
  E.OnProgress = [&R](TObject*, int64_t Proceed, int64_t Total) { R.Progress.emplace_back(Proceed, Total); };
  TStringStream Source(Input), Target;
  if (DecodeIt)
    E.Decode(Source, Target);
  else
    E.Encode(Source, Target);
  R.Text = Target.DataString();
  return R;
}

std::string Encode(TwkEncodeMethod M, const std::string& Input, int CharsPerLine = 76,
                   bool Suppress = false) {
  TwkEncoder E;
  E.SetEncodeMethod(M);
  E.SetCharsPerLine(CharsPerLine);
  E.SetSuppressCrlf(Suppress);
  return Process(E, Input).Text;
}

std::string Decode(TwkEncodeMethod M, const std::string& Input) {
  TwkEncoder E;
  E.SetEncodeMethod(M);
  return Process(E, Input, true).Text;
}

// The seed fixes the data, so a failure can be repeated with the same bytes. An empty Alphabet
// means that any byte value may occur.
std::string RandomBytes(size_t N, unsigned Seed, const std::string& Alphabet = std::string()) {
  std::mt19937 G(Seed);
  std::string S(N, '\0');
  for (auto& C : S) C = Alphabet.empty() ? char(G() & 0xFF) : Alphabet[G() % Alphabet.size()];
  return S;
}

// Runs a Python script (the independent implementation) with Input in a file
// named by sys.argv[1]; returns what the script writes to stdout.
std::string Python(const std::string& Script, const std::string& Input) {
  char Dir[] = "/tmp/wk_encoder_XXXXXX";
  if (!mkdtemp(Dir)) return "mkdtemp failed";
  std::string Base = Dir;
  // The temporary streams close at the end of their statements, so the input and the script are
  // completely written before Python starts.
  std::ofstream(Base + "/in", std::ios::binary) << Input;
  std::ofstream(Base + "/s.py") << "import sys, base64, binascii, quopri\n"
                                << "data = open(sys.argv[1], 'rb').read()\n"
                                << "out = sys.stdout.buffer\n"
                                << Script << "\n";
  std::string Cmd = "/usr/bin/python3 " + Base + "/s.py " + Base + "/in";
  std::string Out;
  // Output is collected as raw bytes, zeros included. If Python cannot run the script, the result
  // is just what was written before the failure, possibly nothing.
  if (FILE* P = popen(Cmd.c_str(), "r")) {
    char Buf[65536];
    size_t N;
    while ((N = fread(Buf, 1, sizeof Buf, P)) > 0) Out.append(Buf, N);
    pclose(P);
  }
  std::remove((Base + "/in").c_str());
  std::remove((Base + "/s.py").c_str());
  rmdir(Dir);
  return Out;
}

// P moves past the inserted text. Without that, replacing LF with CR LF would find the LF just
// inserted and never end.
std::string Replace(std::string S, const std::string& From, const std::string& To) {
  for (size_t P = 0; (P = S.find(From, P)) != std::string::npos; P += To.size())
    S.replace(P, From.size(), To);
  return S;
}

bool HavePython() { return access("/usr/bin/python3", X_OK) == 0; }

}  // namespace

// ---- line lengths -----------------------------------------------------------------

TEST(EncoderLineLength, PerMethod) {
  // A length of 0 means 76 for the methods listed with it. Base64 lengths are multiples of 4 and
  // at least 64, and the rounding goes both ways: 77 becomes 80, and so does 81. Quoted-printable
  // is held between 4 and 132, UUencode between 3 and 84, and cmNone takes 500 as it is.
  struct {
    TwkEncodeMethod Method;
    int CharsPerLine, Expected;
  } Cases[] = {
      {cmBase64, 0, 76},          {cmBase64, -5, 76},
      {cmBase64, 10, 64},         {cmBase64, 63, 64},
      {cmBase64, 64, 64},         {cmBase64, 76, 76},
      {cmBase64, 77, 80},         {cmBase64, 78, 80},
      {cmBase64, 81, 80},         {cmBase64, 82, 84},
      {cmQuotedPrintable, 0, 76}, {cmQuotedPrintable, 10, 10},
      {cmQuotedPrintable, 2, 4},  {cmQuotedPrintable, 500, 132},
      {cmUUEncode, 0, 76},        {cmUUEncode, 1, 3},
      {cmUUEncode, 84, 84},  // 63 bytes: the most a length character holds
      {cmUUEncode, 132, 84},      {cmNone, 0, 76},
      {cmNone, 500, 500},
  };
  for (const auto& C : Cases) {
    TwkEncoder E;
    E.SetEncodeMethod(C.Method);
    E.SetCharsPerLine(C.CharsPerLine);
    EXPECT_EQ(E.GetLineLength(), C.Expected) << "method " << C.Method << " chars " << C.CharsPerLine;
  }
}

TEST(EncoderSettings, DefaultsAndIgnoredBatchSize) {
  TwkEncoder E;
  EXPECT_EQ(E.GetEncodeMethod(), cmBase64);
  EXPECT_EQ(E.GetCharsPerLine(), 76);
  EXPECT_FALSE(E.GetSuppressCrlf());
  EXPECT_EQ(E.GetBatchSize(), 8192);
  EXPECT_EQ(E.GetErrorProcessing(), epStop);
  EXPECT_EQ(E.GetCharSet(), "");
  // A block size of 0 would make decoding read nothing at all.
  E.SetBatchSize(0);
  E.SetBatchSize(-1);
  EXPECT_EQ(E.GetBatchSize(), 8192);
  EXPECT_EQ(Process(E, "YWJj", true).Text, "abc");
}

TEST(EncoderSettings, EverySettingIsStoredAndReadBack) {
  TwkEncoder Defaults;
  EXPECT_EQ(WritePublishedText(Defaults, "TwkEncoder"),
            "object TwkEncoder\n"
            "  EncodeMethod: Enum = cmBase64\n"
            "  CharsPerLine: Integer = 76\n"
            "  SuppressCrlf: Boolean = False\n"
            "  BatchSize: Integer = 8192\n"
            "  AllowESC: Boolean = False\n"
            "  CharSet: String = \"\"\n"
            "  ErrorProcessing: Enum = epStop\n"
            "end\n")
      << "written whether or not they hold their defaults";
  // The values set here all differ from the defaults, so a setting lost in writing or reading
  // shows up when the text of B is compared with that of A.
  TwkEncoder A;
  A.SetEncodeMethod(cmQuotedPrintable);
  A.SetCharsPerLine(10);
  A.SetSuppressCrlf(true);
  A.SetBatchSize(4);
  A.SetAllowESC(true);
  A.SetCharSet("koi8-r");
  A.SetErrorProcessing(epContinue);
  const std::string Text = WritePublishedText(A, "TwkEncoder");
  TwkEncoder B;
  ReadComponentText(B, Text);
  EXPECT_EQ(WritePublishedText(B, "TwkEncoder"), Text);
  EXPECT_EQ(B.GetEncodeMethod(), cmQuotedPrintable);
  EXPECT_EQ(B.GetCharSet(), "koi8-r");
  // Values the setters refuse, or that are no value of their type, are skipped.
  ReadComponentText(
      B, "  BatchSize: Integer = 0\n  EncodeMethod: Enum = cmRot13\n  CharsPerLine: Integer = 99999999999\n");
  // B still holds what it read from A: one refused line neither resets its setting nor stops the
  // reading of the others.
  EXPECT_EQ(B.GetBatchSize(), 4);
  EXPECT_EQ(B.GetEncodeMethod(), cmQuotedPrintable);
  EXPECT_EQ(B.GetCharsPerLine(), 10);
}

// ---- Base64 ---------------------------------------------------------------------------

TEST(EncoderBase64, Rfc4648VectorsWithoutLineBreaks) {
  const std::pair<const char*, const char*> Cases[] = {
      {"f", "Zg=="},
      {"fo", "Zm8="},
      {"foo", "Zm9v"},
      {"foob", "Zm9vYg=="},
      {"fooba", "Zm9vYmE="},
      {"foobar", "Zm9vYmFy"},
      {"Aladdin:open sesame", "QWxhZGRpbjpvcGVuIHNlc2FtZQ=="},
  };
  for (const auto& [Plain, Encoded] : Cases) {
    EXPECT_EQ(TwkEncoder::EncodeToString(Plain, cmBase64), Encoded);
    EXPECT_EQ(Decode(cmBase64, Encoded), Plain);
  }
  EXPECT_EQ(TwkEncoder::EncodeToString("", cmBase64), "");
  std::string Long = TwkEncoder::EncodeToString(std::string(1000, 'x'), cmBase64);
  // 1000 bytes make 334 groups of up to three bytes, and 334 * 4 = 1336 characters.
  EXPECT_EQ(Long.size(), 1336u);
  EXPECT_EQ(Long.find_first_of("\r\n"), std::string::npos);
}

TEST(EncoderBase64, LineBreaksBetweenLinesOnly) {
  // 57 bytes are 19 groups of three, exactly one line of 76 characters, and no break follows it.
  // The 58th byte starts a second line: 76 characters, CR LF and the four of "YQ==".
  std::string L57 = Encode(cmBase64, std::string(57, 'a'));
  EXPECT_EQ(L57.size(), 76u);
  EXPECT_EQ(L57.find('\r'), std::string::npos);
  std::string L58 = Encode(cmBase64, std::string(58, 'a'));
  ASSERT_EQ(L58.size(), 76u + 2 + 4);
  EXPECT_EQ(L58.substr(76, 2), "\r\n");
  EXPECT_EQ(L58.substr(78), "YQ==");
  // CharsPerLine 10 gives lines of 64 characters (48 bytes).
  std::string L64 = Encode(cmBase64, std::string(100, 'a'), 10);
  EXPECT_EQ(L64.find("\r\n"), 64u);
  // The second line starts at 66, after 64 characters and CR LF, so its own break is at 130.
  EXPECT_EQ(L64.find("\r\n", 66), 66u + 64);
}

TEST(EncoderBase64, MatchesPythonBothWays) {
  if (!HavePython()) GTEST_SKIP() << "no /usr/bin/python3";
  // The sizes cover final groups of one and two bytes and the edge of a 57-byte line, from one
  // byte short to one byte over.
  for (size_t N : {1u, 2u, 56u, 57u, 58u, 114u, 1000u, 20001u}) {
    std::string Data = RandomBytes(N, unsigned(N));
    // encodebytes: 76-character lines, each ended by LF.
    std::string Py = Python("out.write(base64.encodebytes(data))", Data);
    // An empty result means that Python did not run, and pop_back on an empty string would be
    // undefined. The LF is dropped because the encoder puts breaks only between lines.
    ASSERT_FALSE(Py.empty());
    Py.pop_back();
    EXPECT_EQ(Encode(cmBase64, Data), Replace(Py, "\n", "\r\n")) << N;
    EXPECT_EQ(Decode(cmBase64, Py), Data) << N;
  }
}

TEST(EncoderBase64, DecodingCarriesPartialBytesAcrossBlocks) {
  std::string Data = RandomBytes(1000, 7);
  std::string Encoded = Encode(cmBase64, Data);
  // Block sizes that are not multiples of 4 split groups of characters between reads, so the
  // decoder has to keep the unfinished bits from one block to the next.
  for (int Batch : {1, 2, 3, 5, 77, 8192}) {
    TwkEncoder E;
    E.SetBatchSize(Batch);
    TEncoded R = Process(E, Encoded, true);
    EXPECT_EQ(R.Text, Data) << Batch;
    // One report per block after the initial (0, N).
    int64_t N = int64_t(Encoded.size());
    // The division rounds up. 1000 bytes encode to 1336 characters plus 17 breaks of two, 1370 in
    // all; blocks of 77 then need 18 reads, which gives 19 reports.
    ASSERT_EQ(R.Progress.size(), size_t(1 + (N + Batch - 1) / Batch)) << Batch;
    EXPECT_EQ(R.Progress.front(), std::make_pair(int64_t(0), N));
    EXPECT_EQ(R.Progress.back(), std::make_pair(N, N));
  }
}

TEST(EncoderBase64, SkipsBlanksAndFillers) {
  EXPECT_EQ(Decode(cmBase64, "Zm9v\r\nYm Fy\n=="), "foobar");
  // "Yg" carries 12 bits: the first 8 are "b" and the remaining 4 are dropped.
  EXPECT_EQ(Decode(cmBase64, "Zm9vYg"), "foob");  // fill characters missing
  EXPECT_EQ(Decode(cmBase64, "Z=m=9=v"), "foo");
}

TEST(EncoderBase64, ForeignCharacterStopsOrEndsQuietly) {
  // A tab counts as foreign, although spaces, CR and LF are skipped. With epStop it raises an
  // error; with epContinue decoding ends there and keeps what it has, so the valid "YmFy" behind
  // it is not decoded.
  for (const char* Input : {"Zm9v\tYmFy", "Zm9v*YmFy", "Zm9v\xC3YmFy"}) {
    TwkEncoder E;
    try {
      Process(E, Input, true);
      ADD_FAILURE() << "no error for " << Input;
    } catch (const EwkEncoderError& Ex) {
      EXPECT_EQ(Ex.ErrorCode, -2);
      EXPECT_EQ(Ex.Message(), "Wrong symbols in source stream.");
    }
    E.SetErrorProcessing(epContinue);
    EXPECT_EQ(Process(E, Input, true).Text, "foo") << Input;
  }
  // With small blocks nothing after the foreign character's block is read.
  TwkEncoder E;
  E.SetErrorProcessing(epContinue);
  E.SetBatchSize(4);
  // The blocks are "Zm9v", "Ym*y" and two of "YmFy". The second still yields "b" from "Ym" before
  // the asterisk ends the run, so the last report is 8 of 16.
  TEncoded R = Process(E, "Zm9vYm*yYmFyYmFy", true);
  EXPECT_EQ(R.Text, "foob");
  ASSERT_EQ(R.Progress.size(), 3u);
  EXPECT_EQ(R.Progress.back().first, 8);
}

TEST(EncoderBase64, ProgressIsBoundedAndOrdered) {
  std::string Data(300000, 'q');
  TwkEncoder E;
  TEncoded R = Process(E, Data);
  int64_t N = int64_t(Data.size());
  // 300000 bytes fill 5264 lines of 57 bytes, so a report for each line would break the upper
  // bound. The encoder has to thin them out to about a thousand.
  ASSERT_GE(R.Progress.size(), 900u);
  EXPECT_LE(R.Progress.size(), 1002u);
  EXPECT_EQ(R.Progress.front(), std::make_pair(int64_t(0), N));
  EXPECT_EQ(R.Progress.back(), std::make_pair(N, N));
  for (size_t I = 1; I < R.Progress.size(); ++I) {
    EXPECT_LE(R.Progress[I - 1].first, R.Progress[I].first);
    EXPECT_EQ(R.Progress[I].second, N);
  }
}

// ---- quoted-printable ------------------------------------------------------------------

TEST(EncoderQuotedPrintable, EncodingTable) {
  // Only the pair CR LF is a line break; a lone CR or LF is escaped as data. In these cases a soft
  // break comes after CharsPerLine - 5 characters: 71 for 76, and 5 for 10. A blank before a soft
  // break stays raw, as in "abcd =", because the "=" ends the line. Suppress leaves out the soft
  // breaks.
  struct {
    std::string In, Out;
    int CharsPerLine = 76;
    bool Suppress = false;
  } Cases[] = {
      {"ab\r\ncd", "ab\r\ncd"},
      {"a\nb", "a=0Ab"},
      {"a=b", "a=3Db"},
      {"caf\xE9", "caf=E9"},
      {"tab\there", "tab=09here"},
      {"x\x7F\x01", "x=7F=01"},
      {"end\r", "end=0D"},
      {"a\rb", "a=0Db"},
      {"a\r\r\nb", "a=0D\r\nb"},
      // A blank that ends a line or the text is escaped; a tab always is.
      {"trailing \r\n", "trailing=20\r\n"},
      {"two  \r\nx ", "two =20\r\nx=20"},
      {"tab\t\r\n", "tab=09\r\n"},
      {"mid dle", "mid dle"},
      {"a \rb", "a =0Db"},
      {"abcd efgh", "abcd =\r\nefgh", 10},
      {std::string(100, 'w'), std::string(71, 'w') + "=\r\n" + std::string(29, 'w')},
      {"abcdefgh", "abcde=\r\nfgh", 10},
      {std::string(200, 'w'), std::string(200, 'w'), 76, true},
  };
  for (const auto& C : Cases)
    EXPECT_EQ(Encode(cmQuotedPrintable, C.In, C.CharsPerLine, C.Suppress), C.Out) << C.In;
}

TEST(EncoderQuotedPrintable, DecodingTable) {
  // A lone CR or LF decodes to CR LF, and LF CR counts as two breaks. An "=" without a hex digit
  // after it is written as it stands, so "=G1" stays, while an escape cut off by the end of the
  // input is dropped, as in "abc=4".
  const std::pair<std::string, std::string> Cases[] = {
      {"abc=\r\ndef", "abcdef"},
      {"abc=\ndef", "abcdef"},
      {"a=3db=3D", "a=b="},
      {"=e9=E9", "\xE9\xE9"},
      {"=G1=41", "=G1A"},
      {"=4G", "=G"},  // a first digit already read is not written
      {"a\nb\rc", "a\r\nb\r\nc"},
      {"a\r\n\r\nb", "a\r\n\r\nb"},
      {"a\n\rb", "a\r\n\r\nb"},
      {"a=\r\n\r\nb", "a\r\nb"},
      {"abc=", "abc"},
      {"abc=4", "abc"},
      {"x\r\n", "x\r\n"},
  };
  for (const auto& [In, Out] : Cases) EXPECT_EQ(Decode(cmQuotedPrintable, In), Out) << In;
}

TEST(EncoderQuotedPrintable, MatchesPythonBothWays) {
  if (!HavePython()) GTEST_SKIP() << "no /usr/bin/python3";
  for (unsigned Seed : {1u, 2u, 3u}) {
    // Our output decoded by Python gives the input back, blanks at a line's end
    // included (Python drops raw ones there).
    std::string Data = RandomBytes(3000, Seed) + " \r\n \t\r\n ";
    for (int Chars : {76, 10, 132}) {
      std::string Ours = Encode(cmQuotedPrintable, Data, Chars);
      EXPECT_EQ(Python("out.write(quopri.decodestring(data))", Ours), Data) << Seed << " " << Chars;
    }
    // Python's encoding (LF line breaks) decoded by us: line breaks become CR LF.
    std::string Text = RandomBytes(3000, Seed, "abc xyz=\t\n\x01\xE9\xFF");
    // The alphabet has no CR, so the line breaks in Text are lone LFs and the replacement below
    // gives exactly what decoding should return.
    std::string Py = Python("out.write(binascii.b2a_qp(data))", Text);
    ASSERT_FALSE(Py.empty());
    EXPECT_EQ(Decode(cmQuotedPrintable, Py), Replace(Text, "\n", "\r\n")) << Seed;
  }
}

// ---- UUencode ---------------------------------------------------------------------------

TEST(EncoderUU, FullLineThenEmptyAndTerminatingLines) {
  // The length character is 32 plus the byte count: 32 + 57 = 89 is "Y". Zero bits are written as
  // a backquote, not a blank. A full last line is followed by an empty line before the terminating
  // one; the short "abc" gets only the terminator.
  std::string Out = Encode(cmUUEncode, std::string(57, '\0'));
  EXPECT_EQ(Out, "Y" + std::string(76, '`') + "\r\n`\r\n`\r\n");
  EXPECT_EQ(Encode(cmUUEncode, "abc"), "#86)C\r\n`\r\n");
  // Final groups of one and two bytes get no filler.
  EXPECT_EQ(Encode(cmUUEncode, "a"), "!80\r\n`\r\n");
  EXPECT_EQ(Encode(cmUUEncode, "ab"), "\"86(\r\n`\r\n");
}

TEST(EncoderUU, SuppressedLineBreaksOnlyWhereDecodable) {
  // 63 bytes exceed the 57 of a 76-character line, but without breaks all the data must sit behind
  // one length character, and 63 is the most it can announce.
  std::string Data = RandomBytes(63, 9);
  std::string Out = Encode(cmUUEncode, Data, 76, true);
  EXPECT_EQ(Out.find_first_of("\r\n"), std::string::npos);
  EXPECT_EQ(Out.back(), '`');
  EXPECT_EQ(Decode(cmUUEncode, Out), Data);
  // 64 bytes and more cannot be announced by one length character.
  TwkEncoder E;
  E.SetEncodeMethod(cmUUEncode);
  E.SetSuppressCrlf(true);
  TStringStream Source(std::string(64, 'z')), Target;
  try {
    E.Encode(Source, Target);
    ADD_FAILURE() << "no error";
  } catch (const EwkEncoderError& Ex) {
    EXPECT_EQ(Ex.ErrorCode, -1);
  }
  // The length is checked before anything is written, so a refused call leaves the target empty.
  EXPECT_EQ(Target.GetSize(), 0);
  EXPECT_THROW(TwkEncoder::EncodeToString(std::string(64, 'z'), cmUUEncode), EwkEncoderError);
}

TEST(EncoderUU, DecodingSkipsBeginAndStopsAtEmptyLengths) {
  std::string Body = Encode(cmUUEncode, "hello, world");
  EXPECT_EQ(Decode(cmUUEncode, "begin 644 f.txt\r\n" + Body + "end\r\n"), "hello, world");
  // A blank as the length character means 0, just like the backquote, so the second group is never
  // read.
  EXPECT_EQ(Decode(cmUUEncode, "#86)C\n \n#86)C\n"), "abc");
  EXPECT_EQ(Decode(cmUUEncode, "#86)C\r\n`\r\n#86)C\r\n"), "abc");
  // Only "begin" in that case opens a header line; "Begin" is a line of 34 bytes.
  EXPECT_EQ(Decode(cmUUEncode, "Begin\r\n").size(), 3u);
  // Characters after the announced count and the padding of other encoders are ignored.
  EXPECT_EQ(Decode(cmUUEncode, "!80``junk\r\n`\r\n"), "a");
}

TEST(EncoderUU, MatchesPythonBothWays) {
  if (!HavePython()) GTEST_SKIP() << "no /usr/bin/python3";
  // binascii works in lines of up to 45 bytes: CharsPerLine 60.
  const std::string Lines =
      "for line in data.split(b'\\r\\n'):\n"
      "    if line == b'`': break\n"
      "    out.write(binascii.a2b_uu(line))\n";
  for (size_t N : {1u, 2u, 3u, 44u, 45u, 46u, 1000u}) {
    std::string Data = RandomBytes(N, unsigned(N) + 100);
    std::string Ours = Encode(cmUUEncode, Data, 60);
    EXPECT_EQ(Python(Lines, Ours), Data) << N;
    // backtick=True makes Python write zero bits as a backquote, as the encoder does; its default
    // is a blank.
    std::string Py = Python(
        "for i in range(0, len(data), 45): out.write(binascii.b2a_uu(data[i:i+45], backtick=True))\n"
        "out.write(b'`\\n')",
        Data);
    EXPECT_EQ(Decode(cmUUEncode, Py), Data) << N;
    // Python pads a short final group and the encoder does not, so the texts can match only for
    // multiples of three. For 3 bytes the cut removes Python's terminating line and the addition
    // restores it. For 45, a full line, the cut removes nothing and the addition supplies the
    // encoder's second empty line.
    if (N % 3 == 0) {
      EXPECT_EQ(Ours, Replace(Py, "\n", "\r\n").substr(0, Ours.size() - 3) + "`\r\n") << N;
    }
  }
}

TEST(EncoderUU, ProgressPerLine) {
  TwkEncoder E;
  E.SetEncodeMethod(cmUUEncode);
  TEncoded R = Process(E, std::string(120, 'u'));
  // One report at the start and one after each line: two lines of 57 bytes, then the remaining 6.
  const std::vector<std::pair<int64_t, int64_t>> Expected = {{0, 120}, {57, 120}, {114, 120}, {120, 120}};
  EXPECT_EQ(R.Progress, Expected);
}

// ---- copies, texts and common rules ----------------------------------------------------

TEST(EncoderCommon, CopyMethodsReportBeforeAndAfter) {
  for (TwkEncodeMethod M : {cmNone, cm8Bit}) {
    TwkEncoder E;
    E.SetEncodeMethod(M);
    std::string Data = RandomBytes(70000, 3);
    for (bool DecodeIt : {false, true}) {
      TEncoded R = Process(E, Data, DecodeIt);
      EXPECT_EQ(R.Text, Data);
      // 70000 bytes are more than the default block of 8192, yet a copy reports only its start and
      // its end.
      const std::vector<std::pair<int64_t, int64_t>> Expected = {{0, 70000}, {70000, 70000}};
      EXPECT_EQ(R.Progress, Expected);
    }
  }
}

TEST(EncoderCommon, EmptyRestDoesNothingAndOnlyTheRestIsEncoded) {
  for (TwkEncodeMethod M : {cmNone, cmQuotedPrintable, cmBase64, cmUUEncode}) {
    for (bool DecodeIt : {false, true}) {
      TwkEncoder E;
      E.SetEncodeMethod(M);
      // With nothing to read, even the initial report is left out.
      EXPECT_TRUE(Process(E, "", DecodeIt).Progress.empty()) << M;
    }
  }
  TwkEncoder E;
  TStringStream Source("skip:abc"), Target("kept ");
  // Encoding starts at the source's current position, so "skip:" is left out. The target is moved
  // to its end so that the output follows "kept " instead of overwriting it.
  Source.SetPosition(5);
  Target.Seek(0, soEnd);
  E.Encode(Source, Target);
  EXPECT_EQ(Target.DataString(), "kept YWJj");
}

TEST(EncoderCommon, UnsupportedMethod) {
  TwkEncoder E;
  E.SetEncodeMethod(static_cast<TwkEncodeMethod>(9));
  for (bool DecodeIt : {false, true}) {
    try {
      Process(E, "abc", DecodeIt);
      ADD_FAILURE() << "no error";
    } catch (const EwkEncoderError& Ex) {
      // The code is the same as for UUencode data too long for one line, so only the message tells
      // the two apart.
      EXPECT_EQ(Ex.ErrorCode, -1);
      EXPECT_EQ(Ex.Message(), "Unsupported format.");
    }
  }
}

TEST(EncoderCommon, TextsGoThroughTheCharSet) {
  TwkEncoder E;
  EXPECT_EQ(E.EncodeText("\xD0\xB0"), "0LA=");  // UTF-8 bytes unchanged without a charset
  E.SetCharSet("utf-8");
  EXPECT_EQ(E.EncodeText("\xD0\xB0"), "0LA=");
  // A single-byte charset takes the text's characters: "а" is 0xC1 in KOI8-R.
  E.SetCharSet("koi8-r");
  EXPECT_EQ(E.EncodeText("\xD0\xB0"), "wQ==");
  TStringStream Koi;
  E.DecodeText("wQ==", Koi);
  // Decoding to a stream gives the raw KOI8-R byte; it is not converted back to UTF-8.
  EXPECT_EQ(Koi.DataString(), "\xC1");
  E.SetCharSet("");
  TStringStream Target;
  E.DecodeText("Zm9v\r\nYmFy", Target);
  EXPECT_EQ(Target.DataString(), "foobar");
  TStringStream Source("foobar");
  EXPECT_EQ(E.EncodeToText(Source), "Zm9vYmFy");
  TStringStream Empty;
  EXPECT_EQ(E.EncodeToText(Empty), "");
  EXPECT_EQ(TwkEncoder::EncodeToString("Aladdin:open sesame", cmQuotedPrintable), "Aladdin:open sesame");
}
