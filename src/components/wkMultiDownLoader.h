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
#include <string>

#include "components/wkMultiDCItem.h"
#include "platform/wkThreads.h"

// "The decoded content passed %lld bytes, the limit for %lld bytes of compressed data; decoding stopped"
extern const char* const SDecodedSizeLimit;

class TwkDownLoadItem : public TwkInternetItem {
 public:
  // Gzip content may decode to at most this many times the bytes received, or to
  // MaxDecodedSize bytes when that is more, so that a small answer cannot fill
  // the disk.
  static constexpr int64_t kDecodedSizeRatio = 100;
  static constexpr int64_t kDefaultMaxDecodedSize = int64_t(1) << 30;

  TwkDownLoadItem();
  ~TwkDownLoadItem() override;

  bool GetAllowCompression() const { return FAllowCompression; }
  void SetAllowCompression(bool Value) { FAllowCompression = Value; }
  // The decoded size that gzip content may always reach (see kDecodedSizeRatio);
  // 0 lifts the limit. Negative values are ignored.
  int64_t GetMaxDecodedSize() const { return FMaxDecodedSize; }
  void SetMaxDecodedSize(int64_t Value) {
    if (Value >= 0) FMaxDecodedSize = Value;
  }
  TStrings& GetPreviewLines() { return FPreviewLines; }
  // The file actually written: LocalFile, with "~" appended for gzip content.
  const std::string& GetDataFileName() const { return FDataFileName; }

  // The resource's size as the server told it (0 when unknown).
  int64_t GetResourceSize() const;
  bool IsCompressed() const;
  // The plan has neither failed nor been stopped, and the control lets it go on.
  bool CanContinue();

  void SetURL(const std::string& Value) override;
  void Assign(TPersistent* Source) override;

  // The control and its settings: those of the multi-downloader that owns the
  // item's list (wkMultiDownLoaderControl.cpp); TwkSingleDownLoadItem answers
  // from its single downloader instead.
  TwkCustomInternetControl* GetControl() const override;
  virtual void DoDataTextProceed(TStrings& Text);
  virtual bool GetCorrectResourceTime() const;
  virtual int GetPreviewCharCount() const;
  virtual std::string GetLocalFolder() const;

 protected:
  bool CanProcess() override;
  void InitWorker(TwkCustomThreader* Worker) override;
  TStream* GetDataStreamForWork() override;
  TwkCustomThreader* CreateWorker(TStream* DataStream, bool InfoOnly) override;
  void StartItem(bool InfoOnly) override;
  void ProcessCompleted(TwkCustomThreader* Worker) override;
  void UpdateStatus(TwkProcessStatus Value) override;
  void SetResourceInfo(TwkResourceInfo* Info) override;
  void CloseDataStream() override;
  virtual void MakePreview();

  // The data phase: the stream, the plan and one started worker per range.
  void StartDownload(const TwkUrlParser& Parser);
  int GetRangeCount() const;
  // A saved plan and a local file that can take it.
  bool CanResume();

 private:
  void DecodeCompressed();
  // The control's DoNotGetResourceInfo.
  bool SkipsResourceInfo() const;

  TStringList FPreviewLines;
  bool FDownloadPending = false;
  bool FDataPhase = false;
  TCriticalSection FWriteLock;
  bool FAllowCompression = true;
  int64_t FMaxDecodedSize = kDefaultMaxDecodedSize;
  std::string FDataFileName;
};
