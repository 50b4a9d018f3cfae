// The downloader's settings, their forwarding to its item and what changing them
// does to a saved plan; no transfer runs here.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <filesystem>

#include "components/wkDownLoader.h"
#include "framework/wkRegistry.h"
#include "http/wkHttpRequest.h"

namespace {

struct TChanges {
  explicit TChanges(TwkDownLoader& D) {
    D.OnChanged = [this](TObject*) { ++Count; };
  }
  int Count = 0;
};

void LoadPlan(TwkDownLoader& D, int Ranges) {
  TwkResourceStateList& Plan = D.GetResourceState();
  Plan.SetResourceSize(Ranges * 100);
  for (int I = 0; I < Ranges; ++I) {
    TwkResourceStateItem* R = Plan.Add();
    R->SetResourcePos(I * 100);
    R->SetBytesToProceed(100);
    R->SetBytesProceed(10);
  }
}

class TStateNotifier : public TwkControlNotifier {
 public:
  using TwkControlNotifier::TwkControlNotifier;
  void ResourceStateChanged(TwkInternetItem*) override { ++PlanChanges; }
  void ItemDeleted(TwkInternetItem* Item) override { Deleted.push_back(Item); }
  int PlanChanges = 0;
  std::vector<TwkInternetItem*> Deleted;
};

}  // namespace

TEST(DownLoader, SettersForwardToTheItemAndIgnoreValuesOutOfRange) {
  TwkDownLoader D(nullptr);
  EXPECT_EQ(D.GetThreadCount(), 5);
  for (int Bad : {0, 11, -1}) D.SetThreadCount(Bad);
  EXPECT_EQ(D.GetThreadCount(), 5);
  D.SetThreadCount(10);
  EXPECT_EQ(D.GetItem()->GetThreadCount(), 10);
  EXPECT_EQ(D.GetPreviewCharCount(), 256);
  D.SetPreviewCharCount(-1);
  EXPECT_EQ(D.GetPreviewCharCount(), 256);
  D.SetPreviewCharCount(0);
  EXPECT_EQ(D.GetPreviewCharCount(), 0);
  EXPECT_TRUE(D.GetAllowCompression());
  D.SetAllowCompression(false);
  EXPECT_FALSE(D.GetDownLoadItem()->GetAllowCompression());
  D.GetDownLoadItem()->SetAllowCompression(true);
  EXPECT_TRUE(D.GetAllowCompression());
  EXPECT_TRUE(D.GetCorrectResourceTime());
  EXPECT_EQ(D.GetPriority(), ppNormal);
}

TEST(DownLoader, UrlCredentialsMoveToUserNameAndPassword) {
  TwkDownLoader D(nullptr);
  D.SetURL("http://alice:s3cret@example.com/a.bin");
  EXPECT_EQ(D.GetUserName(), "alice");
  EXPECT_EQ(D.GetPassword(), "s3cret");
  EXPECT_EQ(D.GetURL(), "http://alice@example.com/a.bin");
  D.SetURL("http://example.com/a.bin");
  EXPECT_EQ(D.GetUserName(), "");
  EXPECT_EQ(D.GetPassword(), "");
  // The stored form of a URL (user, no password) keeps the password of that user.
  D.SetUserName("bob");
  D.SetPassword("pw");
  D.SetURL("http://bob@example.com/b.bin");
  EXPECT_EQ(D.GetPassword(), "pw");
  D.SetURL("http://carol@example.com/b.bin");
  EXPECT_EQ(D.GetUserName(), "carol");
  EXPECT_EQ(D.GetPassword(), "");
}

TEST(DownLoader, RemoveUrlPassword) {
  const std::vector<std::pair<std::string, std::string>> Cases = {
      {"http://u:p@h/x", "http://u@h/x"},
      {"http://u:p:q@h:81/x", "http://u@h:81/x"},
      {"http://:p@h/", "http://h/"},
      {"ftp://u@h/f", "ftp://u@h/f"},
      {"http://h/a:b@c", "http://h/a:b@c"},
      {"http://u:p@h?q=a:b@c", "http://u@h?q=a:b@c"},
      {"http://u:p@h#x@y", "http://u@h#x@y"},
      {"http://h:80/", "http://h:80/"},
      {"u:p@h", "u:p@h"},
      {"", ""},
  };
  for (const auto& [In, Out] : Cases) EXPECT_EQ(RemoveUrlPassword(In), Out) << In;
}

TEST(DownLoader, ChangingASettingOfAnIdleDownloaderDiscardsItsPlan) {
  TwkDownLoader D(nullptr);
  TChanges Changes(D);
  D.SetURL("http://example.com/a.bin");
  struct Case {
    const char* Name;
    std::function<void()> Change;
  };
  TwkHttpRequest Request(nullptr);
  const std::vector<Case> Cases = {
      {"LocalFile", [&] { D.SetLocalFile("/tmp/other.bin"); }},
      {"URL", [&] { D.SetURL("http://example.com/b.bin"); }},
      {"UserName", [&] { D.SetUserName("u"); }},
      {"Password", [&] { D.SetPassword("p"); }},
      {"Port", [&] { D.SetPort(8080); }},
      {"HttpRequest", [&] { D.SetHttpRequest(&Request); }},
  };
  for (const Case& K : Cases) {
    LoadPlan(D, 3);
    Changes.Count = 0;
    K.Change();
    EXPECT_EQ(D.GetResourceState().Count(), 0) << K.Name;
    EXPECT_GE(Changes.Count, 1) << K.Name;
  }
  // The same value again changes nothing.
  LoadPlan(D, 2);
  Changes.Count = 0;
  D.SetLocalFile("/tmp/other.bin");
  D.SetPort(8080);
  EXPECT_EQ(D.GetResourceState().Count(), 2);
  EXPECT_EQ(Changes.Count, 0);
  D.SetHttpRequest(nullptr);
}

TEST(DownLoader, LocalFolderMovesTheLocalFileAndUrlsNameIt) {
  TwkDownLoader D(nullptr);
  TChanges Changes(D);
  D.SetLocalFile("/home/user/downloads/a.jpg");
  Changes.Count = 0;
  D.SetLocalFolder("/tmp/Temp");
  EXPECT_EQ(D.GetLocalFile(), "/tmp/Temp/a.jpg");
  EXPECT_EQ(Changes.Count, 2);
  D.SetURL("http://example.com/files/a.zip");
  EXPECT_EQ(D.GetLocalFile(), "/tmp/Temp/a.zip");
  D.SetURL("http://example.com/get?id=5");
  EXPECT_EQ(D.GetLocalFile(), "");
  D.SetURL("http://example.com/files/b.zip#part");
  EXPECT_EQ(D.GetLocalFile(), "");
  D.SetURL("http://example.com/files/..");
  EXPECT_EQ(D.GetLocalFile().rfind("/tmp/Temp/", 0), 0u) << D.GetLocalFile();
}

TEST(DownLoader, LoadingOnlyStoresAndEndsWithOneChange) {
  TwkDownLoader D(nullptr);
  TChanges Changes(D);
  ReadComponentText(D,
                    "object TwkDownLoader\n"
                    "  LocalFolder: String = \"/tmp/f\"\n"
                    "  URL: String = \"http://u:pw@example.com/x/y.bin\"\n"
                    "  LocalFile: String = \"/data/z.bin\"\n"
                    "  ThreadCount: Integer = 3\n"
                    "end\n");
  EXPECT_EQ(Changes.Count, 1);
  EXPECT_EQ(D.GetLocalFile(), "/data/z.bin") << "neither the folder nor the URL moved it";
  EXPECT_EQ(D.GetLocalFolder(), "/tmp/f");
  EXPECT_EQ(D.GetURL(), "http://u@example.com/x/y.bin");
  EXPECT_EQ(D.GetPassword(), "pw");
  EXPECT_EQ(D.GetThreadCount(), 3);
}

TEST(DownLoader, SettingsGoToTheRegistryWithoutThePassword) {
  char Templ[] = "/tmp/wk-dlreg-XXXXXX";
  ASSERT_NE(mkdtemp(Templ), nullptr);
  const std::string OldRoot = TRegistry::GetRootFolder();
  TRegistry::SetRootFolder(Templ);
  {
    TwkDownLoader A(nullptr);
    A.SetURL("http://u:topsecret@example.com/a.bin");
    A.SetLocalFile("/tmp/a.bin");
    A.SetPort(8081);
    A.SetThreadCount(7);
    A.SetKeepConnection(true);
    A.SetPriority(ppHigher);
    A.SetCertificateFlags(CertificateFlag(cfIgnoreDateInvalid) | CertificateFlag(cfIgnoreRevocation));
    A.SetUseHttpRequest(true);
    A.SetPreviewCharCount(10);
    A.SetCorrectResourceTime(false);
    A.SetAllowCompression(false);
    A.SetTryCount(9);
    A.WriteToRegistry("Software\\wk\\DownLoader");
    TRegistry R;
    ASSERT_TRUE(R.OpenKey("Software\\wk\\DownLoader", false));
    EXPECT_EQ(R.ReadBinaryData("Data").find("topsecret"), std::string::npos);
    R.CloseKey();

    TwkDownLoader B(nullptr);
    B.ReadFromRegistry("Software\\wk\\DownLoader");
    EXPECT_EQ(B.GetURL(), "http://u@example.com/a.bin");
    EXPECT_EQ(B.GetUserName(), "u");
    EXPECT_EQ(B.GetPassword(), "");
    EXPECT_EQ(B.GetLocalFile(), "/tmp/a.bin");
    EXPECT_EQ(B.GetPort(), 8081);
    EXPECT_EQ(B.GetThreadCount(), 7);
    EXPECT_TRUE(B.GetKeepConnection());
    EXPECT_EQ(B.GetPriority(), ppHigher);
    EXPECT_EQ(B.GetCertificateFlags(), A.GetCertificateFlags());
    EXPECT_TRUE(B.GetUseHttpRequest());
    EXPECT_EQ(B.GetPreviewCharCount(), 10);
    EXPECT_FALSE(B.GetCorrectResourceTime());
    EXPECT_FALSE(B.GetAllowCompression());
    EXPECT_EQ(B.GetTryCount(), 9);
  }
  TRegistry::SetRootFolder(OldRoot);
  std::filesystem::remove_all(Templ);
}

TEST(DownLoader, NotifiersFollowThePlanAndHearOfTheItemsEnd) {
  auto* D = new TwkDownLoader(nullptr);
  TStateNotifier N(D);
  LoadPlan(*D, 2);
  EXPECT_GE(N.PlanChanges, 2);
  TwkInternetItem* Item = D->GetItem();
  delete D;
  EXPECT_EQ(N.Deleted, std::vector<TwkInternetItem*>{Item});
}

TEST(DownLoader, AFreedRequestIsForgottenWithoutAChange) {
  TwkDownLoader D(nullptr);
  TChanges Changes(D);
  auto* Request = new TwkHttpRequest(nullptr);
  D.SetHttpRequest(Request);
  EXPECT_EQ(D.GetHttpRequest(), Request);
  LoadPlan(D, 1);
  Changes.Count = 0;
  delete Request;
  EXPECT_EQ(D.GetHttpRequest(), nullptr);
  EXPECT_EQ(Changes.Count, 0);
  EXPECT_EQ(D.GetResourceState().Count(), 1);
}

namespace {

// A stream far larger than memory; every byte reads as 'a'.
class THugeStream : public TStream {
 public:
  static constexpr int64_t kSize = int64_t(1) << 50;
  int64_t Read(void* Buffer, int64_t Count) override {
    const int64_t N = std::max<int64_t>(0, std::min(Count, kSize - FPosition));
    std::memset(Buffer, 'a', static_cast<size_t>(N));
    FPosition += N;
    return N;
  }
  int64_t Write(const void*, int64_t) override { return 0; }
  int64_t Seek(int64_t Offset, TSeekOrigin Origin) override {
    FPosition = Origin == soBeginning ? Offset : Origin == soCurrent ? FPosition + Offset : kSize + Offset;
    return FPosition;
  }
  int64_t GetSize() override { return kSize; }

 private:
  int64_t FPosition = 0;
};

// A downloader whose item takes a data stream from the test and makes its preview
// when told.
class TPreviewItem : public TwkSingleDownLoadItem {
 public:
  using TwkDownLoadItem::MakePreview;
  void UseStream(TStream* Stream) { SetOwnDataStream(Stream); }
};

class TPreviewDownLoader : public TwkDownLoader {
 public:
  TPreviewDownLoader() : TwkDownLoader(nullptr, [] { return MakeItem<TPreviewItem>(); }) {}
  ~TPreviewDownLoader() override { DestroyItems(); }
  TPreviewItem& Item() { return *static_cast<TPreviewItem*>(GetItem()); }
};

}  // namespace

TEST(DownLoader, APreviewOfAResourceLargerThanMemoryIsBounded) {
  const int64_t Limit = TwkDownLoadItem::kWholePreviewLimit;
  struct TCase {
    int Count;
    int64_t Expected;
  } Cases[] = {{0, Limit}, {10, 10}, {static_cast<int>(Limit) + 5, Limit + 5}};
  for (const TCase& C : Cases) {
    TPreviewDownLoader D;
    D.SetPreviewCharCount(C.Count);
    D.Item().UseStream(new THugeStream());
    std::string Preview;
    int Previews = 0;
    D.OnDataTextProceed = [&](TObject*, TStrings* Text) {
      ++Previews;
      Preview = Text->GetText();
    };
    EXPECT_NO_THROW(D.Item().MakePreview()) << C.Count;
    EXPECT_EQ(Previews, 1);
    EXPECT_EQ(static_cast<int64_t>(Preview.size()), C.Expected + 1) << "one line of a and its break";
    EXPECT_EQ(D.GetErrors().Count(), 0) << D.GetErrors().GetText();
  }
}
