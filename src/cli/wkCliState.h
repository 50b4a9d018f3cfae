// wkget's state file: FILE.wkget beside the output file, written and locked by the
// shared state file writer (crash-safe checkpoints, one run per file), and the
// names of the files wkget keeps beside an output file.
#pragma once
#include <string>
#include <utility>
#include <vector>

#include "cli/wkCliOptions.h"
#include "state/wkStateFileWriter.h"

// The suffixes of the files wkget keeps beside an output file (its state file and
// that file's temporary form): no name a server chooses ends in one.
inline const std::vector<std::string>& CliCompanionSuffixes() {
  static const std::vector<std::string> Suffixes{".wkget", ".wkget.tmp"};
  return Suffixes;
}

class TwkCliStateWriter : public TwkStateFileWriter {
 public:
  explicit TwkCliStateWriter(std::string StatePath)
      : TwkStateFileWriter(std::move(StatePath), kCliProgramName) {}

  // The state file of an output file: FILE.wkget.
  static std::string PathFor(const std::string& LocalFile) { return LocalFile + ".wkget"; }
};
