// Running the wkget program from the end-to-end tests: in a session of its own (no
// terminal to ask a password on), with standard input from /dev/null, and in an
// environment that leaves out what would change what is tested.
#pragma once

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "text/wkPercentEncoder.h"

extern char** environ;

namespace wkgettest {

inline std::string ReadAll(const std::string& Path) {
  std::ifstream In(Path, std::ios::binary);
  std::ostringstream S;
  S << In.rdbuf();
  return S.str();
}

inline void WriteAll(const std::string& Path, const std::string& Text) {
  std::ofstream(Path, std::ios::binary) << Text;
}

inline std::string Program() {
  const char* B = std::getenv("WK_BUILD_DIR");
  return std::string(B != nullptr ? B : ".") + "/wkget";
}

// The test's environment without its proxy variables and without the user's config
// file (a folder that does not exist holds none); Env adds or replaces variables.
inline std::vector<std::string> WkgetEnvironment(const std::map<std::string, std::string>& Env) {
  std::vector<std::string> Out;
  for (char** E = environ; *E != nullptr; ++E) {
    const std::string V = *E;
    std::string Name = V.substr(0, V.find('='));
    if (Env.count(Name) > 0 || Name == "XDG_CONFIG_HOME") continue;
    std::transform(Name.begin(), Name.end(), Name.begin(), [](unsigned char C) { return std::tolower(C); });
    if (Name.find("proxy") != std::string::npos) continue;
    Out.push_back(V);
  }
  for (const auto& [K, V] : Env) Out.push_back(K + "=" + V);
  if (Env.count("XDG_CONFIG_HOME") == 0) Out.push_back("XDG_CONFIG_HOME=/nonexistent/wkget-test");
  return Out;
}

// Starts wkget with Args. Its standard output and error are appended to OutFile and
// ErrFile (one file when they are the same; an empty OutFile leaves the test's own).
// The process id, or -1 when it cannot be started.
inline pid_t SpawnWkget(const std::vector<std::string>& Args, const std::map<std::string, std::string>& Env,
                        const std::string& OutFile, const std::string& ErrFile) {
  std::vector<std::string> Argv{Program()};
  Argv.insert(Argv.end(), Args.begin(), Args.end());
  std::vector<std::string> Envs = WkgetEnvironment(Env);
  std::vector<char*> A, E;
  for (auto& S : Argv) A.push_back(S.data());
  A.push_back(nullptr);
  for (auto& S : Envs) E.push_back(S.data());
  E.push_back(nullptr);
  posix_spawn_file_actions_t Files;
  posix_spawn_file_actions_init(&Files);
  posix_spawn_file_actions_addopen(&Files, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&Files, 2, ErrFile.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0644);
  if (OutFile == ErrFile)
    posix_spawn_file_actions_adddup2(&Files, 2, 1);
  else if (!OutFile.empty())
    posix_spawn_file_actions_addopen(&Files, 1, OutFile.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0644);
  posix_spawnattr_t Attr;
  posix_spawnattr_init(&Attr);
  posix_spawnattr_setflags(&Attr, POSIX_SPAWN_SETSID);
  pid_t Pid = -1;
  if (posix_spawn(&Pid, A[0], &Files, &Attr, A.data(), E.data()) != 0) Pid = -1;
  posix_spawn_file_actions_destroy(&Files);
  posix_spawnattr_destroy(&Attr);
  return Pid;
}

// The exit code of Pid, or 128 + the signal that ended it.
inline int WaitForExit(pid_t Pid) {
  int Status = 0;
  if (Pid <= 0 || waitpid(Pid, &Status, 0) != Pid) return -1;
  return WIFEXITED(Status) ? WEXITSTATUS(Status) : 128 + WTERMSIG(Status);
}

// Text as the value of a query parameter.
inline std::string QueryValue(const std::string& Text) { return TwkFormFieldEncoder::Encode(Text, "utf-8"); }

}  // namespace wkgettest
