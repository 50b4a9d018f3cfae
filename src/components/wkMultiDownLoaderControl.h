// The multi-resource downloader: a multi-resource control whose list holds download
// items. It keeps every item's local file inside one folder (LocalFolder) and asks
// the application what to do when an item's local file already exists
// (OnFileExists: replace it, download under another name, skip the item or stop
// every item).
//
// GrabOptions and the events OnCanProcessGrabbedUrl, OnExtractUrls and
// OnProcessNextUrl belong to a mode that follows the links of downloaded pages;
// nothing starts that mode, so they are only kept with the component.
#pragma once
#include <cstdint>
#include <functional>
#include <set>
#include <string>

#include "components/wkMultiDCControl.h"
#include "components/wkMultiDownLoader.h"

class TwkMultiDownLoader;

// "No new name was given for the existing file \"%s\"; it was not downloaded"
extern const char* const SNoNewFileName;

enum TwkGrabOption : uint8_t {
  gaGrabAll,
  gaGrabImages,
  gaGrabData,
  gaGrabAudioVideo,
  gaMakeBrowsable,
  gaGrabFrames,
  gaReplaceExisting,
};
// Bit N for the option of ordinal N, the form the property stream uses for sets.
using TwkGrabOptions = uint32_t;
constexpr TwkGrabOptions GrabOption(TwkGrabOption Option) { return 1u << Option; }

enum TwkFileExistsAction : uint8_t { faReplace, faRename, faSkip, faStop };

using TwkOnMultiDataTextProceed = std::function<void(TObject* Sender, TwkInternetItem* Item, TStrings* Text)>;
using TwkOnFileExists = std::function<void(TObject* Sender, const std::string& AFileName,
                                           std::string& ANewName, TwkFileExistsAction& Action)>;
using TwkOnCanProcessGrabbedUrl =
    std::function<void(TObject* Sender, TwkInternetItem* Item, const std::string& Url, bool& CanProcess)>;
using TwkOnExtractUrls = std::function<void(TObject* Sender, TwkInternetItem* Item, TStrings* Urls)>;
using TwkOnProcessNextUrl =
    std::function<void(TObject* Sender, TwkInternetItem* Item, const std::string& Url)>;

// The download items of a multi-downloader, which owns the list; its items find
// their control through it. A list without owner holds items for copying only.
class TwkDownLoadList
    : public TOwnedCollection<TwkDownLoadItem, TCollection, TwkConcreteItem<TwkDownLoadItem>> {
 public:
  explicit TwkDownLoadList(TwkMultiDownLoader* AOwner = nullptr) : FOwner(AOwner) {}
  // The items go while the collection is still of this class: they find their
  // control through it until the end.
  ~TwkDownLoadList() override;
  TwkMultiDownLoader* GetOwner() const { return FOwner; }

  // Each item as a list of its settings (passwords are never written).
  void WriteData(TWriter& Writer);
  void ReadData(TReader& Reader);

 protected:
  void Notify(TCollectionItem* Item, TCollectionNotification Action) override;

 private:
  TwkMultiDownLoader* FOwner;
};

class TwkMultiDownLoader : public TwkMultiInternetControl, public TwkDownLoadSettings {
 public:
  explicit TwkMultiDownLoader(TComponent* AOwner);
  ~TwkMultiDownLoader() override;

  TwkDownLoadList& GetDownLoadList() { return *FDownLoadList; }
  // Copies Value's items, then (unless loading) moves every local file into
  // LocalFolder.
  void SetDownLoadList(TwkDownLoadList* Value);
  // Adds an item (its local file is the folder until its URL is set).
  TwkDownLoadItem* Add() { return FDownLoadList->Add(); }

  // Unless loading, moves every item's local file into the folder, keeping its name.
  void SetLocalFolder(const std::string& Value);
  TwkGrabOptions GetGrabOptions() const { return FGrabOptions; }
  void SetGrabOptions(TwkGrabOptions Value) { FGrabOptions = Value; }

  TwkOnMultiDataTextProceed OnDataTextProceed;
  TwkOnCanProcessGrabbedUrl OnCanProcessGrabbedUrl;
  TwkOnExtractUrls OnExtractUrls;
  TwkOnProcessNextUrl OnProcessNextUrl;
  TwkOnFileExists OnFileExists;

  TwkInternetItem* GetItem(int Index) const override { return FDownLoadList->GetItem(Index); }
  int GetCount() const override { return FDownLoadList->Count(); }
  TwkDownLoadItem* GetDownLoadItem(int Index) const { return FDownLoadList->GetItem(Index); }

  virtual void DoDataTextProceed(TwkInternetItem* Item, TStrings& Text);
  // Asked at the end of an item's information phase: an existing local file goes
  // to OnFileExists (without a handler it is overwritten).
  bool CanProcess(TwkInternetItem* Item) override;
  void ItemProcessed(TwkInternetItem* Item) override;
  void DoItemDeleted(TwkInternetItem* Item) override;

  void GetPublishedProperties(TPropertyList& List) override;

 private:
  friend class TwkDownLoadList;
  // LocalFolder (with a trailing "/" unless empty) and the name part of File.
  std::string InLocalFolder(const std::string& File) const;
  void MoveLocalFiles();

  TwkDownLoadList* FDownLoadList;
  TwkGrabOptions FGrabOptions = GrabOption(gaGrabImages);
  // Items answered "no" until they have been processed: their end must leave the
  // existing file alone (CanProcess is asked once more while an item finishes).
  std::set<const TwkInternetItem*> FRefused;
};
