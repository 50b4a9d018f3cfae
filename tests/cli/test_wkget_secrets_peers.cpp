// wkget with a password written into its URL: the password is used, but neither
// the messages of a failed, a stopped or a finished download nor any file wkget
// leaves behind (the state file among them) holds it.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "../common/wkTestPeers.h"
#include "wkget_test_util.h"

namespace {

using wk::test::Peers;
using wkgettest::ReadAll;

constexpr const char* kSecret = "Wr0ng-S3cret";
constexpr const char* kProxySecret = "Pr0xy-S3cret";

// Starts wkget with Args, standard output and error into ErrFile.
pid_t Spawn(const std::vector<std::string>& Args, const std::string& ErrFile) {
  return wkgettest::SpawnWkget(Args, {}, ErrFile, ErrFile);
}

int WaitFor(pid_t Pid) { return wkgettest::WaitForExit(Pid); }

// The files under Dir that hold Text.
std::vector<std::string> FilesHolding(const std::string& Dir, const std::string& Text) {
  std::vector<std::string> Found;
  for (auto& E : std::filesystem::recursive_directory_iterator(Dir))
    if (E.is_regular_file() && ReadAll(E.path()).find(Text) != std::string::npos) Found.push_back(E.path());
  return Found;
}

struct TWkgetSecrets : ::testing::Test {
  std::string Dir, Work;
  void SetUp() override {
    char T[] = "/tmp/wkget-secret-XXXXXX";
    Dir = mkdtemp(T);
    Work = Dir + "/work";
    std::filesystem::create_directories(Work);
  }
  void TearDown() override { std::filesystem::remove_all(Dir); }
  // "http://user:password@127.0.0.1:port/..." from a plain URL.
  static std::string WithLogin(const std::string& Url, const std::string& Password) {
    return "http://" + std::string(wk::test::kUser) + ":" + Password + "@" + Url.substr(7);
  }
};

}  // namespace

TEST_F(TWkgetSecrets, APasswordInTheUrlIsUsedButNeverShownNorStored) {
  const std::string Name = Peers().CreateFile("secret-login.bin", 3 << 20);
  const std::string Guarded = Peers().Nginx().Url("/auth/" + Name);
  const std::string Said = Dir + "/said.txt";

  // Refused: the error names the status, not the login.
  EXPECT_EQ(WaitFor(Spawn({"-t", "1", "-o", Work + "/refused.bin", WithLogin(Guarded, kSecret)}, Said)), 6);
  EXPECT_NE(ReadAll(Said).find("401"), std::string::npos) << ReadAll(Said);

  // Stopped half-way on a slow location: the state file is kept for a resume.
  const std::string Slow = Peers().Nginx().Url("/limited/" + Name + "?rate=256k");
  const std::string Stopped = Work + "/stopped.bin";
  // Through a proxy that takes any login, named with a password too.
  const std::string ProxyLogin = "pu:" + std::string(kProxySecret) + "@" + Peers().Proxy(false).HostPort();
  const pid_t Pid =
      Spawn({"-o", Stopped, "--proxy=" + ProxyLogin, WithLogin(Slow, wk::test::kPassword)}, Said);
  ASSERT_GT(Pid, 0);
  // The file has its full size once the data phase has begun.
  const int64_t Deadline = wk::test::NowMs() + 20000;
  std::error_code Ec;
  while (wk::test::NowMs() < Deadline && std::filesystem::file_size(Stopped, Ec) != uint64_t(3 << 20))
    usleep(20000);
  // Other users see the arguments (ps): the passwords are gone from them, the
  // rest is as given.
  const std::string Shown = ReadAll("/proc/" + std::to_string(Pid) + "/cmdline");
  EXPECT_EQ(Shown.find(wk::test::kPassword), std::string::npos) << Shown;
  EXPECT_EQ(Shown.find(kProxySecret), std::string::npos) << Shown;
  EXPECT_NE(Shown.find("--proxy=pu:" + std::string(std::strlen(kProxySecret), '*') + "@"), std::string::npos)
      << Shown;
  EXPECT_NE(Shown.find(std::string(wk::test::kUser) + ":"), std::string::npos) << Shown;
  kill(Pid, SIGINT);
  EXPECT_EQ(WaitFor(Pid), 130) << ReadAll(Said);
  ASSERT_TRUE(std::filesystem::exists(Stopped + ".wkget")) << ReadAll(Said);

  // Finished with the right password: the password worked, and shows nowhere.
  ASSERT_EQ(WaitFor(Spawn({"-o", Work + "/done.bin", WithLogin(Guarded, wk::test::kPassword)}, Said)), 0)
      << ReadAll(Said);
  EXPECT_EQ(ReadAll(Work + "/done.bin"), ReadAll(Peers().DocRoot() + "/" + Name));

  EXPECT_EQ(ReadAll(Said).find(kSecret), std::string::npos) << ReadAll(Said);
  EXPECT_EQ(ReadAll(Said).find(wk::test::kPassword), std::string::npos) << ReadAll(Said);
  EXPECT_EQ(FilesHolding(Work, kSecret), std::vector<std::string>{});
  EXPECT_EQ(FilesHolding(Work, wk::test::kPassword), std::vector<std::string>{});
}
