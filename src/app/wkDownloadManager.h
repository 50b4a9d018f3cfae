// The download manager behind the window: a list of downloads on one
// multi-downloader, each with its record in the stored list and its own state file,
// so that the list and every unfinished range plan survive the program's end.
//
// Storing: the list is written at every change of a download's standing (added,
// started, paused, ended, removed); each running download's plan is written every
// CheckpointMs and whenever its status changes, by the shared crash-safe writer,
// which flushes the file's data before the plan that counts it. A kill at any time
// loses at most the last seconds. At the next start every download is back,
// paused, with its plan, and Start resumes each range at its first missing byte.
//
// Everything runs on the main thread, the workers' reports included.
#pragma once
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "app/wkAppSettings.h"
#include "app/wkDownloadListFile.h"
#include "app/wkSpeedMeter.h"
#include "components/wkMultiDownLoaderControl.h"
#include "state/wkStateFileWriter.h"

// How a download stands now, as its row shows it.
enum TwkEntryState : uint8_t {
  esPaused,
  esQueued,       // waiting for a place among the downloads that run at once
  esConnecting,   // asking the server about the resource
  esDownloading,  // fetching its ranges
  esRetrying,     // running, and an attempt has failed
  esPausing,      // asked to pause, its ranges ending
  esCompleted,
  esWarnings,  // complete, with warnings
  esFailed,
};

class TwkDownloadManager;

class TwkDownloadEntry {
 public:
  const TwkDownloadRecord& GetRecord() const { return FRecord; }
  TwkDownLoadItem* GetItem() const { return FItem; }
  TwkEntryState GetState() const;
  bool IsActive() const;  // transferring or queued
  bool IsFinished() const { return FRecord.Outcome == doCompleted || FRecord.Outcome == doWarnings; }
  // The file name, or while the server has not named it, the URL's last part.
  std::string GetName() const;
  int64_t GetSize() const;  // 0 while unknown
  int64_t GetDone() const;
  double GetSpeed() const;            // bytes per second now; 0 when idle
  int64_t GetSecondsLeft() const;     // -1 when unknown
  std::string GetStatusText() const;  // "Downloading", "Failed: ..."
  // Every error of the last (or the running) attempt, one a line.
  std::string GetErrorText() const;
  // The plan the bar draws: the item's, or for a completed download one whole range.
  TwkResourceStateList* GetPlan();

 private:
  friend class TwkDownloadManager;
  TwkDownloadRecord FRecord;
  TwkDownLoadItem* FItem = nullptr;  // owned by the downloader's list
  std::unique_ptr<TwkStateFileWriter> FWriter;
  TwkSpeedMeter FMeter;
  TwkResourceStateList FDonePlan;  // what a completed download's bar shows
  bool FPauseAsked = false;
  bool FWasBusy = false;
  bool FRemoving = false;
  int64_t FLastCheckpointMs = 0;
};

class TwkDownloadManager {
 public:
  // A read size that gives the bar several reports a second on a slow line and
  // costs a fast one little.
  static constexpr int kBatchSize = 256 * 1024;

  explicit TwkDownloadManager(const std::string& StateFolder);
  ~TwkDownloadManager();
  TwkDownloadManager(const TwkDownloadManager&) = delete;
  TwkDownloadManager& operator=(const TwkDownloadManager&) = delete;

  // Reads the stored list and every unfinished download's plan. Returns what could
  // not be read (each download that could still be read is back).
  std::vector<std::string> Open();
  // Puts settings and proxy in force: for new transfers, and the folder for new
  // downloads. A download that runs keeps what it started with.
  void Apply(const TwkAppSettings& Settings, const TwkProxyChoice& Proxy);
  const TwkAppSettings& GetSettings() const { return FSettings; }

  int Count() const { return static_cast<int>(FEntries.size()); }
  TwkDownloadEntry& Entry(int Index) { return *FEntries.at(static_cast<size_t>(Index)); }
  int IndexOf(const TwkInternetItem* Item) const;

  // Adds every URL that the downloader takes (the others are named in Refused),
  // each into the download folder under a name that replaces no file; starts them
  // when Start is true. Returns how many were added.
  int Add(const std::vector<std::string>& URLs, bool Start, std::vector<std::string>& Refused);
  // Start resumes a paused or failed download (queued while enough run); a
  // completed one stays as it is.
  void Start(int Index);
  // Stops a download, keeping its plan; a queued one leaves the queue.
  void Pause(int Index);
  // Removes a download from the list, stopping it first; DeleteFile also removes
  // its file (and a "~" file of gzip content). Its state file goes either way.
  void Remove(int Index, bool DeleteFile);
  // Stops every download, waits for them and stores the list and every plan.
  void Close();

  // Call about once a second: the speeds, and a checkpoint of each running
  // download every CheckpointMs.
  void Tick(int64_t NowMs);
  int64_t CheckpointMs = 2000;

  // Whether any download transfers or waits in the queue.
  bool IsActive() const;
  // Bytes here and bytes in all of the active downloads whose size is known.
  void ActiveProgress(int64_t& Done, int64_t& Total) const;
  TwkMultiDownLoader& GetDownLoader();
  TwkDownloadListFile& GetListFile() { return FListFile; }
  // The last error in storing the list or a plan ("" when the last store went well).
  const std::string& GetStoreError() const { return FStoreError; }

  // Rows: OnBeginInsert(First, Last) before and OnEndInsert after new entries are
  // appended; OnBeginRemove(Index) and OnEndRemove around a removal; OnChanged(Index)
  // at every change of what a row shows (often: at every block received).
  std::function<void(int First, int Last)> OnBeginInsert;
  std::function<void()> OnEndInsert;
  std::function<void(int Index)> OnBeginRemove;
  std::function<void()> OnEndRemove;
  std::function<void(int Index)> OnChanged;
  // A download has ended on its own: complete, with warnings, or failed.
  std::function<void(int Index, TwkDownloadOutcome Outcome)> OnFinished;
  // Any download became active or the last one idle.
  std::function<void()> OnActivityChanged;

 private:
  class TDownLoader;
  TwkDownloadEntry* EntryOf(const TwkInternetItem* Item) const;
  TwkDownloadEntry& NewEntry(const TwkDownloadRecord& Record);
  void Configure(TwkDownloadEntry& E);
  void RestorePlan(TwkDownloadEntry& E);
  // Asked as the information phase ends: names a file the URL did not, and drops
  // the stored plan when the transfer will not resume it.
  bool BeforeData(TwkInternetItem* Item);
  void Completed(TwkInternetItem* Item);
  void StatusChanged(TwkInternetItem* Item, TwkProcessStatus Status);
  // A checkpoint of the entry's plan, waiting for it when Wait.
  void Checkpoint(TwkDownloadEntry& E, bool Wait);
  void SaveList();
  void Changed(TwkDownloadEntry& E);
  bool NameTaken(const std::string& Path, const TwkDownloadEntry* Except) const;
  void UpdateActivity();

  // The state files are written on threads of their writers: their notes are
  // dropped for the manager's whole life.
  TwkQuietStateNotes FQuiet;
  TwkDownloadListFile FListFile;
  std::unique_ptr<TDownLoader> FDownLoader;
  std::vector<std::unique_ptr<TwkDownloadEntry>> FEntries;
  std::map<const TwkInternetItem*, TwkDownloadEntry*> FByItem;
  TwkAppSettings FSettings;
  int64_t FNextId = 1;
  bool FClosing = false;
  bool FActive = false;
  std::string FStoreError;
};
