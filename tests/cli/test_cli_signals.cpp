#include <gtest/gtest.h>
#include <signal.h>

#include <atomic>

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

}  // namespace
