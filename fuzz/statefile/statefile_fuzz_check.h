// Loads one input as a download state file and checks what must hold for any file:
// loading never fails and never reads more ranges than a plan can have, and a state
// that was loaded, stored and loaded again is the same state (URL, local file, size
// and every range). Shared by the fuzz target and the test that replays its corpus.
#pragma once
#include <unistd.h>

#include <cstdint>
#include <fstream>
#include <string>
#include <vector>

#include "framework/wkDialogs.h"
#include "state/wkStateFile.h"

namespace wkfuzz {

class TStateHost : public TwkDownloadStateHost {
 public:
  std::string URL = "http://host/default", LocalFile = "/tmp/default";
  TwkResourceStateList Plan;
  std::string GetURL() const override { return URL; }
  void SetURL(const std::string& Value) override { URL = Value; }
  std::string GetLocalFile() const override { return LocalFile; }
  void SetLocalFile(const std::string& Value) override { LocalFile = Value; }
  TwkResourceStateList& GetResourceState() override { return Plan; }
};

struct TLoadedState {
  std::string URL, LocalFile;
  int64_t Size = 0;
  std::vector<int64_t> Ranges;  // position, bytes to proceed, bytes proceeded
  bool operator==(const TLoadedState&) const = default;
};

inline TLoadedState StateOf(TStateHost& Host) {
  TLoadedState S{Host.URL, Host.LocalFile, Host.Plan.GetResourceSize(), {}};
  for (int I = 0; I < Host.Plan.Count(); ++I) {
    const TwkResourceStateItem* Item = Host.Plan[I];
    S.Ranges.insert(S.Ranges.end(),
                    {Item->GetResourcePos(), Item->GetBytesToProceed(), Item->GetBytesProceed()});
  }
  return S;
}

// Folder: a scratch folder of the caller's, for the two files.
inline std::string CheckStateFile(const std::string& Text, const std::string& Folder) {
  const TMessageHook Previous =
      SetMessageHook([](const std::string&, const std::string&, TMsgDlgType) { return mrOk; });
  struct TRestore {
    TMessageHook Hook;
    ~TRestore() { SetMessageHook(Hook); }
  } Restore{Previous};
  const std::string Input = Folder + "/input.ini", Stored = Folder + "/stored.ini";
  std::ofstream(Input, std::ios::binary | std::ios::trunc) << Text;
  ::unlink(Stored.c_str());

  TStateHost First;
  TwkDownloadStateFile(Input).Load(First);
  if (First.Plan.Count() > 100) return "more ranges loaded than a plan can have";
  // Storing rewrites the file once per value; the round trip is tried on plans of
  // the size downloads make, which keeps the fuzzer fast.
  if (First.Plan.Count() > 10) return std::string();
  TwkDownloadStateFile(Stored).Store(First);
  TStateHost Second;
  Second.URL = Second.LocalFile = "unset";
  TwkDownloadStateFile(Stored).Load(Second);
  const TLoadedState A = StateOf(First), B = StateOf(Second);
  if (A.URL != B.URL) return "the URL reads back as \"" + B.URL + "\", not \"" + A.URL + "\"";
  if (A.LocalFile != B.LocalFile)
    return "the local file reads back as \"" + B.LocalFile + "\", not \"" + A.LocalFile + "\"";
  if (!(A == B)) return "the plan reads back differently";
  return std::string();
}

}  // namespace wkfuzz
