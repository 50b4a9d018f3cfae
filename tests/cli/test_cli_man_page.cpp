// The help text, the manual page and the README say the same: the page is made
// from the help text (and the build's copy is that page), every option and exit
// status of the help is in the page, and the README's exit codes and options are
// the help's.
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <map>
#include <regex>
#include <set>
#include <sstream>

#include "../common/wkTestSource.h"
#include "cli/wkCliManPage.h"
#include "cli/wkCliOptions.h"

namespace {

std::string ReadAll(const std::string& Path) {
  std::ifstream In(Path, std::ios::binary);
  std::ostringstream S;
  S << In.rdbuf();
  return S.str();
}

// The exit statuses of a text: code -> meaning, from lines that Pattern matches.
std::map<int, std::string> ExitStatuses(const std::string& Text, const std::regex& Pattern) {
  std::map<int, std::string> Codes;
  std::istringstream In(Text);
  std::smatch M;
  for (std::string L; std::getline(In, L);)
    if (std::regex_match(L, M, Pattern)) Codes[std::stoi(M[1])] = M[2];
  return Codes;
}

std::map<int, std::string> HelpExitStatuses() {
  const std::string Help = CliHelpText();
  return ExitStatuses(Help.substr(Help.find("Exit status:")), std::regex("  (\\d+) +(.+)"));
}

// Every "--name" a text mentions, but for a pattern ("--ignore-cert-*") and the
// options of other programs (cmake's, on its lines).
std::set<std::string> LongOptions(const std::string& Text) {
  std::set<std::string> Names;
  const std::regex Option("--([a-z][a-z0-9-]*[a-z0-9])(?![-*a-z0-9])");
  std::istringstream In(Text);
  for (std::string L; std::getline(In, L);) {
    if (L.find("cmake ") != std::string::npos) continue;
    for (auto It = std::sregex_iterator(L.begin(), L.end(), Option); It != std::sregex_iterator(); ++It)
      Names.insert((*It)[1]);
  }
  return Names;
}

TEST(CliManPage, EveryOptionAndExitStatusOfTheHelpIsInThePage) {
  const std::string Help = CliHelpText();
  const std::string Page = CliManPage();
  for (const TwkCliOptionName& O : CliOptionNames()) {
    if (O.Hidden) {
      EXPECT_EQ(Help.find("--" + O.Long), std::string::npos) << O.Long;
      continue;
    }
    EXPECT_NE(Help.find("--" + O.Long), std::string::npos) << O.Long;
    // An option is the term of a tagged paragraph, in bold, its dashes escaped,
    // after its short form when it has one.
    std::string Roff = "\\fB\\-\\-";
    for (char C : O.Long) Roff += C == '-' ? std::string("\\-") : std::string(1, C);
    const std::string Term = O.Short != 0 ? "\\fB\\-" + std::string(1, O.Short) + "\\fR, " + Roff : Roff;
    EXPECT_NE(Page.find(".TP\n" + Term + "\\fR"), std::string::npos) << O.Long;
  }
  const std::map<int, std::string> Codes = HelpExitStatuses();
  for (int Code : {ecSuccess, ecFailure, ecUsage, ecWarnings, ecNetwork, ecTls, ecLogin, ecHttpStatus,
                   ecLocalFile, ecChecksum, ecInterrupted})
    EXPECT_EQ(Codes.count(Code), 1u) << Code;
  const std::string Status = Page.substr(Page.find(".SH \"EXIT STATUS\"\n"));
  for (const auto& [Code, Text] : Codes) {
    std::string Roff;
    for (char C : Text) Roff += C == '-' ? std::string("\\-") : std::string(1, C);
    EXPECT_NE(Status.find(".TP\n\\fB" + std::to_string(Code) + "\\fR\n" + Roff + "\n"), std::string::npos)
        << Code;
  }
}

// The page the build wrote and installs is the one made from this help text.
TEST(CliManPage, TheBuildsPageIsMadeFromTheHelpText) {
  const char* Build = std::getenv("WK_BUILD_DIR");
  ASSERT_NE(Build, nullptr);
  EXPECT_EQ(ReadAll(std::string(Build) + "/wkget.1"), CliManPage());
}

TEST(CliManPage, TheReadmeAgreesWithTheHelp) {
  const std::string Readme = ReadAll(wk::test::SourceDir() + "/README.md");
  ASSERT_FALSE(Readme.empty());
  EXPECT_EQ(ExitStatuses(Readme, std::regex("\\| (\\d+) \\| (.+) \\|")), HelpExitStatuses());
  // Each option the README's part on wkget names is one of the help's.
  const size_t From = Readme.find("## wkget"), To = Readme.find("\n## ", From + 1);
  ASSERT_NE(From, std::string::npos);
  const std::set<std::string> InHelp = LongOptions(CliHelpText());
  for (const std::string& Name : LongOptions(Readme.substr(From, To - From)))
    EXPECT_EQ(InHelp.count(Name), 1u) << "--" << Name << " is in the README, not in --help";
}

// The shapes of the help text become their roff forms.
TEST(CliManPage, HelpShapesBecomeRoff) {
  const std::string Help =
      "Usage: prog [OPTION]... URL\n"
      "Does things. A \\ and a .dot\n"
      ".starts a line\n"
      "\n"
      "A title that runs over\n"
      "two lines:\n"
      "  -a, --all=N                the first\n"
      "                             and more\n"
      "      --long-name-only-option=FILE\n"
      "                             described below\n"
      "  -H, --header='A: B'        quoted\n"
      "Plain text after items.\n"
      "\n"
      "Exit status:\n"
      "  0    fine\n"
      "  12   not fine\n";
  const std::string Page = ManPageFromHelp(Help, "prog 1.0");
  for (const char* Part : {".SH SYNOPSIS\nprog [OPTION]... URL\n",
                           ".SH DESCRIPTION\nDoes things. A \\e and a .dot\n\\&.starts a line\n",
                           ".SH OPTIONS\n.SS \"A title that runs over two lines\"\n",
                           ".TP\n\\fB\\-a\\fR, \\fB\\-\\-all\\fR=\\fIN\\fR\nthe first\nand more\n",
                           ".TP\n\\fB\\-\\-long\\-name\\-only\\-option\\fR=\\fIFILE\\fR\ndescribed below\n",
                           ".TP\n\\fB\\-H\\fR, \\fB\\-\\-header\\fR=\\fI\\&'A: B'\\fR\nquoted\n",
                           ".PP\nPlain text after items.\n",
                           ".SH \"EXIT STATUS\"\n.TP\n\\fB0\\fR\nfine\n.TP\n\\fB12\\fR\nnot fine\n"})
    EXPECT_NE(Page.find(Part), std::string::npos) << Part << "\n---\n" << Page;
}

}  // namespace
