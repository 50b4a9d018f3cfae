/*
 * Feeds argument lists to ParseCliOptions and checks either the option fields it fills or the
 * message it fails with. Good command lines cover the defaults, the ways to write a value, batches
 * and the network options; a table of bad ones pairs each with a piece of the expected error. The
 * number parsers for rates, sizes and seconds are also called directly, since their rounding and
 * limits are easier to pin down there. Every case parses from scratch, so no state passes from one
 * to the next.
 */
#include <gtest/gtest.h>

#include "cli/wkCliOptions.h"

namespace {

// Lets a test write its arguments as a braced list. The program name is not part of it: the first
// element is already an argument.
TwkCliParseResult Parse(std::vector<std::string> Args) { return ParseCliOptions(Args); }

// The times are held in milliseconds though the command line takes seconds, so 30000 is a timeout
// of 30 s.
TEST(CliOptions, DefaultsWithOnlyAUrl) {
  TwkCliParseResult R = Parse({"http://h/f.bin"});
  ASSERT_TRUE(R.Ok) << R.Error;
  EXPECT_EQ(R.Options.URL, "http://h/f.bin");
  EXPECT_EQ(R.Options.Threads, 5);
  EXPECT_EQ(R.Options.BlockSize, kCliDefaultBlockSize);
  EXPECT_EQ(R.Options.Tries, 5);
  EXPECT_EQ(R.Options.TimeOutMs, 30000);
  EXPECT_EQ(R.Options.RetryPauseMs, 5000);
  EXPECT_FALSE(R.Options.Quiet);
  EXPECT_EQ(R.Options.CertificateFlags, 0);
}

// The GNU forms of giving a value, all meaning the same.
TEST(CliOptions, EveryFormOfAValue) {
  // Besides the plain forms, --thr and --out are unique beginnings of a long name. In -qn7 the q
  // takes no value, so n follows in the same word and takes the 7. A URL may also stand before the
  // options.
  const std::vector<std::vector<std::string>> Forms = {
      {"-n", "7", "-o", "out", "ftp://h/x"},        {"-n7", "-oout", "ftp://h/x"},
      {"--threads=7", "--output=out", "ftp://h/x"}, {"--threads", "7", "--output", "out", "ftp://h/x"},
      {"--thr=7", "--out", "out", "ftp://h/x"},     {"ftp://h/x", "-n", "7", "-o", "out"},
      {"-qn7", "-o", "out", "ftp://h/x"},
  };
  for (const auto& F : Forms) {
    TwkCliParseResult R = Parse(F);
    ASSERT_TRUE(R.Ok) << F[0] << ": " << R.Error;
    EXPECT_EQ(R.Options.Threads, 7) << F[0];
    EXPECT_EQ(R.Options.OutputFile, "out") << F[0];
    EXPECT_EQ(R.Options.URL, "ftp://h/x") << F[0];
  }
}

TEST(CliOptions, EveryOptionIsTakenUp) {
  // The "--" ends the options, so what follows it is taken as the URL.
  TwkCliParseResult R = Parse({"-d",
                               "dir",
                               "-b",
                               "1M",
                               "--min-range=4M",
                               "-t",
                               "3",
                               "-T",
                               "2.5",
                               "-w",
                               "0",
                               "-u",
                               "me",
                               "--password-file",
                               "pw",
                               "-H",
                               "X-A: 1",
                               "--header=X-B: 2",
                               "-x",
                               "proxy:3128",
                               "--proxy-user",
                               "pu",
                               "--ask-proxy-password",
                               "--ca-certificate",
                               "ca.pem",
                               "--ignore-cert-name",
                               "--ignore-cert-date",
                               "--ignore-cert-authority",
                               "--ignore-cert-revocation",
                               "--ignore-cert-usage",
                               "--ignore-cert-policy",
                               "--allow-https-to-http",
                               "--no-compression",
                               "-q",
                               "--",
                               "https://h/-x"});
  ASSERT_TRUE(R.Ok) << R.Error;
  const TwkCliOptions& O = R.Options;
  EXPECT_EQ(O.Directory, "dir");
  // The size suffixes are powers of 1024: 1M is 1 << 20, or 1048576 bytes.
  EXPECT_EQ(O.BlockSize, 1 << 20);
  EXPECT_EQ(O.MinRange, 4 << 20);
  EXPECT_EQ(O.Tries, 3);
  // Fractions of a second are kept: 2.5 s becomes 2500 ms.
  EXPECT_EQ(O.TimeOutMs, 2500);
  EXPECT_EQ(O.RetryPauseMs, 1);  // "no pause" is the shortest the downloader takes
  EXPECT_TRUE(O.HasUser);
  EXPECT_EQ(O.User, "me");
  EXPECT_EQ(O.PasswordFile, "pw");
  // A repeated -H adds a header, in the order given, where a repeated -o replaces the earlier
  // value.
  EXPECT_EQ(O.Headers, (std::vector<std::string>{"X-A: 1", "X-B: 2"}));
  EXPECT_EQ(O.Proxy, "proxy:3128");
  EXPECT_EQ(O.ProxyUser, "pu");
  EXPECT_TRUE(O.AskProxyPassword);
  // The six --ignore-cert options and --allow-https-to-http share this one field, and the seven
  // together set its seven low bits, 0x7F.
  EXPECT_EQ(O.CertificateFlags, 0x7F);
  EXPECT_EQ(O.CaCertificate, "ca.pem");
  EXPECT_TRUE(O.NoCompression);
  EXPECT_TRUE(O.Quiet);
  EXPECT_EQ(O.URL, "https://h/-x");
}

TEST(CliOptions, SeveralUrlsAndAListFile) {
  // URLs keeps the order of the command line, and URL is the first of them. The list file is only
  // named here; its entries do not appear in URLs.
  TwkCliOptions O = Parse({"-j3", "http://a/1", "-i", "list.txt", "ftp://a/2"}).Options;
  EXPECT_EQ(O.URLs, (std::vector<std::string>{"http://a/1", "ftp://a/2"}));
  EXPECT_EQ(O.URL, "http://a/1");
  EXPECT_EQ(O.InputFile, "list.txt");
  EXPECT_EQ(O.Jobs, 3);
  EXPECT_TRUE(O.IsBatch());
  EXPECT_TRUE(Parse({"--input-file=-"}).Ok) << "a list alone is enough";
  // One URL without a list file is a plain download, not a batch.
  EXPECT_FALSE(Parse({"http://a/1"}).Options.IsBatch());
}

// Without a URL a command line otherwise fails with "no URL"; these two options must be taken up
// all the same.
TEST(CliOptions, HelpAndVersionNeedNoUrl) {
  EXPECT_TRUE(Parse({"--help"}).Options.Help);
  EXPECT_TRUE(Parse({"-V"}).Options.Version);
  EXPECT_NE(CliHelpText().find("130"), std::string::npos);
}

// Each wrong command line fails with a message that names what is wrong.
TEST(CliOptions, WrongCommandLines) {
  // Says is only a part of the message, so the wording around it can change without breaking the
  // case.
  struct TCase {
    // A case should break just the rule it names. The md5 value with its 32 zeros is well formed,
    // for instance, so only the second URL makes it wrong, while the 40 letters g have the right
    // length for sha-1 but are no hexadecimal digits.
    std::vector<std::string> Args;
    const char* Says;
  };
  // Numbers are tried on both sides of their range: 0 and 11 threads for 1 to 10, 512 bytes and
  // 17M for 1k to 16M. The value 99999999999999999999k is past what 64 bits hold and must be
  // refused, not wrapped into range. In "-n -1" the -1 is read as the value of -n, so the message
  // is about the range and not an unknown option. --pro is ambiguous because --proxy and
  // --proxy-user both begin with it.
  const TCase Cases[] = {
      {{}, "no URL"},
      {{"-o", "f", "http://a/1", "http://a/2"}, "--output names one file"},
      {{"-o", "f", "-i", "list", "http://a/1"}, "--output names one file"},
      {{"http://a/1", "gopher://a/2"}, "not supported"},
      {{"-j", "0", "http://a/1", "http://a/2"}, "1 to 100"},
      {{"--checksum", "md5=" + std::string(32, '0'), "http://a/1", "http://a/2"}, "--checksum names"},
      {{"--checksum", "sha-256=abc", "http://h/f"}, "64 hexadecimal digits"},
      {{"--checksum", "sha-1=" + std::string(40, 'g'), "http://h/f"}, "40 hexadecimal digits"},
      {{"--checksum", "crc32=0badf00d", "http://h/f"}, "ALGORITHM=HEX"},
      {{"--checksum", std::string(64, 'a'), "http://h/f"}, "ALGORITHM=HEX"},
      {{"example.com/f"}, "no scheme"},
      {{"gopher://h/f"}, "not supported"},
      {{"http://"}, "no host"},
      {{"--frobnicate", "http://h/f"}, "unknown option '--frobnicate'"},
      {{"-Z", "http://h/f"}, "unknown option '-Z'"},
      {{"--pro=x", "http://h/f"}, "ambiguous"},
      {{"http://h/f", "-n"}, "needs a value"},
      {{"--quiet=yes", "http://h/f"}, "takes no value"},
      {{"-n", "0", "http://h/f"}, "1 to 10"},
      {{"-n", "11", "http://h/f"}, "1 to 10"},
      {{"-n", "5x", "http://h/f"}, "1 to 10"},
      {{"-n", "-1", "http://h/f"}, "1 to 10"},
      {{"-b", "512", "http://h/f"}, "1k to 16M"},
      {{"-b", "17M", "http://h/f"}, "1k to 16M"},
      {{"-b", "99999999999999999999k", "http://h/f"}, "1k to 16M"},
      {{"--min-range=512", "http://h/f"}, "1k to 1T"},
      {{"--min-range=2T", "http://h/f"}, "1k to 1T"},
      {{"-t", "0", "http://h/f"}, "tries"},
      {{"-T", "0", "http://h/f"}, "above 0"},
      {{"-T", "1e3", "http://h/f"}, "seconds"},
      {{"-w", "-1", "http://h/f"}, "seconds"},
      {{"-u", "me:secret", "http://h/f"}, "user name only"},
      {{"--proxy-user", "me:secret", "http://h/f"}, "user name only"},
      {{"--password-file", "f", "--ask-password", "http://h/f"}, "not both"},
      {{"--proxy", "p", "--no-proxy", "http://h/f"}, "contradict"},
      {{"-o", "-", "-c", "http://h/f"}, "standard output cannot be continued"},
      {{"--spider", "-o", "-", "http://h/f"}, "downloads nothing"},
      {{"-o", "-", "http://a/1", "http://a/2"}, "one URL at a time"},
      {{"--spider", "-i", "list"}, "one URL at a time"},
      {{"--netrc", "--netrc-file", "n", "http://h/f"}, "not both"},
      {{"--limit-rate", "fast", "http://h/f"}, "bytes per second"},
      {{"--limit-rate", "-1k", "http://h/f"}, "bytes per second"},
      {{"--limit-rate", "5t", "http://h/f"}, "bytes per second"},
      {{"--connect-timeout", "0", "http://h/f"}, "above 0"},
      {{"--referer", "http://a/\r\nX-Evil: 1", "http://h/f"}, "line breaks"},
      {{"-U", "a\nb", "http://h/f"}, "control characters"},
      {{"--load-cookies=", "http://h/f"}, "needs a file name"},
      {{"-H", "NoColon", "http://h/f"}, "Name: value"},
      {{"-H", "Bad Name: v", "http://h/f"}, "header name"},
      {{"-H", "X-A: 1\r\nX-Evil: 2", "http://h/f"}, "line breaks"},
      {{"-H", "Range: bytes=0-1", "http://h/f"}, "itself"},
      {{"http://h/f\n"}, "control character"},
  };
  for (const TCase& C : Cases) {
    TwkCliParseResult R = Parse(C.Args);
    EXPECT_FALSE(R.Ok) << C.Says;
    // A failure alone is not enough: a line refused for another reason than the intended one is
    // caught here.
    EXPECT_NE(R.Error.find(C.Says), std::string::npos) << "'" << R.Error << "' should say '" << C.Says << "'";
  }
}

TEST(CliOptions, TheNetworkOptions) {
  // -cv joins two options without values. The first -o asks for standard output, which -c forbids,
  // yet the line is valid because the second -o replaces it. So that conflict has to be judged on
  // the final options, not while the arguments are being read.
  TwkCliParseResult R = Parse({"--limit-rate", "2.5M", "--load-cookies", "in.txt", "--save-cookies=out.txt",
                               "--netrc", "-U", "agent/1", "--referer", "http://r/", "-6",
                               "--connect-timeout", "2", "-cv", "-o", "-", "-o", "f.bin", "http://h/f"});
  ASSERT_TRUE(R.Ok) << R.Error;
  const TwkCliOptions& O = R.Options;
  // 2.5M is 2.5 * 1048576 bytes per second.
  EXPECT_EQ(O.LimitRate, 2621440);
  EXPECT_EQ(O.LoadCookies, "in.txt");
  EXPECT_EQ(O.SaveCookies, "out.txt");
  EXPECT_TRUE(O.Netrc);
  EXPECT_EQ(O.UserAgent, "agent/1");
  EXPECT_EQ(O.Referer, "http://r/");
  // Holds the version number itself, 6 for -6 and 4 for -4.
  EXPECT_EQ(O.AddressFamily, 6);
  EXPECT_EQ(O.ConnectTimeOutMs, 2000);
  EXPECT_TRUE(O.Continue);
  EXPECT_TRUE(O.Verbose);
  EXPECT_FALSE(O.ToStdout) << "the last -o wins";
  EXPECT_EQ(O.OutputFile, "f.bin");
  EXPECT_TRUE(Parse({"-o", "-", "http://h/f"}).Options.ToStdout);
  EXPECT_EQ(Parse({"-4", "--spider", "http://h/f"}).Options.AddressFamily, 4);
  EXPECT_EQ(Parse({"--netrc-file", "n", "http://h/f"}).Options.NetrcFile, "n");
  // --user still names the user option, not --user-agent.
  EXPECT_TRUE(Parse({"--user", "me", "http://h/f"}).Options.HasUser);

  // A fraction is multiplied out before it becomes whole bytes, so 1.5k is 1536. 0.1 comes out as
  // 1, not 0, so a small rate does not turn into the separate value zero, which is accepted too. A
  // suffix or a dot without a digit is no number, and 2000G is refused for its size, since 1g
  // shows the suffix is known.
  const struct {
    const char* Text;
    bool Ok;
    int64_t Bytes;
  } Rates[] = {{"100000", true, 100000}, {"500k", true, 512000}, {"2M", true, 2097152}, {"1.5k", true, 1536},
               {"1g", true, 1073741824}, {"0", true, 0},         {"0.1", true, 1},      {"", false, 0},
               {".", false, 0},          {"1.2.3", false, 0},    {"k", false, 0},       {"3x", false, 0},
               {"2000G", false, 0}};
  for (const auto& C : Rates) {
    // No row expects -1, so a parser that reports success without storing a result is caught.
    int64_t B = -1;
    EXPECT_EQ(ParseRate(C.Text, B), C.Ok) << C.Text;
    // After a refusal only the return value counts; what is left in B is not checked.
    if (C.Ok) {
      EXPECT_EQ(B, C.Bytes) << C.Text;
    }
  }
}

TEST(CliOptions, SizesAndSeconds) {
  int64_t B = 0;
  // The second argument is the largest size allowed, in bytes. The unit may be written out as KiB,
  // and small letters work as well.
  EXPECT_TRUE(ParseByteSize("64KiB", 1 << 30, B));
  EXPECT_EQ(B, 65536);
  EXPECT_TRUE(ParseByteSize("4m", 1 << 30, B));
  EXPECT_EQ(B, 4 << 20);
  // 4 GiB would be well under the limit of 1 << 40, so it is the suffix that is refused here,
  // though ParseRate takes a g.
  EXPECT_FALSE(ParseByteSize("4g", 1LL << 40, B));
  EXPECT_FALSE(ParseByteSize("k", 1 << 30, B));
  // Here the suffix is fine and the limit decides: 2097152 bytes is more than the 1048576 allowed.
  EXPECT_FALSE(ParseByteSize("2M", 1 << 20, B));
  int Ms = 0;
  // 0.0001 s is a tenth of a millisecond, so plain conversion to a whole number would give 0.
  EXPECT_TRUE(ParseSeconds("0.0001", Ms));
  EXPECT_EQ(Ms, 1);  // never rounded down to "no limit"
  // The upper bound of one day is itself allowed, and one second more is not. In milliseconds it
  // is 86400000, which still fits a 32-bit int.
  EXPECT_TRUE(ParseSeconds("86400", Ms));
  EXPECT_FALSE(ParseSeconds("86401", Ms));
  EXPECT_FALSE(ParseSeconds("1.2.3", Ms));
}

}  // namespace
