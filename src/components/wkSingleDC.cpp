/*
 * Presents a single internet item as a control of its own. The constructor has the factory make
 * the item and keeps it in a collection, through which the item finds the control. Settings, Start
 * and Stop go down to the item through GetItem, and the item's reports come back through the Do
 * methods, which raise the control's events with the control as sender. A concrete control calls
 * DestroyItems first in its destructor, because afterwards its overrides no longer answer the
 * item.
 */
#include "components/wkSingleDC.h"

#include "http/wkHttpRequest.h"

// ---- TwkSingleItemCollection -------------------------------------------------------

TwkSingleItemCollection::~TwkSingleItemCollection() {
  while (Count() > 0) delete GetItem(Count() - 1);
}

// release gives up the unique_ptr's ownership; from here on the collection owns the item, and its
// destructor deletes it.
TCollectionItem* TwkSingleItemCollection::CreateItem() { return FItemFactory().release(); }

// ---- TwkSingleInternetControl ------------------------------------------------------

TwkSingleInternetControl::TwkSingleInternetControl(TComponent* AOwner, const TwkItemFactory& ItemFactory)
    : TwkCustomInternetControl(AOwner), FItems(new TwkSingleItemCollection(this, ItemFactory)) {
  // This runs the factory before the constructor body of the concrete control and before that
  // class's own fields exist, so the factory must not use them.
  FItems->Add();
}

// Does nothing when the concrete control has already called DestroyItems, as deleting a null
// pointer has no effect.
TwkSingleInternetControl::~TwkSingleInternetControl() { DestroyItems(); }

void TwkSingleInternetControl::DestroyItems() {
  delete FItems;
  // Cleared after the delete, so the item can still be reached while it ends; from then on GetItem
  // throws and HttpRequestRemoved returns at once.
  FItems = nullptr;
}

TwkInternetItem* TwkSingleInternetControl::GetItem() const {
  // Throwing here spares the forwarding getters and setters a null test of their own.
  if (FItems == nullptr || FItems->Count() == 0) throw EInvalidOperation("The control has no item");
  return static_cast<TwkInternetItem*>(FItems->GetItem(0));
}

void TwkSingleInternetControl::Start(bool Async) { GetItem()->Start(Async); }

void TwkSingleInternetControl::Stop() { GetItem()->Stop(); }

void TwkSingleInternetControl::GetPublishedProperties(TPropertyList& List) {
  TwkCustomInternetControl::GetPublishedProperties(List);
  List.AddInteger(
      "ThreadCount", [this] { return GetThreadCount(); },
      [this](int64_t V) { SetThreadCount(static_cast<int>(V)); }, 5);
  List.AddBoolean(
      "KeepConnection", [this] { return GetKeepConnection(); }, [this](bool V) { SetKeepConnection(V); },
      false);
  List.AddString(
      "URL", [this] { return GetURL(); }, [this](const std::string& V) { SetURL(V); });
  List.AddString(
      "LocalFile", [this] { return GetLocalFile(); }, [this](const std::string& V) { SetLocalFile(V); });
  List.AddString(
      "UserName", [this] { return GetUserName(); }, [this](const std::string& V) { SetUserName(V); });
  List.AddString(
      "Password", [this] { return GetPassword(); }, [this](const std::string& V) { SetPassword(V); }, "",
      true);
  List.AddInteger(
      "Port", [this] { return GetPort(); }, [this](int64_t V) { SetPort(static_cast<int>(V)); }, 0);
  List.AddEnum(
      "Priority", {"ppLower", "ppNormal", "ppHigher"}, [this] { return static_cast<int>(GetPriority()); },
      [this](int V) {
        // A number outside the three names is ignored, so the item keeps its priority.
        if (V >= ppLower && V <= ppHigher) SetPriority(static_cast<TwkProcessPriority>(V));
      },
      ppNormal);
  // Position N in the names stands for bit N, so their order must not change: the value 5 (bits 0
  // and 2) means cfIgnoreCommonNameInvalid and cfIgnoreUnknownAuthority.
  List.AddSet(
      "CertificateFlags",
      {"cfIgnoreCommonNameInvalid", "cfIgnoreDateInvalid", "cfIgnoreUnknownAuthority", "cfIgnoreRevocation",
       "cfIgnoreWrongUsage", "cfIgnoreChainPolicyErrors", "cfIgnoreRedirectToHttp"},
      [this] { return GetCertificateFlags(); }, [this](uint32_t V) { SetCertificateFlags(V); }, 0);
  List.AddBoolean(
      "UseHttpRequest", [this] { return GetUseHttpRequest(); }, [this](bool V) { SetUseHttpRequest(V); },
      false);
}

// ---- Dispatchers

void TwkSingleInternetControl::Changed(TwkInternetItem*) {
  if (OnChanged) OnChanged(this);
}

void TwkSingleInternetControl::DoDataItemProceed(TwkInternetItem* Item, TwkResourceInfo* Info,
                                                 TwkResourceStateItem* Range, const char* Data,
                                                 int DataSize) {
  if (OnDataItemProceed) OnDataItemProceed(this, Info, Range, Data, DataSize);
  // The inherited method gets the block whether or not a handler is set; WantsEveryBlock likewise
  // asks both the handler and the inherited class.
  TwkCustomInternetControl::DoDataItemProceed(Item, Info, Range, Data, DataSize);
}

void TwkSingleInternetControl::DoError(TwkInternetItem*, const std::string& Message, int Code) {
  if (OnError) OnError(this, Message, Code);
}

void TwkSingleInternetControl::DoGetResourceInfo(TwkInternetItem*, TwkResourceInfo* Info) {
  if (OnGetResourceInfo) OnGetResourceInfo(this, Info);
}

void TwkSingleInternetControl::DoStatusChanged(TwkInternetItem* Item, TwkProcessStatus Status) {
  // The handler runs before the inherited processing of the new status.
  if (OnStatusChanged) OnStatusChanged(this, Status);
  TwkCustomInternetControl::DoStatusChanged(Item, Status);
}

void TwkSingleInternetControl::DoUrlParsing(TwkInternetItem*, TwkUrlParser* Parser) {
  if (OnUrlParsing) OnUrlParsing(this, Parser);
}

void TwkSingleInternetControl::DoProcessCompleted(TwkInternetItem*) {
  if (OnProcessCompleted) OnProcessCompleted(this);
}

void TwkSingleInternetControl::DoGetCertificate(TwkInternetItem*, TwkCertificate*& Certificate,
                                                TwkCertificateList* ExtraCertificates, bool& Handled) {
  // Certificate and Handled are references, so what the handler sets goes straight back to the
  // caller; without a handler both keep the values they came with.
  if (OnGetCertificate) OnGetCertificate(this, Certificate, ExtraCertificates, Handled);
}

void TwkSingleInternetControl::DoRetry(TwkInternetItem*, TwkResourceStateItem* Range, int Attempt, int Of,
                                       int DelayMs, const std::string& Reason) {
  if (OnRetry) OnRetry(this, Range, Attempt, Of, DelayMs, Reason);
}

void TwkSingleInternetControl::DoTrace(TwkInternetItem*, TwkResourceStateItem* Range,
                                       const std::string& Line) {
  // Calling an empty std::function throws, so the handler is tested here even though WantsTrace
  // already answers by it.
  if (OnTrace) OnTrace(this, Range, Line);
}

void TwkSingleInternetControl::HttpRequestRemoved(TComponent* Component) {
  // Tested before GetItem, which would throw: a component may still be removed when the item is
  // already gone.
  if (FItems == nullptr || FItems->Count() == 0) return;
  TwkInternetItem* Item = GetItem();
  // The item drops its request only if that is the component being removed. Both pointers are
  // compared as TComponent, because a cast to a base class can change the address.
  if (Item->GetHttpRequest() != nullptr && static_cast<TComponent*>(Item->GetHttpRequest()) == Component)
    Item->ForgetHttpRequest();
}
