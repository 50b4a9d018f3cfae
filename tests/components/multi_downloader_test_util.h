// What the multi-downloader tests share: a multi-downloader with every event
// recorded per item, and a check that each event names the control and one of its
// items.
#pragma once
#include <map>
#include <string>
#include <vector>

#include "components/wkMultiDownLoaderControl.h"
#include "downloader_test_util.h"

namespace dltest {

// Per item: "status:<name>", "url", "info", "error", "data" (consecutive data
// events recorded once), "text", "completed", "changed". The control's own:
// "busy", "idle".
class TMultiRecorder {
 public:
  explicit TMultiRecorder(TwkMultiDownLoader& D) : Downloader(D) {
    D.SetReconnectAfter(50);
    D.SetTimeOut(20000);
    D.OnIsBusyChanged = [this](TObject* S) {
      EXPECT_EQ(S, &Downloader);
      Control.push_back(Downloader.IsBusy() ? "busy" : "idle");
    };
    D.OnStatusChanged = [this](TObject* S, TwkInternetItem* I, TwkProcessStatus St) {
      Log(S, I, std::string("status:") + StatusName(St));
      LastStatus[I] = St;
    };
    D.OnUrlParsing = [this](TObject* S, TwkInternetItem* I, TwkUrlParser*) { Log(S, I, "url"); };
    D.OnGetResourceInfo = [this](TObject* S, TwkInternetItem* I, TwkResourceInfo*) { Log(S, I, "info"); };
    D.OnError = [this](TObject* S, TwkInternetItem* I, const std::string& E, int) {
      Errors[I].push_back(E);
      Log(S, I, "error");
    };
    D.OnDataItemProceed = [this](TObject* S, TwkInternetItem* I, TwkResourceInfo*, TwkResourceStateItem* R,
                                 const char*, int Size) {
      EXPECT_NE(R, nullptr);
      Bytes[I] += Size;
      std::vector<std::string>& E = Events[I];
      if (E.empty() || E.back() != "data") Log(S, I, "data");
    };
    D.OnDataTextProceed = [this](TObject* S, TwkInternetItem* I, TStrings*) { Log(S, I, "text"); };
    D.OnProcessCompleted = [this](TObject* S, TwkInternetItem* I) {
      ++Completed;
      Log(S, I, "completed");
      if (OnCompleted) OnCompleted(I);
    };
    D.OnChanged = [this](TObject* S, TwkInternetItem* I) {
      if (I != nullptr) Log(S, I, "changed");
    };
  }

  // The items transferring right now.
  int BusyItems() const {
    int N = 0;
    for (int I = 0; I < Downloader.GetCount(); ++I) N += Downloader.GetItem(I)->IsBusy() ? 1 : 0;
    return N;
  }

  std::string Joined(TwkInternetItem* Item) const {
    auto It = Events.find(Item);
    std::string S;
    if (It == Events.end()) return S;
    for (const std::string& E : It->second) S += (S.empty() ? "" : " ") + E;
    return S;
  }

  void Log(TObject* Sender, TwkInternetItem* Item, const std::string& E) {
    EXPECT_EQ(Sender, &Downloader);
    bool Known = false;
    for (int I = 0; I < Downloader.GetCount(); ++I) Known = Known || Downloader.GetItem(I) == Item;
    EXPECT_TRUE(Known) << E << " names no item of the control";
    Events[Item].push_back(E);
    MaxBusy = std::max(MaxBusy, BusyItems());
  }

  TwkMultiDownLoader& Downloader;
  std::vector<std::string> Control;
  std::map<TwkInternetItem*, std::vector<std::string>> Events;
  std::map<TwkInternetItem*, std::vector<std::string>> Errors;
  std::map<TwkInternetItem*, int64_t> Bytes;
  std::map<TwkInternetItem*, TwkProcessStatus> LastStatus;
  int Completed = 0;
  int MaxBusy = 0;
  std::function<void(TwkInternetItem*)> OnCompleted;
};

}  // namespace dltest
