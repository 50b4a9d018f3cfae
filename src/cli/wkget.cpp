// wkget: downloads one file from an HTTP, HTTPS or FTP server in several ranges at
// once, with progress, stop and resume (see wkget --help).
#include <dirent.h>
#include <unistd.h>

#include "cli/wkCliDownLoader.h"
#include "cli/wkCliOptions.h"
#include "cli/wkCliSecrets.h"
#include "cli/wkCliSession.h"

namespace {

int ThreadCount() {
  DIR* D = opendir("/proc/self/task");
  if (D == nullptr) return 1;
  int N = 0;
  while (dirent* E = readdir(D))
    if (E->d_name[0] != '.') ++N;
  closedir(D);
  return N;
}

// The download's threads report their end before they have released their
// connections; an exit at that moment would cut their cleanup short. They get a
// moment to finish it (2 s at most). They are usually done within a millisecond,
// so the look is frequent: a short download is not held up by the step.
void LetThreadsEnd() {
  for (int I = 0; I < 10000 && ThreadCount() > 1; ++I) usleep(200);
}

}  // namespace

int main(int argc, char** argv) {
  std::vector<std::string> Args(argv + 1, argv + argc);
  // The arguments are copied: a password in them need not stay readable by others.
  if (TwkCliParseResult R = ParseCliOptions(Args); R.Ok) HidePasswordsInArguments(argc, argv, R.Options);
  int Code = RunCli(Args, CreateCliDownLoader, TwkCliEnvironment());
  LetThreadsEnd();
  return Code;
}
