// The multi-downloader without a network: its settings, the local folder its items'
// files are kept in, its item list and its stored settings.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "components/wkMultiDownLoaderControl.h"
#include "http/wkHttpRequest.h"

namespace {

TwkDownLoadItem* AddWithFile(TwkMultiDownLoader& D, const std::string& File) {
  TwkDownLoadItem* Item = D.Add();
  Item->SetLocalFile(File);
  return Item;
}

}  // namespace

TEST(MultiDownLoader, SettingsKeepTheirDefaultsAndIgnoreValuesOutOfRange) {
  TwkMultiDownLoader D(nullptr);
  EXPECT_EQ(D.GetMaxStartedItems(), 5);
  EXPECT_EQ(D.GetPreviewCharCount(), 256);
  EXPECT_TRUE(D.GetCorrectResourceTime());
  EXPECT_EQ(D.GetGrabOptions(), GrabOption(gaGrabImages));
  D.SetMaxStartedItems(-1);
  D.SetPreviewCharCount(-1);
  EXPECT_EQ(D.GetMaxStartedItems(), 5);
  EXPECT_EQ(D.GetPreviewCharCount(), 256);
  D.SetMaxStartedItems(0);
  D.SetPreviewCharCount(0);
  EXPECT_EQ(D.GetMaxStartedItems(), 0);
  EXPECT_EQ(D.GetPreviewCharCount(), 0);
}

TEST(MultiDownLoader, ItemsFindTheirControlAndItsSettings) {
  TwkMultiDownLoader D(nullptr);
  D.SetPreviewCharCount(7);
  D.SetCorrectResourceTime(false);
  D.SetLocalFolder("/tmp/f");
  TwkDownLoadItem* Item = D.Add();
  EXPECT_EQ(Item->GetControl(), &D);
  EXPECT_EQ(Item->GetThreadCount(), 5);
  EXPECT_EQ(Item->GetPreviewCharCount(), 7);
  EXPECT_FALSE(Item->GetCorrectResourceTime());
  EXPECT_EQ(Item->GetLocalFolder(), "/tmp/f");
  TwkDownLoadList Loose;
  EXPECT_EQ(Loose.Add()->GetControl(), nullptr);
}

TEST(MultiDownLoader, ChangingTheLocalFolderMovesEveryItemsFileKeepingItsName) {
  TwkMultiDownLoader D(nullptr);
  std::vector<TwkInternetItem*> Changed;
  D.OnChanged = [&](TObject*, TwkInternetItem* Item) { Changed.push_back(Item); };
  TwkDownLoadItem* A = AddWithFile(D, "/one/a.bin");
  TwkDownLoadItem* B = AddWithFile(D, "/two/three/b.zip");
  TwkDownLoadItem* Bare = AddWithFile(D, "bare.txt");
  TwkDownLoadItem* Up = AddWithFile(D, "/x/..");
  TwkDownLoadItem* Empty = D.Add();
  Changed.clear();

  D.SetLocalFolder("/dl/new");
  EXPECT_EQ(A->GetLocalFile(), "/dl/new/a.bin");
  EXPECT_EQ(B->GetLocalFile(), "/dl/new/b.zip");
  EXPECT_EQ(Bare->GetLocalFile(), "/dl/new/bare.txt");
  EXPECT_EQ(Up->GetLocalFile(), "/dl/new/") << "a name that climbs out of the folder is dropped";
  EXPECT_EQ(Empty->GetLocalFile(), "/dl/new/");
  EXPECT_EQ(Changed, (std::vector<TwkInternetItem*>{A, B, Bare, Up, Empty}))
      << "each item's change, in list order";

  D.SetLocalFolder("/dl/other/");
  EXPECT_EQ(A->GetLocalFile(), "/dl/other/a.bin") << "no second slash";
  D.SetLocalFolder("");
  EXPECT_EQ(A->GetLocalFile(), "a.bin");
}

TEST(MultiDownLoader, ANewItemTakesTheFolderAndItsUrlTheName) {
  TwkMultiDownLoader D(nullptr);
  D.SetLocalFolder("/dl");
  TwkDownLoadItem* Item = D.Add();
  EXPECT_EQ(Item->GetLocalFile(), "/dl/");
  Item->SetURL("http://example.invalid/files/a.zip");
  EXPECT_EQ(Item->GetLocalFile(), "/dl/a.zip");
  Item->SetURL("http://example.invalid/files/get?id=1");
  EXPECT_EQ(Item->GetLocalFile(), "") << "a query names no file";
  Item->SetURL("http://example.invalid/files/..");
  EXPECT_EQ(Item->GetLocalFile().rfind("/dl/", 0), 0u) << Item->GetLocalFile();
}

TEST(MultiDownLoader, AssignedListIsCopiedAndMovedIntoTheFolder) {
  TwkMultiDownLoader D(nullptr);
  D.SetLocalFolder("/dl");
  TwkDownLoadList Source;
  TwkDownLoadItem* S = Source.Add();
  S->SetURL("http://example.invalid/a.bin");
  S->SetLocalFile("/elsewhere/a.bin");
  S->SetThreadCount(3);
  S->SetAllowCompression(false);
  D.SetDownLoadList(&Source);
  ASSERT_EQ(D.GetCount(), 1);
  TwkDownLoadItem* Copy = D.GetDownLoadItem(0);
  EXPECT_NE(Copy, S);
  EXPECT_EQ(Copy->GetControl(), &D);
  EXPECT_EQ(Copy->GetURL(), "http://example.invalid/a.bin");
  EXPECT_EQ(Copy->GetLocalFile(), "/dl/a.bin");
  EXPECT_EQ(Copy->GetThreadCount(), 3);
  EXPECT_FALSE(Copy->GetAllowCompression());
  EXPECT_EQ(S->GetLocalFile(), "/elsewhere/a.bin");
}

TEST(MultiDownLoader, ItemCreatedAndDeletedEventsNameTheItem) {
  std::vector<std::string> Log;  // outlives the control, which reports its items' deletion as it goes
  TwkMultiDownLoader D(nullptr);
  D.OnItemCreated = [&](TObject* S, TwkInternetItem* I) {
    EXPECT_EQ(S, &D);
    Log.push_back("created " + std::to_string(I->GetIndex()));
  };
  D.OnItemDeleted = [&](TObject*, TwkInternetItem* I) {
    Log.push_back("deleted " + std::to_string(I->GetIndex()));
  };
  D.Add();
  D.Add();
  D.GetDownLoadList().Delete(0);
  EXPECT_EQ(Log, (std::vector<std::string>{"created 0", "created 1", "deleted 0"}));
  EXPECT_EQ(D.GetCount(), 1);
}

TEST(MultiDownLoader, StoredSettingsAndItemsReadBackWithoutPasswords) {
  char Templ[] = "/tmp/wk-multi-reg-XXXXXX";
  ASSERT_NE(mkdtemp(Templ), nullptr);
  setenv("XDG_CONFIG_HOME", Templ, 1);
  {
    TwkMultiDownLoader D(nullptr);
    D.SetMaxStartedItems(2);
    D.SetLocalFolder("/dl");
    D.SetPreviewCharCount(10);
    D.SetGrabOptions(GrabOption(gaGrabAll) | GrabOption(gaReplaceExisting));
    TwkDownLoadItem* Item = D.Add();
    Item->SetURL("http://user:secret@example.invalid/a b.bin");
    Item->SetPort(8080);
    Item->SetThreadCount(2);
    Item->SetPriority(ppHigher);
    D.Add()->SetURL("ftp://example.invalid/c.bin");
    D.WriteToRegistry("Software/wk/multi");
  }
  TwkMultiDownLoader R(nullptr);
  R.ReadFromRegistry("Software/wk/multi");
  EXPECT_EQ(R.GetMaxStartedItems(), 2);
  EXPECT_EQ(R.GetLocalFolder(), "/dl");
  EXPECT_EQ(R.GetPreviewCharCount(), 10);
  EXPECT_EQ(R.GetGrabOptions(), GrabOption(gaGrabAll) | GrabOption(gaReplaceExisting));
  ASSERT_EQ(R.GetCount(), 2);
  TwkDownLoadItem* Item = R.GetDownLoadItem(0);
  EXPECT_EQ(Item->GetURL(), "http://user@example.invalid/a b.bin");
  EXPECT_EQ(Item->GetUserName(), "user");
  EXPECT_EQ(Item->GetPassword(), "");
  EXPECT_EQ(Item->GetLocalFile(), "/dl/a b.bin");
  EXPECT_EQ(Item->GetPort(), 8080);
  EXPECT_EQ(Item->GetThreadCount(), 2);
  EXPECT_EQ(Item->GetPriority(), ppHigher);
  EXPECT_EQ(R.GetDownLoadItem(1)->GetLocalFile(), "/dl/c.bin");
  for (auto& E : std::filesystem::recursive_directory_iterator(Templ))
    if (E.is_regular_file()) {
      std::ifstream In(E.path());
      const std::string Text((std::istreambuf_iterator<char>(In)), std::istreambuf_iterator<char>());
      EXPECT_EQ(Text.find("secret"), std::string::npos) << "no password is stored";
    }
  std::filesystem::remove_all(Templ);
}

TEST(MultiDownLoader, AFreedRequestIsForgottenByEveryItemThatNamesIt) {
  TwkMultiDownLoader D(nullptr);
  TwkDownLoadItem* A = D.Add();
  TwkDownLoadItem* B = D.Add();
  TwkDownLoadItem* Other = D.Add();
  auto* Request = new TwkHttpRequest(nullptr);
  TwkHttpRequest Kept(nullptr);
  A->SetHttpRequest(Request);
  B->SetHttpRequest(Request);
  Other->SetHttpRequest(&Kept);
  delete Request;
  EXPECT_EQ(A->GetHttpRequest(), nullptr);
  EXPECT_EQ(B->GetHttpRequest(), nullptr);
  EXPECT_EQ(Other->GetHttpRequest(), &Kept);
  Other->SetHttpRequest(nullptr);
}

// What is left of a name a server sends: its last part, nothing that hides the
// file, makes it one of the files kept beside a download, or breaks a line.
TEST(ServerFileName, IsMadeSafeToCreate) {
  const std::vector<std::string> Reserved = {"~", ".state", ".state.tmp"};
  struct TCase {
    std::string Sent, Safe;
  } Cases[] = {
      {"report.pdf", "report.pdf"},
      {"../../etc/passwd", "passwd"},
      {"C:\\Windows\\win.ini", "win.ini"},
      {".bashrc", "bashrc"},
      {" .. .x ", "x"},
      {"a\r\nb\x1b\x7f.txt", "ab.txt"},
      {"big.iso.state", "big.iso"},
      {"big.iso.state.tmp", "big.iso"},
      {"big.iso~.state~", "big.iso"},
      {"big.iso.STATE", "big.iso.STATE"},
      {".state", "state"},
      {"~", ""},
      {"..", ""},
      {"", ""},
      {std::string(300, 'n'), std::string(240, 'n')},
      // A cut falls before a character of several bytes, never inside it.
      {std::string(239, 'n') + "\xc3\xa9" + "tail", std::string(239, 'n')},
  };
  for (const TCase& C : Cases) EXPECT_EQ(SafeServerFileName(C.Sent, Reserved), C.Safe) << C.Sent;
}
