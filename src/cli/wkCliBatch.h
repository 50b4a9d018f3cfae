// The URL list of wkget -i: the URLs of a file (or of standard input), one a line.
#pragma once
#include <string>
#include <vector>

#include "cli/wkCliOptions.h"

// The URLs of a list file ("-" is standard input): one a line, blanks around it
// ignored, blank lines and lines that begin with "#" skipped. False with a message
// when the file cannot be read or a URL is not one wkget takes.
bool ReadUrlList(const std::string& Path, std::vector<std::string>& URLs, std::string& Error);
