// wkget with several URLs, given on the command line or in a list file, against
// nginx: every file arrives whole, names already taken in the run get a suffix,
// one failed URL fails the run without holding up the others.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <thread>

#include "../common/wkTestPeers.h"
#include "wkget_test_util.h"

namespace {

using wk::test::Peers;
using wkgettest::ReadAll;
using wkgettest::WriteAll;

struct TWkgetBatchTest : ::testing::Test {
  std::string Dir;
  std::string Said;
  void SetUp() override {
    char T[] = "/tmp/wkget-batch-XXXXXX";
    Dir = mkdtemp(T);
  }
  void TearDown() override { std::filesystem::remove_all(Dir); }

  // Runs wkget to its end, without proxy variables and without a terminal; its
  // standard error lands in Said.
  int Run(const std::vector<std::string>& Args) {
    const pid_t Pid = Spawn(Args);
    return Pid < 0 ? -1 : Wait(Pid);
  }
  int Wait(pid_t Pid) {
    const int Code = wkgettest::WaitForExit(Pid);
    Said = ReadAll(ErrFile());
    EXPECT_EQ(Said.find("Sanitizer"), std::string::npos) << Said;
    return Code;
  }
  std::string ErrFile() const { return Dir + "/stderr.txt"; }
  // Starts wkget; -1 when it cannot be started.
  pid_t Spawn(const std::vector<std::string>& Args) {
    std::filesystem::remove(ErrFile());
    return wkgettest::SpawnWkget(Args, {}, std::string(), ErrFile());
  }
  std::string Served(const std::string& Name) { return ReadAll(Peers().DocRoot() + "/" + Name); }
};

TEST_F(TWkgetBatchTest, SeveralUrlsAtMostTwoAtOnceEachFileWholeAndNamesKeptApart) {
  const std::string A = Peers().CreateFile("batch-a.bin", 700000);
  const std::string B = Peers().CreateFile("batch-b.bin", 1 << 20);
  const std::string C = Peers().CreateFile("batch-c.bin", 12345);
  const auto& N = Peers().Nginx();
  ASSERT_EQ(Run({"-j", "2", "-b", "64k", "-d", Dir, N.Url("/" + A), N.Url("/" + B), N.Url("/" + C),
                 N.Url("/redirect/" + A)}),
            0)
      << Said;
  EXPECT_EQ(ReadAll(Dir + "/batch-a.bin"), Served(A));
  EXPECT_EQ(ReadAll(Dir + "/batch-b.bin"), Served(B));
  EXPECT_EQ(ReadAll(Dir + "/batch-c.bin"), Served(C));
  EXPECT_EQ(ReadAll(Dir + "/batch-a.bin.1"), Served(A)) << "the second file of the same name";
  EXPECT_NE(Said.find("at most 2 at once"), std::string::npos) << Said;
}

// Names the servers choose replace no file of the folder and none that another
// download of the same run takes: each gets the next free number.
TEST_F(TWkgetBatchTest, ServerNamesReplaceNothingAndStayApart) {
  WriteAll(Dir + "/victim.txt", "old");
  WriteAll(Dir + "/.profile", "old");
  const auto Url = [](const std::string& Name, int Key) {
    return Peers().Fault().Url("/body?size=3000&key=" + std::to_string(Key) + "&disposition=" + Name);
  };
  ASSERT_EQ(Run({"-j", "3", "-d", Dir, Url("victim.txt", 1), Url("victim.txt", 2), Url(".profile", 3)}), 0)
      << Said;
  EXPECT_EQ(ReadAll(Dir + "/victim.txt"), "old");
  EXPECT_EQ(ReadAll(Dir + "/.profile"), "old");
  EXPECT_EQ(ReadAll(Dir + "/victim.txt.1").size(), 3000u);
  EXPECT_EQ(ReadAll(Dir + "/victim.txt.2").size(), 3000u);
  EXPECT_EQ(ReadAll(Dir + "/profile").size(), 3000u);
}

TEST_F(TWkgetBatchTest, UrlsFromAListFileAndOneThatFails) {
  std::vector<std::string> Names;
  for (uint64_t I = 0; I < 6; ++I)
    Names.push_back(Peers().CreateFile("batch-list-" + std::to_string(I) + ".bin", 200000 + I));
  const auto& N = Peers().Nginx();
  {
    std::ofstream List(Dir + "/urls.txt");
    List << "# downloads\n\n";
    for (const std::string& Name : Names) List << "  " << N.Url("/" + Name) << "\n";
  }
  ASSERT_EQ(Run({"-q", "-j", "3", "-i", Dir + "/urls.txt", "-d", Dir}), 0) << Said;
  EXPECT_EQ(Said, "") << "quiet";
  for (const std::string& Name : Names) EXPECT_EQ(ReadAll(Dir + "/" + Name), Served(Name)) << Name;

  std::filesystem::remove_all(Dir + "/out");
  EXPECT_EQ(Run({"-t", "1", "-d", Dir + "/out", N.Url("/" + Names[0]), N.Url("/batch-missing.bin")}), 7)
      << Said;
  EXPECT_EQ(ReadAll(Dir + "/out/" + Names[0]), Served(Names[0]));
  EXPECT_NE(Said.find("404 Not Found: " + N.Url("/batch-missing.bin")), std::string::npos) << Said;
  EXPECT_NE(Said.find("1 of 2 downloads failed"), std::string::npos) << Said;
}

TEST_F(TWkgetBatchTest, InterruptedStopsEveryDownload) {
  const std::string A = Peers().CreateFile("batch-int.bin", 300000);
  const pid_t Pid = Spawn({"-d", Dir, Peers().Fault().Url("/stall?after=-1"), Peers().Nginx().Url("/" + A)});
  ASSERT_GT(Pid, 0);
  // The stalled download holds the run open; the other one is saved meanwhile.
  const int64_t End = wk::test::NowMs() + 20000;
  while (ReadAll(ErrFile()).find("' saved (") == std::string::npos && wk::test::NowMs() < End)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  kill(Pid, SIGINT);
  EXPECT_EQ(Wait(Pid), 130) << Said;
  EXPECT_EQ(ReadAll(Dir + "/batch-int.bin"), Served(A));
  EXPECT_NE(Said.find("stopped"), std::string::npos) << Said;
}

// Ctrl-C while gzip content is decoded (512 MiB of zeros, sent as about 2 MiB)
// stops it: nothing is saved, no half-decoded file stays.
TEST_F(TWkgetBatchTest, InterruptedWhileDecoding) {
  const std::string Url = Peers().Fault().Url("/body?size=" + std::to_string(512 << 20) +
                                              "&gzip=entity&zeros=1&disposition=z.bin");
  const pid_t Pid = Spawn({"-d", Dir, Url, Url + "&key=2"});
  ASSERT_GT(Pid, 0);
  // A decoded file appears when its decoding begins (either download may be
  // first; they are decoded one at a time).
  const int64_t End = wk::test::NowMs() + 20000;
  while (!std::filesystem::exists(Dir + "/z.bin") && !std::filesystem::exists(Dir + "/z.bin.1") &&
         wk::test::NowMs() < End)
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  kill(Pid, SIGINT);
  EXPECT_EQ(Wait(Pid), 130) << Said;
  EXPECT_EQ(Said.find("' saved ("), std::string::npos) << Said;
  for (const char* Name : {"/z.bin", "/z.bin.1"}) EXPECT_FALSE(std::filesystem::exists(Dir + Name)) << Name;
  // The one that was decoding keeps what arrived for the next run.
  const std::string Decoding = "decoding the compressed content of '";
  const size_t At = Said.find(Decoding);
  ASSERT_NE(At, std::string::npos) << Said;
  const size_t From = At + Decoding.size();
  EXPECT_TRUE(std::filesystem::exists(Said.substr(From, Said.find('\'', From) - From) + "~")) << Said;
}

// The state files of the folder (a URL without a name of its own keeps its state
// under a name made from the URL).
std::vector<std::string> StateFiles(const std::string& Dir) {
  std::vector<std::string> Files;
  for (const auto& E : std::filesystem::directory_iterator(Dir))
    if (E.path().extension() == ".wkget") Files.push_back(E.path().string());
  return Files;
}

// Whether the state file records bytes of a range (a checkpoint after data arrived).
bool StateHoldsBytes(const std::string& State) {
  std::istringstream In(ReadAll(State));
  for (std::string L; std::getline(In, L);)
    if (L.rfind("BytesProceed=", 0) == 0 && L != "BytesProceed=0") return true;
  return false;
}

// Stopped with every file half-way, the same command resumes each from its own
// state. The URLs have a query, so the files are named by the server's answer
// (index.html, index.html.1, ...) and their states by the URLs.
TEST_F(TWkgetBatchTest, InterruptedAndRunAgainResumesEveryFile) {
  std::map<int64_t, std::string> BySize;
  std::vector<std::string> Args{"-n", "2", "-j", "3", "-d", Dir};
  for (int I = 0; I < 3; ++I) {
    const int64_t Size = (4 << 20) + I;
    const std::string Name =
        Peers().CreateFile("batch-resume-" + std::to_string(I) + ".bin", static_cast<uint64_t>(Size));
    BySize[Size] = Name;
    Args.push_back(Peers().Nginx().Url("/limited/" + Name + "?rate=256k"));
  }
  const pid_t Pid = Spawn(Args);
  ASSERT_GT(Pid, 0);
  const int64_t End = wk::test::NowMs() + 30000;
  auto AllStored = [&] {
    const std::vector<std::string> States = StateFiles(Dir);
    int Holding = 0;
    for (const std::string& S : States) Holding += StateHoldsBytes(S) ? 1 : 0;
    return Holding == 3;
  };
  while (!AllStored() && wk::test::NowMs() < End) std::this_thread::sleep_for(std::chrono::milliseconds(20));
  ASSERT_TRUE(AllStored()) << ReadAll(ErrFile());
  kill(Pid, SIGINT);
  ASSERT_EQ(Wait(Pid), 130) << Said;

  const size_t Again = Peers().Nginx().AccessLog().size();
  ASSERT_EQ(Run(Args), 0) << Said;
  for (const char* File : {"/index.html", "/index.html.1", "/index.html.2"}) {
    EXPECT_NE(Said.find("resuming '" + Dir + File + "'"), std::string::npos) << Said;
    const std::string Data = ReadAll(Dir + File);
    ASSERT_EQ(BySize.count(static_cast<int64_t>(Data.size())), 1u) << File;
    EXPECT_TRUE(Data == Served(BySize[static_cast<int64_t>(Data.size())])) << File;
  }
  EXPECT_EQ(StateFiles(Dir), std::vector<std::string>{});
  // No range of the second run starts at the beginning of its file again.
  const auto Log = Peers().Nginx().WaitForAccessLog(Again + 9);
  int Ranges = 0;
  for (size_t I = Again; I < Log.size(); ++I) {
    if (Log[I].Range.empty()) continue;
    ++Ranges;
    EXPECT_NE(Log[I].Range.rfind("bytes=0-", 0), 0u) << Log[I].Request << " " << Log[I].Range;
  }
  // Two ranges of each file, and any that a connection which came free split off.
  EXPECT_GE(Ranges, 6);
  EXPECT_NE(Said.find("total: 3 of 3 saved"), std::string::npos) << Said;
}

// The rules for a file that exists hold for every file of a batch: a complete one
// is left alone, another is kept and the download takes the next number.
TEST_F(TWkgetBatchTest, ExistingFilesAreLeftAloneOrKeptInABatch) {
  const std::string A = Peers().CreateFile("batch-there-a.bin", 300000);
  const std::string B = Peers().CreateFile("batch-there-b.bin", 300000);
  const auto& N = Peers().Nginx();
  ASSERT_EQ(Run({"-d", Dir, N.Url("/" + A)}), 0) << Said;
  WriteAll(Dir + "/" + B, "mine");
  ASSERT_EQ(Run({"-d", Dir, N.Url("/" + A), N.Url("/" + B)}), 0) << Said;
  EXPECT_NE(Said.find("'" + Dir + "/" + A + "' is already complete"), std::string::npos) << Said;
  EXPECT_FALSE(std::filesystem::exists(Dir + "/" + A + ".1"));
  EXPECT_EQ(ReadAll(Dir + "/" + B), "mine");
  EXPECT_TRUE(ReadAll(Dir + "/" + B + ".1") == Served(B)) << Said;
}

// Extra header lines go with every download of a batch.
TEST_F(TWkgetBatchTest, HeaderLinesGoWithEveryUrl) {
  const auto& F = Peers().Fault();
  ASSERT_EQ(Run({"-H", "X-Batch: yes", "-d", Dir, F.Url("/echo?n=1"), F.Url("/echo?n=2")}), 0) << Said;
  for (const char* Name : {"/index.html", "/index.html.1"})
    EXPECT_NE(ReadAll(Dir + Name).find("X-Batch: yes"), std::string::npos)
        << Name << ": " << ReadAll(Dir + Name);
}

TEST_F(TWkgetBatchTest, WrongListsAndOptionsAreUsageErrors) {
  {
    std::ofstream List(Dir + "/bad.txt");
    List << "http://127.0.0.1/a\nfile:///etc/passwd\n";
  }
  struct TCase {
    std::vector<std::string> Args;
    const char* Says;
  } Cases[] = {
      {{"-i", Dir + "/bad.txt"}, "line 2"},
      {{"-i", Dir + "/none.txt"}, "cannot read the URL list"},
      {{"-o", "x", "http://127.0.0.1/a", "http://127.0.0.1/b"}, "--output"},
      {{"-j", "0", "http://127.0.0.1/a", "http://127.0.0.1/b"}, "--jobs"},
  };
  for (const TCase& C : Cases) {
    EXPECT_EQ(Run(C.Args), 2) << Said;
    EXPECT_NE(Said.find(C.Says), std::string::npos) << Said;
  }
}

}  // namespace
