// The download item: an internet item that downloads its resource into a local
// file. One Start runs two phases: an information phase (one worker asks the server
// for size, date, range support, compression and file name) and a data phase (the
// range plan is built or resumed and one worker per range writes its bytes at their
// offsets). Around that it picks where the data goes (a mapped file of the final
// size, a plain file, a "~" file for gzip content, or memory), whether a saved plan
// can be resumed and how many ranges to use, and at the end decodes gzip content,
// sets the file's time and makes a text preview of the first bytes.
#pragma once
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "components/wkMultiDCItem.h"
#include "platform/wkThreads.h"

// "The decoded content passed %lld bytes, the limit for %lld bytes of compressed data; decoding stopped"
extern const char* const SDecodedSizeLimit;
// "The gzip content is followed by %lld bytes that are not gzip; they were ignored"
extern const char* const STrailingGZipBytes;

// A file name a server chose (Content-Disposition), made safe to create in a
// folder: the text after its last "\", "/" or ":", without control characters, blanks
// around it or dots in front (a server never makes a hidden file), and without any
// of Reserved at its end (the suffixes of the files kept beside a download, so that
// a server cannot name one of those); at most 240 bytes. "" when nothing is left.
std::string SafeServerFileName(const std::string& Name, const std::vector<std::string>& Reserved);

// The settings a downloader gives its download items: the folder of their local
// files, how many characters of a download its text preview takes (0: all) and
// whether a file takes the resource's time. Both downloaders hold them.
class TwkDownLoadSettings {
 public:
  const std::string& GetLocalFolder() const { return FLocalFolder; }
  int GetPreviewCharCount() const { return FPreviewCharCount; }
  // Negative values are ignored.
  void SetPreviewCharCount(int Value) {
    if (Value >= 0) FPreviewCharCount = Value;
  }
  bool GetCorrectResourceTime() const { return FCorrectResourceTime; }
  void SetCorrectResourceTime(bool Value) { FCorrectResourceTime = Value; }

 protected:
  // Stores Value as the folder; false when it is the folder already.
  bool ChangeLocalFolder(const std::string& Value);
  // Publishes LocalFolder (set through SetLocalFolder, the downloader's own),
  // PreviewCharCount and CorrectResourceTime.
  void AddDownLoadSettings(TPropertyList& List,
                           const std::function<void(const std::string&)>& SetLocalFolder);

 private:
  std::string FLocalFolder;
  int FPreviewCharCount = 256;
  bool FCorrectResourceTime = true;
};

// Sender, the bytes of gzip content decoded so far and all of them.
using TwkOnDecodeProgress = std::function<void(TObject* Sender, int64_t Done, int64_t Total)>;
// "The download starts over with the resource's new version"
extern const char* const SStartedOver;
// "The resource kept changing on the server: the download started over %d times and is given up"
extern const char* const SKeptChanging;

class TwkDownLoadItem : public TwkInternetItem {
 public:
  // Gzip content may decode to at most this many times the bytes received, or to
  // MaxDecodedSize bytes when that is more, so that a small answer cannot fill
  // the disk.
  static constexpr int64_t kDecodedSizeRatio = 100;
  static constexpr int64_t kDefaultMaxDecodedSize = int64_t(1) << 30;
  // A preview of "all" bytes (PreviewCharCount 0) reads at most this many: the
  // whole of a large resource would not fit in memory.
  static constexpr int64_t kWholePreviewLimit = int64_t(16) << 20;
  // How often one Start begins again when the resource changes under the download;
  // a resource that changes more often than that cannot be fetched whole.
  static constexpr int kMaxStartsOver = 3;

  TwkDownLoadItem();

  bool GetAllowCompression() const { return FAllowCompression; }
  void SetAllowCompression(bool Value) { FAllowCompression = Value; }
  // The decoded size that gzip content may always reach (see kDecodedSizeRatio);
  // 0 lifts the limit. Negative values are ignored.
  int64_t GetMaxDecodedSize() const { return FMaxDecodedSize; }
  void SetMaxDecodedSize(int64_t Value) {
    if (Value >= 0) FMaxDecodedSize = Value;
  }
  TStrings& GetPreviewLines() { return FPreviewLines; }
  // The suffixes of the files kept beside the local file: its "~" file, and those a
  // program adds (a state file of its own). A server-chosen name never ends in one.
  const std::vector<std::string>& GetCompanionSuffixes() const { return FCompanionSuffixes; }
  void AddCompanionSuffix(const std::string& Suffix);
  // Takes Name, a file name the server chose, as the local file in Folder (the
  // current folder when empty): made safe (SafeServerFileName) and, where a file or
  // link of that name or one of its companions exists already or Taken says the name
  // is taken, numbered "name.1", "name.2"..., so that it replaces nothing. False,
  // changing nothing, when no safe or free name remains.
  bool TakeServerFileName(const std::string& Folder, const std::string& Name,
                          const std::function<bool(const std::string& Path)>& Taken = nullptr);
  // The same numbering for a name that is not the server's (a name the user gave
  // that exists already): Path, or Path.1, Path.2 ..., whichever replaces nothing,
  // taken as TakeServerFileName takes its name (created only where none exists,
  // never through a link). False, changing nothing, when none is free.
  bool TakeFreeFileName(const std::string& Path,
                        const std::function<bool(const std::string& Path)>& Taken = nullptr);
  // Whether the local file's name came from a server: such a file is never opened
  // through a symbolic link, and created only where no file of its name exists
  // (after TakeServerFileName; a file the item has created already is its own).
  // A program that resumes such a download names its file again here: its files
  // are then the download's own, which a new start may empty. It holds for that
  // name only.
  bool IsServerNamed() const { return !FServerNamedFile.empty() && FServerNamedFile == GetLocalFile(); }
  void SetServerNamedFile(const std::string& File);
  // The file actually written: LocalFile, with "~" appended for gzip content, as
  // it was when the data stream opened ("" for a download into memory).
  const std::string& GetDataFileName() const { return FDataFileName; }
  // Writes the data received so far through to the disk, so that a plan stored
  // now (a periodic save while the download runs) claims no byte the disk does
  // not hold. Nothing to do without a data stream or for one in memory; raises
  // when the system reports a failure. Main thread.
  void FlushData();

  // The resource's size as the server told it (0 when unknown).
  int64_t GetResourceSize() const;
  bool IsCompressed() const;
  // The plan has neither failed nor been stopped, and the control lets it go on.
  bool CanContinue();

  void SetURL(const std::string& Value) override;
  void Assign(TPersistent* Source) override;

  // The control and its settings: those of the multi-downloader that owns the
  // item's list (wkMultiDownLoaderControl.cpp); TwkSingleDownLoadItem answers
  // from its single downloader instead. Without a control the settings are a new
  // downloader's.
  TwkCustomInternetControl* GetControl() const override;
  virtual const TwkDownLoadSettings* GetDownLoadSettings() const;
  virtual void DoDataTextProceed(TStrings& Text);
  bool GetCorrectResourceTime() const { return Settings().GetCorrectResourceTime(); }
  int GetPreviewCharCount() const { return Settings().GetPreviewCharCount(); }
  std::string GetLocalFolder() const { return Settings().GetLocalFolder(); }

  // Between pieces of the gzip decoding at the end of a download, on the main
  // thread that the decoding holds: a handler may call Stop, which ends the decoding
  // and the transfer as stopped, keeping the "~" file for another start.
  TwkOnDecodeProgress OnDecodeProgress;

 protected:
  bool CanProcess() override;
  void AssignEvents(TwkCustomThreader* Worker) override;
  void InitWorker(TwkCustomThreader* Worker) override;
  TStream* GetDataStreamForWork() override;
  std::unique_ptr<TwkCustomThreader> CreateWorker(TStream* DataStream, bool InfoOnly) override;
  void StartItem(bool InfoOnly) override;
  void WorkerDone(TwkCustomThreader* Worker) override;
  void ProcessCompleted(TwkCustomThreader* Worker) override;
  void UpdateStatus(TwkProcessStatus Value) override;
  void SetResourceInfo(TwkResourceInfo* Info) override;
  void CloseDataStream() override;
  bool MaySplitRanges() const override;
  virtual void MakePreview();

  // The data phase: the stream, the plan and one started worker per range.
  // InfoWorker (may be none) is the ended information worker, whose kept answer
  // the range at offset 0 takes over.
  void StartDownload(const TwkUrlParser& Parser, TwkCustomThreader* InfoWorker);
  int GetRangeCount() const;
  // A saved plan that fits the resource, and a local file that can take it (asked
  // as the data stream opens, of the names taken then).
  bool CanResume();
  // The saved plan fits the resource as the server describes it now.
  bool PlanFitsResource();

 private:
  const TwkDownLoadSettings& Settings() const;
  void DecodeCompressed();
  // Decodes Source into Target piece by piece; false when a stop cut it short.
  bool Decode(TStream& Source, TStream& Target, int64_t& TrailingBytes);
  // The control's DoNotGetResourceInfo.
  bool SkipsResourceInfo() const;
  // How the data file and the decoded file are opened (ofNew, ofNoLinks).
  uint8_t DataFileFlags() const;
  uint8_t DecodedFileFlags() const;
  // A worker found the resource changed: the others stop, and once all have ended
  // the transfer starts over (StartOver).
  void ResourceChanged(TwkCustomThreader* Worker);
  // Drops the file's bytes and the plan, and runs the information phase again for
  // the new version; after kMaxStartsOver times the transfer fails instead.
  void StartOver(TwkCustomThreader* Worker);
  // The plan's ranges hold bytes of another version than the one Info describes.
  bool PlanOfAnotherVersion(const TwkResourceInfo& Info);

  TStringList FPreviewLines;
  bool FDownloadPending = false;
  bool FDataPhase = false;
  TCriticalSection FWriteLock;
  bool FAllowCompression = true;
  int64_t FMaxDecodedSize = kDefaultMaxDecodedSize;
  std::string FDataFileName;
  std::vector<std::string> FCompanionSuffixes{"~"};
  std::string FServerNamedFile;
  bool FServerFileNew = false;  // no file of the server's name is the download's own yet
  bool FServerFileResumed = false;
  // Taken when the data stream opens: the file to decode into and to time-stamp,
  // how to open it, and whether the data is gzip content. A change of LocalFile
  // or AllowCompression while the transfer runs does not move them.
  std::string FTargetFileName;
  uint8_t FTargetFileFlags = 0;  // DecodedFileFlags then
  bool FDataCompressed = false;
  // Set from a change found in the data phase until the transfer starts over.
  bool FStartingOver = false;
  int FStartsOver = 0;
};
