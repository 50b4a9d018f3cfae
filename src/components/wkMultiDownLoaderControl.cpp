/*
 * Runs a list of downloads whose local files are kept in one folder, and settles what happens when
 * such a file already exists. An item finds its downloader through the collection that holds it,
 * so the items are freed while both the list and the downloader still exist. Outside loading, a
 * new folder or a newly assigned list has the items' paths rebuilt as folder plus file name. An
 * item turned down because of its existing file is remembered until it has been processed or
 * deleted, so that a second question about the same run gets the same answer.
 */
#include "components/wkMultiDownLoaderControl.h"

#include "framework/wkPropertyStream.h"
#include "platform/wkFiles.h"
#include "platform/wkUtilsFiles.h"

const char* const SNoNewFileName =
    "No new name was given for the existing file \"%s\"; it was not downloaded";

namespace {

// The name part of a local file; "." and ".." name no file, and kept they would
// put it beside or above the folder.
std::string LocalNamePart(const std::string& File) {
  const std::string Name = ExtractFileName(File);
  return Name == "." || Name == ".." ? std::string() : Name;
}

}  // namespace

// ---- TwkDownLoadItem: the plain item answers from the downloader of its list ----------

namespace {
TwkMultiDownLoader* DownLoaderOf(const TwkDownLoadItem& Item) {
  // Null comes back for an item in no collection or in another kind of collection, and for a list
  // without an owner, so callers must test the result or pass the null on.
  auto* List = dynamic_cast<TwkDownLoadList*>(Item.GetCollection());
  return List != nullptr ? List->GetOwner() : nullptr;
}
}  // namespace

TwkCustomInternetControl* TwkDownLoadItem::GetControl() const { return DownLoaderOf(*this); }

void TwkDownLoadItem::DoDataTextProceed(TStrings& Text) {
  if (TwkMultiDownLoader* D = DownLoaderOf(*this)) D->DoDataTextProceed(this, Text);
}

// The pointer is converted to the downloader's second base class; that conversion keeps null as
// null, so an item without a downloader answers null here too.
const TwkDownLoadSettings* TwkDownLoadItem::GetDownLoadSettings() const { return DownLoaderOf(*this); }

// ---- TwkDownLoadList -----------------------------------------------------------------

TwkDownLoadList::~TwkDownLoadList() {
  while (Count() > 0) delete GetItem(Count() - 1);
}

void TwkDownLoadList::Notify(TCollectionItem* Item, TCollectionNotification Action) {
  TCollection::Notify(Item, Action);
  if (Action != cnAdded || FOwner == nullptr) return;
  auto* DownLoadItem = static_cast<TwkDownLoadItem*>(Item);
  FOwner->DoItemCreated(DownLoadItem);
  // Its name follows from its URL; until then the item's file is the folder.
  if (!FOwner->IsLoading()) DownLoadItem->SetLocalFile(FOwner->InLocalFolder(""));
}

// The values are written without names, so ReadData depends on exactly this order. A new value can
// only go at the end of an item's list, where the reader skips what it does not know.
void TwkDownLoadList::WriteData(TWriter& Writer) {
  Writer.WriteListBegin();
  for (int I = 0; I < Count(); ++I) {
    TwkDownLoadItem* Item = GetItem(I);
    Writer.WriteListBegin();
    Writer.WriteString(Item->GetURL());
    Writer.WriteString(Item->GetLocalFile());
    Writer.WriteString(Item->GetUserName());
    Writer.WriteInteger(Item->GetPort());
    Writer.WriteInteger(Item->GetThreadCount());
    Writer.WriteBoolean(Item->GetKeepConnection());
    Writer.WriteInteger(Item->GetPriority());
    Writer.WriteInteger(Item->GetCertificateFlags());
    Writer.WriteBoolean(Item->GetAllowCompression());
    Writer.WriteListEnd();
  }
  Writer.WriteListEnd();
}

void TwkDownLoadList::ReadData(TReader& Reader) {
  BeginUpdate();
  try {
    Clear();
    Reader.ReadListBegin();
    while (!Reader.EndOfList()) {
      Reader.ReadListBegin();
      TwkDownLoadItem* Item = Add();
      Item->SetURL(Reader.ReadString());
      // Set after the URL, because the item's file name follows from its URL; the stored path has
      // to come last to be kept.
      Item->SetLocalFile(Reader.ReadString());
      Item->SetUserName(Reader.ReadString());
      Item->SetPort(static_cast<int>(Reader.ReadInteger()));
      Item->SetThreadCount(static_cast<int>(Reader.ReadInteger()));
      Item->SetKeepConnection(Reader.ReadBoolean());
      const int64_t Priority = Reader.ReadInteger();
      // Tested as a 64-bit number before the cast, so a large value cannot wrap into the range. An
      // unknown priority is dropped and the item keeps the one it was created with.
      if (Priority >= ppLower && Priority <= ppHigher)
        Item->SetPriority(static_cast<TwkProcessPriority>(Priority));
      Item->SetCertificateFlags(static_cast<TwkCertificateVerifyFlags>(Reader.ReadInteger()));
      Item->SetAllowCompression(Reader.ReadBoolean());
      // Values a later version may add.
      while (!Reader.EndOfList()) Reader.SkipValue();
      Reader.ReadListEnd();
    }
    Reader.ReadListEnd();
  } catch (...) {
    // BeginUpdate has to be matched on failure as well; the items read before the error stay in
    // the list.
    EndUpdate();
    throw;
  }
  EndUpdate();
}

// ---- TwkMultiDownLoader --------------------------------------------------------------

TwkMultiDownLoader::TwkMultiDownLoader(TComponent* AOwner)
    : TwkMultiInternetControl(AOwner), FDownLoadList(new TwkDownLoadList(this)) {}

TwkMultiDownLoader::~TwkMultiDownLoader() {
  Destroying();
  // No queued item may start while the list goes (a busy item's end would start
  // the next one); then every item stops and is awaited while this control still
  // answers it.
  ClearQueue();
  // FDownLoadList is cleared only after the delete, so GetCount and GetItem still work for an item
  // that calls back while it is being freed.
  delete FDownLoadList;
  FDownLoadList = nullptr;
}

void TwkMultiDownLoader::SetDownLoadList(TwkDownLoadList* Value) {
  if (Value == FDownLoadList) return;
  FDownLoadList->Assign(Value);
  if (!IsLoading()) MoveLocalFiles();
}

void TwkMultiDownLoader::SetLocalFolder(const std::string& Value) {
  if (!ChangeLocalFolder(Value)) return;
  // While loading, only the folder is taken over, and the items keep the paths read from the
  // stream.
  if (!IsLoading()) MoveLocalFiles();
}

std::string TwkMultiDownLoader::InLocalFolder(const std::string& File) const {
  // With the folder "/data", the file "/tmp/a.zip" becomes "/data/a.zip", while "/tmp/.." has no
  // usable name and becomes "/data/".
  return AddTrailingBackslash(GetLocalFolder()) + LocalNamePart(File);
}

void TwkMultiDownLoader::MoveLocalFiles() {
  for (int I = 0; I < GetCount(); ++I) {
    TwkDownLoadItem* Item = GetDownLoadItem(I);
    Item->SetLocalFile(InLocalFolder(Item->GetLocalFile()));
  }
}

void TwkMultiDownLoader::DoDataTextProceed(TwkInternetItem* Item, TStrings& Text) {
  if (OnDataTextProceed) OnDataTextProceed(this, Item, &Text);
}

bool TwkMultiDownLoader::CanProcess(TwkInternetItem* Item) {
  if (!TwkMultiInternetControl::CanProcess(Item)) return false;
  // By now the file on disk may be the one this run has written, so the first decision is repeated
  // from FRefused and the handler is not asked again.
  if (Item->IsFinishing()) return FRefused.count(Item) == 0;
  const std::string File = Item->GetLocalFile();
  if (File.empty() || !FileExists(File)) return true;
  std::string NewName;
  // A handler that leaves Action untouched gets the same result as no handler: the file is
  // replaced.
  TwkFileExistsAction Action = faReplace;
  if (OnFileExists) OnFileExists(this, File, NewName, Action);
  switch (Action) {
    case faRename:
      // No name to go to: the existing file stays, and the data does not go to
      // memory in its place as if there were no local file.
      if (NewName.empty()) {
        FRefused.insert(Item);
        AddItemError(Item, Format(SNoNewFileName, File.c_str()), 0);
        return false;
      }
      SetItemLocalFileField(Item, NewName);
      return true;
    case faSkip:
      FRefused.insert(Item);
      return false;
    case faStop:
      // Recorded before Stop, so the refusal is already known if stopping brings this item to its
      // end.
      FRefused.insert(Item);
      Stop(nullptr);
      return false;
    case faReplace:
    default:
      return true;
  }
}

void TwkMultiDownLoader::ItemProcessed(TwkInternetItem* Item) {
  // A refusal lasts for one run. It goes before the inherited call, so that a run started from
  // there does not meet the old answer.
  FRefused.erase(Item);
  TwkMultiInternetControl::ItemProcessed(Item);
}

void TwkMultiDownLoader::DoItemDeleted(TwkInternetItem* Item) {
  // The set holds bare addresses; an entry left behind could refuse a new item created at the same
  // address.
  FRefused.erase(Item);
  TwkMultiInternetControl::DoItemDeleted(Item);
}

void TwkMultiDownLoader::GetPublishedProperties(TPropertyList& List) {
  TwkMultiInternetControl::GetPublishedProperties(List);
  List.AddDefined(
      "DownLoadList", [this](TWriter& W) { FDownLoadList->WriteData(W); },
      [this](TReader& R) { FDownLoadList->ReadData(R); }, [this] { return FDownLoadList->Count() > 0; });
  // The folder goes through SetLocalFolder, so that a change outside loading also moves the items'
  // files.
  AddDownLoadSettings(List, [this](const std::string& V) { SetLocalFolder(V); });
  // The names must stay in the order of TwkGrabOption, since position N stands for bit N:
  // gaGrabImages is at position 1, so the default is 2.
  List.AddSet(
      "GrabOptions",
      {"gaGrabAll", "gaGrabImages", "gaGrabData", "gaGrabAudioVideo", "gaMakeBrowsable", "gaGrabFrames",
       "gaReplaceExisting"},
      [this] { return FGrabOptions; }, [this](uint32_t V) { SetGrabOptions(V); }, GrabOption(gaGrabImages));
}
