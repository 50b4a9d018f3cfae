// The download controls' common base and the notifiers that follow a control. The
// internet item of the same unit is in wkMultiDCItem.h.
//
// A control (TwkCustomInternetControl) holds the transfer settings its items share,
// counts how many of its items are transferring, is the one place through which
// items report (each report an overridable dispatcher that a subclass turns into a
// published event) and keeps the notifiers through which bound controls, such as a
// progress bar, follow the transfers.
// Everything here runs on the main thread.
#pragma once
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "components/wkResourceState.h"
#include "framework/wkClasses.h"
#include "framework/wkPropertyStream.h"
#include "http/wkFtpUtils.h"
#include "http/wkHttpUtils.h"
#include "inet/wkDCUtils.h"

class TwkCertificate;
class TwkCertificateList;
class TwkCookieJar;
class TwkRateLimiter;
class TwkControlNotifierList;
class TwkCustomInternetControl;
class TwkInternetConnection;
class TwkInternetItem;
class TwkUrlParser;

// ---- Notifiers ---------------------------------------------------------------------

// Follows a control: registered with it from construction to destruction, told of
// plan changes, status changes, received data and items going away.
class TwkControlNotifier : public TObject {
 public:
  explicit TwkControlNotifier(TwkCustomInternetControl* AControl);
  ~TwkControlNotifier() override;
  TwkControlNotifier(const TwkControlNotifier&) = delete;
  TwkControlNotifier& operator=(const TwkControlNotifier&) = delete;

  // None once the control has gone.
  TwkCustomInternetControl* GetControl() const { return FControl; }

  virtual void ResourceStateChanged(TwkInternetItem* Item);
  virtual void StatusChanged(TwkInternetItem* Item, TwkProcessStatus Status);
  virtual void DataItemProceed(TwkInternetItem* Item, TwkResourceInfo* Info, TwkResourceStateItem* Range,
                               const char* Data, int DataSize);
  // Whether this notifier needs DataItemProceed for every block with its bytes. A
  // transfer whose control and notifiers need none has its workers report progress
  // coalesced (a few times a second, the plan recorded as far as written), which
  // spares a wait on the main thread per block; DataItemProceed is then not raised.
  // Asked when a worker starts.
  virtual bool WantsEveryBlock() const { return true; }
  // The item is being destroyed: forget it.
  virtual void ItemDeleted(TwkInternetItem* Item);

 private:
  friend class TwkControlNotifierList;
  TwkCustomInternetControl* FControl;
  TwkControlNotifierList* FList;
};

// The notifier registry lives in a base that C++ destroys after TComponent: the
// framework's removal notices go out from ~TComponent, and a notifier freed in
// answer to one must still be able to unregister.
class TwkControlNotifierList {
 public:
  TwkControlNotifierList() = default;
  // Notifiers still registered outlive the control: they are let go of it.
  ~TwkControlNotifierList();
  TwkControlNotifierList(const TwkControlNotifierList&) = delete;
  TwkControlNotifierList& operator=(const TwkControlNotifierList&) = delete;
  int NotifierCount() const { return static_cast<int>(FNotifiers.size()); }
  TwkControlNotifier* GetNotifier(int Index) const { return FNotifiers.at(static_cast<size_t>(Index)); }

 protected:
  // Calls Call for every notifier in registration order. A notifier may come or go
  // meanwhile: one unregistered before its turn is skipped, one added is not told.
  template <class F>
  void ForEachNotifier(F&& Call) {
    const std::vector<TwkControlNotifier*> Snapshot = FNotifiers;
    for (TwkControlNotifier* N : Snapshot)
      if (IsRegistered(N)) Call(N);
  }
  bool IsRegistered(const TwkControlNotifier* Notifier) const;

 private:
  friend class TwkControlNotifier;
  std::vector<TwkControlNotifier*> FNotifiers;
};

// ---- The control base --------------------------------------------------------------

class TwkCustomInternetControl : public TwkControlNotifierList,
                                 public TComponent,
                                 public IPublishedProperties {
 public:
  explicit TwkCustomInternetControl(TComponent* AOwner);
  ~TwkCustomInternetControl() override;

  // Settings. The integer setters ignore values not above 0, the size limits
  // negative ones; DefaultChar ignores codes below 32.
  int GetTryCount() const { return FTryCount; }
  void SetTryCount(int Value);
  int GetBatchSize() const { return FBatchSize; }
  void SetBatchSize(int Value);
  int GetTimeOut() const { return FTimeOut; }
  void SetTimeOut(int Value);
  int GetReconnectAfter() const { return FReconnectAfter; }
  void SetReconnectAfter(int Value);
  // The smallest range worth a connection of its own: a resource is split into at
  // most size div this many ranges. 0 (the default) takes BatchSize, the size of a
  // read, which was the only setting for both.
  int64_t GetMinRangeSize() const { return FMinRangeSize; }
  void SetMinRangeSize(int64_t Value);
  int64_t GetRangeSplitSize() const { return FMinRangeSize > 0 ? FMinRangeSize : FBatchSize; }
  int64_t GetMinResourceSize() const { return FMinResourceSize; }
  void SetMinResourceSize(int64_t Value);
  int64_t GetMaxResourceSize() const { return FMaxResourceSize; }
  void SetMaxResourceSize(int64_t Value);
  TwkHttpProxySettings& GetHttpProxySettings() { return FHttpProxySettings; }
  void SetHttpProxySettings(TwkHttpProxySettings* Value) { FHttpProxySettings.Assign(Value); }
  TwkFtpProxySettings& GetFtpProxySettings() { return FFtpProxySettings; }
  void SetFtpProxySettings(TwkFtpProxySettings* Value) { FFtpProxySettings.Assign(Value); }
  TStrings& GetProxyBypass() { return FProxyBypass; }
  void SetProxyBypass(const TStrings& Value) { FProxyBypass.Assign(Value); }
  const std::string& GetInternetAgent() const { return FInternetAgent; }
  void SetInternetAgent(const std::string& Value) { FInternetAgent = Value; }
  char GetDefaultChar() const { return FDefaultChar; }
  void SetDefaultChar(char Value);
  bool GetPassiveFTPMode() const { return FPassiveFTPMode; }
  void SetPassiveFTPMode(bool Value) { FPassiveFTPMode = Value; }
  TwkInternetConnection* GetConnection() const { return FConnection; }
  void SetConnection(TwkInternetConnection* Value);
  bool GetDoNotGetResourceInfo() const { return FDoNotGetResourceInfo; }
  void SetDoNotGetResourceInfo(bool Value) { FDoNotGetResourceInfo = Value; }
  bool GetUseInternetErrorDialog() const { return FUseInternetErrorDialog; }
  void SetUseInternetErrorDialog(bool Value) { FUseInternetErrorDialog = Value; }
  // Whether a connection that comes free takes half of a running range (on by
  // default; not a stored setting). Off, the plan stays as it was made.
  bool GetSplitRanges() const { return FSplitRanges; }
  void SetSplitRanges(bool Value) { FSplitRanges = Value; }

  // Settings for the workers beyond the stored ones (see TwkCustomThreader).
  // The pauses between attempts double up to MaxReconnectAfter ms (0: they do not
  // grow); negative values are ignored.
  int GetMaxReconnectAfter() const { return FMaxReconnectAfter; }
  void SetMaxReconnectAfter(int Value);
  // The time-out of making a connection, ms (0: the internet layer's); negative
  // values are ignored.
  int GetConnectTimeOut() const { return FConnectTimeOut; }
  void SetConnectTimeOut(int Value);
  // 0 any address, 4 IPv4 only, 6 IPv6 only; other values are ignored.
  int GetAddressFamily() const { return FAddressFamily; }
  void SetAddressFamily(int Value);
  // The resource information is asked for with HEAD: the information phase then
  // fetches no byte of the body.
  bool GetHeadForInfo() const { return FHeadForInfo; }
  void SetHeadForInfo(bool Value) { FHeadForInfo = Value; }
  // The speed limit of all the control's downloads together, bytes per second (0:
  // none); every worker of every item shares it. Negative values are ignored. It
  // may change while downloads run.
  int64_t GetRateLimit() const;
  void SetRateLimit(int64_t Value);
  const std::shared_ptr<TwkRateLimiter>& GetRateLimiter() const { return FRateLimiter; }
  // The cookies every request of the control's downloads shares (none: each
  // request keeps its own across its redirects).
  const std::shared_ptr<TwkCookieJar>& GetCookieJar() const { return FCookieJar; }
  void SetCookieJar(std::shared_ptr<TwkCookieJar> Value) { FCookieJar = std::move(Value); }

  TNotifyEvent OnIsBusyChanged;

  // Busy while at least one item transfers.
  bool IsBusy() const { return FBusyCount > 0; }
  int GetBusyCount() const { return FBusyCount; }
  void BeginBusy();
  void EndBusy();

  // The settings in the registry of the current user, as value "Data" of Key.
  // Passwords are never written; reading ignores whatever it cannot use.
  virtual void ReadFromRegistry(const std::string& Key);
  virtual void WriteToRegistry(const std::string& Key);

  void GetPublishedProperties(TPropertyList& List) override;

  // ---- Calls of the items (main thread).
  virtual void ItemStopping(TwkInternetItem* Item);
  virtual void DoItemCreated(TwkInternetItem* Item);
  virtual void DoItemDeleted(TwkInternetItem* Item);
  virtual bool CanProcess(TwkInternetItem* Item);
  virtual void ItemProcessed(TwkInternetItem* Item);
  virtual bool CanStartItem(TwkInternetItem* Item, bool InfoOnly, bool Async);

  // ---- Dispatchers: a subclass fires its event, then calls the base.
  virtual void DoIsBusyChanged();
  virtual void Changed(TwkInternetItem* Item);
  virtual void DoResourceStateChanged(TwkInternetItem* Item);
  virtual void DoGetCertificate(TwkInternetItem* Item, TwkCertificate*& Certificate,
                                TwkCertificateList* ExtraCertificates, bool& Handled);
  virtual void DoUrlParsing(TwkInternetItem* Item, TwkUrlParser* Parser);
  virtual void DoGetResourceInfo(TwkInternetItem* Item, TwkResourceInfo* Info);
  virtual void DoStatusChanged(TwkInternetItem* Item, TwkProcessStatus Status);
  virtual void DoDataItemProceed(TwkInternetItem* Item, TwkResourceInfo* Info, TwkResourceStateItem* Range,
                                 const char* Data, int DataSize);
  // Whether a handler or a notifier needs DoDataItemProceed for every block.
  virtual bool WantsEveryBlock();
  virtual void DoError(TwkInternetItem* Item, const std::string& Message, int Code);
  virtual void DoProcessCompleted(TwkInternetItem* Item);
  // A worker of Item (for Range, none for the information worker) pauses before
  // attempt Attempt of Of, for DelayMs, because of Reason.
  virtual void DoRetry(TwkInternetItem* Item, TwkResourceStateItem* Range, int Attempt, int Of, int DelayMs,
                       const std::string& Reason);
  // A line of what a worker of Item sends and receives (see TwkTraceSink).
  virtual void DoTrace(TwkInternetItem* Item, TwkResourceStateItem* Range, const std::string& Line);
  // Whether DoTrace has a listener: only then do the workers trace.
  virtual bool WantsTrace() const { return false; }

 protected:
  // Drops every reference an item holds to Component (a request being freed).
  virtual void HttpRequestRemoved(TComponent* Component) = 0;
  void Notification(TComponent* AComponent, TOperation Operation) override;
  void Loaded() override;

 private:
  int FTryCount = 5;
  int FBatchSize = 8192;
  int FTimeOut = 5000;
  int FReconnectAfter = 5000;
  int64_t FMinRangeSize = 0;
  int64_t FMinResourceSize = 0;
  int64_t FMaxResourceSize = 0;
  TwkHttpProxySettings FHttpProxySettings;
  TwkFtpProxySettings FFtpProxySettings;
  TStringList FProxyBypass;
  std::string FInternetAgent;
  char FDefaultChar = static_cast<char>(128);
  bool FPassiveFTPMode = false;
  TwkInternetConnection* FConnection = nullptr;
  bool FDoNotGetResourceInfo = false;
  bool FUseInternetErrorDialog = false;
  bool FSplitRanges = true;
  int FBusyCount = 0;
  int FMaxReconnectAfter = 0;
  int FConnectTimeOut = 0;
  int FAddressFamily = 0;
  bool FHeadForInfo = false;
  std::shared_ptr<TwkRateLimiter> FRateLimiter;
  std::shared_ptr<TwkCookieJar> FCookieJar;
};
