// The config file of wkget: settings a user wants on every run, as long options
// without their dashes, one a line:
//
//   # comment
//   threads = 8
//   no-compression
//   header = Accept-Language: de
//
// They go before the command line's own arguments, so that the command line wins
// (an option given twice takes its last value; --header adds to the config's).
#pragma once
#include <string>
#include <vector>

#include "cli/wkCliProxy.h"

// $XDG_CONFIG_HOME/wkget/config, else ~/.config/wkget/config; "" when neither
// variable is set.
std::string CliConfigPath(const TwkCliGetEnv& GetEnv);
// Whether the command line asks not to read the config file (--no-config before a
// "--" that ends the options).
bool CliConfigDisabled(const std::vector<std::string>& Args);
// The lines of the file Path as arguments ("--threads=8", "--no-compression"). A
// missing file is no error. False with "PATH, line N: why" for a line that is no
// long option wkget takes in a config file, or whose value it refuses, and for a
// file that exists but cannot be read.
bool ReadCliConfig(const std::string& Path, std::vector<std::string>& Args, std::string& Error);
