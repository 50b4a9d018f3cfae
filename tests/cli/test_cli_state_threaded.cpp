#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <fstream>
#include <memory>
#include <random>
#include <sstream>
#include <thread>

#include "cli/wkCliState.h"
#include "framework/wkDialogs.h"
#include "platform/wkFiles.h"

namespace {

std::string ReadAll(const std::string& Path) {
  std::ifstream F(Path);
  std::stringstream S;
  S << F.rdbuf();
  return S.str();
}

struct TStateTest : ::testing::Test {
  std::string Dir, Out;
  std::vector<std::string> Shown;
  TMessageHook Previous;
  TwkDownloadState Live;
  void SetUp() override {
    char Tmpl[] = "/tmp/wkclistateXXXXXX";
    Dir = mkdtemp(Tmpl);
    Out = Dir + "/file.bin";
    Previous =
        SetMessageHook(QuietStateMessages([this](const std::string& T, const std::string&, TMsgDlgType) {
          Shown.push_back(T);
          return mrOk;
        }));
    Live.URL = "http://me:secret@127.0.0.1:8080/file.bin";
    Live.LocalFile = Out;
    Live.Plan.Init(3, 3000000000LL);  // above 2 GiB: the wide values must survive
    Live.Plan.UpdateProceed(Live.Plan[0], 120);
    Live.Plan.UpdateProceed(Live.Plan[1], 1000000000);
    std::ofstream(Out) << "data";
  }
  void TearDown() override {
    SetMessageHook(Previous);
    std::system(("rm -rf " + Dir).c_str());
  }
};

TEST_F(TStateTest, CheckpointAndLoadGiveTheSameDownload) {
  TwkCliStateWriter W(TwkCliStateWriter::PathFor(Out));
  EXPECT_EQ(W.GetPath(), Out + ".wkget");
  TwkResourceValidators V{3000000000LL, "\"5f3a-77\"", "Tue, 01 Dec 2026 10:00:00 GMT"};
  ASSERT_EQ(W.Checkpoint(Live, Out, V), "");
  EXPECT_FALSE(FileExists(W.GetPath() + ".tmp"));

  TwkDownloadState Back;
  TwkResourceValidators BackV;
  ASSERT_TRUE(W.Load(Back, BackV));
  // The password is never written: the stored URL has no credentials.
  EXPECT_EQ(Back.URL, "http://127.0.0.1:8080/file.bin");
  EXPECT_EQ(ReadAll(W.GetPath()).find("secret"), std::string::npos);
  EXPECT_EQ(Back.LocalFile, Out);
  ASSERT_EQ(Back.Plan.Count(), 3);
  EXPECT_EQ(Back.Plan.GetResourceSize(), 3000000000LL);
  for (int I = 0; I < 3; ++I) {
    EXPECT_EQ(Back.Plan[I]->GetResourcePos(), Live.Plan[I]->GetResourcePos());
    EXPECT_EQ(Back.Plan[I]->GetBytesToProceed(), Live.Plan[I]->GetBytesToProceed());
    EXPECT_EQ(Back.Plan[I]->GetBytesProceed(), Live.Plan[I]->GetBytesProceed());
  }
  EXPECT_EQ(BackV.Size, V.Size);
  EXPECT_EQ(BackV.ETag, V.ETag);
  EXPECT_EQ(BackV.LastModified, V.LastModified);
  EXPECT_EQ(CheckStoredPlan(Back.Plan), "");
  EXPECT_TRUE(Shown.empty());  // the state file's own notes are not shown

  // The plain state file reader still reads it.
  TwkDownloadState Plain;
  TwkDownloadStateFile(W.GetPath()).Load(Plain);
  EXPECT_EQ(Plain.Plan.Count(), 3);
  EXPECT_EQ(Plain.Plan[1]->GetBytesProceed(), 1000000000);

  W.Delete();
  EXPECT_FALSE(FileExists(W.GetPath()));
  EXPECT_FALSE(W.Load(Back, BackV));
}

// A server's validator with line breaks would write sections of its own.
TEST_F(TStateTest, HostileValidatorsAreNotStored) {
  TwkCliStateWriter W(TwkCliStateWriter::PathFor(Out));
  TwkResourceValidators V{3000000000LL, "x\n[Download]\nURL=http://evil/", std::string(2000, 'a')};
  ASSERT_EQ(W.Checkpoint(Live, Out, V), "");
  TwkDownloadState Back;
  TwkResourceValidators BackV;
  ASSERT_TRUE(W.Load(Back, BackV));
  EXPECT_EQ(Back.URL, "http://127.0.0.1:8080/file.bin");
  EXPECT_EQ(BackV.ETag, "");
  EXPECT_EQ(BackV.LastModified, "");

  Live.LocalFile = Out + "\n[ResourceState]";
  EXPECT_NE(W.Checkpoint(Live, Out, V), "");
}

TEST_F(TStateTest, AFailedWriteIsReportedAndKeepsTheOldState) {
  TwkCliStateWriter W(TwkCliStateWriter::PathFor(Out));
  ASSERT_EQ(W.Checkpoint(Live, Out, {}), "");
  std::string Before = ReadAll(W.GetPath());
  TwkCliStateWriter Bad(Dir + "/no/such/folder/x.wkget");
  EXPECT_NE(Bad.Checkpoint(Live, Out, {}), "");
  // A background checkpoint reports later.
  ASSERT_TRUE(Bad.CheckpointAsync(Live, Out, {}));
  Bad.Wait();
  EXPECT_NE(Bad.TakeError(), "");
  EXPECT_EQ(Bad.TakeError(), "");
  EXPECT_EQ(ReadAll(W.GetPath()), Before);
}

// A checkpointing process killed at random moments always leaves a whole state
// file, whose progress never goes back.
TEST_F(TStateTest, KilledWhileWritingLeavesAWholeState) {
  std::string Path = TwkCliStateWriter::PathFor(Out);
  std::mt19937 Random(7);
  int64_t Last = -1;
  for (int Round = 0; Round < 20; ++Round) {
    pid_t Child = fork();
    ASSERT_GE(Child, 0);
    if (Child == 0) {
      TwkCliStateWriter W(Path);
      int64_t N = std::max<int64_t>(Last, 0);
      for (;;) {
        Live.Plan.UpdateProceed(Live.Plan[0], N % 1000000000);
        Live.Plan.UpdateProceed(Live.Plan[2], N % 1000000000);
        if (!W.Checkpoint(Live, Out, {3000000000LL, "\"e\"", ""}).empty()) _exit(3);
        ++N;
      }
    }
    // A checkpoint waits for the disk (a tenth of a second here), so the kills must
    // come a few checkpoints apart for the progress to move on.
    usleep(static_cast<useconds_t>(20000 + Random() % 400000));
    kill(Child, SIGKILL);
    int Status = 0;
    waitpid(Child, &Status, 0);
    ASSERT_TRUE(WIFSIGNALED(Status)) << "the child stopped by itself: " << Status;
    if (!FileExists(Path)) continue;  // killed before its first state
    TwkDownloadState Back;
    TwkResourceValidators V;
    TwkCliStateWriter W(Path);
    ASSERT_TRUE(W.Load(Back, V));
    ASSERT_EQ(CheckStoredPlan(Back.Plan), "") << ReadAll(Path);
    EXPECT_EQ(V.ETag, "\"e\"");
    int64_t Now = Back.Plan[0]->GetBytesProceed();
    EXPECT_EQ(Back.Plan[2]->GetBytesProceed(), Now);
    EXPECT_GE(Now, Last);
    Last = Now;
  }
  EXPECT_GT(Last, 0);
}

// The lock follows the state file through every checkpoint (each renames a new file
// over the old one): a second writer is refused while the first one writes, from
// another thread as from another process, and gets it once the first has gone. A
// file made only for the lock goes with it.
TEST_F(TStateTest, TheLockHoldsThroughCheckpointsUntilTheWriterGoes) {
  const std::string Path = TwkCliStateWriter::PathFor(Out);
  auto First = std::make_unique<TwkCliStateWriter>(Path);
  ASSERT_EQ(First->Lock(), "");
  EXPECT_TRUE(FileExists(Path));
  TwkDownloadState Back;
  TwkResourceValidators V;
  EXPECT_FALSE(First->Load(Back, V)) << "an empty file holds no state";
  std::atomic<bool> Done{false};
  std::atomic<int> Refused{0}, Taken{0};
  std::thread Other([&] {
    while (!Done.load()) {
      TwkCliStateWriter Second(Path);
      const std::string E = Second.Lock();
      (E.find("another wkget") != std::string::npos ? Refused : Taken).fetch_add(1);
    }
  });
  for (int I = 0; I < 30; ++I) {
    Live.Plan.UpdateProceed(Live.Plan[0], 1000 + I);
    ASSERT_EQ(First->Checkpoint(Live, Out, {}), "");
  }
  // The other thread ends first: a fork while it allocates could leave the child
  // with the allocator's lock held, and the child would never end.
  Done.store(true);
  Other.join();
  // Another process, between two checkpoints.
  pid_t Child = fork();
  ASSERT_GE(Child, 0);
  if (Child == 0) {
    TwkCliStateWriter Second(Path);
    _exit(Second.Lock().find("another wkget") != std::string::npos ? 0 : 1);
  }
  int Status = 0;
  waitpid(Child, &Status, 0);
  EXPECT_TRUE(WIFEXITED(Status) && WEXITSTATUS(Status) == 0);
  EXPECT_GT(Refused.load(), 0);
  EXPECT_EQ(Taken.load(), 0);
  ASSERT_TRUE(First->Load(Back, V));
  EXPECT_EQ(Back.Plan[0]->GetBytesProceed(), 1029);

  // Cleared, the state is gone and the lock stays; the writer gone, so is the file.
  First->Clear();
  EXPECT_FALSE(First->Load(Back, V));
  TwkCliStateWriter Meanwhile(Path);
  EXPECT_NE(Meanwhile.Lock(), "");
  First.reset();
  EXPECT_FALSE(FileExists(Path));
  TwkCliStateWriter Later(Path);
  EXPECT_EQ(Later.Lock(), "");
}

TEST(CliState, ValidatorChanges) {
  struct TCase {
    TwkResourceValidators Stored, Now;
    const char* Says;  // "" when the resource is the same
  };
  const TCase Cases[] = {
      {{100, "\"a\"", "Mon"}, {100, "\"a\"", "Mon"}, ""},
      {{0, "", ""}, {100, "\"a\"", "Mon"}, ""},  // nothing was known: nothing to compare
      {{100, "", ""}, {100, "\"a\"", "Mon"}, ""},
      {{100, "", ""}, {101, "", ""}, "size changed from 100 to 101"},
      {{100, "\"a\"", ""}, {100, "\"b\"", ""}, "ETag changed"},
      {{100, "\"a\"", ""}, {100, "", ""}, "no longer sends its ETag"},
      {{100, "", "Mon"}, {100, "", "Tue"}, "modified (Tue)"},
      {{100, "", "Mon"}, {100, "", ""}, "no longer sends its modification"},
  };
  for (const TCase& C : Cases) {
    std::string Why = ValidatorsChanged(C.Stored, C.Now);
    if (*C.Says == '\0')
      EXPECT_EQ(Why, "");
    else
      EXPECT_NE(Why.find(C.Says), std::string::npos) << Why;
  }
}

TEST(CliState, StoredPlansThatCannotBeResumed) {
  struct TRange {
    int64_t Pos, ToProceed, Proceed;
  };
  struct TCase {
    int64_t Size;
    std::vector<TRange> Ranges;
    const char* Says;
  };
  const TCase Cases[] = {
      {1000, {{0, 500, 500}, {500, 500, 10}}, ""},
      {1000, {}, "no ranges"},
      {0, {{0, 0, 0}}, "size"},
      {1000, {{0, 400, 0}, {500, 500, 0}}, "follow"},  // a gap
      {1000, {{0, 600, 0}, {500, 500, 0}}, "follow"},  // an overlap
      {1000, {{0, 500, 501}, {500, 500, 0}}, "more than it asked"},
      {1000, {{0, 500, 0}, {500, 600, 0}}, "past the end"},
      {1000, {{0, 500, 0}, {500, 400, 0}}, "cover"},
      {1000, std::vector<TRange>(11, TRange{0, 0, 0}), "more than 10"},
  };
  for (const TCase& C : Cases) {
    TwkResourceStateList Plan;
    Plan.SetResourceSize(C.Size);
    for (const TRange& R : C.Ranges) {
      TwkResourceStateItem* I = Plan.Add();
      I->SetResourcePos(R.Pos);
      I->SetBytesToProceed(R.ToProceed);
      I->SetBytesProceed(R.Proceed);
    }
    std::string Why = CheckStoredPlan(Plan);
    if (*C.Says == '\0')
      EXPECT_EQ(Why, "");
    else
      EXPECT_NE(Why.find(C.Says), std::string::npos) << C.Says << ": " << Why;
  }
}

TEST(CliState, CredentialsAreTakenOutOfUrls) {
  EXPECT_EQ(UrlWithoutUserInfo("http://u:p@h/x"), "http://h/x");
  EXPECT_EQ(UrlWithoutUserInfo("ftp://u@h:21/a"), "ftp://h:21/a");
  EXPECT_EQ(UrlWithoutUserInfo("https://u:p@h"), "https://h");
  EXPECT_EQ(UrlWithoutUserInfo("http://h/a@b"), "http://h/a@b");
  EXPECT_EQ(UrlWithoutUserInfo("http://h/?q=a@b"), "http://h/?q=a@b");
}

}  // namespace
