// The login a netrc file gives for a host, and the line shown while a pause before
// another attempt runs.
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include "cli/wkCliNetwork.h"

namespace {

// Holds a netrc file for one test. The file exists from construction on and is removed with the
// object, so a test can hand Path to the reader at once.
struct TNetrc {
  std::string Path;
  explicit TNetrc(const std::string& Text) {
    char T[] = "/tmp/wkget-netrc-XXXXXX";
    // mkstemp creates the file and opens it. Only the unique name is needed, so the descriptor is
    // closed and the stream below opens the file again.
    const int Fd = mkstemp(T);
    close(Fd);
    Path = T;
    std::ofstream(Path, std::ios::binary) << Text;
  }
  ~TNetrc() { std::filesystem::remove(Path); }
};

}  // namespace

TEST(CliNetrc, TheHostsEntryElseTheDefault) {
  // The macro body runs up to the blank line, so the machine line inside it must not count. The
  // two entries for one host differ in case and user, which lets the cases tell the first match
  // from a match by user.
  TNetrc F(
      "# a comment line is no entry\n"
      "machine files.example login alice password \"two words\"\n"
      "macdef init\n"
      "cd /pub\n"
      "machine inside.macro login mallory password no\n"
      "\n"
      "machine FILES.example login bob password b0b\n"
      "machine [::1] login six password 6\n"
      "default login anonymous password me@example\n");
  // An empty User accepts whichever login comes first. For carol nothing is found: the default
  // entry names anonymous, so it can't serve another user.
  const struct {
    const char* Host;
    const char* User;
    bool Found;
    const char* Login;
    const char* Password;
  } Cases[] = {
      {"files.example", "", true, "alice", "two words"},
      // The host's name in any case; with a user, that user's entry.
      {"Files.Example", "bob", true, "bob", "b0b"},
      {"other.example", "", true, "anonymous", "me@example"},
      // The body of a macro holds no entries.
      {"inside.macro", "", true, "anonymous", "me@example"},
      {"files.example", "carol", false, "", ""},
  };
  for (const auto& C : Cases) {
    bool Found = false;
    std::string Login, Password, Error;
    ASSERT_TRUE(ReadNetrcLogin(F.Path, C.Host, C.User, Found, Login, Password, Error)) << Error;
    EXPECT_EQ(Found, C.Found) << C.Host << " " << C.User;
    if (!C.Found) continue;
    EXPECT_EQ(Login, C.Login) << C.Host;
    EXPECT_EQ(Password, C.Password) << C.Host;
  }
}

TEST(CliNetrc, NoDefaultNoLoginAndAnUnreadableFile) {
  TNetrc F("machine a login x password y\n");
  // Starts as true to prove that the call itself clears it when no entry fits.
  bool Found = true;
  std::string Login, Password, Error;
  ASSERT_TRUE(ReadNetrcLogin(F.Path, "b", "", Found, Login, Password, Error));
  EXPECT_FALSE(Found);
  EXPECT_FALSE(ReadNetrcLogin(F.Path + ".missing", "a", "", Found, Login, Password, Error));
  EXPECT_NE(Error.find("cannot read the netrc file"), std::string::npos) << Error;
}

TEST(CliNetwork, UrlHostAndUser) {
  const struct {
    const char* Url;
    const char* Host;
    bool User;
  } Cases[] = {{"http://h.example:8080/p?q#f", "h.example", false},
               {"ftp://me:pw@ftp.example/file", "ftp.example", true},
               {"https://[::1]:443/x", "::1", false},
               {"http://a@b@c.example/", "c.example", true},
               {"no-scheme", "", false}};
  for (const auto& C : Cases) {
    std::string Host;
    bool User = false;
    UrlHostAndUser(C.Url, Host, User);
    EXPECT_EQ(Host, C.Host) << C.Url;
    EXPECT_EQ(User, C.User) << C.Url;
  }
}

TEST(CliNetwork, TheRetryLine) {
  // From a second up the pause is shown in whole seconds, 1500 ms as 2 s; a shorter one stays in
  // milliseconds.
  EXPECT_EQ(RetryLine(2, 5, 5000, "503 Service Unavailable"), "attempt 2/5 in 5 s: 503 Service Unavailable");
  EXPECT_EQ(RetryLine(3, 5, 1500, "x"), "attempt 3/5 in 2 s: x");
  EXPECT_EQ(RetryLine(2, 3, 50, "reset"), "attempt 2/3 in 50 ms: reset");
}
