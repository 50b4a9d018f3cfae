/*
 * Finds wkget's config file and turns its lines into command-line arguments. ReadCliConfig skips
 * blank lines and comments and gives the others to LineArgument, which looks the name up among the
 * known options and tests the value with a trial run of ParseCliOptions. Reading stops at the
 * first wrong line, when the arguments of earlier lines are already in Args, so Args is complete
 * only after a true result.
 */
#include "cli/wkCliConfig.h"

#include <cerrno>
#include <cstring>
#include <fstream>

#include "cli/wkCliOptions.h"
#include "framework/wkSysUtils.h"

namespace {

// What a config file cannot hold: what ends the run at once, and itself.
bool AllowedInConfig(const std::string& Name) {
  return Name != "help" && Name != "version" && Name != "man" && Name != "no-config";
}

const TwkCliOptionName* FindOption(const std::vector<TwkCliOptionName>& Names, const std::string& Name) {
  for (const TwkCliOptionName& N : Names)
    if (N.Long == Name) return &N;
  return nullptr;
}

// One line as an argument; "" with Why set for a line that is wrong.
std::string LineArgument(const std::string& Line, const std::vector<TwkCliOptionName>& Names,
                         std::string& Why) {
  std::string Name = Line, Value;
  bool HasValue = false;
  // The first "=", blank or tab ends the name. "header = Accept-Language: de" gives the name
  // "header" and the rest "= Accept-Language: de", from which one "=" is taken off; later ones
  // stay in the value. "threads 8" works too.
  const size_t Sep = Line.find_first_of("= \t");
  if (Sep != std::string::npos) {
    Name = Line.substr(0, Sep);
    std::string Rest = Trim(Line.substr(Sep));
    if (!Rest.empty() && Rest[0] == '=') Rest = Trim(Rest.substr(1));
    Value = Rest;
    // Set even when nothing follows the separator, so "no-compression =" is refused as having a
    // value.
    HasValue = true;
  }
  // "--threads = 8" is taken as "threads = 8".
  if (Name.compare(0, 2, "--") == 0) Name = Name.substr(2);
  const TwkCliOptionName* Option = FindOption(Names, Name);
  if (Option == nullptr || Option->Hidden || !AllowedInConfig(Name)) {
    Why = "'" + Name + "' is not an option a config file can set (write long options without dashes)";
    return "";
  }
  if (Option->TakesValue && (!HasValue || Value.empty())) {
    Why = Name + " needs a value (" + Name + " = VALUE)";
    return "";
  }
  if (!Option->TakesValue && HasValue) {
    Why = Name + " takes no value";
    return "";
  }
  // Name and value form one argument, so a value with blanks in it is not split.
  std::string Arg = "--" + Name + (Option->TakesValue ? "=" + Value : std::string());
  // The value is checked as the command line would check it.
  TwkCliParseResult R = ParseCliOptions({Arg, "http://localhost/"});
  if (!R.Ok) {
    Why = R.Error;
    return "";
  }
  return Arg;
}

}  // namespace

std::string CliConfigPath(const TwkCliGetEnv& GetEnv) {
  const char* Config = GetEnv ? GetEnv("XDG_CONFIG_HOME") : nullptr;
  // A relative value is to be ignored, as the base directory rules say.
  if (Config != nullptr && Config[0] == '/') return std::string(Config) + "/wkget/config";
  const char* Home = GetEnv ? GetEnv("HOME") : nullptr;
  if (Home != nullptr && Home[0] != '\0') return std::string(Home) + "/.config/wkget/config";
  return "";
}

bool CliConfigDisabled(const std::vector<std::string>& Args) {
  for (const std::string& A : Args) {
    if (A == "--") return false;
    if (A == "--no-config") return true;
  }
  return false;
}

bool ReadCliConfig(const std::string& Path, std::vector<std::string>& Args, std::string& Error) {
  std::ifstream In(Path);
  if (!In) {
    // errno still holds the reason of the failed open. A missing file counts as an empty one and
    // leaves Args as it was.
    if (errno == ENOENT) return true;
    Error = "cannot read the config file " + Path + ": " + std::strerror(errno);
    return false;
  }
  const std::vector<TwkCliOptionName> Names = CliOptionNames();
  std::string Line;
  for (int N = 1; std::getline(In, Line); ++N) {
    Line = Trim(Line);
    if (Line.empty() || Line[0] == '#') continue;
    std::string Why;
    const std::string Arg = LineArgument(Line, Names, Why);
    // Empty can only mean a wrong line, since a good argument begins with "--".
    if (Arg.empty()) {
      Error = Path + ", line " + std::to_string(N) + ": " + Why;
      return false;
    }
    Args.push_back(Arg);
  }
  if (In.bad()) {
    Error = "cannot read the config file " + Path;
    return false;
  }
  return true;
}
