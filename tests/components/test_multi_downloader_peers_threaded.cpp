// The multi-downloader against real servers: nginx for files that arrive, the fault
// server's stall for items that stay busy until they are stopped.
#include <sys/stat.h>
#include <utime.h>

#include "inet/wkInternetConnection.h"
#include "multi_downloader_test_util.h"

using namespace dltest;

namespace {

const char* const kOrderOfOneItem = "status:process url info data status:success text completed";

// An item that stays in its information phase until stopped.
std::string StallUrl() { return Peers().Fault().Url("/stall?after=-1"); }

std::string FileUrl(const std::string& Name, int64_t Size) {
  Peers().CreateFile(Name, static_cast<uint64_t>(Size));
  return Peers().Nginx().Url("/" + Name);
}

TwkDownLoadItem* AddItem(TwkMultiDownLoader& D, const std::string& Url, const std::string& LocalFile) {
  TwkDownLoadItem* Item = D.Add();
  Item->SetURL(Url);
  Item->SetLocalFile(LocalFile);
  return Item;
}

int64_t ModificationTime(const std::string& File) {
  struct stat St {};
  return ::stat(File.c_str(), &St) == 0 ? static_cast<int64_t>(St.st_mtime) : -1;
}

void WriteOld(const std::string& File) {
  std::ofstream(File, std::ios::binary) << "old content";
  const utimbuf Times{1000000000, 1000000000};
  ::utime(File.c_str(), &Times);
}

// Counts what a bound display would hear of each item.
class TCountingNotifier : public TwkControlNotifier {
 public:
  using TwkControlNotifier::TwkControlNotifier;
  void StatusChanged(TwkInternetItem* Item, TwkProcessStatus) override { ++Statuses[Item]; }
  void DataItemProceed(TwkInternetItem* Item, TwkResourceInfo*, TwkResourceStateItem*, const char*,
                       int Size) override {
    Bytes[Item] += Size;
  }
  std::map<TwkInternetItem*, int> Statuses;
  std::map<TwkInternetItem*, int64_t> Bytes;
};

}  // namespace

TEST(MultiDownLoaderPeers, TwoStartedAtMostTheThirdStartsWhenTheFirstCompletes) {
  TScratch S;
  const int64_t Size = 300000;
  TwkMultiDownLoader D(nullptr);
  TMultiRecorder R(D);
  D.SetMaxStartedItems(2);
  TwkDownLoadItem* First = AddItem(D, FileUrl("multi-a.bin", Size), S.Path("a.bin"));
  TwkDownLoadItem* Stalled = AddItem(D, StallUrl(), S.Path("stalled.bin"));
  TwkDownLoadItem* Third = AddItem(D, FileUrl("multi-c.bin", Size + 1), S.Path("c.bin"));
  R.Events.clear();
  for (TwkDownLoadItem* Item : {First, Stalled, Third}) Item->Start(true);

  EXPECT_TRUE(First->IsBusy());
  EXPECT_TRUE(Stalled->IsBusy());
  EXPECT_FALSE(Third->IsBusy());
  EXPECT_TRUE(D.IsQueued(Third));
  EXPECT_EQ(D.GetStartedCount(), 2);
  EXPECT_EQ(D.GetQueueCount(), 1);

  bool ThirdBusyWhenFirstCompleted = false;
  R.OnCompleted = [&](TwkInternetItem* Item) {
    if (Item == First) ThirdBusyWhenFirstCompleted = Third->IsBusy();
  };
  ASSERT_TRUE(PumpUntil([&] { return R.Completed == 2; }));
  EXPECT_TRUE(ThirdBusyWhenFirstCompleted) << "the first completion starts the queued item";
  EXPECT_EQ(R.Joined(First), kOrderOfOneItem);
  EXPECT_EQ(R.Joined(Third), kOrderOfOneItem) << "it started only after the first had completed";
  EXPECT_LE(R.MaxBusy, 2);
  EXPECT_TRUE(Stalled->IsBusy());
  EXPECT_TRUE(D.IsBusy());

  D.Stop(Stalled);
  ASSERT_TRUE(PumpUntil([&] { return R.Completed == 3; }));
  EXPECT_EQ(Stalled->GetStatus(), psTerminated);
  EXPECT_EQ(D.GetStartedCount(), 0);
  EXPECT_EQ(D.GetQueueCount(), 0);
  EXPECT_EQ(R.Control, (std::vector<std::string>{"busy", "idle"})) << "busy until the last item has ended";
  EXPECT_TRUE(HoldsPattern(S.Path("a.bin"), Size));
  EXPECT_TRUE(HoldsPattern(S.Path("c.bin"), Size + 1));
}

TEST(MultiDownLoaderPeers, NoLimitNeverQueuesAndASynchronousStartIsNeverQueued) {
  TScratch S;
  TwkMultiDownLoader D(nullptr);
  TMultiRecorder R(D);
  D.SetMaxStartedItems(0);
  std::vector<TwkDownLoadItem*> Items;
  for (int I = 0; I < 7; ++I) Items.push_back(AddItem(D, StallUrl(), S.Path("s" + std::to_string(I))));
  for (TwkDownLoadItem* Item : Items) Item->Start(true);
  EXPECT_EQ(R.BusyItems(), 7);
  EXPECT_EQ(D.GetQueueCount(), 0);

  // With the limit reached, Start(False) still runs at once and returns when done.
  D.SetMaxStartedItems(1);
  const int64_t Size = 100000;
  TwkDownLoadItem* Sync = AddItem(D, FileUrl("multi-sync.bin", Size), S.Path("sync.bin"));
  R.Events.erase(Sync);
  Sync->Start(false);
  EXPECT_EQ(R.Joined(Sync), kOrderOfOneItem);
  EXPECT_TRUE(HoldsPattern(S.Path("sync.bin"), Size));
  EXPECT_EQ(D.GetQueueCount(), 0);

  D.Stop();
  ASSERT_TRUE(PumpUntil([&] { return R.Completed == 8; }));
  for (TwkDownLoadItem* Item : Items) EXPECT_EQ(Item->GetStatus(), psTerminated);
  EXPECT_FALSE(D.IsBusy());
  EXPECT_EQ(D.GetStartedCount(), 0);
}

TEST(MultiDownLoaderPeers, AStoppedQueuedItemNeverStarts) {
  TScratch S;
  TwkMultiDownLoader D(nullptr);
  TMultiRecorder R(D);
  D.SetMaxStartedItems(1);
  TwkDownLoadItem* Running = AddItem(D, StallUrl(), S.Path("running.bin"));
  TwkDownLoadItem* Queued = AddItem(D, FileUrl("multi-q.bin", 50000), S.Path("queued.bin"));
  R.Events.clear();
  Running->Start(true);
  Queued->Start(true);
  Queued->Start(true);
  EXPECT_EQ(D.GetQueueCount(), 1) << "a second start of a waiting item keeps its one place";

  D.Stop(Queued);
  EXPECT_FALSE(D.IsQueued(Queued));
  D.Stop(Running);
  ASSERT_TRUE(PumpUntil([&] { return R.Completed == 1; }));
  EXPECT_FALSE(D.IsBusy());
  EXPECT_FALSE(Queued->IsBusy());
  EXPECT_EQ(R.Joined(Queued), "") << "the stopped item never started";
  EXPECT_FALSE(FileExists(S.Path("queued.bin")));
}

// What each answer to OnFileExists does with an existing local file.
TEST(MultiDownLoaderPeers, ExistingLocalFileReplacedRenamedOrSkipped) {
  const int64_t Size = 120000;
  struct TCase {
    const char* Name;
    bool Handler;
    TwkFileExistsAction Answer;
    const char* NewName;
  };
  const TCase Cases[] = {
      {"no handler", false, faReplace, ""},
      {"replace", true, faReplace, ""},
      {"rename", true, faRename, "renamed.bin"},
      {"rename without a name", true, faRename, ""},
      {"skip", true, faSkip, ""},
  };
  for (const TCase& C : Cases) {
    SCOPED_TRACE(C.Name);
    TScratch S;
    TwkMultiDownLoader D(nullptr);
    TMultiRecorder R(D);
    const std::string Existing = S.Path("x.bin");
    WriteOld(Existing);
    TwkDownLoadItem* Item = AddItem(D, FileUrl("multi-exists.bin", Size), Existing);
    std::vector<std::string> Asked;
    if (C.Handler)
      D.OnFileExists = [&](TObject* Sender, const std::string& Name, std::string& NewName,
                           TwkFileExistsAction& A) {
        EXPECT_EQ(Sender, &D);
        EXPECT_TRUE(NewName.empty());
        EXPECT_EQ(A, faReplace);
        Asked.push_back(Name);
        if (*C.NewName != 0) NewName = S.Path(C.NewName);
        A = C.Answer;
      };
    R.Events.clear();
    Item->Start(true);
    ASSERT_TRUE(PumpUntil([&] { return R.Completed == 1; }));
    EXPECT_FALSE(D.IsBusy());
    if (C.Handler) {
      EXPECT_EQ(Asked, std::vector<std::string>{Existing}) << "asked once, at the end of the first phase";
    }
    const bool Renamed = C.Answer == faRename && *C.NewName != 0;
    switch (Renamed || C.Answer != faRename ? C.Answer : faSkip) {
      case faReplace:
        EXPECT_TRUE(HoldsPattern(Existing, Size));
        break;
      case faRename:
        EXPECT_EQ(Item->GetLocalFile(), S.Path("renamed.bin"));
        EXPECT_TRUE(HoldsPattern(S.Path("renamed.bin"), Size));
        EXPECT_EQ(ReadAll(Existing), "old content");
        EXPECT_EQ(R.Joined(Item), kOrderOfOneItem) << "no change reported for the new name";
        break;
      default:
        EXPECT_EQ(ReadAll(Existing), "old content");
        EXPECT_EQ(ModificationTime(Existing), 1000000000) << "a skipped file keeps its time";
        EXPECT_EQ(R.Bytes[Item], 0);
        if (C.Answer == faSkip) {
          EXPECT_EQ(R.Joined(Item), "status:process url info completed");
        } else {
          // Nothing goes to memory in the file's place, and the item says why.
          EXPECT_EQ(R.Joined(Item), "status:process url info error completed");
          EXPECT_NE(R.LastStatus[Item], psSuccess);
        }
        EXPECT_EQ(S.Files(), std::vector<std::string>{"x.bin"});
        break;
    }
  }
}

namespace {

// Puts something under an item's server-chosen name just before the data phase,
// where another program (or one sharing the folder) could.
class TPlantingDownLoader : public TwkMultiDownLoader {
 public:
  using TwkMultiDownLoader::TwkMultiDownLoader;
  std::function<void(const std::string& File)> Plant;
  bool CanProcess(TwkInternetItem* Item) override {
    auto* D = dynamic_cast<TwkDownLoadItem*>(Item);
    if (Plant && D != nullptr && D->IsServerNamed() && !Item->IsFinishing()) {
      Plant(Item->GetLocalFile());
      Plant = nullptr;
    }
    return TwkMultiDownLoader::CanProcess(Item);
  }
};

}  // namespace

// A file under a server-chosen name is created new: what appeared under that name
// after it was chosen (a file, a link to a file elsewhere) is neither replaced nor
// followed, even though the control was told to replace existing files.
TEST(MultiDownLoaderPeers, AServerNamedFileIsCreatedNewAndNoLinkIsFollowed) {
  for (bool Link : {false, true}) {
    SCOPED_TRACE(Link ? "a link" : "a file");
    TScratch S, Outside;
    const std::string Target = Outside.Path("target");
    std::ofstream(Target) << "outside";
    TPlantingDownLoader D(nullptr);
    TMultiRecorder R(D);
    D.SetLocalFolder(S.Dir);
    D.Plant = [&](const std::string& File) {
      if (Link)
        ASSERT_EQ(symlink(Target.c_str(), File.c_str()), 0);
      else
        std::ofstream(File) << "planted";
    };
    TwkDownLoadItem* Item = D.Add();
    Item->SetURL(Peers().Fault().Url("/body?size=100000&ranges=1&disposition=named.bin"));
    ASSERT_EQ(Item->GetLocalFile(), "");
    Item->Start(true);
    ASSERT_TRUE(PumpUntil([&] { return R.Completed == 1; }));
    EXPECT_EQ(Item->GetLocalFile(), S.Path("named.bin"));
    EXPECT_EQ(R.LastStatus[Item], psFailed);
    ASSERT_FALSE(R.Errors[Item].empty());
    EXPECT_NE(R.Errors[Item][0].find("File exists"), std::string::npos) << R.Errors[Item][0];
    EXPECT_EQ(ReadAll(Target), "outside");
    if (!Link) {
      EXPECT_EQ(ReadAll(S.Path("named.bin")), "planted");
    }
  }
}

TEST(MultiDownLoaderPeers, ExistingLocalFileAnsweredStopStopsEveryItem) {
  TScratch S;
  TwkMultiDownLoader D(nullptr);
  TMultiRecorder R(D);
  D.SetMaxStartedItems(2);
  TwkDownLoadItem* Stalled = AddItem(D, StallUrl(), S.Path("stalled.bin"));
  WriteOld(S.Path("x.bin"));
  TwkDownLoadItem* Exists = AddItem(D, FileUrl("multi-stop.bin", 60000), S.Path("x.bin"));
  TwkDownLoadItem* Queued = AddItem(D, FileUrl("multi-stop.bin", 60000), S.Path("queued.bin"));
  int Asked = 0;
  D.OnFileExists = [&](TObject*, const std::string&, std::string&, TwkFileExistsAction& A) {
    ++Asked;
    A = faStop;
  };
  R.Events.clear();
  for (TwkDownLoadItem* Item : {Stalled, Exists, Queued}) Item->Start(true);
  EXPECT_TRUE(D.IsQueued(Queued));
  ASSERT_TRUE(PumpUntil([&] { return R.Completed == 2; }));
  EXPECT_EQ(Asked, 1);
  EXPECT_EQ(Stalled->GetStatus(), psTerminated);
  EXPECT_EQ(R.Joined(Queued), "") << "stopped while waiting: never started";
  EXPECT_FALSE(D.IsBusy());
  EXPECT_EQ(ReadAll(S.Path("x.bin")), "old content");
  EXPECT_FALSE(FileExists(S.Path("queued.bin")));
}

TEST(MultiDownLoaderPeers, TenFilesAtMostThreeAtOnceEachByteForByte) {
  TScratch S;
  TwkMultiDownLoader D(nullptr);
  TMultiRecorder R(D);
  D.SetMaxStartedItems(3);
  D.SetLocalFolder(S.Dir);
  TCountingNotifier Notifier(&D);
  int Created = 0;
  D.OnItemCreated = [&](TObject* Sender, TwkInternetItem*) {
    EXPECT_EQ(Sender, &D);
    ++Created;
  };
  std::vector<int64_t> Sizes;
  for (int I = 0; I < 10; ++I) {
    Sizes.push_back((int64_t(1) << 20) + I * 54321);
    const std::string Name = "multi-ten-" + std::to_string(I) + ".bin";
    Peers().CreateFile(Name, static_cast<uint64_t>(Sizes.back()));
    D.Add()->SetURL(Peers().Nginx().Url("/" + Name));
  }
  EXPECT_EQ(Created, 10);
  R.Events.clear();
  for (int I = 0; I < 10; ++I) D.GetItem(I)->Start(true);
  EXPECT_EQ(R.BusyItems(), 3);
  EXPECT_EQ(D.GetQueueCount(), 7);
  ASSERT_TRUE(PumpUntil([&] { return R.Completed == 10; }));
  EXPECT_LE(R.MaxBusy, 3);
  EXPECT_FALSE(D.IsBusy());
  for (int I = 0; I < 10; ++I) {
    TwkDownLoadItem* Item = D.GetDownLoadItem(I);
    const std::string File = S.Path("multi-ten-" + std::to_string(I) + ".bin");
    EXPECT_EQ(Item->GetLocalFile(), File);
    EXPECT_EQ(R.Joined(Item), kOrderOfOneItem) << I;
    EXPECT_EQ(Item->GetResourceState().Count(), 5) << I;
    EXPECT_TRUE(HoldsPattern(File, Sizes[static_cast<size_t>(I)]));
    EXPECT_EQ(Notifier.Bytes[Item], Sizes[static_cast<size_t>(I)]) << "notifiers hear of every block";
    EXPECT_EQ(Notifier.Statuses[Item], 2) << "and of each status change (process, success)";
  }
}

TEST(MultiDownLoaderPeers, DestroyedWhileBusyStopsTheRunningItemsAndStartsNoQueuedOne) {
  TScratch S;
  std::vector<std::string> Deleted;
  bool QueuedStarted = false;
  {
    TwkMultiDownLoader D(nullptr);
    D.SetTimeOut(20000);
    D.SetMaxStartedItems(1);
    // The list goes from its last item: the running one ends before the queued one goes.
    TwkDownLoadItem* Queued = AddItem(D, FileUrl("multi-destroy.bin", 50000), S.Path("queued.bin"));
    TwkDownLoadItem* Running = AddItem(D, StallUrl(), S.Path("running.bin"));
    D.OnItemDeleted = [&](TObject*, TwkInternetItem* Item) {
      EXPECT_FALSE(Item->IsBusy());
      Deleted.push_back(Item == Running ? "running" : "queued");
    };
    D.OnStatusChanged = [&](TObject*, TwkInternetItem* Item, TwkProcessStatus) {
      QueuedStarted = QueuedStarted || Item == Queued;
    };
    Running->Start(true);
    Queued->Start(true);
    ASSERT_TRUE(D.IsQueued(Queued));
  }
  EXPECT_EQ(Deleted, (std::vector<std::string>{"running", "queued"}));
  EXPECT_FALSE(QueuedStarted) << "the end of the running item starts no queued one";
  EXPECT_FALSE(FileExists(S.Path("queued.bin")));
}

TEST(MultiDownLoaderPeers, ItemsSharingTheControlsConnectionRunOneAtATime) {
  TScratch S;
  TwkInternetConnection Connection(nullptr);
  TwkMultiDownLoader D(nullptr);
  TMultiRecorder R(D);
  D.SetConnection(&Connection);
  std::vector<TwkDownLoadItem*> Items;
  for (int I = 0; I < 3; ++I) {
    const int64_t Size = 200000 + I;
    Items.push_back(AddItem(D, FileUrl("shared-" + std::to_string(I) + ".bin", Size),
                            S.Path("shared-" + std::to_string(I) + ".bin")));
  }
  R.Events.clear();
  for (TwkDownLoadItem* Item : Items) Item->Start(true);
  EXPECT_EQ(D.GetStartedCount(), 1);
  EXPECT_EQ(D.GetQueueCount(), 2);
  ASSERT_TRUE(PumpUntil([&] { return R.Completed == 3; }));
  EXPECT_EQ(R.MaxBusy, 1);
  for (size_t I = 0; I < Items.size(); ++I) {
    EXPECT_EQ(R.Joined(Items[I]), kOrderOfOneItem) << I;
    EXPECT_TRUE(
        HoldsPattern(S.Path("shared-" + std::to_string(I) + ".bin"), static_cast<int64_t>(200000 + I)));
  }
  D.SetConnection(nullptr);
}
