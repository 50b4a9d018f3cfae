/*
 * Holds the settings of an internet control, checks them as they are set, and passes item events
 * on to registered notifiers. Setters drop out-of-range values without an error, and the published
 * properties go through the same setters, so stored values meet the same checks. Several event
 * methods are empty defaults, while those for status, resource state, data and deletion reach the
 * notifiers. Control and notifiers may be destroyed in either order, as each side clears its link
 * to the other.
 */
#include "components/wkMultiDC.h"

#include <algorithm>

#include "engine/wkDC.h"
#include "engine/wkRateLimiter.h"
#include "framework/wkRegistry.h"
#include "inet/wkInternetConnection.h"

namespace {
constexpr const char* kRegistryValueName = "Data";
}  // namespace

// ---- TwkControlNotifier ------------------------------------------------------------

TwkControlNotifier::TwkControlNotifier(TwkCustomInternetControl* AControl)
    : FControl(AControl), FList(AControl) {
  if (FList != nullptr) FList->FNotifiers.push_back(this);
}

// The list, not the control: a notifier may go while the control is in the last
// steps of its destruction, when only the list is left of it.
TwkControlNotifier::~TwkControlNotifier() {
  if (FList == nullptr) return;
  auto& List = FList->FNotifiers;
  auto It = std::find(List.begin(), List.end(), this);
  if (It != List.end()) List.erase(It);
}

// Empty bodies let a derived notifier override just the events it wants.
void TwkControlNotifier::ResourceStateChanged(TwkInternetItem*) {}
void TwkControlNotifier::StatusChanged(TwkInternetItem*, TwkProcessStatus) {}
void TwkControlNotifier::DataItemProceed(TwkInternetItem*, TwkResourceInfo*, TwkResourceStateItem*,
                                         const char*, int) {}
void TwkControlNotifier::ItemDeleted(TwkInternetItem*) {}

// Notifiers that outlive the list lose both pointers, so their destructors return early instead of
// reaching into a destroyed vector.
TwkControlNotifierList::~TwkControlNotifierList() {
  for (TwkControlNotifier* N : FNotifiers) {
    N->FControl = nullptr;
    N->FList = nullptr;
  }
}

// Compares addresses without reading through Notifier, so it can be asked about one that has been
// destroyed.
bool TwkControlNotifierList::IsRegistered(const TwkControlNotifier* Notifier) const {
  return std::find(FNotifiers.begin(), FNotifiers.end(), Notifier) != FNotifiers.end();
}

// ---- TwkCustomInternetControl ------------------------------------------------------

TwkCustomInternetControl::TwkCustomInternetControl(TComponent* AOwner)
    : TComponent(AOwner), FInternetAgent(SDefaultInternetAgent) {}

TwkCustomInternetControl::~TwkCustomInternetControl() {
  // The subclass has destroyed its items. The framework's removal notices follow
  // in ~TComponent; the notifier registry outlives them (see TwkControlNotifierList).
  Destroying();
  // Withdraws the free notification, so the connection keeps no link to a control that is gone.
  SetConnection(nullptr);
}

void TwkCustomInternetControl::SetTryCount(int Value) {
  if (Value > 0) FTryCount = Value;
}

void TwkCustomInternetControl::SetBatchSize(int Value) {
  if (Value > 0) FBatchSize = Value;
}

void TwkCustomInternetControl::SetTimeOut(int Value) {
  if (Value > 0) FTimeOut = Value;
}

void TwkCustomInternetControl::SetReconnectAfter(int Value) {
  if (Value > 0) FReconnectAfter = Value;
}

// 0 is accepted here, unlike in SetReconnectAfter.
void TwkCustomInternetControl::SetMaxReconnectAfter(int Value) {
  if (Value >= 0) FMaxReconnectAfter = Value;
}

void TwkCustomInternetControl::SetConnectTimeOut(int Value) {
  if (Value >= 0) FConnectTimeOut = Value;
}

// 0 clears a choice made earlier; anything besides 0, 4 and 6 keeps the current one.
void TwkCustomInternetControl::SetAddressFamily(int Value) {
  if (Value == 0 || Value == 4 || Value == 6) FAddressFamily = Value;
}

// 0 stands for no limit: a limiter exists only while a positive limit is set.
int64_t TwkCustomInternetControl::GetRateLimit() const {
  return FRateLimiter ? FRateLimiter->GetBytesPerSecond() : 0;
}

void TwkCustomInternetControl::SetRateLimit(int64_t Value) {
  if (Value < 0) return;
  if (Value == 0) {
    // Workers that run keep the limit they were given.
    FRateLimiter.reset();
  } else if (FRateLimiter) {
    // Changed in place, so everyone sharing the limiter follows the new rate. After a 0 the next
    // positive value makes a new object instead: with 1000, 0, 2000 a holder of the first limiter
    // stays at 1000.
    FRateLimiter->SetBytesPerSecond(Value);
  } else {
    FRateLimiter = std::make_shared<TwkRateLimiter>(Value);
  }
}

void TwkCustomInternetControl::SetMinRangeSize(int64_t Value) {
  if (Value >= 0) FMinRangeSize = Value;
}

void TwkCustomInternetControl::SetMinResourceSize(int64_t Value) {
  if (Value >= 0) FMinResourceSize = Value;
}

void TwkCustomInternetControl::SetMaxResourceSize(int64_t Value) {
  if (Value >= 0) FMaxResourceSize = Value;
}

void TwkCustomInternetControl::SetDefaultChar(char Value) {
  // The cast matters where char is signed: the default 128 would be -128 there and fail the test
  // against 32.
  if (static_cast<unsigned char>(Value) >= 32) FDefaultChar = Value;
}

void TwkCustomInternetControl::SetConnection(TwkInternetConnection* Value) {
  // Setting the same connection again changes nothing, so it is not registered twice.
  if (Value == FConnection) return;
  if (FConnection != nullptr) RemoveFreeNotification(FConnection);
  FConnection = Value;
  // Asks to be told when the connection is destroyed; Notification then clears the pointer, which
  // would otherwise dangle.
  if (FConnection != nullptr) FreeNotification(FConnection);
}

// Calls nest: Begin, Begin, End, End raises the event on the first and the last call only. The
// count is already updated when the handler runs.
void TwkCustomInternetControl::BeginBusy() {
  if (FBusyCount++ == 0) DoIsBusyChanged();
}

void TwkCustomInternetControl::EndBusy() {
  const int Was = FBusyCount;
  // An EndBusy without its BeginBusy leaves the count at 0 and raises no event, since Was is 0.
  FBusyCount = std::max(FBusyCount - 1, 0);
  if (Was == 1) DoIsBusyChanged();
}

void TwkCustomInternetControl::ReadFromRegistry(const std::string& Key) {
  TRegistry Registry;
  if (!Registry.OpenKey(Key, false)) return;
  try {
    // An exception from reading is caught below so that CloseKey still runs.
    if (Registry.ValueExists(kRegistryValueName) && Registry.GetDataSize(kRegistryValueName) > 0)
      ReadComponentText(*this, Registry.ReadBinaryData(kRegistryValueName));
  } catch (const std::exception&) {
    // Stored settings that cannot be read leave the control as it is.
  }
  Registry.CloseKey();
}

// The published properties are stored together as one text under a single value, so a setting that
// is not published is not kept.
void TwkCustomInternetControl::WriteToRegistry(const std::string& Key) {
  TRegistry Registry;
  if (!Registry.OpenKey(Key, true)) return;
  Registry.WriteBinaryData(kRegistryValueName, WritePublishedText(*this, ClassName()));
  Registry.CloseKey();
}

// The getters and setters capture this, so the list must not be used after the control is
// destroyed.
void TwkCustomInternetControl::GetPublishedProperties(TPropertyList& List) {
  List.AddInteger(
      "TryCount", [this] { return FTryCount; }, [this](int64_t V) { SetTryCount(static_cast<int>(V)); }, 5);
  List.AddInteger(
      "BatchSize", [this] { return FBatchSize; }, [this](int64_t V) { SetBatchSize(static_cast<int>(V)); },
      8192);
  List.AddInteger(
      "TimeOut", [this] { return FTimeOut; }, [this](int64_t V) { SetTimeOut(static_cast<int>(V)); }, 5000);
  List.AddInteger(
      "ReconnectAfter", [this] { return FReconnectAfter; },
      [this](int64_t V) { SetReconnectAfter(static_cast<int>(V)); }, 5000);
  List.AddInteger(
      "MinRangeSize", [this] { return FMinRangeSize; }, [this](int64_t V) { SetMinRangeSize(V); }, 0);
  List.AddInteger(
      "MinResourceSize", [this] { return FMinResourceSize; }, [this](int64_t V) { SetMinResourceSize(V); },
      0);
  List.AddInteger(
      "MaxResourceSize", [this] { return FMaxResourceSize; }, [this](int64_t V) { SetMaxResourceSize(V); },
      0);
  TPropertyList Http;
  FHttpProxySettings.GetPublishedProperties(Http);
  List.AddNested("HttpProxySettings", Http);
  TPropertyList Ftp;
  FFtpProxySettings.GetPublishedProperties(Ftp);
  List.AddNested("FtpProxySettings", Ftp);
  List.AddStrings("ProxyBypass", FProxyBypass);
  List.AddString(
      "InternetAgent", [this] { return FInternetAgent; },
      [this](const std::string& V) { SetInternetAgent(V); }, SDefaultInternetAgent);
  List.AddString(
      "DefaultChar", [this] { return std::string(1, FDefaultChar); },
      [this](const std::string& V) {
        // A string that is empty or longer than one byte, such as a UTF-8 character beyond ASCII,
        // keeps the old character.
        if (V.size() == 1) SetDefaultChar(V[0]);
      },
      std::string(1, static_cast<char>(128)));
  List.AddBoolean(
      "PassiveFTPMode", [this] { return FPassiveFTPMode; }, [this](bool V) { SetPassiveFTPMode(V); }, false);
  List.AddBoolean(
      "DoNotGetResourceInfo", [this] { return FDoNotGetResourceInfo; },
      [this](bool V) { SetDoNotGetResourceInfo(V); }, false);
  List.AddBoolean(
      "UseInternetErrorDialog", [this] { return FUseInternetErrorDialog; },
      [this](bool V) { SetUseInternetErrorDialog(V); }, false);
}

void TwkCustomInternetControl::ItemStopping(TwkInternetItem*) {}
void TwkCustomInternetControl::DoItemCreated(TwkInternetItem*) {}

void TwkCustomInternetControl::DoItemDeleted(TwkInternetItem* Item) {
  ForEachNotifier([&](TwkControlNotifier* N) { N->ItemDeleted(Item); });
}

bool TwkCustomInternetControl::CanProcess(TwkInternetItem*) { return true; }
void TwkCustomInternetControl::ItemProcessed(TwkInternetItem*) {}
bool TwkCustomInternetControl::CanStartItem(TwkInternetItem*, bool, bool) { return true; }

void TwkCustomInternetControl::DoIsBusyChanged() {
  if (OnIsBusyChanged) OnIsBusyChanged(this);
}

void TwkCustomInternetControl::Changed(TwkInternetItem*) {}

void TwkCustomInternetControl::DoResourceStateChanged(TwkInternetItem* Item) {
  ForEachNotifier([&](TwkControlNotifier* N) { N->ResourceStateChanged(Item); });
}

void TwkCustomInternetControl::DoGetCertificate(TwkInternetItem*, TwkCertificate*&, TwkCertificateList*,
                                                bool&) {}
void TwkCustomInternetControl::DoUrlParsing(TwkInternetItem*, TwkUrlParser*) {}
void TwkCustomInternetControl::DoGetResourceInfo(TwkInternetItem*, TwkResourceInfo*) {}

void TwkCustomInternetControl::DoStatusChanged(TwkInternetItem* Item, TwkProcessStatus Status) {
  ForEachNotifier([&](TwkControlNotifier* N) { N->StatusChanged(Item, Status); });
}

// One notifier saying yes is enough, and those after it are not asked; without notifiers the
// answer is false.
bool TwkCustomInternetControl::WantsEveryBlock() {
  bool Wanted = false;
  ForEachNotifier([&](TwkControlNotifier* N) { Wanted = Wanted || N->WantsEveryBlock(); });
  return Wanted;
}

void TwkCustomInternetControl::DoDataItemProceed(TwkInternetItem* Item, TwkResourceInfo* Info,
                                                 TwkResourceStateItem* Range, const char* Data,
                                                 int DataSize) {
  ForEachNotifier([&](TwkControlNotifier* N) { N->DataItemProceed(Item, Info, Range, Data, DataSize); });
}

void TwkCustomInternetControl::DoError(TwkInternetItem*, const std::string&, int) {}
void TwkCustomInternetControl::DoRetry(TwkInternetItem*, TwkResourceStateItem*, int, int, int,
                                       const std::string&) {}
void TwkCustomInternetControl::DoTrace(TwkInternetItem*, TwkResourceStateItem*, const std::string&) {}
void TwkCustomInternetControl::DoProcessCompleted(TwkInternetItem*) {}

void TwkCustomInternetControl::Notification(TComponent* AComponent, TOperation Operation) {
  TComponent::Notification(AComponent, Operation);
  if (Operation != opRemove) return;
  // FConnection is compared as a TComponent because the notice carries the base pointer.
  if (AComponent != nullptr && AComponent == static_cast<TComponent*>(FConnection)) FConnection = nullptr;
  // HttpRequestRemoved is told of any component that goes, so it has to check for its own. During
  // destruction it is skipped, as the subclass part is already gone.
  if (!IsDestroying()) HttpRequestRemoved(AComponent);
}

void TwkCustomInternetControl::Loaded() {
  TComponent::Loaded();
  // Null stands for no particular item, so overrides of Changed must accept it.
  Changed(nullptr);
}
