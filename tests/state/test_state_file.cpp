/*
 * Checks that TwkDownloadStateFile writes a download's URL, local file and range plan to an INI
 * file and reads them back, also from damaged, stale or absent files. The fixture gives a test its
 * own temporary folder and collects the messages the user would see. THost plays the download that
 * Store reads from and Load writes into. Round trips load into a second, fresh host, so values
 * found there must have come through the file.
 */
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <fstream>
#include <sstream>
#include <vector>

#include "framework/wkDialogs.h"
#include "platform/wkFiles.h"
#include "state/wkStateFile.h"

namespace {

// A download as the state file sees it; like the real one, changing the URL or
// the local file discards the plan.
class THost : public TwkDownloadStateHost {
 public:
  std::string URL = "http://host/default", LocalFile = "/tmp/default";
  TwkResourceStateList Plan;
  std::string GetURL() const override { return URL; }
  void SetURL(const std::string& Value) override {
    // The comparison has to precede the assignment. A new URL empties the plan, so a loader must
    // set the URL and the local file before it adds ranges.
    if (Value != URL) Plan.Clear();
    URL = Value;
  }
  std::string GetLocalFile() const override { return LocalFile; }
  void SetLocalFile(const std::string& Value) override {
    if (Value != LocalFile) Plan.Clear();
    LocalFile = Value;
  }
  TwkResourceStateList& GetResourceState() override { return Plan; }
};

struct TStateFileTest : ::testing::Test {
  std::string Dir, Path;
  std::vector<std::string> Messages;
  TMessageHook Previous;
  void SetUp() override {
    char Tmpl[] = "/tmp/wkstateXXXXXX";
    Dir = mkdtemp(Tmpl);
    Path = Dir + "/settings.ini";
    // The hook captures this fixture, so TearDown has to put the previous hook back before the
    // fixture is destroyed.
    Previous = SetMessageHook([this](const std::string& Text, const std::string&, TMsgDlgType Type) {
      EXPECT_EQ(Type, mtInformation);
      Messages.push_back(Text);
      return mrOk;
    });
  }
  void TearDown() override {
    SetMessageHook(Previous);
    // rmdir removes only an empty folder, so the file goes first. The results are ignored because
    // some tests leave no file behind.
    unlink(Path.c_str());
    rmdir(Dir.c_str());
  }
  void Write(const std::string& Text) { std::ofstream(Path) << Text; }
  std::string Read() {
    std::ifstream In(Path);
    std::stringstream S;
    S << In.rdbuf();
    return S.str();
  }
};

// Replaces the plan of H with ranges given as {position, length, bytes done}: {0, 333, 120} starts
// at byte 0, is 333 bytes long and has 120 of them done.
void Fill(THost& H, int64_t Size, std::vector<std::array<int64_t, 3>> Ranges) {
  H.Plan.Clear();
  H.Plan.SetResourceSize(Size);
  for (auto& R : Ranges) {
    TwkResourceStateItem* I = H.Plan.Add();
    I->SetResourcePos(R[0]);
    I->SetBytesToProceed(R[1]);
    I->SetBytesProceed(R[2]);
  }
}

}  // namespace

TEST_F(TStateFileTest, StoreWritesSectionsInOrderAndLoadRestoresThePlan) {
  THost Source;
  Source.URL = "http://127.0.0.1/testimage.jpg";
  Source.LocalFile = "/home/u/Downloads/testimage.jpg";
  Fill(Source, 1000, {{0, 333, 120}, {333, 333, 333}, {666, 334, 0}});
  // The status is not among the keys expected below, so this range loads as psUnknown although it
  // was psTerminated.
  Source.Plan.SetStatus(Source.Plan[0], psTerminated);
  TwkDownloadStateFile State(Path);
  State.Store(Source);
  EXPECT_EQ(Read(),
            "[Download]\nURL=http://127.0.0.1/testimage.jpg\nLocalFile=/home/u/Downloads/testimage.jpg\n"
            "[ResourceState]\nCount=3\nResourceSize=1000\n"
            "[ResourceStateItem0]\nResourcePos=0\nBytesToProceed=333\nBytesProceed=120\n"
            "[ResourceStateItem1]\nResourcePos=333\nBytesToProceed=333\nBytesProceed=333\n"
            "[ResourceStateItem2]\nResourcePos=666\nBytesToProceed=334\nBytesProceed=0\n");
  ASSERT_EQ(Messages.size(), 1u);
  EXPECT_EQ(Messages[0], "Your downloading state has been stored to the \"" + Path + "\" file.");

  THost Target;
  // Target starts with another URL and local file, so setting either empties its plan. The ranges
  // survive only if Load adds them after both.
  State.Load(Target);
  EXPECT_EQ(Target.URL, Source.URL);
  EXPECT_EQ(Target.LocalFile, Source.LocalFile);
  EXPECT_EQ(Target.Plan.GetResourceSize(), 1000);
  ASSERT_EQ(Target.Plan.Count(), 3);
  for (int I = 0; I < 3; ++I) {
    EXPECT_EQ(Target.Plan[I]->GetResourcePos(), Source.Plan[I]->GetResourcePos());
    EXPECT_EQ(Target.Plan[I]->GetBytesToProceed(), Source.Plan[I]->GetBytesToProceed());
    EXPECT_EQ(Target.Plan[I]->GetBytesProceed(), Source.Plan[I]->GetBytesProceed());
    EXPECT_EQ(Target.Plan[I]->GetStatus(), psUnknown);
  }
  EXPECT_EQ(Target.Plan.LastStatus(), psUnknown);
  ASSERT_EQ(Messages.size(), 2u);
  EXPECT_EQ(Messages[1], "The last downloading state has been loaded from the \"" + Path + "\" file.");
}

// The version a plan was made for goes with it, and a plan without one leaves no
// validator of an earlier one behind.
TEST_F(TStateFileTest, TheValidatorsOfThePlanTravelWithIt) {
  THost H;
  TwkDownloadStateFile State(Path);
  Fill(H, 1000, {{0, 1000, 10}});
  H.Plan.SetValidators("\"abc\"", "Sun, 09 Sep 2001 01:46:40 GMT");
  State.Store(H);
  EXPECT_NE(Read().find("[ResourceState]\nCount=1\nResourceSize=1000\nETag="), std::string::npos) << Read();
  THost Target;
  State.Load(Target);
  EXPECT_EQ(Target.Plan.GetETag(), "\"abc\"");
  EXPECT_EQ(Target.Plan.GetLastModified(), "Sun, 09 Sep 2001 01:46:40 GMT");

  // The file and Target both still hold the earlier validators, so Store must remove the two keys
  // and Load must reset the values when the keys are absent.
  H.Plan.SetValidators("", "");
  State.Store(H);
  EXPECT_EQ(Read().find("ETag"), std::string::npos) << Read();
  EXPECT_EQ(Read().find("LastModified"), std::string::npos) << Read();
  State.Load(Target);
  EXPECT_EQ(Target.Plan.GetETag(), "");
  EXPECT_EQ(Target.Plan.GetLastModified(), "");
}

// Storing five ranges and then two leaves the sections of items 2 to 4 in the file. Count=2 is
// what keeps Load from reading them.
TEST_F(TStateFileTest, ShorterPlanLeavesStaleSectionsThatAreNotRead) {
  THost H;
  TwkDownloadStateFile State(Path);
  Fill(H, 5000, {{0, 1000, 1}, {1000, 1000, 2}, {2000, 1000, 3}, {3000, 1000, 4}, {4000, 1000, 5}});
  State.Store(H);
  Fill(H, 10, {{0, 5, 5}, {5, 5, 0}});
  State.Store(H);
  std::string Text = Read();
  EXPECT_NE(Text.find("[ResourceStateItem4]\nResourcePos=4000"), std::string::npos);
  THost Target;
  State.Load(Target);
  ASSERT_EQ(Target.Plan.Count(), 2);
  EXPECT_EQ(Target.Plan.GetResourceSize(), 10);
  EXPECT_EQ(Target.Plan[1]->GetResourcePos(), 5);
}

TEST_F(TStateFileTest, MissingAndGarbageValuesReadAsDefaults) {
  // The state expected after loading File into a host that already has a plan. Where Ranges lists
  // fewer entries than Count, only the listed ones are compared.
  struct Case {
    const char* File;
    std::string URL;
    int Count;
    int64_t Size;
    std::vector<std::array<int64_t, 3>> Ranges;
  } Cases[] = {
      // only a Download section: URL and file, an empty plan
      {"[Download]\nURL=http://h/x\nLocalFile=/tmp/x\n", "http://h/x", 0, 0, {}},
      // missing URL keeps the current one; negative progress loads as 0; missing section gives zeros
      {"[ResourceState]\nCount=2\nResourceSize=20\n[ResourceStateItem0]\nResourcePos=0\nBytesToProceed=10\n"
       "BytesProceed=-5\n",
       "http://host/default",
       2,
       20,
       {{0, 10, 0}, {0, 0, 0}}},
      // values that are not integers read as 0; a negative size is kept (no size reported)
      {"[ResourceState]\nCount=1\nResourceSize=-1\n[ResourceStateItem0]\nResourcePos=12abc\nBytesToProceed=\n"
       "BytesProceed=99999999999999999999\n",
       "http://host/default",
       1,
       -1,
       {{0, 0, 0}}},
      {"[ResourceState]\nCount=many\nResourceSize=x\n", "http://host/default", 0, 0, {}},
      {"[ResourceState]\nCount=-3\n", "http://host/default", 0, 0, {}},
      // a damaged count does not make the loader add ranges without end
      {"[ResourceState]\nCount=2147483647\n", "http://host/default", 100, 0, {}},
  };
  for (const Case& C : Cases) {
    Write(C.File);
    THost H;
    // The leftover size and range are all ones, so a value that Load fails to reset differs from
    // the zeros expected.
    Fill(H, 1, {{1, 1, 1}});
    Messages.clear();
    TwkDownloadStateFile(Path).Load(H);
    EXPECT_EQ(H.URL, C.URL) << C.File;
    EXPECT_EQ(H.Plan.Count(), C.Count) << C.File;
    EXPECT_EQ(H.Plan.GetResourceSize(), C.Size) << C.File;
    for (size_t I = 0; I < C.Ranges.size() && I < size_t(H.Plan.Count()); ++I) {
      EXPECT_EQ(H.Plan[int(I)]->GetResourcePos(), C.Ranges[I][0]) << C.File;
      EXPECT_EQ(H.Plan[int(I)]->GetBytesToProceed(), C.Ranges[I][1]) << C.File;
      EXPECT_EQ(H.Plan[int(I)]->GetBytesProceed(), C.Ranges[I][2]) << C.File;
    }
    EXPECT_EQ(Messages.size(), 1u);
  }
}

// Without a file Load still empties the plan, but it shows no message since nothing was loaded.
TEST_F(TStateFileTest, MissingFileClearsThePlanSilently) {
  THost H;
  Fill(H, 100, {{0, 100, 50}});
  TwkDownloadStateFile(Path).Load(H);
  EXPECT_EQ(H.Plan.Count(), 0);
  EXPECT_TRUE(Messages.empty());
}

TEST_F(TStateFileTest, PlanOfFiveGibibytesRoundTripsExactly) {
  // 5 GiB is 5368709120 bytes. Three ranges get 1789569706 bytes each and the last one also the
  // remaining 2, so it starts at 2 * 1789569706 = 3579139412 and has 1789569708. That position and
  // the progress of 3000000001 exceed 2147483647, so a signed 32-bit integer on the way would
  // spoil them.
  const int64_t Size = 5LL << 30;
  THost H;
  H.Plan.Init(3, Size);
  H.Plan.UpdateProceed(H.Plan[2], 3000000001LL);
  TwkDownloadStateFile State(Path);
  State.Store(H);
  THost Target;
  State.Load(Target);
  EXPECT_EQ(Target.Plan.GetResourceSize(), Size);
  ASSERT_EQ(Target.Plan.Count(), 3);
  EXPECT_EQ(Target.Plan[2]->GetResourcePos(), 3579139412LL);
  EXPECT_EQ(Target.Plan[2]->GetBytesToProceed(), 1789569708LL);
  EXPECT_EQ(Target.Plan[2]->GetBytesProceed(), 3000000001LL);
}

TEST_F(TStateFileTest, FailedWriteRaisesAndShowsNoMessage) {
  THost H;
  Fill(H, 10, {{0, 10, 0}});
  // The parent folder does not exist, so the file cannot be created. A message here would tell the
  // user of a state that was never stored.
  TwkDownloadStateFile State(Dir + "/missing-folder/settings.ini");
  EXPECT_THROW(State.Store(H), EIniFileException);
  EXPECT_TRUE(Messages.empty());
}

TEST_F(TStateFileTest, DeleteClearsPlanAndIgnoresAMissingFile) {
  THost H;
  Fill(H, 10, {{0, 10, 0}});
  TwkDownloadStateFile State(Path);
  State.Store(H);
  State.Delete(H);
  EXPECT_FALSE(FileExists(Path));
  EXPECT_EQ(H.Plan.Count(), 0);
  State.Delete(H);
}

TEST_F(TStateFileTest, LoadingTellsTheLoadedPlanOnceWithEveryRangeInPlace) {
  THost Source;
  Fill(Source, 3000, {{0, 1000, 100}, {1000, 1000, 200}, {2000, 1000, 300}});
  TwkDownloadStateFile(Path).Store(Source);
  THost Target;
  std::vector<int64_t> SeenAtNotice;  // the bytes of the whole plan at each notice
  Target.Plan.OnChanged = [&](TObject*) { SeenAtNotice.push_back(Target.Plan.GetBytesProceed()); };
  Messages.clear();
  TwkDownloadStateFile(Path).Load(Target);
  ASSERT_FALSE(SeenAtNotice.empty());
  // 100 + 200 + 300 = 600. Earlier notices with another sum are allowed, but the complete plan
  // must be announced exactly once, and last.
  EXPECT_EQ(SeenAtNotice.back(), 600) << "a display that repaints at the last notice shows every range";
  EXPECT_EQ(std::count(SeenAtNotice.begin(), SeenAtNotice.end(), 600), 1);
  EXPECT_EQ(Messages.size(), 1u);
}
