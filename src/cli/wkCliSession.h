// One run of wkget: the command line, the passwords, the proxy of each URL, then one
// download (wkCliJob) per URL, at most --jobs of them at once, with their progress,
// stop on a signal, and the exit code. The transfers come from a factory, so that
// the run does not depend on how the downloader is made.
#pragma once
#include <cstdio>
#include <string>
#include <vector>

#include "cli/wkCliProxy.h"
#include "cli/wkCliTransfer.h"

struct TwkCliEnvironment {
  TwkCliGetEnv GetEnv;               // the process's environment by default
  std::FILE* Out = stdout;           // --help and --version
  std::FILE* Err = stderr;           // messages and progress
  std::string TtyPath = "/dev/tty";  // where passwords are asked for
  // How often the state is written while running: more than once a second (the
  // write itself and the loop's turn add to the interval), so that a slow
  // download's state file follows it as closely as its progress line does; a
  // checkpoint flushes only what was written since the last one.
  int CheckpointMs = 750;
};

// Runs wkget with the arguments after the program name; returns the exit code.
int RunCli(const std::vector<std::string>& Args, const TwkCliTransferFactory& Factory,
           const TwkCliEnvironment& Environment);
