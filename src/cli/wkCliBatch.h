// wkget with several URLs: every URL is an item of a multi-downloader that runs at
// most a given number of them at once, each into its own file in the chosen folder
// (named as for one URL; a name already taken in this run gets ".1", ".2", ...).
// These downloads keep no state between runs: a stopped one starts over.
#pragma once
#include <string>
#include <vector>

#include "cli/wkCliOptions.h"
#include "cli/wkCliSession.h"

// The URLs of a list file ("-" is standard input): one a line, blanks around it
// ignored, blank lines and lines that begin with "#" skipped. False with a message
// when the file cannot be read or a URL is not one wkget takes.
bool ReadUrlList(const std::string& Path, std::vector<std::string>& URLs, std::string& Error);

// Downloads URLs with Options' settings, at most Jobs at once; returns the exit code
// (the worst of the downloads: failed before warnings before success; interrupted
// when stopped by a signal).
int RunCliBatch(const TwkCliOptions& Options, const std::vector<std::string>& URLs, int Jobs,
                const TwkCliEnvironment& Environment);
