// wkget's network options against real servers on 127.0.0.1: failures that end at
// once and those tried again with the line that says so, cookies through a
// redirect, a netrc login, the speed limit, continuing another program's partial
// file, the file on standard output, the spider and the trace.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cctype>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>

#include "../common/wkTestPeers.h"
#include "wkget_test_util.h"

namespace {

using wk::test::Peers;
using wkgettest::QueryValue;
using wkgettest::ReadAll;
using wkgettest::WriteAll;

bool Has(const std::string& Text, const std::string& Part) { return Text.find(Part) != std::string::npos; }

struct WkgetNetwork : ::testing::Test {
  std::string Dir;
  std::string Out, Said;  // standard output and error of the last run
  int64_t ElapsedMs = 0;
  void SetUp() override {
    char T[] = "/tmp/wkget-net-XXXXXX";
    Dir = mkdtemp(T);
  }
  void TearDown() override { std::filesystem::remove_all(Dir); }

  // Runs wkget to its end, in a session of its own (no terminal), without the
  // test's proxy variables; Env adds or replaces variables.
  int Run(const std::vector<std::string>& Args, const std::map<std::string, std::string>& Env = {}) {
    const std::string OutFile = Dir + "/.stdout", ErrFile = Dir + "/.stderr";
    const int64_t Start = wk::test::NowMs();
    const pid_t Pid = wkgettest::SpawnWkget(Args, Env, OutFile, ErrFile);
    if (Pid < 0) return -1;
    const int Code = wkgettest::WaitForExit(Pid);
    ElapsedMs = wk::test::NowMs() - Start;
    Out = ReadAll(OutFile);
    Said = ReadAll(ErrFile);
    std::filesystem::remove(OutFile);
    std::filesystem::remove(ErrFile);
    return Code;
  }
  std::string Served(const std::string& Name) { return ReadAll(Peers().DocRoot() + "/" + Name); }
  std::string Path(const std::string& Name) const { return Dir + "/" + Name; }
};

// Five attempts five seconds apart would take twenty seconds: these end at the
// first, and no line announces another attempt.
TEST_F(WkgetNetwork, FailuresThatCannotPassEndAtOnce) {
  Peers().CreateFile("net-auth.bin", 1000);
  Peers().CreateFile("net-tls.bin", 1000);
  const std::string Auth = Peers().Nginx().Url("/auth/net-auth.bin");
  const struct {
    const char* Name;
    std::string Url;
  } Cases[] = {
      {"not found", Peers().Nginx().Url("/no-such-file.bin")},
      {"forbidden", Peers().Fault().Url("/body?size=100&fail=9&code=403&key=net403")},
      {"login refused", "http://" + std::string(wk::test::kUser) + ":wrong@" + Auth.substr(7)},
      {"name not resolved", "http://no-such-host.invalid/x.bin"},
      {"certificate", Peers().Nginx().HttpsUrl(wk::test::TCertKind::Expired, "/net-tls.bin")},
      {"ftp file missing", Peers().Ftp().Url("/no-such-file.bin")},
  };
  for (const auto& C : Cases) {
    EXPECT_NE(Run({"-t", "5", "-w", "5", "-d", Dir, C.Url}), 0) << C.Name;
    EXPECT_LT(ElapsedMs, 2000) << C.Name << "\n" << Said;
    EXPECT_FALSE(Has(Said, "attempt ")) << C.Name << "\n" << Said;
  }
  EXPECT_EQ(Run({"-t", "5", "-w", "5", "-d", Dir, Path("plain") + "/x"}), 2) << "no scheme: a usage error";
}

TEST_F(WkgetNetwork, APassingFailureIsTriedAgainAndTheLineSaysSo) {
  const std::string Url = Peers().Fault().Url("/body?size=20000&fail=2&code=503&key=net503");
  // Off a terminal the waiting line is the trace's.
  ASSERT_EQ(Run({"-v", "-w", "1", "-o", Path("a.bin"), Url}), 0) << Said;
  EXPECT_TRUE(Has(Said, "attempt 2/5 in 1 s: 503 Service Unavailable")) << Said;
  // The pause doubles after the second failure.
  EXPECT_TRUE(Has(Said, "attempt 3/5 in 2 s: 503 Service Unavailable")) << Said;
  EXPECT_EQ(std::filesystem::file_size(Path("a.bin")), 20000u);
}

// A cookie that a redirect sets goes with the request that follows it, with or
// without a cookie file; --save-cookies writes it, --load-cookies sends one.
TEST_F(WkgetNetwork, CookiesGoThroughARedirectAndInAndOutOfFiles) {
  const std::string Target = Peers().Fault().Url("/body?size=300000&ranges=1&needcookie=sid=s3cr3t");
  const std::string Url = Peers().Fault().Url("/cookie?set=sid=s3cr3t&maxage=3600&to=" + QueryValue(Target));
  ASSERT_EQ(Run({"-n", "3", "-b", "64k", "-o", Path("plain.bin"), Url}), 0) << Said;
  EXPECT_EQ(std::filesystem::file_size(Path("plain.bin")), 300000u);

  ASSERT_EQ(Run({"--save-cookies", Path("jar.txt"), "-o", Path("saved.bin"), Url}), 0) << Said;
  const std::string Jar = ReadAll(Path("jar.txt"));
  EXPECT_TRUE(Has(Jar, "# Netscape HTTP Cookie File")) << Jar;
  EXPECT_TRUE(Has(Jar, "\tsid\ts3cr3t")) << Jar;
  struct stat St {};
  ASSERT_EQ(stat(Path("jar.txt").c_str(), &St), 0);
  EXPECT_EQ(St.st_mode & 0777, 0600u) << "cookies are credentials";

  // Straight to the target, the cookie only from the file.
  ASSERT_NE(Run({"-t", "1", "-o", Path("none.bin"), Target}), 0) << "the cookie is needed";
  ASSERT_EQ(
      Run({"--load-cookies", Path("jar.txt"), "-n", "3", "-b", "64k", "-o", Path("loaded.bin"), Target}), 0)
      << Said;
  EXPECT_EQ(std::filesystem::file_size(Path("loaded.bin")), 300000u);
  EXPECT_EQ(Run({"--load-cookies", Path("missing.txt"), "-o", Path("x.bin"), Target}), 2);
  EXPECT_TRUE(Has(Said, "cannot read the cookie file")) << Said;
}

TEST_F(WkgetNetwork, ALoginComesFromANetrcFile) {
  const std::string Name = Peers().CreateFile("net-netrc.bin", 200000);
  const std::string Url = Peers().Nginx().Url("/auth/" + Name);
  WriteAll(Path(".netrc"),
           "machine other.example login x password y\n"
           "machine 127.0.0.1\n  login " +
               std::string(wk::test::kUser) + "\n  password \"" + wk::test::kPassword + "\"\n");
  chmod(Path(".netrc").c_str(), 0600);
  ASSERT_EQ(Run({"--netrc-file", Path(".netrc"), "-o", Path("a.bin"), Url}), 0) << Said;
  EXPECT_EQ(ReadAll(Path("a.bin")), Served(Name));
  // --netrc reads ~/.netrc; the trace shows the login's scheme, never its proof.
  ASSERT_EQ(Run({"--netrc", "-v", "-o", Path("b.bin"), Url}, {{"HOME", Dir}}), 0) << Said;
  EXPECT_EQ(ReadAll(Path("b.bin")), Served(Name));
  EXPECT_TRUE(Has(Said, "> Authorization: Basic ***")) << Said;
  EXPECT_FALSE(Has(Said, wk::test::kPassword)) << Said;
  // Without it, the server refuses.
  EXPECT_NE(Run({"-o", Path("c.bin"), Url}, {{"HOME", Dir}}), 0);
  EXPECT_EQ(Run({"--netrc-file", Path("none"), "-o", Path("d.bin"), Url}), 2);
  EXPECT_TRUE(Has(Said, "cannot read the netrc file")) << Said;
}

// A file that another program left, 1.5 MiB of 4 MiB: only the rest is asked
// for, in ranges, and the bytes there are kept.
TEST_F(WkgetNetwork, ContinueFetchesOnlyWhatAForeignPartialFileLacks) {
  const int64_t Size = 4 << 20, Have = 3 << 19;
  const std::string Name = Peers().CreateFile("net-continue.bin", Size);
  const std::string Whole = Served(Name);
  WriteAll(Path("c.bin"), Whole.substr(0, static_cast<size_t>(Have)));
  const size_t Before = Peers().Nginx().AccessLog().size();
  ASSERT_EQ(Run({"-c", "-n", "4", "-b", "64k", "-o", Path("c.bin"), Peers().Nginx().Url("/" + Name)}), 0)
      << Said;
  EXPECT_EQ(ReadAll(Path("c.bin")), Whole);
  EXPECT_FALSE(std::filesystem::exists(Path("c.bin.wkget")));
  const std::vector<wk::test::TAccessLogEntry> Log = Peers().Nginx().WaitForAccessLog(Before + 5);
  int64_t Body = 0;
  int Ranges = 0;
  for (size_t I = Before; I < Log.size(); ++I) {
    if (Log[I].Range.empty()) continue;
    ++Ranges;
    const int64_t From = std::stoll(Log[I].Range.substr(Log[I].Range.find('=') + 1));
    EXPECT_GE(From, Have) << Log[I].Range;
    Body += Log[I].BytesSent;
  }
  EXPECT_EQ(Ranges, 4);
  // The heads add a few hundred bytes to the body of each range.
  EXPECT_GE(Body, Size - Have);
  EXPECT_LT(Body, Size - Have + 4 * 1024);

  // A whole file is left alone; one larger than the resource is refused.
  EXPECT_EQ(Run({"-c", "-o", Path("c.bin"), Peers().Nginx().Url("/" + Name)}), 0) << Said;
  EXPECT_TRUE(Has(Said, "already complete")) << Said;
  WriteAll(Path("big.bin"), Whole + "x");
  EXPECT_NE(Run({"-c", "-o", Path("big.bin"), Peers().Nginx().Url("/" + Name)}), 0);
  EXPECT_TRUE(Has(Said, "larger")) << Said;
  EXPECT_EQ(std::filesystem::file_size(Path("big.bin")), static_cast<uintmax_t>(Size + 1));
}

// One stream, byte for byte, also when the connection breaks off and the rest
// comes from a new request.
TEST_F(WkgetNetwork, MinusOWritesTheFileToStandardOutput) {
  const std::string Name = Peers().CreateFile("net-stdout.bin", 3 << 20);
  ASSERT_EQ(Run({"-o", "-", Peers().Nginx().Url("/" + Name)}), 0) << Said;
  EXPECT_TRUE(Out == Served(Name)) << Out.size();
  EXPECT_TRUE(std::filesystem::is_empty(Dir)) << "no file, no state";

  const std::string Cut = Peers().Fault().Url("/body?size=500000&ranges=1&cut=200000&cutn=2&key=netcut");
  ASSERT_EQ(Run({"-v", "-w", "0", "-o", "-", Cut}), 0) << Said;
  EXPECT_TRUE(Has(Said, "attempt 2/5")) << Said;
  const std::string Streamed = Out;
  ASSERT_EQ(Run({"-o", Path("ref.bin"), Peers().Fault().Url("/body?size=500000&ranges=1")}), 0) << Said;
  EXPECT_EQ(Streamed.size(), 500000u);
  EXPECT_TRUE(Streamed == ReadAll(Path("ref.bin")));
}

TEST_F(WkgetNetwork, SpiderTellsSizeTypeAndRangesAndFetchesNothing) {
  const std::string Name = Peers().CreateFile("net-spider.bin", 123456);
  const size_t Before = Peers().Nginx().AccessLog().size();
  ASSERT_EQ(Run({"--spider", "-d", Dir, Peers().Nginx().Url("/" + Name)}), 0) << Said;
  EXPECT_TRUE(Has(Out, "Size: 123456 (")) << Out;
  EXPECT_TRUE(Has(Out, "Type: application/octet-stream")) << Out;
  EXPECT_TRUE(Has(Out, "Ranges: yes")) << Out;
  EXPECT_TRUE(std::filesystem::is_empty(Dir));
  const std::vector<wk::test::TAccessLogEntry> Log = Peers().Nginx().WaitForAccessLog(Before + 1);
  ASSERT_EQ(Log.size(), Before + 1);
  EXPECT_TRUE(Has(Log.back().Request, "HEAD ")) << Log.back().Request;

  EXPECT_NE(Run({"--spider", Peers().Nginx().Url("/no-such-file.bin")}), 0);
  EXPECT_TRUE(Has(Said, "404")) << Said;
}

// The whole download, its ranges together, keeps to the limit: 1.5 MiB at 512 KiB/s
// takes three seconds (the exact figure is the benchmark's).
TEST_F(WkgetNetwork, LimitRateHoldsTheWholeDownload) {
  const std::string Name = Peers().CreateFile("net-rate.bin", 3 << 19);
  ASSERT_EQ(Run({"--limit-rate", "512k", "-n", "4", "-b", "16k", "-o", Path("r.bin"),
                 Peers().Nginx().Url("/" + Name)}),
            0)
      << Said;
  EXPECT_EQ(ReadAll(Path("r.bin")), Served(Name));
  EXPECT_GE(ElapsedMs, 2600);
  EXPECT_LT(ElapsedMs, 8000);
}

TEST_F(WkgetNetwork, UserAgentRefererAndTheTrace) {
  const std::string Echo = Peers().Fault().Url("/echo");
  ASSERT_EQ(Run({"-U", "tester/1.0", "--referer", "http://from.example/page", "-o", "-", Echo}), 0) << Said;
  EXPECT_TRUE(Has(Out, "User-Agent: tester/1.0\r\n")) << Out;
  EXPECT_TRUE(Has(Out, "Referer: http://from.example/page\r\n")) << Out;

  const std::string Target = Peers().Fault().Url("/body?size=1000");
  const std::string Url = Peers().Fault().Url("/cookie?set=sid=hidden&to=" + Target);
  ASSERT_EQ(Run({"-v", "-4", "--connect-timeout", "5", "-o", Path("v.bin"), Url}), 0) << Said;
  EXPECT_TRUE(Has(Said, "> GET /cookie?")) << Said;
  EXPECT_TRUE(Has(Said, "< HTTP/1.1 302 Moved")) << Said;
  EXPECT_TRUE(Has(Said, "* redirected to " + Target)) << Said;
  EXPECT_TRUE(Has(Said, "< Set-Cookie: sid=***; Path=/")) << Said;
  EXPECT_TRUE(Has(Said, "> Cookie: sid=***")) << Said;
  EXPECT_FALSE(Has(Said, "Cookie: sid=hidden")) << Said;
  EXPECT_TRUE(Has(Said, "< HTTP/1.1 200")) << Said;
}

}  // namespace
