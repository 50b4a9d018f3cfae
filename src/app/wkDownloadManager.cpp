/*
 * Runs a list of downloads on one shared downloader and keeps it on disk. Each entry joins a
 * stored record, a live download item, a speed meter and a state file writer. The downloader's
 * events find their entry through FByItem, update it and go out as row indexes. BeforeData settles
 * the file name and whether a stored plan may be resumed, Tick measures speed and writes regular
 * checkpoints, and Completed decides the outcome. Close stops the transfers and waits for them, so
 * that their plans are stored before the list.
 */
#include "app/wkDownloadManager.h"

#include <QUrl>
#include <algorithm>
#include <ctime>
#include <exception>

#include "app/wkDownloadText.h"
#include "http/wkHeaderFieldList.h"
#include "inet/wkWinInet.h"
#include "platform/wkFiles.h"
#include "platform/wkKernel.h"

namespace {

const char* const kProgram = "wkdownload";
// The name of a download whose URL and server name nothing.
const char* const kFallbackName = "index.html";

// The state file's view of a download item.
class TItemHost : public TwkDownloadStateHost {
 public:
  explicit TItemHost(TwkDownLoadItem& Item) : FItem(Item) {}
  std::string GetURL() const override { return FItem.GetURL(); }
  void SetURL(const std::string& Value) override { FItem.SetURL(Value); }
  std::string GetLocalFile() const override { return FItem.GetLocalFile(); }
  void SetLocalFile(const std::string& Value) override { FItem.SetLocalFile(Value); }
  TwkResourceStateList& GetResourceState() override { return FItem.GetResourceState(); }

 private:
  TwkDownLoadItem& FItem;
};

// The whole resource arrived: the transfer ended well (with or without warnings)
// and, when the size is known, every range holds all of its bytes.
bool PlanComplete(TwkResourceStateList& Plan) {
  const TwkProcessStatus S = Plan.LastStatus();
  if (S != psSuccess && S != psErrors) return false;
  // Without a known size there is nothing to measure against, so a good final status and at least
  // one range are enough.
  if (Plan.GetResourceSize() <= 0) return Plan.Count() > 0;
  for (int I = 0; I < Plan.Count(); ++I)
    if (Plan[I]->GetBytesProceed() < Plan[I]->GetBytesToProceed()) return false;
  // The sum must match too: ranges that are each full could still leave a part of the resource
  // uncovered.
  return Plan.GetBytesProceed() == Plan.GetResourceSize();
}

// A plan that a later start can resume: it knows the size and its ranges cover it.
bool Resumable(TwkResourceStateList& Plan) { return Plan.FitsResource(Plan.GetResourceSize()); }

// The decoded last segment of the URL's path ("" when it has none).
std::string NameInUrl(const std::string& URL) {
  return QUrl(QString::fromStdString(URL)).fileName(QUrl::FullyDecoded).toStdString();
}

TwkCertificateVerifyFlags CertificateFlagsOf(TwkIgnoredChecks Checks) {
  // The two enums number their bits independently, so each check is translated by its pair. A new
  // check without a row here would be stored but have no effect.
  static const std::pair<TwkIgnoredCheck, TwkCertificateVerifyFlag> Map[] = {
      {icName, cfIgnoreCommonNameInvalid},     {icDate, cfIgnoreDateInvalid},
      {icAuthority, cfIgnoreUnknownAuthority}, {icRevocation, cfIgnoreRevocation},
      {icUsage, cfIgnoreWrongUsage},           {icPolicy, cfIgnoreChainPolicyErrors},
  };
  TwkCertificateVerifyFlags Flags = 0;
  for (const auto& [Check, Flag] : Map)
    if ((Checks & IgnoredCheck(Check)) != 0) Flags |= CertificateFlag(Flag);
  return Flags;
}

int64_t NowMs() { return static_cast<int64_t>(GetTickCount64()); }

// Line breaks at the end are dropped first, so "timed out\nreset by peer\n" gives "reset by peer"
// and not an empty line.
std::string LastLine(const std::string& Text) {
  std::string T = Text;
  while (!T.empty() && (T.back() == '\n' || T.back() == '\r')) T.pop_back();
  const size_t Break = T.find_last_of("\r\n");
  return Break == std::string::npos ? T : T.substr(Break + 1);
}

}  // namespace

// ---- The downloader: asks the manager before each data phase -----------------

class TwkDownloadManager::TDownLoader : public TwkMultiDownLoader {
 public:
  explicit TDownLoader(TwkDownloadManager& Owner) : TwkMultiDownLoader(nullptr), FOwner(Owner) {}
  bool CanProcess(TwkInternetItem* Item) override {
    // Asked once more while an item finishes: nothing to decide then.
    if (!Item->IsFinishing() && !FOwner.BeforeData(Item)) return false;
    // The manager's consent comes on top of the base class's own conditions and does not replace
    // them.
    return TwkMultiDownLoader::CanProcess(Item);
  }
  using TwkMultiInternetControl::AddItemError;

 private:
  TwkDownloadManager& FOwner;
};

// ---- TwkDownloadEntry ------------------------------------------------------------

bool TwkDownloadEntry::IsActive() const {
  if (FItem == nullptr) return false;
  auto* Control = dynamic_cast<TwkMultiInternetControl*>(FItem->GetControl());
  // A queued item is not busy yet, so the control that holds the queue has to be asked as well.
  return FItem->IsBusy() || (Control != nullptr && Control->IsQueued(FItem));
}

TwkEntryState TwkDownloadEntry::GetState() const {
  if (FItem != nullptr && FItem->IsBusy()) {
    // The order sets which state wins: a requested pause hides errors, and errors hide whether
    // data is flowing.
    if (FPauseAsked) return esPausing;
    if (FItem->GetErrors().Count() > 0) return esRetrying;
    return FItem->GetResourceInfo() != nullptr ? esDownloading : esConnecting;
  }
  // The busy case has returned above, so an active download can only be queued here.
  if (IsActive()) return esQueued;
  switch (FRecord.Outcome) {
    case doCompleted:
      return esCompleted;
    case doWarnings:
      return esWarnings;
    case doFailed:
      return esFailed;
    case doPaused:
    default:
      return esPaused;
  }
}

std::string TwkDownloadEntry::GetName() const {
  // The item's name is newer than the record's, as the item may have been named since the record
  // was updated.
  const std::string File = FItem != nullptr ? FItem->GetLocalFile() : FRecord.LocalFile;
  if (!File.empty()) return ExtractFileName(File);
  std::string Name = NameInUrl(FRecord.URL);
  if (!Name.empty()) return Name;
  return QUrl(QString::fromStdString(FRecord.URL)).host().toStdString();
}

int64_t TwkDownloadEntry::GetSize() const {
  if (FItem != nullptr) {
    if (FItem->GetResourceSize() > 0) return FItem->GetResourceSize();
    // Falls back from the server's answer to the plan, and then to the record, so a paused
    // download still shows its size.
    if (FItem->GetResourceState().GetResourceSize() > 0) return FItem->GetResourceState().GetResourceSize();
  }
  return FRecord.Size;
}

int64_t TwkDownloadEntry::GetDone() const {
  if (IsFinished()) return FRecord.Done;
  if (FItem != nullptr && FItem->GetResourceState().Count() > 0)
    return FItem->GetResourceState().GetBytesProceed();
  // An unfinished download without ranges would start from the beginning, so bytes noted in its
  // record do not count.
  return FRecord.Outcome == doPaused || FRecord.Outcome == doFailed ? 0 : FRecord.Done;
}

double TwkDownloadEntry::GetSpeed() const {
  return FItem != nullptr && FItem->IsBusy() ? FMeter.BytesPerSecond() : 0;
}

int64_t TwkDownloadEntry::GetSecondsLeft() const {
  // -1 stands for an unknown time: nothing is being transferred, or the size is not known.
  if (FItem == nullptr || !FItem->IsBusy() || GetSize() <= 0) return -1;
  return FMeter.SecondsFor(GetSize() - GetDone());
}

std::string TwkDownloadEntry::GetErrorText() const {
  if (FItem != nullptr && (FItem->IsBusy() || FItem->GetErrors().Count() > 0)) {
    std::string Text = FItem->GetErrors().GetText();
    // While it runs, even an empty text is returned, so that an error from an earlier attempt does
    // not show up again.
    if (!Text.empty() || FItem->IsBusy()) return Text;
  }
  return FRecord.Error;
}

std::string TwkDownloadEntry::GetStatusText() const {
  switch (GetState()) {
    case esQueued:
      return "Queued";
    case esConnecting:
      return "Connecting";
    case esDownloading:
      return "Downloading";
    case esRetrying:
      return "Retrying: " + LastLine(GetErrorText());
    case esPausing:
      return "Pausing";
    case esCompleted:
      return "Completed";
    case esWarnings:
      return "Completed with warnings: " + LastLine(GetErrorText());
    case esFailed: {
      const std::string Error = LastLine(GetErrorText());
      return Error.empty() ? "Failed" : "Failed: " + Error;
    }
    case esPaused:
    default:
      return "Paused";
  }
}

TwkResourceStateList* TwkDownloadEntry::GetPlan() {
  if (IsFinished() && (FItem == nullptr || FItem->GetResourceState().Count() == 0)) {
    // After a restart a completed download has no plan: one whole range stands for it.
    if (FDonePlan.Count() == 0 && FRecord.Size > 0) {
      // Built once and kept in the entry, so that the returned pointer stays good. With an unknown
      // size the plan stays empty.
      FDonePlan.Init(1, FRecord.Size);
      FDonePlan.GetItem(0)->SetBytesProceed(FRecord.Size);
      FDonePlan.SetStatus(FDonePlan.GetItem(0), FRecord.Outcome == doWarnings ? psErrors : psSuccess);
    }
    return &FDonePlan;
  }
  return FItem != nullptr ? &FItem->GetResourceState() : nullptr;
}

// ---- TwkDownloadManager ----------------------------------------------------------

TwkDownloadManager::TwkDownloadManager(const std::string& StateFolder)
    : FListFile(StateFolder), FDownLoader(std::make_unique<TDownLoader>(*this)) {
  TwkMultiDownLoader& D = *FDownLoader;
  D.SetBatchSize(kBatchSize);
  // Nobody reads the text preview; 0 would read the whole file into it.
  D.SetPreviewCharCount(1);
  D.SetCorrectResourceTime(true);
  D.OnStatusChanged = [this](TObject*, TwkInternetItem* Item, TwkProcessStatus S) { StatusChanged(Item, S); };
  D.OnProcessCompleted = [this](TObject*, TwkInternetItem* Item) { Completed(Item); };
  D.OnDataItemProceed = [this](TObject*, TwkInternetItem* Item, TwkResourceInfo*, TwkResourceStateItem*,
                               const char*, int) {
    if (TwkDownloadEntry* E = EntryOf(Item)) Changed(*E);
  };
  D.OnGetResourceInfo = [this](TObject*, TwkInternetItem* Item, TwkResourceInfo* Info) {
    TwkDownloadEntry* E = EntryOf(Item);
    if (E == nullptr || Info == nullptr) return;
    // An answer without a size leaves the known one in place.
    if (Info->GetSize() > 0) E->FRecord.Size = Info->GetSize();
    Changed(*E);
  };
  D.OnError = [this](TObject*, TwkInternetItem* Item, const std::string&, int) {
    if (TwkDownloadEntry* E = EntryOf(Item)) Changed(*E);
  };
  D.OnChanged = [this](TObject*, TwkInternetItem* Item) {
    if (TwkDownloadEntry* E = EntryOf(Item)) Changed(*E);
  };
}

TwkDownloadManager::~TwkDownloadManager() {
  // The downloader stops and awaits what still runs as it goes; its last reports
  // must not reach entries that are gone.
  TwkMultiDownLoader& D = *FDownLoader;
  D.OnStatusChanged = nullptr;
  D.OnProcessCompleted = nullptr;
  D.OnDataItemProceed = nullptr;
  D.OnGetResourceInfo = nullptr;
  D.OnError = nullptr;
  D.OnChanged = nullptr;
  // BeforeData is no event and can still be called during the shutdown; with the map empty it
  // finds no entry and leaves everything alone.
  FByItem.clear();
  // The downloader goes while the entries still exist, and only then are the background writes
  // awaited.
  FDownLoader.reset();
  for (auto& E : FEntries)
    if (E->FWriter) E->FWriter->Wait();
}

TwkMultiDownLoader& TwkDownloadManager::GetDownLoader() { return *FDownLoader; }

TwkDownloadEntry* TwkDownloadManager::EntryOf(const TwkInternetItem* Item) const {
  auto It = FByItem.find(Item);
  // An entry being removed counts as unknown, which silences every handler for it at one point.
  return It == FByItem.end() || It->second->FRemoving ? nullptr : It->second;
}

int TwkDownloadManager::IndexOf(const TwkInternetItem* Item) const {
  for (size_t I = 0; I < FEntries.size(); ++I)
    if (FEntries[I]->FItem == Item) return static_cast<int>(I);
  return -1;
}

// Rows move when downloads are removed, so the index is looked up for each report and not stored.
// An entry that is not in FEntries yet is not reported.
void TwkDownloadManager::Changed(TwkDownloadEntry& E) {
  if (!OnChanged) return;
  for (size_t I = 0; I < FEntries.size(); ++I)
    if (FEntries[I].get() == &E) {
      OnChanged(static_cast<int>(I));
      return;
    }
}

TwkDownloadEntry& TwkDownloadManager::NewEntry(const TwkDownloadRecord& Record) {
  auto E = std::make_unique<TwkDownloadEntry>();
  E->FRecord = Record;
  E->FWriter = std::make_unique<TwkStateFileWriter>(FListFile.StatePath(Record.Id), kProgram);
  E->FItem = FDownLoader->Add();
  FByItem[E->FItem] = E.get();
  // Keeps new numbers above every one in use: after loading number 7 the next is at least 8, so no
  // two entries share a state file.
  FNextId = std::max(FNextId, Record.Id + 1);
  Configure(*E);
  // The URL first: setting it clears the name, the login and the plan.
  E->FItem->SetURL(Record.URL);
  if (!Record.UserName.empty()) E->FItem->SetUserName(Record.UserName);
  E->FItem->SetLocalFile(Record.LocalFile);
  // Tells the item again that this name was chosen for it, which the record remembers from an
  // earlier run.
  if (Record.ServerNamed && !Record.LocalFile.empty()) E->FItem->SetServerNamedFile(Record.LocalFile);
  FEntries.push_back(std::move(E));
  return *FEntries.back();
}

void TwkDownloadManager::Configure(TwkDownloadEntry& E) {
  E.FItem->SetThreadCount(FSettings.RangesPerFile);
  E.FItem->SetCertificateFlags(CertificateFlagsOf(FSettings.IgnoredChecks));
}

std::vector<std::string> TwkDownloadManager::Open() {
  std::vector<std::string> Problems;
  std::vector<TwkDownloadRecord> Records = FListFile.Load(Problems);
  if (Records.empty()) return Problems;
  // The range announced here must match what is appended: three records in an empty list are rows
  // 0 to 2. An empty list returned above, as it has no valid range.
  if (OnBeginInsert) OnBeginInsert(Count(), Count() + static_cast<int>(Records.size()) - 1);
  for (const TwkDownloadRecord& R : Records) {
    TwkDownloadEntry& E = NewEntry(R);
    if (!E.IsFinished()) {
      RestorePlan(E);
      // RestorePlan leaves its reason for refusing a state in the record. Errors of failed
      // downloads are shown by their own rows and not repeated here.
      if (!E.FRecord.Error.empty() && E.FRecord.Outcome == doPaused) Problems.push_back(E.FRecord.Error);
    }
  }
  if (OnEndInsert) OnEndInsert();
  return Problems;
}

// Takes over a stored plan only if its URL, file name, ranges and data file all fit the record.
// Anything else would resume old ranges over the wrong bytes, so the download starts over instead.
void TwkDownloadManager::RestorePlan(TwkDownloadEntry& E) {
  TwkDownloadState Stored;
  TwkResourceValidators Validators;
  bool Loaded = false;
  try {
    Loaded = E.FWriter->Load(Stored, Validators);
  } catch (const std::exception&) {
    Loaded = false;
  }
  if (!Loaded) return;
  std::string Why;
  // The list may have been saved before the file was named; the state file then supplies the name.
  const std::string File = E.FRecord.LocalFile.empty() ? Stored.LocalFile : E.FRecord.LocalFile;
  // The data file, or its "~" twin, must have the full size of the resource, even though only part
  // of its bytes may have arrived.
  const int64_t Size = Stored.Plan.GetResourceSize();
  if (UrlWithoutUserInfo(Stored.URL) != UrlWithoutUserInfo(E.FRecord.URL))
    Why = "it belongs to another URL";
  else if (Stored.LocalFile != File)
    Why = "it belongs to another file";
  else if (std::string Plan = CheckStoredPlan(Stored.Plan); !Plan.empty())
    Why = Plan;
  else if (GetFileSize(File) != Size && GetFileSize(File + "~") != Size)
    Why = "the file is missing or has another size";
  if (!Why.empty()) {
    E.FRecord.Error = "The saved state of " + E.FRecord.URL + " was not used (" + Why + "); it starts over";
    // Cleared so that the next start of the program does not meet the same unusable state again.
    E.FWriter->Clear();
    return;
  }
  if (E.FRecord.LocalFile.empty()) {
    E.FRecord.LocalFile = File;
    E.FItem->SetLocalFile(File);
    E.FItem->SetServerNamedFile(File);
  }
  E.FItem->GetResourceState().Assign(&Stored.Plan);
  E.FRecord.Size = Size;
  E.FRecord.Done = Stored.Plan.GetBytesProceed();
}

void TwkDownloadManager::Apply(const TwkAppSettings& Settings, const TwkProxyChoice& Proxy) {
  // Read before FSettings is replaced, as the end of this method needs both values. Raising the
  // limit from 3 to 5 with three downloads running lets up to two queued ones start.
  const int WasAtOnce = FSettings.DownloadsAtOnce;
  FSettings = Settings;
  TwkMultiDownLoader& D = *FDownLoader;
  D.SetMaxStartedItems(Settings.DownloadsAtOnce);
  // One limit shared by every range of every download, running ones included.
  D.SetRateLimit(static_cast<int64_t>(Settings.SpeedLimitKiB) * 1024);
  D.SetTryCount(Settings.TryCount);
  D.SetReconnectAfter(Settings.RetryPauseMs);
  D.SetTimeOut(Settings.TimeOutMs);
  TwkHttpProxySettings& H = D.GetHttpProxySettings();
  TwkFtpProxySettings& F = D.GetFtpProxySettings();
  // Both are emptied first, so that switching the proxy off leaves no server or password behind.
  H.Clear();
  F.Clear();
  if (Proxy.Use && !Proxy.Host.empty()) {
    H.SetServer("http://" + Proxy.Host);
    H.SetPort(Proxy.Port);
    H.SetUserName(Proxy.User);
    H.SetPassword(Proxy.Password);
  }
  // FTP goes through an HTTP proxy as a tunnel, as the proxies of the environment are.
  if (Proxy.Use && !Proxy.FtpHost.empty()) {
    F.SetServer("http://" + Proxy.FtpHost);
    F.SetPort(Proxy.FtpPort);
    F.SetUserName(Proxy.FtpUser);
    F.SetPassword(Proxy.FtpPassword);
  }
  TStringList Bypass;
  for (const std::string& Pattern : Proxy.Bypass) Bypass.Add(Pattern);
  D.SetProxyBypass(Bypass);
  // An extra authority beside the system's, for every transfer of the process.
  std::string Ca = Settings.CaFile;
  InternetSetOptionA(nullptr, INTERNET_OPTION_WK_TRUSTED_CA_FILE, Ca.data(), static_cast<DWORD>(Ca.size()));
  for (auto& E : FEntries) Configure(*E);
  // More places: queued downloads take them now rather than when one ends.
  if (Settings.DownloadsAtOnce > WasAtOnce)
    for (auto& E : FEntries)
      if (D.IsQueued(E->FItem) && D.GetStartedCount() < Settings.DownloadsAtOnce) {
        // Start ignores an active download, and a queued one is active, so it has to leave the
        // queue first.
        D.Stop(E->FItem);
        Start(IndexOf(E->FItem));
      }
}

// Compares with the names that other entries hold, since their files may not exist yet. Except is
// the entry being named, which must not block itself.
bool TwkDownloadManager::NameTaken(const std::string& Path, const TwkDownloadEntry* Except) const {
  for (const auto& E : FEntries)
    if (E.get() != Except && E->FItem->GetLocalFile() == Path) return true;
  return false;
}

int TwkDownloadManager::Add(const std::vector<std::string>& URLs, bool StartThem,
                            std::vector<std::string>& Refused) {
  std::vector<TwkDownloadRecord> Records;
  for (const std::string& URL : URLs) {
    if (!IsDownloadUrl(URL)) {
      Refused.push_back(URL + ": not an http, https or ftp URL");
      continue;
    }
    TwkDownloadRecord R;
    // FNextId moves on only in NewEntry, so the records gathered before count up from it: with 8
    // as the next number, three URLs get 8, 9 and 10.
    R.Id = FNextId + static_cast<int64_t>(Records.size());
    R.URL = URL;
    R.Folder = FSettings.EffectiveDownloadFolder();
    R.Added = static_cast<int64_t>(std::time(nullptr));
    Records.push_back(R);
  }
  if (Records.empty()) return 0;
  const int First = Count();
  if (OnBeginInsert) OnBeginInsert(First, First + static_cast<int>(Records.size()) - 1);
  for (TwkDownloadRecord& R : Records) {
    TwkDownloadEntry& E = NewEntry(R);
    // The URL's own name, made free in the folder; without one, the server's name
    // or a last resort is taken when the server has answered.
    const std::string Name = NameInUrl(R.URL);
    if (!Name.empty() &&
        E.FItem->TakeServerFileName(R.Folder, Name, [&](const std::string& P) { return NameTaken(P, &E); })) {
      // If no name was taken, LocalFile stays empty, and BeforeData chooses one from the server's
      // answer.
      E.FRecord.LocalFile = E.FItem->GetLocalFile();
      E.FRecord.ServerNamed = true;
    }
    // Read back from the item, so that the record stores the URL and login in the form in which
    // the item holds them.
    E.FRecord.UserName = E.FItem->GetUserName();
    E.FRecord.URL = E.FItem->GetURL();
  }
  if (OnEndInsert) OnEndInsert();
  // Saved before any transfer starts, so that a crash while starting does not lose the new
  // downloads.
  SaveList();
  if (StartThem)
    for (int I = First; I < Count(); ++I) Start(I);
  return static_cast<int>(Records.size());
}

void TwkDownloadManager::Start(int Index) {
  TwkDownloadEntry& E = Entry(Index);
  if (E.IsFinished() || E.IsActive() || FClosing) return;
  E.FPauseAsked = false;
  // Paused is what the list says while a download runs, so after a crash it comes back as
  // unfinished. Completed sets the final outcome.
  E.FRecord.Outcome = doPaused;
  E.FRecord.Error.clear();
  E.FMeter.Clear();
  // Applied again so that the start uses the latest number of ranges and certificate checks.
  Configure(E);
  try {
    E.FItem->Start(true);
  } catch (const std::exception& Error) {
    E.FRecord.Outcome = doFailed;
    E.FRecord.Error = Error.what();
  }
  SaveList();
  UpdateActivity();
  Changed(E);
}

void TwkDownloadManager::Pause(int Index) {
  TwkDownloadEntry& E = Entry(Index);
  if (!E.IsActive()) return;
  // Completed reads and clears this flag, and without it would record the stop as a failure. A
  // queued download has no transfer to end, so the flag would only linger.
  if (E.FItem->IsBusy()) E.FPauseAsked = true;
  // A queued download leaves the queue; a running one ends its ranges, and its
  // completion stores the plan.
  FDownLoader->Stop(E.FItem);
  UpdateActivity();
  Changed(E);
}

void TwkDownloadManager::Remove(int Index, bool DeleteFile) {
  TwkDownloadEntry* E = &Entry(Index);
  // Must come before the stop: from here on EntryOf hides the entry, so its last reports cannot
  // write a new state file or touch its record.
  E->FRemoving = true;
  FDownLoader->Stop(E->FItem);
  // Its last reports run meanwhile, for this entry and for others.
  E->FItem->WaitForCompletion();
  // Only after the wait, when the transfer can no longer ask for another checkpoint.
  E->FWriter->Delete();
  const std::string File = E->FItem->GetLocalFile();
  // The parameter hides the platform function of the same name, hence the leading "::". The second
  // path is the data file of a compressed transfer.
  if (DeleteFile && !File.empty()) {
    ::DeleteFile(File);
    ::DeleteFile(File + "~");
  }
  // Looked up again, since the reports that ran during the wait may have led to changes in the
  // list and made Index stale.
  const int Now = static_cast<int>(
      std::find_if(FEntries.begin(), FEntries.end(), [E](const auto& P) { return P.get() == E; }) -
      FEntries.begin());
  if (OnBeginRemove) OnBeginRemove(Now);
  // The map is keyed by the item's address, so the key goes before the item does: a later item
  // could get the same address.
  FByItem.erase(E->FItem);
  delete E->FItem;
  // This destroys the entry, so E must not be used after it.
  FEntries.erase(FEntries.begin() + Now);
  if (OnEndRemove) OnEndRemove();
  SaveList();
  UpdateActivity();
}

void TwkDownloadManager::Close() {
  // Set before the stops: Start now refuses, and Completed records the interrupted downloads as
  // paused and not as failed.
  FClosing = true;
  for (auto& E : FEntries)
    if (E->IsActive()) FDownLoader->Stop(E->FItem);
  // Each completion stores its download's plan.
  for (size_t I = 0; I < FEntries.size(); ++I) FEntries[I]->FItem->WaitForCompletion();
  // The transfers have ended, so the writes awaited here are the last ones, and the list is saved
  // after the states it refers to.
  for (auto& E : FEntries) E->FWriter->Wait();
  SaveList();
  UpdateActivity();
}

// Called by TDownLoader::CanProcess before an item's data phase; false keeps the data from being
// fetched.
bool TwkDownloadManager::BeforeData(TwkInternetItem* Item) {
  TwkDownloadEntry* E = EntryOf(Item);
  if (E == nullptr) return true;
  TwkDownLoadItem& D = *E->FItem;
  if (D.GetLocalFile().empty()) {
    const TwkResourceInfo* Info = D.GetResourceInfo();
    TwkHeaderFieldList Fields;
    // The name the server offers comes from the Content-Disposition header. If it yields no file
    // name, index.html is tried.
    const std::string Served =
        Info != nullptr ? Fields.GetFieldItem(Info->GetContentDisposition(), "filename") : "";
    const std::string Folder =
        E->FRecord.Folder.empty() ? FSettings.EffectiveDownloadFolder() : E->FRecord.Folder;
    auto Taken = [&](const std::string& P) { return NameTaken(P, E); };
    if (!D.TakeServerFileName(Folder, Served, Taken) && !D.TakeServerFileName(Folder, kFallbackName, Taken)) {
      // Recording the error gives Completed a text to show for the failed download.
      TDownLoader::AddItemError(Item, "No free file name is left in " + Folder, 0);
      return false;
    }
    E->FRecord.LocalFile = D.GetLocalFile();
    E->FRecord.ServerNamed = true;
    // Saved at once, so that a crash during the transfer does not lose the name of the file being
    // written.
    SaveList();
  }
  // The stored plan goes before the data phase rewrites the file, unless the
  // transfer resumes it: a crash from then on must not resume old ranges over new
  // bytes.
  TwkResourceStateList& Plan = D.GetResourceState();
  const TwkResourceInfo* Info = D.GetResourceInfo();
  const std::string DataFile = D.GetLocalFile() + (D.IsCompressed() ? "~" : "");
  // Resuming needs a plan with ranges, a server that serves parts, and a plan and data file that
  // both match the size reported now. A plan for 1000 bytes is dropped when the server now says
  // 1200.
  const bool Resumes = Plan.Count() > 0 && Info != nullptr && Info->GetAllowsRandomAccess() &&
                       Plan.FitsResource(Info->GetSize()) && GetFileSize(DataFile) == Info->GetSize();
  if (!Resumes) E->FWriter->Clear();
  return true;
}

void TwkDownloadManager::StatusChanged(TwkInternetItem* Item, TwkProcessStatus Status) {
  TwkDownloadEntry* E = EntryOf(Item);
  if (E == nullptr) return;
  // A status of the whole transfer is worth keeping at once.
  if (Status != psProcess && Status != psUnknown) Checkpoint(*E, false);
  Changed(*E);
}

// Stores the plan with what identifies the resource. Wait is for the end of a transfer, when the
// state must be written before the program goes on; otherwise the write runs in the background and
// Tick picks up its error.
void TwkDownloadManager::Checkpoint(TwkDownloadEntry& E, bool Wait) {
  TwkResourceStateList& Plan = E.FItem->GetResourceState();
  const std::string DataFile = E.FItem->GetDataFileName();
  // A plan that could not be resumed, or one without a data file, is not worth storing, and what
  // is on disk stays.
  if (!Resumable(Plan) || DataFile.empty()) return;
  TwkResourceValidators V;
  if (const TwkResourceInfo* Info = E.FItem->GetResourceInfo())
    V = {Info->GetSize(), Info->GetETag(), Info->GetLastModified()};
  else
    V.Size = Plan.GetResourceSize();
  TItemHost Host(*E.FItem);
  if (Wait) {
    FStoreError = E.FWriter->Checkpoint(Host, DataFile, V);
  } else if (E.FWriter->CheckpointAsync(Host, DataFile, V)) {
    // Noted only when a write was started, so a refused one can be tried at the next Tick. The
    // value passed to Tick must come from the same clock, as the two are subtracted.
    E.FLastCheckpointMs = NowMs();
  }
}

void TwkDownloadManager::Completed(TwkInternetItem* Item) {
  TwkDownloadEntry* E = EntryOf(Item);
  if (E == nullptr) return;
  TwkDownLoadItem& D = *E->FItem;
  TwkResourceStateList& Plan = D.GetResourceState();
  const std::string Errors = D.GetErrors().GetText();
  bool Finished = false;
  if (PlanComplete(Plan)) {
    E->FRecord.Outcome = Plan.LastStatus() == psErrors ? doWarnings : doCompleted;
    E->FRecord.Error = Plan.LastStatus() == psErrors ? Errors : std::string();
    // The size on disk stands in when the server never told one; a missing file counts as 0.
    const int64_t OnDisk = GetFileSize(D.GetLocalFile());
    E->FRecord.Size = Plan.GetResourceSize() > 0 ? Plan.GetResourceSize() : std::max<int64_t>(0, OnDisk);
    E->FRecord.Done = E->FRecord.Size;
    // A finished download has nothing to resume, and without its state file Load cannot take it
    // back after it is removed.
    E->FWriter->Delete();
    Finished = true;
  } else {
    // The user's pause and the closing program both end a transfer on purpose, so they leave no
    // error and no failure.
    const bool Stopped = E->FPauseAsked || FClosing;
    E->FRecord.Outcome = Stopped ? doPaused : doFailed;
    E->FRecord.Error = Stopped          ? std::string()
                       : Errors.empty() ? "The download ended before its last byte"
                                        : Errors;
    // Bytes received so far; if the plan cannot be resumed, its state file is cleared below and
    // the next start begins anew.
    E->FRecord.Done = Plan.GetBytesProceed();
    if (Resumable(Plan))
      Checkpoint(*E, true);
    else
      E->FWriter->Clear();
    // A failure counts as finished for OnFinished, but a pause does not, so pausing triggers no
    // notice.
    Finished = !Stopped;
  }
  E->FRecord.LocalFile = D.GetLocalFile();
  E->FPauseAsked = false;
  SaveList();
  UpdateActivity();
  Changed(*E);
  // Comes last, when the record and the list are settled. The row is looked up here because a
  // handler called above may have moved it.
  if (Finished && OnFinished) OnFinished(IndexOf(Item), E->FRecord.Outcome);
}

void TwkDownloadManager::Tick(int64_t NowMsValue) {
  for (auto& P : FEntries) {
    TwkDownloadEntry& E = *P;
    const bool Busy = E.FItem->IsBusy();
    // Old samples are dropped when a transfer begins, or the idle time before it would pull the
    // speed down.
    if (Busy && !E.FWasBusy) E.FMeter.Clear();
    E.FWasBusy = Busy;
    if (!Busy) continue;
    const TwkResourceStateList& Plan = E.FItem->GetResourceState();
    // The meter is given the running total of bytes, not the amount since the last tick.
    E.FMeter.Add(NowMsValue, Plan.GetBytesProceed());
    // A stalled download's state stays as it is: no write, and no flush, that
    // would claim nothing new.
    if (NowMsValue - E.FLastCheckpointMs >= CheckpointMs && E.FWriter->Advanced(Plan)) Checkpoint(E, false);
    // A background write cannot return its error to whoever started it, so it is collected here.
    if (std::string Error = E.FWriter->TakeError(); !Error.empty()) FStoreError = Error;
    Changed(E);
  }
}

bool TwkDownloadManager::IsActive() const {
  return std::any_of(FEntries.begin(), FEntries.end(), [](const auto& E) { return E->IsActive(); });
}

void TwkDownloadManager::ActiveProgress(int64_t& Done, int64_t& Total) const {
  Done = Total = 0;
  for (const auto& E : FEntries) {
    // Downloads of unknown size are left out of both sums, or the share would be wrong: 100 of 400
    // and 50 of 100 bytes give 150 of 500.
    if (!E->IsActive() || E->GetSize() <= 0) continue;
    Done += E->GetDone();
    Total += E->GetSize();
  }
}

void TwkDownloadManager::UpdateActivity() {
  const bool Active = IsActive();
  // Only a change between idle and active is reported, so callers may call this after any step.
  // FActive is set before the event, so a nested call ends here.
  if (Active == FActive) return;
  FActive = Active;
  if (OnActivityChanged) OnActivityChanged();
}

void TwkDownloadManager::SaveList() {
  std::vector<TwkDownloadRecord> Records;
  Records.reserve(FEntries.size());
  for (const auto& E : FEntries) {
    TwkDownloadRecord R = E->FRecord;
    // The record's count is brought up to date only at certain points, so for an unfinished
    // download the live count is stored instead.
    if (!E->IsFinished()) R.Done = E->GetDone();
    Records.push_back(R);
  }
  FStoreError = FListFile.Save(Records);
}
