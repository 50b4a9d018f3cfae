// The single-resource downloader: a single-resource control whose one item is a
// download item, with the download settings (LocalFolder, PreviewCharCount,
// CorrectResourceTime, AllowCompression) and the preview event.
#pragma once
#include <functional>
#include <memory>
#include <string>

#include "components/wkMultiDownLoader.h"
#include "components/wkSingleDC.h"

class TwkDownLoader;

using TwkOnSingleDataTextProceed = std::function<void(TObject* Sender, TStrings* Text)>;

// The download item of a TwkDownLoader: its control settings are the downloader's.
class TwkSingleDownLoadItem : public TwkDownLoadItem {
 public:
  TwkCustomInternetControl* GetControl() const override;
  const TwkDownLoadSettings* GetDownLoadSettings() const override;
  TwkDownLoader* GetDownLoader() const;

  void DoDataTextProceed(TStrings& Text) override;
};

// Makes the item of a downloader: a TwkSingleDownLoadItem or one of a class
// derived from it (see MakeItem).
using TwkDownLoadItemFactory = std::function<std::unique_ptr<TwkSingleDownLoadItem>()>;

class TwkDownLoader : public TwkSingleInternetControl, public TwkDownLoadSettings {
 public:
  explicit TwkDownLoader(TComponent* AOwner);
  ~TwkDownLoader() override;

  TwkSingleDownLoadItem* GetDownLoadItem() const { return static_cast<TwkSingleDownLoadItem*>(GetItem()); }

  // Moves LocalFile into the folder (keeping its name) unless the downloader is
  // being loaded.
  void SetLocalFolder(const std::string& Value);
  // The item's FlushData: the data received so far to the disk, before a plan that
  // counts it is stored while the download runs.
  void FlushData() { GetDownLoadItem()->FlushData(); }
  bool GetAllowCompression() const { return GetDownLoadItem()->GetAllowCompression(); }
  void SetAllowCompression(bool Value) { GetDownLoadItem()->SetAllowCompression(Value); }

  TwkOnSingleDataTextProceed OnDataTextProceed;
  virtual void DoDataTextProceed(TStrings& Text);

  void GetPublishedProperties(TPropertyList& List) override;

 protected:
  // A downloader whose item ItemFactory makes.
  TwkDownLoader(TComponent* AOwner, const TwkDownLoadItemFactory& ItemFactory);

 private:
};
