#include <gtest/gtest.h>
#include <fcntl.h>
#include <pty.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

#include <fstream>
#include <string>
#include <vector>
#include <csignal>
#include <thread>

#include "cli/wkCliSecrets.h"

namespace {

struct TSecretsTest : ::testing::Test {
  std::string Dir;
  void SetUp() override {
    char T[] = "/tmp/wkclisecretXXXXXX";
    Dir = mkdtemp(T);
  }
  void TearDown() override { std::system(("rm -rf " + Dir).c_str()); }
  std::string Write(const std::string& Name, const std::string& Text, mode_t Mode) {
    std::string P = Dir + "/" + Name;
    std::ofstream(P) << Text;
    chmod(P.c_str(), Mode);
    return P;
  }
};

TEST_F(TSecretsTest, PasswordFiles) {
  struct TCase {
    const char* Text;
    const char* Password;
  };
  const TCase Cases[] = {
      {"s3cret\n", "s3cret"},           {"s3cret", "s3cret"}, {"s3cret\r\nrest\n", "s3cret"},
      {" spaced pw \n", " spaced pw "}, {"\n", ""},           {"", ""}};
  for (const TCase& C : Cases) {
    std::string P = Write("pw", C.Text, 0600), Password, Error, Warning;
    ASSERT_TRUE(ReadPasswordFile(P, Password, Error, Warning)) << Error;
    EXPECT_EQ(Password, C.Password);
    EXPECT_EQ(Warning, "");
  }
  std::string Password, Error, Warning;
  ASSERT_TRUE(ReadPasswordFile(Write("open", "x\n", 0644), Password, Error, Warning));
  EXPECT_NE(Warning.find("other users"), std::string::npos);
  EXPECT_FALSE(ReadPasswordFile(Dir + "/missing", Password, Error, Warning));
  EXPECT_NE(Error.find("missing"), std::string::npos);
  EXPECT_FALSE(ReadPasswordFile(Write("long", std::string(5000, 'a'), 0600), Password, Error, Warning));
}

// The prompt goes to the terminal, the answer is not echoed, and the terminal's
// settings come back afterwards.
TEST(CliSecrets, AskOnATerminalWithoutEcho) {
  int Master = -1, Slave = -1;
  char Name[256];
  ASSERT_EQ(openpty(&Master, &Slave, Name, nullptr, nullptr), 0);
  termios Before{};
  tcgetattr(Slave, &Before);
  std::string Password, Error;
  bool Ok = false;
  std::thread Asker([&] { Ok = AskPassword("Password: ", Password, Error, Name); });
  std::string Seen;
  char Buf[256];
  while (Seen.find("Password: ") == std::string::npos) {
    ssize_t N = read(Master, Buf, sizeof Buf);
    ASSERT_GT(N, 0);
    Seen.append(Buf, static_cast<size_t>(N));
  }
  ASSERT_EQ(write(Master, "hidden pw\n", 10), 10);
  Asker.join();
  ASSERT_TRUE(Ok) << Error;
  EXPECT_EQ(Password, "hidden pw");
  // Whatever the terminal wrote after the prompt: the line end, never the password.
  fcntl(Master, F_SETFL, O_NONBLOCK);
  ssize_t N = read(Master, Buf, sizeof Buf);
  std::string After = N > 0 ? std::string(Buf, static_cast<size_t>(N)) : "";
  EXPECT_EQ(After.find("hidden"), std::string::npos) << After;
  termios Now{};
  tcgetattr(Slave, &Now);
  EXPECT_EQ(Now.c_lflag & ECHO, Before.c_lflag & ECHO);
  close(Master);
  close(Slave);
}

// Ctrl-C at the prompt ends it with the terminal's echo back on.
TEST(CliSecrets, AnInterruptedPromptRestoresTheEcho) {
  int Master = -1, Slave = -1;
  char Name[256];
  ASSERT_EQ(openpty(&Master, &Slave, Name, nullptr, nullptr), 0);
  termios Before{};
  tcgetattr(Slave, &Before);
  ASSERT_NE(Before.c_lflag & ECHO, 0u);
  std::string Password, Error;
  bool Ok = true;
  std::thread Asker([&] { Ok = AskPassword("Password: ", Password, Error, Name); });
  std::string Seen;
  char Buf[256];
  while (Seen.find("Password: ") == std::string::npos) {
    ssize_t N = read(Master, Buf, sizeof Buf);
    ASSERT_GT(N, 0);
    Seen.append(Buf, static_cast<size_t>(N));
  }
  // The signal must reach the asking thread, blocked in its read.
  pthread_kill(Asker.native_handle(), SIGINT);
  Asker.join();
  EXPECT_FALSE(Ok);
  EXPECT_EQ(Error, "interrupted");
  termios Now{};
  tcgetattr(Slave, &Now);
  EXPECT_NE(Now.c_lflag & ECHO, 0u);
  close(Master);
  close(Slave);
}

TEST(CliSecrets, NoTerminalIsAClearError) {
  std::string Password, Error;
  EXPECT_FALSE(AskPassword("Password: ", Password, Error, "/dev/null"));
  EXPECT_NE(Error.find("no terminal"), std::string::npos);
}

// The passwords in URLs and proxy values are overwritten where the arguments live;
// everything else of them stays readable.
TEST(CliSecrets, PasswordsInTheArgumentsAreOverwritten) {
  const struct {
    std::vector<std::string> Proxy;  // the proxy's arguments as given
    std::string Value;               // the proxy as the options hold it
    std::string Shown;               // its last argument afterwards
  } Forms[] = {
      {{"-x", "pu:pw2@proxy:3128"}, "pu:pw2@proxy:3128", "pu:***@proxy:3128"},
      {{"--proxy=pu:pw2@proxy:3128"}, "pu:pw2@proxy:3128", "--proxy=pu:***@proxy:3128"},
      {{"--prox=http://pu:pw2@proxy"}, "http://pu:pw2@proxy", "--prox=http://pu:***@proxy"},
      {{"-xpu:pw2@proxy:3128"}, "pu:pw2@proxy:3128", "-xpu:***@proxy:3128"},
  };
  const std::vector<std::string> URLs{"http://u:pw1@h/f?a=b:c@d", "ftp://u@h/no-password",
                                      "https://u:@h/empty", "http://h/a:b@c"};
  for (const auto& F : Forms) {
    SCOPED_TRACE(F.Shown);
    std::vector<std::string> Args{"wkget", "-q", URLs[0]};
    Args.insert(Args.end(), F.Proxy.begin(), F.Proxy.end());
    Args.insert(Args.end(), URLs.begin() + 1, URLs.end());
    Args.insert(Args.end(), {"-H", "X-A: u:pw3@h"});
    TwkCliOptions O;
    O.URLs = URLs;
    O.Proxy = F.Value;
    std::vector<char*> Argv;
    for (std::string& A : Args) Argv.push_back(A.data());
    HidePasswordsInArguments(static_cast<int>(Argv.size()), Argv.data(), O);
    const size_t P = F.Proxy.size();
    EXPECT_STREQ(Argv[2], "http://u:***@h/f?a=b:c@d");
    EXPECT_EQ(Argv[2 + P], F.Shown);
    EXPECT_STREQ(Argv[3 + P], "ftp://u@h/no-password");
    EXPECT_STREQ(Argv[4 + P], "https://u:@h/empty");
    EXPECT_STREQ(Argv[5 + P], "http://h/a:b@c");
    EXPECT_STREQ(Argv[7 + P], "X-A: u:pw3@h");         // a header is no URL
    EXPECT_EQ(O.URLs[0], "http://u:pw1@h/f?a=b:c@d");  // the copy is kept
  }
}

// A mirror's password is overwritten too, given apart from --mirror or joined to it.
TEST(CliSecrets, PasswordsOfMirrorsInTheArgumentsAreOverwritten) {
  std::vector<std::string> Args{"wkget", "--mirror", "http://m:pw4@m1/f", "--mirror=ftp://m:pw5@m2/f",
                                "http://h/f"};
  TwkCliOptions O;
  O.URLs = {"http://h/f"};
  O.Mirrors = {"http://m:pw4@m1/f", "ftp://m:pw5@m2/f"};
  std::vector<char*> Argv;
  for (std::string& A : Args) Argv.push_back(A.data());
  HidePasswordsInArguments(static_cast<int>(Argv.size()), Argv.data(), O);
  EXPECT_STREQ(Argv[2], "http://m:***@m1/f");
  EXPECT_STREQ(Argv[3], "--mirror=ftp://m:***@m2/f");
  EXPECT_STREQ(Argv[4], "http://h/f");
}

}  // namespace
