// The download control for exactly one resource: it owns one internet item,
// publishes the item's settings as its own, turns the item's reports into published
// events and offers Start, Stop, the item's range plan and its errors.
#pragma once
#include <functional>
#include <memory>
#include <string>

#include "components/wkMultiDCItem.h"

class TwkSingleInternetControl;

// Makes the item of a single-resource control (see MakeItem).
using TwkItemFactory = std::function<std::unique_ptr<TwkInternetItem>()>;

using TwkOnSingleDataItemProceed =
    std::function<void(TObject* Sender, TwkResourceInfo* ResourceInfo, TwkResourceStateItem* AStateItem,
                       const char* CurrentData, int CurrentDataSize)>;
// A worker (of the range AStateItem; none for the information worker) pauses for
// DelayMs before attempt Attempt of Of, because of Reason ("503 Service Unavailable",
// or the error's text).
using TwkOnSingleRetry = std::function<void(TObject* Sender, TwkResourceStateItem* AStateItem, int Attempt,
                                            int Of, int DelayMs, const std::string& Reason)>;
// A line of what a worker sends and receives (see TwkTraceSink), credentials masked.
using TwkOnSingleTrace =
    std::function<void(TObject* Sender, TwkResourceStateItem* AStateItem, const std::string& Line)>;

// The collection of the one item; its owner is the control, through which the item
// finds its control. Its items are made by ItemFactory.
class TwkSingleItemCollection : public TCollection {
 public:
  TwkSingleItemCollection(TwkSingleInternetControl* AOwner, TwkItemFactory ItemFactory)
      : FOwner(AOwner), FItemFactory(std::move(ItemFactory)) {}
  // The items go while the collection is still of this class: they find their
  // control through it until the end.
  ~TwkSingleItemCollection() override;
  TwkSingleInternetControl* GetOwner() const { return FOwner; }

 protected:
  TCollectionItem* CreateItem() override;

 private:
  TwkSingleInternetControl* FOwner;
  TwkItemFactory FItemFactory;
};

class TwkSingleInternetControl : public TwkCustomInternetControl {
 public:
  ~TwkSingleInternetControl() override;

  // The item's Start: raises "Operation is in progress" (-1) while it transfers;
  // Async false returns when the transfer has ended.
  void Start(bool Async);
  void Stop();
  TwkInternetItem* GetItem() const;
  TwkResourceStateList& GetResourceState() { return GetItem()->GetResourceState(); }
  TwkErrorList& GetErrors() { return GetItem()->GetErrors(); }

  // Forwarded to the item.
  int GetThreadCount() const { return GetItem()->GetThreadCount(); }
  void SetThreadCount(int Value) { GetItem()->SetThreadCount(Value); }
  bool GetKeepConnection() const { return GetItem()->GetKeepConnection(); }
  void SetKeepConnection(bool Value) { GetItem()->SetKeepConnection(Value); }
  std::string GetURL() const { return GetItem()->GetURL(); }
  void SetURL(const std::string& Value) { GetItem()->SetURL(Value); }
  std::string GetLocalFile() const { return GetItem()->GetLocalFile(); }
  void SetLocalFile(const std::string& Value) { GetItem()->SetLocalFile(Value); }
  std::string GetUserName() const { return GetItem()->GetUserName(); }
  void SetUserName(const std::string& Value) { GetItem()->SetUserName(Value); }
  std::string GetPassword() const { return GetItem()->GetPassword(); }
  void SetPassword(const std::string& Value) { GetItem()->SetPassword(Value); }
  int GetPort() const { return GetItem()->GetPort(); }
  void SetPort(int Value) { GetItem()->SetPort(Value); }
  TwkProcessPriority GetPriority() const { return GetItem()->GetPriority(); }
  void SetPriority(TwkProcessPriority Value) { GetItem()->SetPriority(Value); }
  TwkCertificateVerifyFlags GetCertificateFlags() const { return GetItem()->GetCertificateFlags(); }
  void SetCertificateFlags(TwkCertificateVerifyFlags Value) { GetItem()->SetCertificateFlags(Value); }
  bool GetUseHttpRequest() const { return GetItem()->GetUseHttpRequest(); }
  void SetUseHttpRequest(bool Value) { GetItem()->SetUseHttpRequest(Value); }
  TwkHttpRequest* GetHttpRequest() const { return GetItem()->GetHttpRequest(); }
  void SetHttpRequest(TwkHttpRequest* Value) { GetItem()->SetHttpRequest(Value); }

  TwkOnStatusChanged OnStatusChanged;
  TwkOnGetResourceInfo OnGetResourceInfo;
  TwkOnSingleDataItemProceed OnDataItemProceed;
  TwkOnError OnError;
  TwkOnUrlParsing OnUrlParsing;
  TNotifyEvent OnChanged;
  TwkGetCertificateEvent OnGetCertificate;
  TNotifyEvent OnProcessCompleted;
  TwkOnSingleRetry OnRetry;
  // Assigned before a start, it has the workers trace what they send and receive.
  TwkOnSingleTrace OnTrace;

  void GetPublishedProperties(TPropertyList& List) override;

  void Changed(TwkInternetItem* Item) override;
  void DoDataItemProceed(TwkInternetItem* Item, TwkResourceInfo* Info, TwkResourceStateItem* Range,
                         const char* Data, int DataSize) override;
  bool WantsEveryBlock() override { return OnDataItemProceed || TwkCustomInternetControl::WantsEveryBlock(); }
  void DoError(TwkInternetItem* Item, const std::string& Message, int Code) override;
  void DoGetResourceInfo(TwkInternetItem* Item, TwkResourceInfo* Info) override;
  void DoStatusChanged(TwkInternetItem* Item, TwkProcessStatus Status) override;
  void DoUrlParsing(TwkInternetItem* Item, TwkUrlParser* Parser) override;
  void DoProcessCompleted(TwkInternetItem* Item) override;
  void DoGetCertificate(TwkInternetItem* Item, TwkCertificate*& Certificate,
                        TwkCertificateList* ExtraCertificates, bool& Handled) override;
  void DoRetry(TwkInternetItem* Item, TwkResourceStateItem* Range, int Attempt, int Of, int DelayMs,
               const std::string& Reason) override;
  void DoTrace(TwkInternetItem* Item, TwkResourceStateItem* Range, const std::string& Line) override;
  bool WantsTrace() const override { return static_cast<bool>(OnTrace); }

 protected:
  // Makes the one item with ItemFactory at once, with the control: no handler can
  // follow the control yet, so the item's creation is not reported (DoItemCreated).
  TwkSingleInternetControl(TComponent* AOwner, const TwkItemFactory& ItemFactory);
  // Frees the item (stopping and awaiting a busy one). The concrete control calls
  // this first in its destructor, while its overrides still answer the item.
  void DestroyItems();
  void HttpRequestRemoved(TComponent* Component) override;

 private:
  TwkSingleItemCollection* FItems;
};
