// wkget with several URLs, given on the command line or in a list file, against
// nginx: every file arrives whole, names already taken in the run get a suffix,
// one failed URL fails the run without holding up the others.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <spawn.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

#include "../common/wkTestPeers.h"

extern char** environ;

namespace {

using wk::test::Peers;

std::string ReadAll(const std::string& Path) {
  std::ifstream In(Path, std::ios::binary);
  std::ostringstream S;
  S << In.rdbuf();
  return S.str();
}

void WriteAll(const std::string& Path, const std::string& Text) {
  std::ofstream(Path, std::ios::binary) << Text;
}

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
    int Status = 0;
    waitpid(Pid, &Status, 0);
    Said = ReadAll(ErrFile());
    EXPECT_EQ(Said.find("Sanitizer"), std::string::npos) << Said;
    return WIFEXITED(Status) ? WEXITSTATUS(Status) : 128 + WTERMSIG(Status);
  }
  std::string ErrFile() const { return Dir + "/stderr.txt"; }
  // Starts wkget; -1 when it cannot be started.
  pid_t Spawn(const std::vector<std::string>& Args) {
    const char* B = std::getenv("WK_BUILD_DIR");
    std::vector<std::string> Argv{std::string(B != nullptr ? B : ".") + "/wkget"};
    Argv.insert(Argv.end(), Args.begin(), Args.end());
    std::vector<std::string> Envs;
    for (char** E = environ; *E != nullptr; ++E) {
      const std::string Name = std::string(*E).substr(0, std::string(*E).find('='));
      // The test's own proxy variables would change what is tested.
      if (Name.find("proxy") == std::string::npos && Name.find("PROXY") == std::string::npos)
        Envs.push_back(*E);
    }
    std::vector<char*> A, E;
    for (auto& S : Argv) A.push_back(S.data());
    A.push_back(nullptr);
    for (auto& S : Envs) E.push_back(S.data());
    E.push_back(nullptr);
    std::filesystem::remove(ErrFile());
    posix_spawn_file_actions_t Files;
    posix_spawn_file_actions_init(&Files);
    posix_spawn_file_actions_addopen(&Files, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&Files, 2, ErrFile().c_str(), O_WRONLY | O_CREAT | O_APPEND, 0644);
    posix_spawnattr_t Attr;
    posix_spawnattr_init(&Attr);
    posix_spawnattr_setflags(&Attr, POSIX_SPAWN_SETSID);
    pid_t Pid = -1;
    const int Spawned = posix_spawn(&Pid, A[0], &Files, &Attr, A.data(), E.data());
    posix_spawn_file_actions_destroy(&Files);
    posix_spawnattr_destroy(&Attr);
    return Spawned == 0 ? Pid : -1;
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
  for (int I = 0; I < 6; ++I)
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
  EXPECT_EQ(Run({"-t", "1", "-d", Dir + "/out", N.Url("/" + Names[0]), N.Url("/batch-missing.bin")}), 1)
      << Said;
  EXPECT_EQ(ReadAll(Dir + "/out/" + Names[0]), Served(Names[0]));
  EXPECT_NE(Said.find("batch-missing.bin: the download failed"), std::string::npos) << Said;
}

TEST_F(TWkgetBatchTest, InterruptedStopsEveryDownload) {
  const std::string A = Peers().CreateFile("batch-int.bin", 300000);
  const pid_t Pid = Spawn({"-d", Dir, Peers().Fault().Url("/stall?after=-1"), Peers().Nginx().Url("/" + A)});
  ASSERT_GT(Pid, 0);
  // The stalled download holds the run open; the other one is saved meanwhile.
  const int64_t End = wk::test::NowMs() + 20000;
  while (ReadAll(ErrFile()).find("saved") == std::string::npos && wk::test::NowMs() < End)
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
  // The decoded file appears when the decoding begins.
  const int64_t End = wk::test::NowMs() + 20000;
  while (!std::filesystem::exists(Dir + "/z.bin") && wk::test::NowMs() < End)
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  kill(Pid, SIGINT);
  EXPECT_EQ(Wait(Pid), 130) << Said;
  EXPECT_EQ(Said.find("saved"), std::string::npos) << Said;
  EXPECT_FALSE(std::filesystem::exists(Dir + "/z.bin"));
  EXPECT_TRUE(std::filesystem::exists(Dir + "/z.bin~"));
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
