/*
 * Reads a URL list line by line through one stream pointer, for a file and standard input alike,
 * and stops at the first URL that CheckCliUrl objects to.
 */
#include "cli/wkCliBatch.h"

#include <fstream>
#include <iostream>

#include "framework/wkSysUtils.h"

bool ReadUrlList(const std::string& Path, std::vector<std::string>& URLs, std::string& Error) {
  std::ifstream File;
  std::istream* In = &std::cin;
  if (Path != "-") {
    File.open(Path);
    if (!File) {
      Error = "cannot read the URL list '" + Path + "'";
      return false;
    }
    In = &File;
  }
  std::string Line;
  for (int N = 1; std::getline(*In, Line); ++N) {
    const std::string URL = Trim(Line);
    if (URL.empty() || URL[0] == '#') continue;
    const std::string Why = CheckCliUrl(URL);
    if (!Why.empty()) {
      Error = Path + ", line " + std::to_string(N) + ": " + Why;
      return false;
    }
    URLs.push_back(URL);
  }
  // getline ends the loop both at the end of the input and on a read error; bad() singles out the
  // error.
  if (In->bad()) {
    Error = "cannot read the URL list '" + Path + "'";
    return false;
  }
  return true;
}
