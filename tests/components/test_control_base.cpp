#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>

#include "components/wkMultiDC.h"
#include "framework/wkRegistry.h"
#include "inet/wkInternetConnection.h"

namespace {

class TTestControl : public TwkCustomInternetControl {
 public:
  using TwkCustomInternetControl::TwkCustomInternetControl;
  int ChangedCalls = 0;
  std::vector<TComponent*> Removed;
  void Changed(TwkInternetItem* Item) override {
    EXPECT_EQ(Item, nullptr);
    ++ChangedCalls;
  }

 protected:
  void HttpRequestRemoved(TComponent* Component) override { Removed.push_back(Component); }
};

class TRecordingNotifier : public TwkControlNotifier {
 public:
  TRecordingNotifier(TwkCustomInternetControl* C, std::vector<std::string>& Log, std::string Name)
      : TwkControlNotifier(C), FLog(Log), FName(std::move(Name)) {}
  void StatusChanged(TwkInternetItem*, TwkProcessStatus S) override {
    FLog.push_back(FName + ":" + std::to_string(static_cast<int>(S)));
  }

 private:
  std::vector<std::string>& FLog;
  std::string FName;
};

// A private registry folder per test.
class ControlRegistry : public ::testing::Test {
 protected:
  void SetUp() override {
    char Templ[] = "/tmp/wk-control-XXXXXX";
    ASSERT_NE(mkdtemp(Templ), nullptr);
    FDir = Templ;
    FOldRoot = TRegistry::GetRootFolder();
    TRegistry::SetRootFolder(FDir);
  }
  void TearDown() override {
    TRegistry::SetRootFolder(FOldRoot);
    std::filesystem::remove_all(FDir);
  }
  std::string FDir, FOldRoot;
};

}  // namespace

TEST(ControlBase, SettersIgnoreValuesOutOfRange) {
  TTestControl C(nullptr);
  struct Case {
    const char* Name;
    std::function<void(int)> Set;
    std::function<int64_t()> Get;
    int64_t Default;
  };
  const std::vector<Case> Cases = {
      {"TryCount", [&](int V) { C.SetTryCount(V); }, [&] { return C.GetTryCount(); }, 5},
      {"BatchSize", [&](int V) { C.SetBatchSize(V); }, [&] { return C.GetBatchSize(); }, 8192},
      {"TimeOut", [&](int V) { C.SetTimeOut(V); }, [&] { return C.GetTimeOut(); }, 5000},
      {"ReconnectAfter", [&](int V) { C.SetReconnectAfter(V); }, [&] { return C.GetReconnectAfter(); }, 5000},
  };
  for (const Case& K : Cases) {
    EXPECT_EQ(K.Get(), K.Default) << K.Name;
    K.Set(0);
    K.Set(-3);
    EXPECT_EQ(K.Get(), K.Default) << K.Name;
    K.Set(1);
    EXPECT_EQ(K.Get(), 1) << K.Name;
  }
  C.SetMinResourceSize(-1);
  C.SetMaxResourceSize(-1);
  EXPECT_EQ(C.GetMinResourceSize(), 0);
  EXPECT_EQ(C.GetMaxResourceSize(), 0);
  C.SetMaxResourceSize(int64_t(5) << 32);
  EXPECT_EQ(C.GetMaxResourceSize(), int64_t(5) << 32);
  EXPECT_EQ(static_cast<unsigned char>(C.GetDefaultChar()), 128);
  C.SetDefaultChar('\x1f');
  EXPECT_EQ(static_cast<unsigned char>(C.GetDefaultChar()), 128);
  C.SetDefaultChar(' ');
  EXPECT_EQ(C.GetDefaultChar(), ' ');
  EXPECT_EQ(C.GetInternetAgent(), "Mozilla/4.0 (compatible; Tesmir Internet Suite)");
}

TEST(ControlBase, BusyCounterFiresOnEdgesOnlyAndNeverGoesBelowZero) {
  TTestControl C(nullptr);
  std::vector<bool> Fired;
  C.OnIsBusyChanged = [&](TObject* Sender) {
    EXPECT_EQ(Sender, &C);
    Fired.push_back(C.IsBusy());
  };
  C.BeginBusy();
  C.BeginBusy();
  EXPECT_EQ(Fired, std::vector<bool>{true});
  C.EndBusy();
  EXPECT_EQ(Fired.size(), 1u);
  C.EndBusy();
  C.EndBusy();
  EXPECT_EQ(Fired, (std::vector<bool>{true, false}));
  EXPECT_EQ(C.GetBusyCount(), 0);
  C.BeginBusy();
  EXPECT_EQ(Fired.size(), 3u) << "a counter held at 0 starts over cleanly";
}

TEST(ControlBase, ForgetsAFreedConnectionAndTellsAboutOtherRemovedComponents) {
  TTestControl C(nullptr);
  auto* Conn = new TwkInternetConnection(nullptr);
  C.SetConnection(Conn);
  EXPECT_EQ(C.GetConnection(), Conn);
  delete Conn;
  EXPECT_EQ(C.GetConnection(), nullptr);
  ASSERT_EQ(C.Removed.size(), 1u) << "every removal also reaches the request hook";
  // A connection replaced by another is no longer followed.
  auto* A = new TwkInternetConnection(nullptr);
  TwkInternetConnection B(nullptr);
  C.SetConnection(A);
  C.SetConnection(&B);
  delete A;
  EXPECT_EQ(C.GetConnection(), &B);
  C.SetConnection(nullptr);
}

TEST(ControlBase, LoadedFiresChangedOnceWithNoItem) {
  TTestControl C(nullptr);
  ReadComponentText(C, "object TTestControl\n  TryCount: Integer = 3\nend\n");
  EXPECT_EQ(C.GetTryCount(), 3);
  EXPECT_EQ(C.ChangedCalls, 1);
}

TEST(ControlBase, NotifiersAreToldInOrderAndNotAfterTheirEnd) {
  TTestControl C(nullptr);
  std::vector<std::string> Log;
  auto* A = new TRecordingNotifier(&C, Log, "a");
  {
    TRecordingNotifier B(&C, Log, "b");
    EXPECT_EQ(C.NotifierCount(), 2);
    C.DoStatusChanged(nullptr, psProcess);
  }
  C.DoStatusChanged(nullptr, psSuccess);
  delete A;
  C.DoStatusChanged(nullptr, psFailed);
  EXPECT_EQ(Log, (std::vector<std::string>{"a:4", "b:4", "a:1"}));
  EXPECT_EQ(C.NotifierCount(), 0);
}

TEST(ControlBase, NotifierFreedByARemovalNoticeWhileTheControlGoes) {
  // A bound component that frees its notifier when told the control goes away,
  // as the progress bar does.
  struct TFollower : TComponent {
    using TComponent::TComponent;
    TwkControlNotifier* Notifier = nullptr;
    TComponent* Control = nullptr;
    void Notification(TComponent* C, TOperation Op) override {
      TComponent::Notification(C, Op);
      if (Op == opRemove && C == Control) {
        delete Notifier;
        Notifier = nullptr;
      }
    }
  } Follower(nullptr);
  auto* C = new TTestControl(nullptr);
  Follower.Control = C;
  Follower.Notifier = new TwkControlNotifier(C);
  C->FreeNotification(&Follower);
  delete C;
  EXPECT_EQ(Follower.Notifier, nullptr);
}

TEST_F(ControlRegistry, WriteAndReadRestoreEverySettingButThePasswords) {
  TTestControl A(nullptr);
  A.SetTryCount(2);
  A.SetBatchSize(1000);
  A.SetTimeOut(700);
  A.SetReconnectAfter(50);
  A.SetMinResourceSize(10);
  A.SetMaxResourceSize(int64_t(3) << 32);
  A.GetHttpProxySettings().SetServer("proxy.local");
  A.GetHttpProxySettings().SetUserName("puser");
  A.GetHttpProxySettings().SetPassword("p-secret");
  A.GetHttpProxySettings().SetAuthorizationType(atBasic);
  A.GetFtpProxySettings().SetPassword("f-secret");
  A.GetFtpProxySettings().SetPort(2121);
  A.GetProxyBypass().Add("localhost");
  A.GetProxyBypass().Add("127.0.0.1");
  A.SetInternetAgent("agent/1");
  A.SetDefaultChar('?');
  A.SetPassiveFTPMode(true);
  A.SetDoNotGetResourceInfo(true);
  A.SetUseInternetErrorDialog(true);
  A.WriteToRegistry("Software\\wk\\Control");

  TRegistry R;
  ASSERT_TRUE(R.OpenKey("Software\\wk\\Control", false));
  const std::string Data = R.ReadBinaryData("Data");
  R.CloseKey();
  EXPECT_EQ(Data.find("secret"), std::string::npos) << Data;

  TTestControl B(nullptr);
  B.GetHttpProxySettings().SetPassword("");
  B.ReadFromRegistry("Software\\wk\\Control");
  EXPECT_EQ(B.GetTryCount(), 2);
  EXPECT_EQ(B.GetBatchSize(), 1000);
  EXPECT_EQ(B.GetTimeOut(), 700);
  EXPECT_EQ(B.GetReconnectAfter(), 50);
  EXPECT_EQ(B.GetMinResourceSize(), 10);
  EXPECT_EQ(B.GetMaxResourceSize(), int64_t(3) << 32);
  EXPECT_EQ(B.GetHttpProxySettings().GetServer(), "proxy.local");
  EXPECT_EQ(B.GetHttpProxySettings().GetUserName(), "puser");
  EXPECT_EQ(B.GetHttpProxySettings().GetAuthorizationType(), atBasic);
  EXPECT_EQ(B.GetHttpProxySettings().GetPassword(), "");
  EXPECT_EQ(B.GetFtpProxySettings().GetPassword(), "");
  EXPECT_EQ(B.GetFtpProxySettings().GetPort(), 2121);
  EXPECT_EQ(B.GetProxyBypass().GetCommaText(), "localhost,127.0.0.1");
  EXPECT_EQ(B.GetInternetAgent(), "agent/1");
  EXPECT_EQ(B.GetDefaultChar(), '?');
  EXPECT_TRUE(B.GetPassiveFTPMode());
  EXPECT_TRUE(B.GetDoNotGetResourceInfo());
  EXPECT_TRUE(B.GetUseInternetErrorDialog());
  EXPECT_EQ(B.ChangedCalls, 1) << "reading ends with Loaded";
}

TEST_F(ControlRegistry, ReadingAcceptsStoredPasswordsAndIgnoresWhatItCannotUse) {
  TRegistry R;
  ASSERT_TRUE(R.OpenKey("K", true));
  R.WriteBinaryData("Data",
                    "object TTestControl\n"
                    "  HttpProxySettings.Password: String = \"old\"\n"
                    "  TryCount: Integer = -4\n"
                    "  Nonsense: Integer = 1\n"
                    "  BatchSize: Integer = 77\n"
                    "end\n");
  R.CloseKey();
  TTestControl C(nullptr);
  C.ReadFromRegistry("K");
  EXPECT_EQ(C.GetHttpProxySettings().GetPassword(), "old");
  EXPECT_EQ(C.GetTryCount(), 5);
  EXPECT_EQ(C.GetBatchSize(), 77);
  // A missing key and garbage change nothing.
  C.ReadFromRegistry("Missing");
  ASSERT_TRUE(R.OpenKey("Bad", true));
  R.WriteBinaryData("Data", std::string("\0\x01garbage", 9));
  R.CloseKey();
  C.ReadFromRegistry("Bad");
  EXPECT_EQ(C.GetBatchSize(), 77);
}

TEST(ControlBase, ANotifierThatOutlivesItsControlIsLetGo) {
  auto* C = new TTestControl(nullptr);
  TwkControlNotifier N(C);
  delete C;
  EXPECT_EQ(N.GetControl(), nullptr);
}
