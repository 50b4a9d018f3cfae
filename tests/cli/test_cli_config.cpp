// The config file: each line one long option, checked as the command line checks
// it, the file found by the base directory rules.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <map>

#include "cli/wkCliConfig.h"

namespace {

// Each instance owns a fresh directory, so cases can't see each other's files. The destructor
// removes it with all it holds, also when an ASSERT leaves the test early.
struct TConfigFile {
  std::string Dir;
  TConfigFile() {
    // mkdtemp fills in the X's in place, so the template must be a writable array and not a string
    // literal.
    char T[] = "/tmp/wkget-config-XXXXXX";
    Dir = mkdtemp(T);
  }
  ~TConfigFile() { std::filesystem::remove_all(Dir); }
  std::string Write(const std::string& Text) {
    const std::string P = Dir + "/config";
    // The unnamed stream is destroyed at the end of this statement, which flushes and closes the
    // file before its path is handed to the reader.
    std::ofstream(P, std::ios::binary) << Text;
    return P;
  }
};

TEST(CliConfig, LinesBecomeLongOptions) {
  TConfigFile F;
  std::vector<std::string> Args;
  std::string Error;
  // The comment and the blank line give no argument. Spaces around the name and the '=' go, but
  // those inside the header's value stay, and the order of the lines is kept.
  ASSERT_TRUE(ReadCliConfig(F.Write("# my settings\n\n  threads = 8\nno-compression\n"
                                    "header = Accept-Language: de, en\n--timeout 20\nretry-pause=1\n"),
                            Args, Error))
      << Error;
  EXPECT_EQ(Args,
            (std::vector<std::string>{"--threads=8", "--no-compression", "--header=Accept-Language: de, en",
                                      "--timeout=20", "--retry-pause=1"}));
}

TEST(CliConfig, AWrongLineNamesItsNumberAndWhy) {
  const struct {
    const char* Text;
    const char* Says;
  } Cases[] = {
      {"threads = 8\nthreds = 8\n", "line 2: 'threds' is not an option"},
      {"t = 8\n", "'t' is not an option"},  // no short forms, no abbreviations
      {"threads\n", "threads needs a value"},
      {"threads =\n", "threads needs a value"},
      {"quiet = yes\n", "quiet takes no value"},
      {"threads = 99\n", "line 1: --threads must be a whole number from 1 to 10"},
      {"help\n", "'help' is not an option a config file can set"},
      {"no-config\n", "'no-config' is not an option"},
      {"man\n", "'man' is not an option"},
  };
  for (const auto& C : Cases) {
    TConfigFile F;
    std::vector<std::string> Args;
    std::string Error;
    EXPECT_FALSE(ReadCliConfig(F.Write(C.Text), Args, Error)) << C.Text;
    EXPECT_NE(Error.find(F.Dir + "/config, "), std::string::npos) << Error;
    EXPECT_NE(Error.find(C.Says), std::string::npos) << Error;
  }
}

TEST(CliConfig, AMissingFileIsNoErrorAnUnreadableOneIs) {
  TConfigFile F;
  std::vector<std::string> Args;
  std::string Error;
  EXPECT_TRUE(ReadCliConfig(F.Dir + "/none", Args, Error)) << Error;
  EXPECT_TRUE(Args.empty());
  // Root reads a file whatever its mode, so the unreadable case can only be checked as another
  // user.
  if (geteuid() != 0) {
    const std::string P = F.Write("quiet\n");
    // Mode 0 blocks reading, not the later removal, which depends on the directory's permissions.
    chmod(P.c_str(), 0);
    EXPECT_FALSE(ReadCliConfig(P, Args, Error));
    EXPECT_NE(Error.find("cannot read the config file"), std::string::npos) << Error;
  }
}

TEST(CliConfig, WhereTheFileIsAndWhenItIsRead) {
  const struct {
    // A relative XDG_CONFIG_HOME is passed over for HOME, and with neither variable the path is
    // empty.
    std::map<std::string, std::string> Env;
    const char* Path;
  } Cases[] = {
      {{{"XDG_CONFIG_HOME", "/x/conf"}, {"HOME", "/home/u"}}, "/x/conf/wkget/config"},
      {{{"HOME", "/home/u"}}, "/home/u/.config/wkget/config"},
      {{{"XDG_CONFIG_HOME", "rel"}, {"HOME", "/home/u"}}, "/home/u/.config/wkget/config"},
      {{}, ""},
  };
  for (const auto& C : Cases) {
    // Gives nullptr for an unset name, as getenv does. The pointer for a set one stays valid
    // because it points into the table.
    const TwkCliGetEnv GetEnv = [&](const char* Name) -> const char* {
      auto It = C.Env.find(Name);
      return It == C.Env.end() ? nullptr : It->second.c_str();
    };
    EXPECT_EQ(CliConfigPath(GetEnv), C.Path);
  }
  EXPECT_TRUE(CliConfigDisabled({"-q", "--no-config", "http://h/f"}));
  EXPECT_FALSE(CliConfigDisabled({"-q", "http://h/f"}));
  EXPECT_FALSE(CliConfigDisabled({"--", "--no-config"}));  // a URL of that name
}

}  // namespace
