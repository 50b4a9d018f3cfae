// wkget: downloads one file from an HTTP, HTTPS or FTP server in several ranges at
// once, with progress, stop and resume (see wkget --help).
#include "cli/wkCliDownLoader.h"
#include "cli/wkCliSession.h"

int main(int argc, char** argv) {
  std::vector<std::string> Args(argv + 1, argv + argc);
  return RunCli(Args, CreateCliDownLoader, TwkCliEnvironment());
}
