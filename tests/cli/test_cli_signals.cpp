#include <gtest/gtest.h>
#include <signal.h>

#include <unistd.h>

#include <atomic>
#include <fstream>
#include <string>
#include <vector>

#include "cli/wkCliSignals.h"

namespace {

std::atomic<int> Forced{0};
void RecordForced(int Signal) { Forced.store(Signal); }

TEST(CliSignals, FirstSignalAsksToStopTheSecondQuits) {
  for (int Signal : {SIGINT, SIGTERM}) {
    Forced.store(0);
    InstallStopSignals(RecordForced);
    EXPECT_FALSE(StopRequested());
    raise(Signal);
    EXPECT_TRUE(StopRequested());
    EXPECT_EQ(StopSignal(), Signal);
    EXPECT_EQ(Forced.load(), 0);
    raise(SIGINT);
    EXPECT_EQ(Forced.load(), SIGINT);
    RestoreStopSignals();
    EXPECT_FALSE(StopRequested());
  }
}

TEST(CliSignals, ABrokenPipeDoesNotEndTheProgram) {
  InstallStopSignals(RecordForced);
  raise(SIGPIPE);  // would end the test program without the handlers
  EXPECT_FALSE(StopRequested());
  RestoreStopSignals();
}

// The default second-signal exit ends the process with the interrupted code.
TEST(CliSignalsDeathTest, SecondSignalExitsWithTheInterruptedCode) {
  EXPECT_EXIT(
      {
        InstallStopSignals();
        raise(SIGTERM);
        raise(SIGTERM);
      },
      ::testing::ExitedWithCode(130), "quit at once");
}

// A quit at once removes the temporary files a checkpoint it cuts short may leave.
TEST(CliSignalsDeathTest, AQuitAtOnceRemovesTheNamedFiles) {
  char Tmpl[] = "/tmp/wkclisignalsXXXXXX";
  const std::string Dir = mkdtemp(Tmpl);
  const std::vector<std::string> Files = {Dir + "/a.wkget.tmp", Dir + "/a.wkget.tmp.tmp99"};
  for (const std::string& F : Files) std::ofstream(F) << "URL=http://example/";
  EXPECT_EXIT(
      {
        SetForcedExitCleanup(Files);
        InstallStopSignals();
        raise(SIGINT);
        raise(SIGINT);
      },
      ::testing::ExitedWithCode(130), "quit at once");
  for (const std::string& F : Files) EXPECT_NE(access(F.c_str(), F_OK), 0) << F;
  rmdir(Dir.c_str());
}

}  // namespace
