// wkget as its users run it: the program against real servers on 127.0.0.1, with
// stops, kills, resumes, a resource that changes, proxies, logins and certificates.
#include <gtest/gtest.h>
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <random>
#include <sstream>
#include <thread>

#include "../common/wkTestPeers.h"
#include "wkget_test_util.h"

namespace {

using wk::test::Peers;
using wkgettest::ReadAll;
using wkgettest::WriteAll;

// A running wkget; its standard output and error go to a file.
class TWkget {
 public:
  TWkget(const std::vector<std::string>& Args, const std::map<std::string, std::string>& Env,
         const std::string& ErrFile)
      : FPid(wkgettest::SpawnWkget(Args, Env, ErrFile, ErrFile)) {}
  ~TWkget() {
    if (FPid > 0 && !FDone) {
      kill(FPid, SIGKILL);
      Wait();
    }
  }
  pid_t Pid() const { return FPid; }
  // Never without a process of its own: kill(-1) would reach every process there is.
  void Signal(int S) {
    if (FPid > 0) kill(FPid, S);
  }
  // The exit code, or -2 when it has not ended within Ms (it is then killed).
  int WaitFor(int Ms) {
    const int64_t End = wk::test::NowMs() + Ms;
    int Status = 0;
    while (waitpid(FPid, &Status, WNOHANG) == 0) {
      if (wk::test::NowMs() > End) return -2;
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    FDone = true;
    return WIFEXITED(Status) ? WEXITSTATUS(Status) : 128 + WTERMSIG(Status);
  }
  // The exit code, or 128 + the signal that ended it.
  int Wait() {
    FDone = true;
    return wkgettest::WaitForExit(FPid);
  }

 private:
  pid_t FPid = -1;
  bool FDone = false;
};

struct TWkgetTest : ::testing::Test {
  std::string Dir;
  std::string Said;  // what the last Run wrote
  void SetUp() override {
    char T[] = "/tmp/wkget-test-XXXXXX";
    Dir = mkdtemp(T);
  }
  void TearDown() override { std::filesystem::remove_all(Dir); }
  std::string ErrFile() const { return Dir + "/stderr.txt"; }
  int Run(const std::vector<std::string>& Args, const std::map<std::string, std::string>& Env = {}) {
    std::filesystem::remove(ErrFile());
    TWkget W(Args, Env, ErrFile());
    int Code = W.Wait();
    Said = ReadAll(ErrFile());
    return Code;
  }
  std::string Secret(const std::string& Text) {
    std::string P = Dir + "/secret";
    WriteAll(P, Text + "\n");
    chmod(P.c_str(), 0600);
    return P;
  }
  std::string Served(const std::string& Name) { return ReadAll(Peers().DocRoot() + "/" + Name); }
  // Waits until File has Size bytes (the data phase has begun) or the limit.
  bool WaitForSize(const std::string& File, int64_t Size, int TimeoutMs = 20000) {
    int64_t End = wk::test::NowMs() + TimeoutMs;
    while (wk::test::NowMs() < End) {
      std::error_code E;
      if (static_cast<int64_t>(std::filesystem::file_size(File, E)) == Size && !E) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return false;
  }
};

TEST_F(TWkgetTest, DownloadsInFiveRangesAndLeavesNoState) {
  const int64_t Size = 3 << 20;
  std::string Name = Peers().CreateFile("five.bin", Size);
  size_t Before = Peers().Nginx().AccessLog().size();
  ASSERT_EQ(Run({"-n", "5", "-b", "64k", "-d", Dir, Peers().Nginx().Url("/" + Name)}), 0) << Said;
  EXPECT_EQ(ReadAll(Dir + "/five.bin"), Served(Name));
  EXPECT_FALSE(std::filesystem::exists(Dir + "/five.bin.wkget"));
  EXPECT_NE(Said.find("'" + Dir + "/five.bin' saved"), std::string::npos) << Said;
  // The information request and five ranges.
  std::vector<wk::test::TAccessLogEntry> Log = Peers().Nginx().WaitForAccessLog(Before + 6);
  int Ranges = 0;
  for (size_t I = Before; I < Log.size(); ++I) Ranges += Log[I].Range.empty() ? 0 : 1;
  EXPECT_EQ(Ranges, 5);
}

// A URL that names no file gets its name from the answer, between the two phases:
// the download keeps its ranges, and with them what a stop would store.
TEST_F(TWkgetTest, AFileNamedAfterTheAnswerIsStillFetchedInRanges) {
  const int64_t Size = 3 << 20;
  std::string Name = Peers().CreateFile("unnamed.bin", Size);
  size_t Before = Peers().Nginx().AccessLog().size();
  ASSERT_EQ(Run({"-n", "5", "-b", "64k", "-d", Dir, Peers().Nginx().Url("/" + Name + "?v=1")}), 0) << Said;
  EXPECT_EQ(ReadAll(Dir + "/index.html"), Served(Name));
  std::vector<wk::test::TAccessLogEntry> Log = Peers().Nginx().WaitForAccessLog(Before + 6);
  int Ranges = 0;
  for (size_t I = Before; I < Log.size(); ++I) Ranges += Log[I].Range.empty() ? 0 : 1;
  EXPECT_EQ(Ranges, 5);
}

TEST_F(TWkgetTest, QuietSaysNothingAndUsageErrorsSayWhat) {
  std::string Name = Peers().CreateFile("quiet.bin", 100000);
  ASSERT_EQ(Run({"-q", "-o", Dir + "/q.bin", Peers().Nginx().Url("/" + Name)}), 0) << Said;
  EXPECT_EQ(Said, "");
  EXPECT_EQ(Run({"-n", "11", "http://127.0.0.1/x"}), 2);
  EXPECT_NE(Said.find("--threads must be"), std::string::npos) << Said;
  EXPECT_NE(Said.find("wkget --help"), std::string::npos) << Said;
  // --user without a password source and without a terminal to ask on.
  EXPECT_EQ(Run({"-u", "me", "-d", Dir, Peers().Nginx().Url("/" + Name)}), 2);
  EXPECT_NE(Said.find("no terminal"), std::string::npos) << Said;
  EXPECT_EQ(Run({"-o", Dir, Peers().Nginx().Url("/" + Name)}), 2);
  EXPECT_NE(Said.find("is a folder"), std::string::npos) << Said;
}

// Lines that appear more than once in Text.
std::vector<std::string> RepeatedLines(const std::string& Text) {
  std::istringstream In(Text);
  std::map<std::string, int> Seen;
  std::vector<std::string> Twice;
  for (std::string L; std::getline(In, L);)
    if (++Seen[L] == 2) Twice.push_back(L);
  return Twice;
}

// Each kind of failure ends with the exit code of its class and one line that says
// what failed, for which URL, host, proxy or file, in wkget's words: no raw error
// numbers, no library texts for a code wkget knows, no line twice.
TEST_F(TWkgetTest, EachFailureHasTheExitCodeOfItsClassAndSaysWhatFailed) {
  const std::string Name = Peers().CreateFile("classes.bin", 300000);
  auto& N = Peers().Nginx();
  auto& F = Peers().Fault();
  // A port bound and never listened on refuses every connection, and no other
  // program can take it while the test holds it.
  const int Closed = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in Addr{};
  Addr.sin_family = AF_INET;
  Addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t Len = sizeof Addr;
  ASSERT_EQ(bind(Closed, reinterpret_cast<sockaddr*>(&Addr), sizeof Addr), 0);
  ASSERT_EQ(getsockname(Closed, reinterpret_cast<sockaddr*>(&Addr), &Len), 0);
  struct TCloser {
    int Fd;
    ~TCloser() { close(Fd); }
  } CloseLater{Closed};
  const std::string Free = std::to_string(ntohs(Addr.sin_port));
  const std::string FaultHost = "127.0.0.1:" + std::to_string(F.Port());
  WriteAll(Dir + "/plain", "a file, not a folder");
  const std::string Ftp = Peers().Ftp().Url("/no-such-file.bin");
  struct TCase {
    std::vector<std::string> Args;  // after "-t 1"
    int Code;
    std::string Says;
  } Cases[] = {
      {{"-o", Dir + "/a", N.Url("/missing.bin")}, 7, "404 Not Found: " + N.Url("/missing.bin")},
      {{"-o", Dir + "/a", F.Url("/body?size=10&status=403")},
       7,
       "403 Forbidden: " + F.Url("/body?size=10&status=403")},
      {{"-o", Dir + "/a", F.Url("/body?size=10&status=503")}, 7, "503 Service Unavailable: "},
      {{"-o", Dir + "/a", N.Url("/auth/" + Name)},
       6,
       "401 Unauthorized: " + N.Url("/auth/" + Name) + " (the server wants a login: give --user)"},
      {{"-x", Peers().Proxy(true).HostPort(), "-o", Dir + "/a", N.Url("/" + Name)},
       6,
       "proxy " + Peers().Proxy(true).HostPort() + " wants a login (407 Proxy Authentication Required)"},
      {{"-u", "nobody", "--password-file", Secret("wrong"), "-o", Dir + "/a", Peers().Ftp().Url("/" + Name)},
       6,
       " refused the login"},
      {{"-T", "5", "-o", Dir + "/a", "http://no-such-host.invalid/f.bin"},
       4,
       "host no-such-host.invalid not found"},
      {{"-o", Dir + "/a", "http://127.0.0.1:" + Free + "/f.bin"},
       4,
       "127.0.0.1:" + Free + " refused the connection"},
      {{"-x", "127.0.0.1:" + Free, "-o", Dir + "/a", N.Url("/" + Name)},
       4,
       "proxy 127.0.0.1:" + Free + " refused the connection"},
      {{"-T", "0.5", "-o", Dir + "/a", F.Url("/stall?after=-1")},
       4,
       "no answer from " + FaultHost + " within 0.5 s"},
      {{"-o", Dir + "/a", F.Url("/body?size=10&bighead=1100000")}, 4, FaultHost + " sent a header too large"},
      {{"-o", Dir + "/a", N.HttpsUrl(wk::test::TCertKind::Valid, "/" + Name)},
       5,
       "from an unknown or untrusted issuer"},
      {{"--ignore-cert-authority", "-o", Dir + "/a", N.HttpsUrl(wk::test::TCertKind::Expired, "/" + Name)},
       5,
       "has expired or is not valid yet"},
      {{"-o", Dir + "/a", Ftp}, 7, Ftp + ": the server said: 550"},
      {{"-o", Dir + "/plain/a", N.Url("/" + Name)}, 8, "Not a directory"},
      {{"-o", "/dev/null", N.Url("/" + Name)}, 8, "cannot write /dev/null: not a regular file"},
  };
  for (const TCase& C : Cases) {
    SCOPED_TRACE(C.Says);
    std::vector<std::string> Args{"-t", "1"};
    Args.insert(Args.end(), C.Args.begin(), C.Args.end());
    EXPECT_EQ(Run(Args), C.Code) << Said;
    EXPECT_NE(Said.find(C.Says), std::string::npos) << Said;
    EXPECT_EQ(RepeatedLines(Said), std::vector<std::string>{}) << Said;
    for (const char* Raw : {"occured", "code = ", "error: 2", "Exec format", "could not be established"})
      EXPECT_EQ(Said.find(Raw), std::string::npos) << Said;
  }
}

// Ctrl-C (and SIGTERM) stops, stores the state and exits with 130; the same command
// fetches only the rest.
TEST_F(TWkgetTest, StopAndResume) {
  const int64_t Size = 8 << 20;
  std::string Name = Peers().CreateFile("stop.bin", Size);
  std::string Url = Peers().Nginx().Url("/limited/" + Name + "?rate=1m");
  std::string Out = Dir + "/stop.bin";
  for (int Signal : {SIGINT, SIGTERM}) {
    std::filesystem::remove(Out);
    std::filesystem::remove(ErrFile());
    {
      TWkget W({"-n", "5", "-o", Out, Url}, {}, ErrFile());
      ASSERT_TRUE(WaitForSize(Out, Size));
      std::this_thread::sleep_for(std::chrono::milliseconds(400));
      W.Signal(Signal);
      EXPECT_EQ(W.Wait(), 130) << ReadAll(ErrFile());
    }
    EXPECT_NE(ReadAll(ErrFile()).find("the same command resumes"), std::string::npos) << ReadAll(ErrFile());
    ASSERT_TRUE(std::filesystem::exists(Out + ".wkget"));
    EXPECT_EQ(ReadAll(Out + ".wkget").find("[ResourceStateItem4]"),
              ReadAll(Out + ".wkget").rfind("[ResourceStateItem4]"));
    ASSERT_EQ(Run({"-n", "5", "-o", Out, Url}), 0) << Said;
    EXPECT_NE(Said.find("resuming"), std::string::npos) << Said;
    EXPECT_EQ(ReadAll(Out), Served(Name));
    EXPECT_FALSE(std::filesystem::exists(Out + ".wkget"));
  }
}

// kill -9 at random moments, each followed by the same command: the file is right.
TEST_F(TWkgetTest, TwentyKillsAtRandomMoments) {
  const int64_t Size = 24 << 20;
  std::string Name = Peers().CreateFile("kills.bin", Size);
  std::string Url = Peers().Nginx().Url("/limited/" + Name + "?rate=512k");
  std::string Out = Dir + "/kills.bin";
  std::mt19937 Random(20261222);
  int Resumed = 0;
  for (int Kill = 0; Kill < 20; ++Kill) {
    std::filesystem::remove(ErrFile());
    TWkget W({"-n", "5", "-o", Out, Url}, {}, ErrFile());
    std::this_thread::sleep_for(std::chrono::milliseconds(100 + Random() % 3000));
    W.Signal(SIGKILL);
    int Code = W.Wait();
    if (Code == 0) break;  // it finished first
    ASSERT_EQ(Code, 128 + SIGKILL) << ReadAll(ErrFile());
    if (ReadAll(ErrFile()).find("resuming") != std::string::npos) ++Resumed;
  }
  ASSERT_EQ(Run({"-n", "5", "-o", Out, Url}), 0) << Said;
  EXPECT_EQ(ReadAll(Out), Served(Name));
  EXPECT_GT(Resumed, 0);
}

// Whether a state file holds a range that does not start where one of the first
// plan's ranges of Part bytes each starts: one that a split made.
namespace {
bool HoldsASplit(const std::string& State, int64_t Part) {
  for (size_t At = State.find("ResourcePos="); At != std::string::npos;
       At = State.find("ResourcePos=", At + 1)) {
    const int64_t Pos = std::atoll(State.c_str() + At + 12);
    if (Pos % Part != 0) return true;
  }
  return false;
}
}  // namespace

// kill -9 at random moments of a download whose ranges are split as it runs (one
// connection is slow): the state files hold the split plans, and the same command
// always resumes to the right file.
TEST_F(TWkgetTest, KillsAfterSplitsResumeToTheRightFile) {
  // Two ranges, the second sent slowly: when the first ends (after 4 s) the second
  // is split, and the checkpoint after that holds the split plan.
  const int64_t Size = 16 << 20;
  const std::string Url = Peers().Fault().Url(
      "/body?size=" + std::to_string(Size) +
      "&ranges=1&lastmod=rfc1123&pace=2097152&slowrate=262144&slowat=" + std::to_string(Size / 2));
  const std::string Out = Dir + "/split-kills.bin";
  std::mt19937 Random(20261225);
  int Resumed = 0, SplitPlans = 0;
  bool Done = false;
  for (int Kill = 0; Kill < 4; ++Kill) {
    std::filesystem::remove(ErrFile());
    TWkget W({"-n", "2", "-b", "64k", "-o", Out, Url}, {}, ErrFile());
    std::this_thread::sleep_for(std::chrono::milliseconds(6300 + Random() % 1200));
    W.Signal(SIGKILL);
    int Code = W.Wait();
    if (ReadAll(ErrFile()).find("resuming") != std::string::npos) ++Resumed;
    if (Code == 0) {  // it finished first
      Done = true;
      break;
    }
    ASSERT_EQ(Code, 128 + SIGKILL) << ReadAll(ErrFile());
    if (HoldsASplit(ReadAll(Out + ".wkget"), Size / 2)) ++SplitPlans;
  }
  if (!Done) {
    ASSERT_EQ(Run({"-n", "2", "-b", "64k", "-o", Out, Url}), 0) << Said;
    if (Said.find("resuming") != std::string::npos) ++Resumed;
  }
  const std::string Data = ReadAll(Out);
  ASSERT_EQ(static_cast<int64_t>(Data.size()), Size);
  for (int64_t I = 0; I < Size; ++I)
    ASSERT_EQ(static_cast<uint8_t>(Data[static_cast<size_t>(I)]),
              wk::test::PatternByte(static_cast<uint64_t>(I)))
        << "byte " << I;
  EXPECT_GT(Resumed, 0);
  EXPECT_GT(SplitPlans, 0) << "a state file held a range that a split made";
}

// A resource that changes on the server between stop and resume is fetched anew,
// whole, instead of being patched together from both.
TEST_F(TWkgetTest, AChangedResourceStartsOver) {
  const int64_t Size = 6 << 20;
  std::string Name = Peers().CreateFile("change.bin", Size);
  std::string Url = Peers().Nginx().Url("/limited/" + Name + "?rate=1m");
  std::string Out = Dir + "/change.bin";
  {
    TWkget W({"-o", Out, Url}, {}, ErrFile());
    ASSERT_TRUE(WaitForSize(Out, Size));
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    W.Signal(SIGINT);
    ASSERT_EQ(W.Wait(), 130) << ReadAll(ErrFile());
  }
  // New content of the same size and a new time: nginx's ETag and Last-Modified change.
  std::string Served = ReadAll(Peers().DocRoot() + "/" + Name);
  for (char& C : Served) C = static_cast<char>(~C);
  WriteAll(Peers().DocRoot() + "/" + Name, Served);
  Peers().SetFileTime(Name, 1700000000);
  ASSERT_EQ(Run({"-o", Out, Url}), 0) << Said;
  EXPECT_NE(Said.find("changed on the server"), std::string::npos) << Said;
  EXPECT_EQ(ReadAll(Out), Served);
}

// A state that does not fit the file on disk (here: the file is gone) is not used.
TEST_F(TWkgetTest, AStateWithoutItsFileStartsOver) {
  const int64_t Size = 4 << 20;
  std::string Name = Peers().CreateFile("gone.bin", Size);
  std::string Url = Peers().Nginx().Url("/limited/" + Name + "?rate=1m");
  std::string Out = Dir + "/gone.bin";
  {
    TWkget W({"-o", Out, Url}, {}, ErrFile());
    ASSERT_TRUE(WaitForSize(Out, Size));
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    W.Signal(SIGINT);
    ASSERT_EQ(W.Wait(), 130);
  }
  std::filesystem::remove(Out);
  ASSERT_EQ(Run({"-o", Out, Url}), 0) << Said;
  EXPECT_NE(Said.find("missing or has another size"), std::string::npos) << Said;
  EXPECT_EQ(ReadAll(Out), Served(Name));
}

TEST_F(TWkgetTest, FtpWithAndWithoutLogin) {
  std::string Name = Peers().CreateFile("ftp.bin", 2 << 20);
  ASSERT_EQ(Run({"-d", Dir, Peers().Ftp().Url("/" + Name)}), 0) << Said;
  EXPECT_EQ(ReadAll(Dir + "/ftp.bin"), Served(Name));
  ASSERT_EQ(Run({"-u", wk::test::kUser, "--password-file", Secret(wk::test::kPassword), "-o",
                 Dir + "/login.bin", Peers().Ftp().Url("/" + Name)}),
            0)
      << Said;
  EXPECT_EQ(ReadAll(Dir + "/login.bin"), Served(Name));
}

TEST_F(TWkgetTest, ServerLoginFromAPasswordFile) {
  std::string Name = Peers().CreateFile("login.bin", 500000);
  std::string Url = Peers().Nginx().Url("/auth/" + Name);
  ASSERT_EQ(Run({"-u", wk::test::kUser, "--password-file", Secret(wk::test::kPassword), "-d", Dir, Url}), 0)
      << Said;
  EXPECT_EQ(ReadAll(Dir + "/login.bin"), Served(Name));
  EXPECT_EQ(
      Run({"-t", "1", "-u", wk::test::kUser, "--password-file", Secret("wrong"), "-o", Dir + "/x", Url}), 6);
  EXPECT_NE(Said.find("the server refused the login (401 Unauthorized): " + Url), std::string::npos) << Said;
}

TEST_F(TWkgetTest, CertificateChecksAreRelaxedOneByOne) {
  std::string Name = Peers().CreateFile("tls.bin", 300000);
  std::string Valid = Peers().Nginx().HttpsUrl(wk::test::TCertKind::Valid, "/" + Name);
  std::string Expired = Peers().Nginx().HttpsUrl(wk::test::TCertKind::Expired, "/" + Name);
  // The test authority is unknown to the system.
  EXPECT_EQ(Run({"-t", "1", "-o", Dir + "/a", Valid}), 5) << Said;
  ASSERT_EQ(Run({"--ignore-cert-authority", "-o", Dir + "/a", Valid}), 0) << Said;
  EXPECT_EQ(ReadAll(Dir + "/a"), Served(Name));
  EXPECT_EQ(Run({"-t", "1", "--ignore-cert-authority", "-o", Dir + "/b", Expired}), 5) << Said;
  ASSERT_EQ(Run({"--ignore-cert-authority", "--ignore-cert-date", "-o", Dir + "/b", Expired}), 0) << Said;
  EXPECT_EQ(ReadAll(Dir + "/b"), Served(Name));
}

// A private authority is trusted from a file, given by option or by SSL_CERT_FILE,
// and every other check stays: an expired certificate under it still fails, and
// by its own error.
TEST_F(TWkgetTest, APrivateAuthorityIsTrustedFromAFileWithEveryOtherCheckKept) {
  std::string Name = Peers().CreateFile("ca.bin", 300000);
  const std::string Ca = Peers().Certs().CaFile;
  std::string Valid = Peers().Nginx().HttpsUrl(wk::test::TCertKind::Valid, "/" + Name);
  std::string Expired = Peers().Nginx().HttpsUrl(wk::test::TCertKind::Expired, "/" + Name);
  const std::string Unknown = "unknown or untrusted issuer";
  struct TCase {
    const char* What;
    std::vector<std::string> Args;
    std::map<std::string, std::string> Env;
    std::string Url;
    int Code;
    std::string Says;
  } Cases[] = {
      {"no CA", {}, {}, Valid, 5, Unknown},
      {"--ca-certificate", {"--ca-certificate", Ca}, {}, Valid, 0, ""},
      {"SSL_CERT_FILE", {}, {{"SSL_CERT_FILE", Ca}}, Valid, 0, ""},
      {"expired under the CA", {"--ca-certificate=" + Ca}, {}, Expired, 5, "has expired"},
      {"expired under the CA, date relaxed",
       {"--ca-certificate=" + Ca, "--ignore-cert-date"},
       {},
       Expired,
       0,
       ""},
  };
  int N = 0;
  for (const TCase& C : Cases) {
    std::string Out = Dir + "/ca" + std::to_string(N++);
    std::vector<std::string> Args = C.Args;
    for (const char* A : {"-t", "1", "-o"}) Args.push_back(A);
    Args.push_back(Out);
    Args.push_back(C.Url);
    ASSERT_EQ(Run(Args, C.Env), C.Code) << C.What << ": " << Said;
    if (C.Code == 0) {
      EXPECT_EQ(ReadAll(Out), Served(Name)) << C.What;
    }
    if (!C.Says.empty()) {
      EXPECT_NE(Said.find(C.Says), std::string::npos) << C.What << ": " << Said;
    }
  }
}

// A CA file that cannot serve is named before anything is fetched.
TEST_F(TWkgetTest, ACaFileThatCannotServeIsNamedAtOnce) {
  std::string Url =
      Peers().Nginx().HttpsUrl(wk::test::TCertKind::Valid, "/" + Peers().CreateFile("ca2.bin", 1000));
  const std::string Missing = Dir + "/missing.pem", NotPem = Dir + "/not.pem";
  WriteAll(NotPem, "just text\n");
  size_t Before = Peers().Nginx().AccessLog().size();
  struct TCase {
    std::vector<std::string> Args;
    std::map<std::string, std::string> Env;
    std::string Says;
  } Cases[] = {
      {{"--ca-certificate", Missing},
       {},
       "cannot read the CA file '" + Missing + "': No such file or directory"},
      {{"--ca-certificate", NotPem}, {}, "the CA file '" + NotPem + "' holds no PEM certificate"},
      {{}, {{"SSL_CERT_FILE", Missing}}, "cannot read SSL_CERT_FILE '" + Missing + "'"},
  };
  for (const TCase& C : Cases) {
    std::vector<std::string> Args = C.Args;
    for (const std::string& A : {std::string("-o"), Dir + "/out", Url}) Args.push_back(A);
    EXPECT_EQ(Run(Args, C.Env), 2) << Said;
    EXPECT_NE(Said.find(C.Says), std::string::npos) << Said;
  }
  EXPECT_FALSE(std::filesystem::exists(Dir + "/out"));
  EXPECT_EQ(Peers().Nginx().AccessLog().size(), Before);
}

TEST_F(TWkgetTest, ARedirectFromHttpsToHttpIsFollowedOnlyWhenAllowed) {
  std::string Name = Peers().CreateFile("downgrade.bin", 200000);
  std::string Url = Peers().Nginx().HttpsUrl(wk::test::TCertKind::Valid, "/to-http/" + Name);
  EXPECT_EQ(Run({"-t", "1", "--ignore-cert-authority", "-o", Dir + "/d", Url}), 5) << Said;
  EXPECT_NE(Said.find("redirected from a secure to a plain connection"), std::string::npos) << Said;
  EXPECT_FALSE(std::filesystem::exists(Dir + "/d"));
  ASSERT_EQ(Run({"--ignore-cert-authority", "--allow-https-to-http", "-o", Dir + "/d", Url}), 0) << Said;
  EXPECT_EQ(ReadAll(Dir + "/d"), Served(Name));
}

TEST_F(TWkgetTest, ProxiesFromTheEnvironmentAndTheCommandLine) {
  std::string Name = Peers().CreateFile("proxied.bin", 400000);
  std::string Url = Peers().Nginx().Url("/" + Name);
  wk::test::TProxy& Open = Peers().Proxy(false);
  wk::test::TProxy& Guarded = Peers().Proxy(true);
  size_t LogBefore = Open.Log().size();
  ASSERT_EQ(Run({"-o", Dir + "/env.bin", Url}, {{"http_proxy", "http://" + Open.HostPort()}}), 0) << Said;
  EXPECT_EQ(ReadAll(Dir + "/env.bin"), Served(Name));
  EXPECT_NE(Open.Log().find(Name, LogBefore), std::string::npos);
  // no_proxy names the host: the proxy is not asked.
  LogBefore = Open.Log().size();
  ASSERT_EQ(Run({"-o", Dir + "/direct.bin", Url},
                {{"http_proxy", "http://" + Open.HostPort()}, {"no_proxy", "localhost,127.0.0.1"}}),
            0)
      << Said;
  EXPECT_EQ(Open.Log().find(Name, LogBefore), std::string::npos);
  // The proxy that wants a login: refused without one, passed with one.
  EXPECT_EQ(Run({"-t", "1", "-x", Guarded.HostPort(), "-o", Dir + "/no.bin", Url}), 6) << Said;
  ASSERT_EQ(Run({"-x", Guarded.HostPort(), "--proxy-user", wk::test::kUser, "--proxy-password-file",
                 Secret(wk::test::kPassword), "-o", Dir + "/auth.bin", Url}),
            0)
      << Said;
  EXPECT_EQ(ReadAll(Dir + "/auth.bin"), Served(Name));
}

TEST_F(TWkgetTest, ExtraHeadersReachTheServer) {
  ASSERT_EQ(Run({"-H", "X-Wkget-Test: yes", "-o", Dir + "/echo.txt", Peers().Fault().Url("/echo")}), 0)
      << Said;
  EXPECT_NE(ReadAll(Dir + "/echo.txt").find("X-Wkget-Test: yes"), std::string::npos)
      << ReadAll(Dir + "/echo.txt");
}

// --mirror adds sources of the one file: ranges come from both, a mirror that
// disagrees or refuses is dropped with a warning naming it and the file is right
// all the same; the login given for the URL never goes to a mirror, whose own
// login is in its URL and never shown.
TEST_F(TWkgetTest, MirrorsServeRangesOfTheFileAndOneThatDisagreesIsDropped) {
  const int64_t Size = 4 << 20;
  const std::string Name = Peers().CreateFile("mirrored.bin", Size);
  const std::string Url = Peers().Nginx().Url("/" + Name);
  const std::string Key = "wkget-mirror-" + std::to_string(wk::test::NowMs());
  auto Mirror = [&](int64_t Bytes, const std::string& K) {
    return Peers().Fault().Url("/body?size=" + std::to_string(Bytes) + "&ranges=1&lastmod=rfc1123&key=" + K);
  };
  ASSERT_EQ(Run({"-n", "4", "-b", "64k", "-o", Dir + "/a.bin", "--mirror", Mirror(Size, Key), Url}), 0)
      << Said;
  EXPECT_EQ(ReadAll(Dir + "/a.bin"), Served(Name));
  EXPECT_GT(Peers().Fault().BytesSent(Key), Size / 8) << "the mirror served ranges";

  const std::string Other = Mirror(Size + 1, Key + "-size");
  EXPECT_EQ(Run({"-n", "4", "-o", Dir + "/b.bin", "--mirror=" + Other, Url}), 3) << Said;
  EXPECT_EQ(ReadAll(Dir + "/b.bin"), Served(Name));
  EXPECT_NE(Said.find(Other + " is no longer used for this download: it has"), std::string::npos) << Said;

  const std::string Login = Peers().Nginx().Url("/auth/" + Name);
  const std::vector<std::string> WithLogin = {
      "-n", "4", "-u", wk::test::kUser, "--password-file", Secret(wk::test::kPassword)};
  std::vector<std::string> Args = WithLogin;
  Args.insert(Args.end(), {"-o", Dir + "/c.bin", "--mirror", Login, Login});
  EXPECT_EQ(Run(Args), 3) << Said;
  EXPECT_EQ(ReadAll(Dir + "/c.bin"), Served(Name));
  EXPECT_NE(Said.find(Login + " is no longer used"), std::string::npos) << Said;
  const std::string OwnLogin =
      "http://" + std::string(wk::test::kUser) + ":" + wk::test::kPassword + "@" + Login.substr(7);
  Args = WithLogin;
  Args.insert(Args.end(), {"-v", "-o", Dir + "/d.bin", "--mirror", OwnLogin, Login});
  EXPECT_EQ(Run(Args), 0) << Said;
  EXPECT_EQ(ReadAll(Dir + "/d.bin"), Served(Name));
  EXPECT_EQ(Said.find(wk::test::kPassword), std::string::npos) << Said;

  // A mirror's redirect from https to plain http is refused as the URL's is.
  const std::string Downgrade = Peers().Nginx().HttpsUrl(wk::test::TCertKind::Valid, "/to-http/" + Name);
  EXPECT_EQ(Run({"-n", "4", "--ignore-cert-authority", "-o", Dir + "/e.bin", "--mirror", Downgrade, Url}), 3)
      << Said;
  EXPECT_EQ(ReadAll(Dir + "/e.bin"), Served(Name));
  EXPECT_NE(Said.find(Downgrade + " is no longer used"), std::string::npos) << Said;
  EXPECT_EQ(Run({"-n", "4", "--ignore-cert-authority", "--allow-https-to-http", "-o", Dir + "/f.bin",
                 "--mirror", Downgrade, Url}),
            0)
      << Said;
  EXPECT_EQ(ReadAll(Dir + "/f.bin"), Served(Name));

  EXPECT_EQ(Run({"--mirror", Mirror(Size, Key), Url, Url + "?2"}), 2) << Said;
  EXPECT_NE(Said.find("--mirror names another source of one file"), std::string::npos) << Said;
}

// A URL without a file name takes the server's, cut to its last part, inside -d.
TEST_F(TWkgetTest, TheServersFileNameStaysInTheFolder) {
  std::string Answer =
      "HTTP/1.1 200 OK\r\nContent-Length: 6\r\nContent-Disposition: attachment; "
      "filename=\"../../escaped.txt\"\r\nConnection: close\r\n\r\nhello\n";
  std::string Query;
  for (const char Ch : Answer) {
    const auto C = static_cast<unsigned char>(Ch);
    char B[4];
    std::snprintf(B, sizeof B, "%%%02X", C);
    Query += B;
  }
  std::string Sub = Dir + "/in";
  ASSERT_EQ(Run({"-d", Sub, Peers().Fault().Url("/raw?data=" + Query)}), 0) << Said;
  EXPECT_EQ(ReadAll(Sub + "/escaped.txt"), "hello\n");
  EXPECT_FALSE(std::filesystem::exists(Dir + "/escaped.txt"));
}

// Text a server sends (here a Content-Range value, quoted in the error) reaches the
// terminal with its control characters shown, not obeyed: no title, no cleared
// screen, no line painted over ours.
TEST_F(TWkgetTest, ServerTextIsShownWithItsControlsEscaped) {
  struct TCase {
    std::string Sent;  // percent-encoded UTF-8; the server sends it as Latin-1
    std::string Shown;
  } Cases[] = {
      {"%1B%5D0%3Bowned%07%1B%5B2J%0Dwkget%3A%20saved", "\\x1B]0;owned\\x07\\x1B[2J\\x0Dwkget: saved"},
      {"%C2%9B2J", "\\x9B2J"},             // the byte 0x9B, C1 on its own
      {"%C3%82%C2%9B2J", "\\u009B2J"},     // U+009B in UTF-8
      {"caf%C3%83%C2%A9", "caf\xc3\xa9"},  // printable UTF-8 stays
  };
  for (const TCase& C : Cases) {
    EXPECT_EQ(Run({"-t", "1", "-n", "2", "-b", "64k", "-o", Dir + "/cr.bin",
                   Peers().Fault().Url("/body?size=300000&ranges=1&rangetext=" + C.Sent)}),
              1)
        << Said;
    EXPECT_NE(Said.find("\"" + C.Shown + "\""), std::string::npos) << Said;
    EXPECT_EQ(Said.find_first_of("\x1b\x07\r\x9b"), std::string::npos) << Said;
    EXPECT_EQ(Said.find("\xc2\x9b"), std::string::npos) << Said;
  }
}

// A URL without a name takes the server's, which never replaces a file of the folder
// (the next free number is taken), never makes a hidden file, never names one of
// wkget's own files and is never written through a link planted in the folder.
TEST_F(TWkgetTest, TheServersFileNameReplacesNothing) {
  struct TCase {
    std::string Sent;                // "" sends no Content-Disposition
    std::vector<std::string> There;  // files of the folder; "name>" a link to a file outside
    std::string Saved;
  } Cases[] = {
      {".bashrc", {".bashrc"}, "bashrc"},
      {"victim.txt", {"victim.txt"}, "victim.txt.1"},
      {"victim.txt", {"victim.txt", "victim.txt.1"}, "victim.txt.2"},
      {"big.iso.wkget", {"big.iso", "big.iso.wkget"}, "big.iso.1"},
      {"x.wkget.tmp", {}, "x"},
      {".wkget", {}, "wkget"},
      {"~", {}, "index.html"},
      {"", {"index.html"}, "index.html.1"},
      {"a.bin", {"a.bin>"}, "a.bin.1"},
  };
  const std::string Outside = Dir + "/outside";
  for (const TCase& C : Cases) {
    SCOPED_TRACE(C.Sent);
    const std::string In = Dir + "/in";
    std::filesystem::remove_all(In);
    std::filesystem::create_directory(In);
    WriteAll(Outside, "outside");
    for (const std::string& F : C.There)
      if (F.back() == '>')
        std::filesystem::create_symlink(Outside, In + "/" + F.substr(0, F.size() - 1));
      else
        WriteAll(In + "/" + F, "old " + F);
    std::string Url = Peers().Fault().Url("/body?size=5000");
    if (!C.Sent.empty()) Url += "&disposition=" + C.Sent;
    ASSERT_EQ(Run({"-d", In, Url}), 0) << Said;
    EXPECT_TRUE(std::filesystem::is_regular_file(std::filesystem::symlink_status(In + "/" + C.Saved)));
    EXPECT_EQ(ReadAll(In + "/" + C.Saved).size(), 5000u) << Said;
    EXPECT_NE(Said.find("'" + In + "/" + C.Saved + "' saved"), std::string::npos) << Said;
    for (const std::string& F : C.There)
      if (F.back() != '>') {
        EXPECT_EQ(ReadAll(In + "/" + F), "old " + F);
      }
    EXPECT_EQ(ReadAll(Outside), "outside");
  }
}

// The digest of File by a coreutils tool ("sha256sum"), as the user would check it.
std::string ToolDigest(const std::string& Tool, const std::string& File) {
  std::string Out;
  if (FILE* P = popen((Tool + " '" + File + "'").c_str(), "r")) {
    char B[256];
    while (std::fgets(B, sizeof B, P) != nullptr) Out += B;
    pclose(P);
  }
  return Out.substr(0, Out.find(' '));
}

// --checksum is checked once the last byte is there: a match is saved as usual, a
// mismatch exits with its own code and keeps the file aside, under another name.
TEST_F(TWkgetTest, ChecksumMatchesOrTheFileIsKeptAside) {
  const std::string Name = Peers().CreateFile("sum.bin", 700000);
  const std::string Url = Peers().Nginx().Url("/" + Name);
  const std::string Out = Dir + "/sum.bin";
  for (const auto& [Algorithm, Tool] : std::vector<std::pair<std::string, std::string>>{
           {"md5", "md5sum"}, {"sha-1", "sha1sum"}, {"sha-256", "sha256sum"}, {"SHA512", "sha512sum"}}) {
    SCOPED_TRACE(Algorithm);
    const std::string Digest = ToolDigest(Tool, Peers().DocRoot() + "/" + Name);
    ASSERT_FALSE(Digest.empty());
    std::filesystem::remove(Out);
    ASSERT_EQ(Run({"-n", "3", "--checksum", Algorithm + "=" + Digest, "-o", Out, Url}), 0) << Said;
    EXPECT_TRUE(ReadAll(Out) == Served(Name)) << Said;
    EXPECT_NE(Said.find("checksum matches"), std::string::npos) << Said;
  }
  std::filesystem::remove(Out);
  const std::string Wrong(64, 'a');
  EXPECT_EQ(Run({"-n", "3", "--checksum", "sha-256=" + Wrong, "-o", Out, Url}), 9) << Said;
  EXPECT_FALSE(std::filesystem::exists(Out));
  EXPECT_TRUE(ReadAll(Out + ".bad-checksum") == Served(Name)) << Said;
  EXPECT_FALSE(std::filesystem::exists(Out + ".wkget"));
  EXPECT_NE(Said.find("sha-256 checksum does not match"), std::string::npos) << Said;
  EXPECT_NE(Said.find("kept as '" + Out + ".bad-checksum'"), std::string::npos) << Said;
  // A second mismatch keeps the first one's file too.
  EXPECT_EQ(Run({"--checksum", "sha-256=" + Wrong, "-o", Out, Url}), 9) << Said;
  EXPECT_TRUE(std::filesystem::exists(Out + ".bad-checksum.1"));
  EXPECT_TRUE(ReadAll(Out + ".bad-checksum") == Served(Name)) << Said;
}

// A file of the name that holds the resource (the server's size and date) is left
// alone; any other is kept and the download takes the next free number, unless
// --overwrite replaces it.
TEST_F(TWkgetTest, AnExistingFileIsLeftAloneKeptOrOverwritten) {
  const std::string Name = Peers().CreateFile("there.bin", 400000);
  const std::string Url = Peers().Nginx().Url("/" + Name);
  const std::string Out = Dir + "/there.bin";
  ASSERT_EQ(Run({"-o", Out, Url}), 0) << Said;
  ASSERT_TRUE(ReadAll(Out) == Served(Name));

  // Complete: no range is fetched again, nothing new appears.
  const size_t Before = Peers().Nginx().AccessLog().size();
  ASSERT_EQ(Run({"-o", Out, Url}), 0) << Said;
  EXPECT_NE(Said.find("'" + Out + "' is already complete"), std::string::npos) << Said;
  const auto Log = Peers().Nginx().WaitForAccessLog(Before + 1);
  for (size_t I = Before; I < Log.size(); ++I) EXPECT_TRUE(Log[I].Range.empty()) << Log[I].Request;
  EXPECT_FALSE(std::filesystem::exists(Out + ".1"));
  EXPECT_FALSE(std::filesystem::exists(Out + ".wkget"));

  // Another file of the same size (its date differs): kept, the download beside it.
  WriteAll(Out, std::string(400000, 'x'));
  std::filesystem::last_write_time(Out, std::filesystem::last_write_time(Out) - std::chrono::hours(1));
  ASSERT_EQ(Run({"-o", Out, Url}), 0) << Said;
  EXPECT_TRUE(ReadAll(Out) == std::string(400000, 'x')) << Said;
  EXPECT_TRUE(ReadAll(Out + ".1") == Served(Name)) << Said;
  EXPECT_NE(Said.find("saving to '" + Out + ".1'"), std::string::npos) << Said;
  // The numbered copy is complete now: the next run finds it.
  ASSERT_EQ(Run({"-o", Out, Url}), 0) << Said;
  EXPECT_NE(Said.find("'" + Out + ".1' is already complete"), std::string::npos) << Said;
  EXPECT_FALSE(std::filesystem::exists(Out + ".2"));

  // --overwrite replaces the file of the name.
  std::filesystem::remove(Out + ".1");
  ASSERT_EQ(Run({"--overwrite", "-o", Out, Url}), 0) << Said;
  EXPECT_TRUE(ReadAll(Out) == Served(Name)) << Said;
  EXPECT_FALSE(std::filesystem::exists(Out + ".1"));
}

// The config file's settings apply to every run, the command line's win over
// them, and --no-config leaves the file out.
TEST_F(TWkgetTest, TheConfigFileSetsDefaultsTheCommandLineWins) {
  std::filesystem::create_directories(Dir + "/conf/wkget");
  WriteAll(Dir + "/conf/wkget/config",
           "# defaults\nheader = X-From-Config: yes\noutput = " + Dir + "/from-config.txt\nquiet\n");
  const std::map<std::string, std::string> Env{{"XDG_CONFIG_HOME", Dir + "/conf"}};
  const std::string Url = Peers().Fault().Url("/echo");
  ASSERT_EQ(Run({Url}, Env), 0) << Said;
  EXPECT_NE(ReadAll(Dir + "/from-config.txt").find("X-From-Config: yes"), std::string::npos);
  EXPECT_EQ(Said, "");  // quiet
  ASSERT_EQ(Run({"-o", Dir + "/given.txt", Url}, Env), 0) << Said;
  EXPECT_NE(ReadAll(Dir + "/given.txt").find("X-From-Config: yes"), std::string::npos);
  ASSERT_EQ(Run({"--no-config", "-o", Dir + "/plain.txt", Url}, Env), 0) << Said;
  EXPECT_EQ(ReadAll(Dir + "/plain.txt").find("X-From-Config"), std::string::npos);
  EXPECT_NE(Said, "");  // not quiet

  WriteAll(Dir + "/conf/wkget/config", "threads = 5\nthreds = 4\n");
  EXPECT_EQ(Run({"-o", Dir + "/x.txt", Url}, Env), 2) << Said;
  EXPECT_NE(Said.find(Dir + "/conf/wkget/config, line 2: 'threds'"), std::string::npos) << Said;
  EXPECT_FALSE(std::filesystem::exists(Dir + "/x.txt"));
}

bool HoldsFaultPattern(const std::string& File, size_t Size) {
  const std::string Data = ReadAll(File);
  wk::test::TContentChecker Checker;
  return Data.size() == Size && Checker.Feed(Data.data(), Data.size());
}

// Gzip content: bytes after its last member end in a warning with the file kept; a
// download cut short resumes into its "~" file; a stop while it is decoded ends as
// stopped, and the same command decodes it again.
TEST_F(TWkgetTest, GzipContentWarnsResumesAndStopsWhileDecoding) {
  const std::string Out = Dir + "/packed.bin";
  EXPECT_EQ(Run({"-o", Out, Peers().Fault().Url("/body?size=300000&gzip=1&trailing=%0Ajunk")}), 3) << Said;
  EXPECT_NE(Said.find("completed with warnings"), std::string::npos) << Said;
  EXPECT_NE(Said.find("followed by 5 bytes that are not gzip"), std::string::npos) << Said;
  EXPECT_TRUE(HoldsFaultPattern(Out, 300000));
  EXPECT_FALSE(std::filesystem::exists(Out + "~"));

  std::filesystem::remove(Out);
  const std::string Cut = Peers().Fault().Url("/body?size=8000000&gzip=entity&ranges=1&cut=20000&cutn=3");
  EXPECT_EQ(Run({"-t", "1", "-n", "2", "-b", "64k", "-o", Out, Cut}), 4) << Said;
  ASSERT_TRUE(std::filesystem::exists(Out + ".wkget")) << Said;
  ASSERT_EQ(Run({"-n", "2", "-b", "64k", "-o", Out, Cut}), 0) << Said;
  EXPECT_NE(Said.find("resuming"), std::string::npos) << Said;
  EXPECT_TRUE(HoldsFaultPattern(Out, 8000000));
  // The summary gives the size of the file, the decoded one, beside what travelled.
  EXPECT_NE(Said.find("' saved (7.6 MiB, "), std::string::npos) << Said;
  EXPECT_NE(Said.find(" compressed, in "), std::string::npos) << Said;

  // 512 MiB of zeros travel as about 2 MiB and take a while to decode; the decoded
  // file appears when the decoding begins.
  std::filesystem::remove(Out);
  const size_t Size = size_t(512) << 20;
  const std::string Zeros =
      Peers().Fault().Url("/body?size=" + std::to_string(Size) + "&gzip=entity&zeros=1&ranges=1");
  std::filesystem::remove(ErrFile());
  {
    TWkget W({"-o", Out, Zeros}, {}, ErrFile());
    int64_t End = wk::test::NowMs() + 20000;
    while (!std::filesystem::exists(Out) && wk::test::NowMs() < End)
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    W.Signal(SIGINT);
    EXPECT_EQ(W.Wait(), 130) << ReadAll(ErrFile());
  }
  Said = ReadAll(ErrFile());
  EXPECT_NE(Said.find("decoding"), std::string::npos) << Said;
  EXPECT_EQ(Said.find("saved"), std::string::npos) << Said;
  EXPECT_FALSE(std::filesystem::exists(Out)) << "no half-decoded file";
  EXPECT_TRUE(std::filesystem::exists(Out + "~"));
  ASSERT_EQ(Run({"-o", Out, Zeros}), 0) << Said;
  EXPECT_NE(Said.find("resuming"), std::string::npos) << Said;
  EXPECT_EQ(std::filesystem::file_size(Out), Size);
  EXPECT_FALSE(std::filesystem::exists(Out + "~"));
}

// A second wkget on the file another one is downloading is refused at once, and
// the first ends with the whole file, whether the name is given or the server's.
TEST_F(TWkgetTest, ASecondWkgetOnTheSameFileIsRefused) {
  const int64_t Size = 6 << 20;
  const std::string Name = Peers().CreateFile("twice.bin", Size);
  struct TCase {
    std::vector<std::string> Args;
    std::string Out;
  } Cases[] = {
      {{"-o", Dir + "/twice.bin", Peers().Nginx().Url("/limited/" + Name + "?rate=2m")}, Dir + "/twice.bin"},
      {{"-d", Dir + "/in", Peers().Nginx().Url("/limited/" + Name + "?rate=2m")}, Dir + "/in/index.html"},
  };
  for (const TCase& C : Cases) {
    SCOPED_TRACE(C.Out);
    const std::string FirstErr = Dir + "/first.txt";
    TWkget First(C.Args, {}, FirstErr);
    // The file appears when the first one's data phase begins.
    const int64_t End = wk::test::NowMs() + 20000;
    while (!std::filesystem::exists(C.Out) && wk::test::NowMs() < End)
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    ASSERT_TRUE(std::filesystem::exists(C.Out)) << ReadAll(FirstErr);
    EXPECT_EQ(Run(C.Args), 1) << Said;
    EXPECT_NE(Said.find("another wkget is downloading to this file"), std::string::npos) << Said;
    EXPECT_EQ(First.Wait(), 0) << ReadAll(FirstErr);
    EXPECT_EQ(ReadAll(C.Out), Served(Name));
    EXPECT_FALSE(std::filesystem::exists(C.Out + ".wkget"));
    std::filesystem::remove(FirstErr);
  }
}

// FILE.wkget is read only when it is a regular file of a state's size, and never
// through a link: a FIFO (which would never answer), a folder or a link is refused
// and left alone; a large file is no state and is replaced.
TEST_F(TWkgetTest, AStateFileThatIsNoRegularFileIsRefused) {
  const std::string Name = Peers().CreateFile("statefile.bin", 200000);
  const std::string Url = Peers().Nginx().Url("/" + Name), Out = Dir + "/statefile.bin";
  const std::string State = Out + ".wkget", Outside = Dir + "/outside";
  enum TKind { skFifo, skLink, skFolder, skLarge, skEmpty };
  struct TCase {
    TKind Kind;
    int Code;
    std::string Says;
  } Cases[] = {
      {skFifo, 8, "is not a regular file"},
      {skLink, 8, "is a symbolic link"},
      {skFolder, 8, "is not a regular file"},
      {skLarge, 0, "larger than a state file can be"},
      {skEmpty, 0, "saved"},
  };
  for (const TCase& C : Cases) {
    SCOPED_TRACE(C.Says);
    std::filesystem::remove_all(State);
    std::filesystem::remove(Out);
    WriteAll(Outside, "outside");
    if (C.Kind == skFifo) {
      ASSERT_EQ(mkfifo(State.c_str(), 0600), 0);
    }
    if (C.Kind == skLink) std::filesystem::create_symlink(Outside, State);
    if (C.Kind == skFolder) std::filesystem::create_directory(State);
    if (C.Kind == skLarge) WriteAll(State, "[Download]\n" + std::string(100000, 'x'));
    if (C.Kind == skEmpty) WriteAll(State, "");
    std::filesystem::remove(ErrFile());
    TWkget W({"-o", Out, Url}, {}, ErrFile());
    ASSERT_EQ(W.WaitFor(20000), C.Code) << ReadAll(ErrFile());
    Said = ReadAll(ErrFile());
    EXPECT_NE(Said.find(C.Says), std::string::npos) << Said;
    EXPECT_EQ(ReadAll(Outside), "outside");
    if (C.Code == 0) {
      EXPECT_EQ(ReadAll(Out), Served(Name));
      EXPECT_FALSE(std::filesystem::exists(std::filesystem::symlink_status(State)));
    } else {
      EXPECT_TRUE(std::filesystem::exists(std::filesystem::symlink_status(State))) << "left alone";
      EXPECT_FALSE(std::filesystem::exists(Out));
    }
  }
}

// Past the file size limit a write fails with EFBIG: wkget says so and fails,
// instead of being ended by SIGXFSZ without a word.
TEST_F(TWkgetTest, AFileTooLargeForTheLimitIsReported) {
  const std::string Name = Peers().CreateFile("fsize.bin", 4 << 20);
  const std::string Url = Peers().Nginx().Url("/" + Name);
  rlimit Old{};
  ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &Old), 0);
  rlimit Small = Old;
  Small.rlim_cur = 1 << 20;
  // The program inherits the limit; the test itself writes nothing meanwhile.
  ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &Small), 0);
  std::filesystem::remove(ErrFile());
  TWkget W({"-t", "1", "-o", Dir + "/fsize.bin", Url}, {}, ErrFile());
  setrlimit(RLIMIT_FSIZE, &Old);
  EXPECT_EQ(W.Wait(), 8);
  Said = ReadAll(ErrFile());
  EXPECT_NE(Said.find("cannot write " + Dir + "/fsize.bin: File too large"), std::string::npos) << Said;
}

// What a run cut short left of its checkpoint's temporary files goes with the next
// run of the same download.
TEST_F(TWkgetTest, TemporaryStateFilesOfAnEarlierRunGo) {
  const std::string Name = Peers().CreateFile("litter.bin", 100000);
  const std::string Out = Dir + "/litter.bin";
  for (const char* Suffix : {".wkget.tmp", ".wkget.tmp.tmp4242", ".wkget.tmp.tmp17"})
    WriteAll(Out + Suffix, "[Download]\nURL=http://127.0.0.1/litter.bin\n");
  WriteAll(Out + ".wkget.tmp.tmpx", "not ours");
  ASSERT_EQ(Run({"-o", Out, Peers().Nginx().Url("/" + Name)}), 0) << Said;
  std::vector<std::string> Left;
  for (const auto& E : std::filesystem::directory_iterator(Dir)) Left.push_back(E.path().filename().string());
  std::sort(Left.begin(), Left.end());
  EXPECT_EQ(Left, (std::vector<std::string>{"litter.bin", "litter.bin.wkget.tmp.tmpx", "stderr.txt"}));
}

}  // namespace
