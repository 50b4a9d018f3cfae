// The download control for a list of resources. Every item of the list transfers
// on its own; the control limits how many asynchronous starts transfer at once
// (MaxStartedItems) and queues the rest, starting the oldest queued item whenever
// a started one has been processed. Every event names the item it concerns.
// Everything here runs on the main thread.
#pragma once
#include <functional>
#include <string>
#include <vector>

#include "components/wkMultiDCItem.h"

using TwkOnMultiNotifyEvent = std::function<void(TObject* Sender, TwkInternetItem* Item)>;
using TwkOnMultiStatusChanged =
    std::function<void(TObject* Sender, TwkInternetItem* Item, TwkProcessStatus Status)>;
using TwkOnMultiGetResourceInfo =
    std::function<void(TObject* Sender, TwkInternetItem* Item, TwkResourceInfo* ResourceInfo)>;
using TwkOnMultiDataItemProceed =
    std::function<void(TObject* Sender, TwkInternetItem* Item, TwkResourceInfo* ResourceInfo,
                       TwkResourceStateItem* AStateItem, const char* CurrentData, int CurrentDataSize)>;
using TwkOnMultiError =
    std::function<void(TObject* Sender, TwkInternetItem* Item, const std::string& Error, int ErrorCode)>;
using TwkOnMultiURLParsing =
    std::function<void(TObject* Sender, TwkInternetItem* Item, TwkUrlParser* AURLComponents)>;
using TwkOnMultiRetry =
    std::function<void(TObject* Sender, TwkInternetItem* Item, TwkResourceStateItem* AStateItem, int Attempt,
                       int Of, int DelayMs, const std::string& Reason)>;
using TwkOnMultiTrace = std::function<void(TObject* Sender, TwkInternetItem* Item,
                                           TwkResourceStateItem* AStateItem, const std::string& Line)>;
using TwkOnMultiGetCertificate =
    std::function<void(TObject* Sender, TwkInternetItem* Item, TwkCertificate*& ACertificate,
                       TwkCertificateList* AExtraCerts, bool& Handled)>;

// A postponed start: the item and how it was to be started.
struct TwkInternetItemInfo {
  TwkInternetItem* Item = nullptr;
  bool InfoOnly = false;
};

class TwkMultiInternetControl : public TwkCustomInternetControl {
 public:
  explicit TwkMultiInternetControl(TComponent* AOwner);
  ~TwkMultiInternetControl() override;

  // How many items of asynchronous starts transfer at once; 0 means no limit.
  // Negative values are ignored. While the control has a Connection, which serves
  // one transfer at a time, the limit is 1.
  int GetMaxStartedItems() const { return FMaxStartedItems; }
  void SetMaxStartedItems(int Value);

  // With an item: that item's Stop. Without: every item's.
  virtual void Stop(TwkInternetItem* Item = nullptr);
  virtual TwkInternetItem* GetItem(int Index) const = 0;
  virtual int GetCount() const = 0;

  // Items started through the control and not processed yet.
  int GetStartedCount() const { return FStartedCount; }
  int GetQueueCount() const { return static_cast<int>(FQueue.size()); }
  bool IsQueued(const TwkInternetItem* Item) const { return IndexInQueue(Item) >= 0; }

  TwkOnMultiStatusChanged OnStatusChanged;
  TwkOnMultiGetResourceInfo OnGetResourceInfo;
  TwkOnMultiDataItemProceed OnDataItemProceed;
  TwkOnMultiError OnError;
  TwkOnMultiURLParsing OnUrlParsing;
  TwkOnMultiNotifyEvent OnChanged;
  TwkOnMultiGetCertificate OnGetCertificate;
  TwkOnMultiNotifyEvent OnProcessCompleted;
  TwkOnMultiNotifyEvent OnItemCreated;
  TwkOnMultiNotifyEvent OnItemDeleted;
  // See TwkSingleInternetControl's OnRetry and OnTrace.
  TwkOnMultiRetry OnRetry;
  TwkOnMultiTrace OnTrace;

  void GetPublishedProperties(TPropertyList& List) override;

  // ---- Calls of the items.
  bool CanStartItem(TwkInternetItem* Item, bool InfoOnly, bool Async) override;
  void ItemProcessed(TwkInternetItem* Item) override;
  void ItemStopping(TwkInternetItem* Item) override;
  void DoItemCreated(TwkInternetItem* Item) override;
  void DoItemDeleted(TwkInternetItem* Item) override;

  // ---- Dispatchers.
  void Changed(TwkInternetItem* Item) override;
  void DoGetCertificate(TwkInternetItem* Item, TwkCertificate*& Certificate,
                        TwkCertificateList* ExtraCertificates, bool& Handled) override;
  void DoUrlParsing(TwkInternetItem* Item, TwkUrlParser* Parser) override;
  void DoGetResourceInfo(TwkInternetItem* Item, TwkResourceInfo* Info) override;
  void DoStatusChanged(TwkInternetItem* Item, TwkProcessStatus Status) override;
  void DoDataItemProceed(TwkInternetItem* Item, TwkResourceInfo* Info, TwkResourceStateItem* Range,
                         const char* Data, int DataSize) override;
  bool WantsEveryBlock() override { return OnDataItemProceed || TwkCustomInternetControl::WantsEveryBlock(); }
  void DoError(TwkInternetItem* Item, const std::string& Message, int Code) override;
  void DoProcessCompleted(TwkInternetItem* Item) override;
  void DoRetry(TwkInternetItem* Item, TwkResourceStateItem* Range, int Attempt, int Of, int DelayMs,
               const std::string& Reason) override;
  void DoTrace(TwkInternetItem* Item, TwkResourceStateItem* Range, const std::string& Line) override;
  bool WantsTrace() const override { return static_cast<bool>(OnTrace); }

 protected:
  void HttpRequestRemoved(TComponent* Component) override;
  // Forgets every postponed start; the concrete control calls it before freeing its
  // items, so that none of them is started while the list goes.
  void ClearQueue();
  // Sets an item's local file name without Changed, which would drop the resource
  // information and the plan of an item between its two phases.
  static void SetItemLocalFileField(TwkInternetItem* Item, const std::string& Name) {
    Item->FLocalFile = Name;
  }
  // Records an error of an item (its list and its OnError).
  static void AddItemError(TwkInternetItem* Item, const std::string& Message, int Code) {
    Item->AddError(Message, Code);
  }

 private:
  int IndexInQueue(const TwkInternetItem* Item) const;
  void RemoveFromQueue(const TwkInternetItem* Item);
  // Starts the oldest queued items until one runs or the queue is empty.
  void StartNextQueued();

  int FMaxStartedItems = 5;
  std::vector<TwkInternetItemInfo> FQueue;
  int FStartedCount = 0;
};
