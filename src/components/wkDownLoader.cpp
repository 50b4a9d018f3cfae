/*
 * Ties a control with a single download item to the settings and the preview event of that item.
 * The item finds its downloader through the collection it sits in and takes its settings from
 * there; preview text travels the other way, from the item to OnDataTextProceed.
 */
#include "components/wkDownLoader.h"

#include "platform/wkUtilsFiles.h"

// ---- TwkSingleDownLoadItem ---------------------------------------------------------

TwkCustomInternetControl* TwkSingleDownLoadItem::GetControl() const { return GetDownLoader(); }

// Null while the item sits in no such collection, which DoDataTextProceed allows for. The
// static_cast relies on the collection's owner being a TwkDownLoader.
TwkDownLoader* TwkSingleDownLoadItem::GetDownLoader() const {
  auto* Items = dynamic_cast<TwkSingleItemCollection*>(GetCollection());
  return Items != nullptr ? static_cast<TwkDownLoader*>(Items->GetOwner()) : nullptr;
}

void TwkSingleDownLoadItem::DoDataTextProceed(TStrings& Text) {
  if (TwkDownLoader* D = GetDownLoader()) D->DoDataTextProceed(Text);
}

const TwkDownLoadSettings* TwkSingleDownLoadItem::GetDownLoadSettings() const { return GetDownLoader(); }

// ---- TwkDownLoader -----------------------------------------------------------------

TwkDownLoader::TwkDownLoader(TComponent* AOwner)
    : TwkDownLoader(AOwner, [] { return MakeItem<TwkSingleDownLoadItem>(); }) {}

// The lambda holds its own copy of ItemFactory, so it stays valid after the argument is gone, and
// widens the result to the base item type.
TwkDownLoader::TwkDownLoader(TComponent* AOwner, const TwkDownLoadItemFactory& ItemFactory)
    : TwkSingleInternetControl(
          AOwner, [ItemFactory]() -> std::unique_ptr<TwkInternetItem> { return ItemFactory(); }) {}

TwkDownLoader::~TwkDownLoader() {
  // A busy item is stopped and awaited here, while the downloader still answers it.
  DestroyItems();
}

void TwkDownLoader::SetLocalFolder(const std::string& Value) {
  if (!ChangeLocalFolder(Value)) return;
  // While stored properties are being read only the folder changes; LocalFile is left alone.
  if (IsLoading()) return;
  // Only a name: the file goes into the new folder.
  std::string Name = GetLocalFile();
  // From "old/a.zip" this leaves "a.zip"; a name without "/" is kept whole.
  const size_t Cut = Name.rfind('/');
  if (Cut != std::string::npos) Name = Name.substr(Cut + 1);
  SetLocalFile(AddTrailingBackslash(Value) + Name);
  Changed(GetItem());
}

void TwkDownLoader::DoDataTextProceed(TStrings& Text) {
  if (OnDataTextProceed) OnDataTextProceed(this, &Text);
}

void TwkDownLoader::GetPublishedProperties(TPropertyList& List) {
  TwkSingleInternetControl::GetPublishedProperties(List);
  AddDownLoadSettings(List, [this](const std::string& V) { SetLocalFolder(V); });
  List.AddBoolean(
      "AllowCompression", [this] { return GetAllowCompression(); },
      [this](bool V) { SetAllowCompression(V); }, true);
}
