/*
 * Builds the header and body of an HTTP request from a list of items it owns, and turns received
 * text and part headers back into items. A change of the list derives the content type anew and
 * ends in TwkHttpRequest::Changed, which drops the boundary, the cached texts and the item sizes
 * before telling listeners. Asking for the header or body settles the boundary first, then
 * measures or joins the items' data. FInternalUpdate marks the changes the request makes to its
 * own header meanwhile, so that Changed does not drop the boundary just made.
 */
#include "http/wkHttpRequest.h"

#include "http/wkHeaderFieldList.h"
#include "http/wkHttpRequestStream.h"
#include "text/wkPercentEncoder.h"
#include "text/wkTranslator.h"

namespace {

const char* const SMultipartFormData = "multipart/form-data";
const char* const SUrlEncoded = "application/x-www-form-urlencoded";
const char* const SCrLf = "\r\n";

// The bytes from Stream's position to its end.
std::string ReadRest(TStream& Stream) {
  std::string Bytes;
  char Buffer[TStream::MaxBufSize];
  for (;;) {
    int64_t N = Stream.Read(Buffer, sizeof Buffer);
    // A read may deliver less than a full buffer before the end, so only a count of 0 or less
    // stops the loop.
    if (N <= 0) break;
    Bytes.append(Buffer, static_cast<size_t>(N));
  }
  return Bytes;
}

// Compares with case, as a plain substring search; callers pass lower-case text. An empty word
// list gives false.
bool ContainsAny(const std::string& Text, std::initializer_list<const char*> Words) {
  for (const char* W : Words)
    if (Text.find(W) != std::string::npos) return true;
  return false;
}

}  // namespace

// Marks the request as settling its own header: its changes then keep the
// boundary the request is making.
class TwkHttpRequest::TInternalUpdate {
 public:
  // Saves the old flag because these objects nest: UpdateHeader holds one while SettleBoundary
  // makes another. If the inner one simply set false on leaving, the SetContentLength that follows
  // would count as an outside change and Changed would erase the new boundary.
  explicit TInternalUpdate(TwkHttpRequest* Request) : FRequest(Request), FSaved(Request->FInternalUpdate) {
    Request->FInternalUpdate = true;
  }
  ~TInternalUpdate() { FRequest->FInternalUpdate = FSaved; }
  TInternalUpdate(const TInternalUpdate&) = delete;
  TInternalUpdate& operator=(const TInternalUpdate&) = delete;

 private:
  TwkHttpRequest* FRequest;
  bool FSaved;
};

// Runs Action inside an update bracket of Request (when there is one); the bracket
// is closed also when Action raises.
template <class F>
void InUpdate(TwkHttpRequest* Request, F Action) {
  // An item list can exist without a request; its work then runs with nobody to notify.
  if (Request == nullptr) {
    Action();
    return;
  }
  Request->BeginUpdate();
  try {
    Action();
  } catch (...) {
    Request->EndUpdate();
    throw;
  }
  // Outside the try block, so an exception from a change handler does not cause a second
  // EndUpdate.
  Request->EndUpdate();
}

// ---- TwkHttpRequestItemList -----------------------------------------------------

TwkHttpRequestItemList::~TwkHttpRequestItemList() { FreeItems(); }

// The items leave FItems before the first one is destroyed, so the list is already empty for
// whatever looks at it during their destruction. The explicit loop fixes the order, which a
// vector's own clean-up does not promise.
void TwkHttpRequestItemList::FreeItems() {
  std::vector<std::unique_ptr<TwkHttpRequestItem>> Items;
  Items.swap(FItems);
  for (std::unique_ptr<TwkHttpRequestItem>& Item : Items) Item.reset();  // first added first
}

// The list keeps ownership of the returned item. An index of -1, as IndexOf gives for an unknown
// item, raises.
TwkHttpRequestItem* TwkHttpRequestItemList::GetItem(int Index) const {
  if (Index < 0 || Index >= Count()) throw EListError(Format("List index out of bounds (%d)", Index));
  return FItems[static_cast<size_t>(Index)].get();
}

int TwkHttpRequestItemList::IndexOf(const TwkHttpRequestItem* Item) const {
  for (int I = 0; I < Count(); ++I)
    if (FItems[static_cast<size_t>(I)].get() == Item) return I;
  return -1;
}

// The bracket is what reports the change of the list itself. Adding a second form field leaves the
// content type as it was, so SetContentType stays silent, but closing the bracket still calls
// Changed.
void TwkHttpRequestItemList::ItemsChanged() {
  if (FRequest != nullptr) InUpdate(FRequest, [this] { FRequest->UpdateContentType(); });
}

// Takes ownership on success and returns the same pointer for convenience. When it raises, the
// item still belongs to its previous list; null is passed through without a change report.
TwkHttpRequestItem* TwkHttpRequestItemList::AddItem(TwkHttpRequestItem* Item) {
  if (Item == nullptr) return nullptr;
  // One of another list stays that list's.
  if (Item->FOwner != nullptr) throw EListError("Item already belongs to a list");
  FItems.push_back(std::unique_ptr<TwkHttpRequestItem>(Item));
  Item->FOwner = this;
  ItemsChanged();
  return Item;
}

void TwkHttpRequestItemList::Delete(int Index) {
  // Called only for its bounds check; the result is not needed.
  GetItem(Index);  // raises for an index out of bounds
  {
    // Out of the list first, then freed.
    const std::unique_ptr<TwkHttpRequestItem> Item = std::move(FItems[static_cast<size_t>(Index)]);
    FItems.erase(FItems.begin() + Index);
  }
  ItemsChanged();
}

// Unlike the destructor, which calls FreeItems alone, this one also updates the content type and
// notifies the request.
void TwkHttpRequestItemList::Clear() {
  FreeItems();
  ItemsChanged();
}

void TwkHttpRequestItemList::Assign(TPersistent* Source) {
  auto* Other = dynamic_cast<TwkHttpRequestItemList*>(Source);
  if (Other == nullptr) {
    TPersistent::Assign(Source);
    return;
  }
  // Without this test Clear would destroy the very items that are to be copied.
  if (Other == this) return;
  // One bracket around clearing and copying, so listeners see a single change and not one per
  // item. Each copy joins the list empty and takes over its source's data by Assign.
  InUpdate(FRequest, [this, Other] {
    Clear();
    for (const std::unique_ptr<TwkHttpRequestItem>& Item : Other->FItems)
      AddItem(Item->NewItem())->Assign(Item.get());
  });
}

// Reads what WriteData wrote: an outer list in which each item is its class name followed by an
// inner list of its fields. The bracket makes the whole exchange a single change.
void TwkHttpRequestItemList::ReadData(TReader& Reader) {
  InUpdate(FRequest, [this, &Reader] {
    Clear();
    Reader.ReadListBegin();
    while (!Reader.EndOfList()) {
      const std::string Name = Reader.ReadString();
      TwkHttpRequestItemFactory Factory = FindHttpRequestItemClass(Name);
      TwkHttpRequestItem* Item = Factory ? AddItem(Factory()) : nullptr;
      if (Item == nullptr) {
        // The name has been read already, so skipping one value passes over the item's inner list
        // and leaves the reader at the next name.
        Reader.SkipValue();  // a class this program does not know
        continue;
      }
      Reader.ReadListBegin();
      Item->ReadData(Reader);
      while (!Reader.EndOfList()) Reader.SkipValue();  // fields of a later version
      Reader.ReadListEnd();
    }
    Reader.ReadListEnd();
  });
}

void TwkHttpRequestItemList::WriteData(TWriter& Writer) {
  Writer.WriteListBegin();
  for (const std::unique_ptr<TwkHttpRequestItem>& Item : FItems) {
    // ReadData looks this name up with FindHttpRequestItemClass, so renaming an item class makes
    // its stored items unreadable unless the old name stays registered.
    Writer.WriteString(Item->ClassName());
    Writer.WriteListBegin();
    Item->WriteData(Writer);
    Writer.WriteListEnd();
  }
  Writer.WriteListEnd();
}

void TwkHttpRequestItemList::GetPublishedProperties(TPropertyList& List) {
  List.AddDefined(
      "Items", [this](TWriter& W) { WriteData(W); }, [this](TReader& R) { ReadData(R); },
      [this] { return Count() > 0; });
}

// ---- TwkHttpRequest: life and changes ---------------------------------------------

TwkHttpRequest::TwkHttpRequest(TComponent* AOwner) : TComponent(AOwner) {}

TwkHttpRequest::~TwkHttpRequest() {
  Destroying();
  // The handler holds this object's address; taking it off keeps the header from calling into a
  // request that is being torn down. FHeader is null if nobody ever asked for the header.
  if (FHeader) FHeader->OnChanged = nullptr;
}

// Makes the header on first use and forwards its changes to Changed. Members that may run before
// that, such as the destructor and Changed, test FHeader directly.
TwkHttpRequestHeader& TwkHttpRequest::GetHeader() {
  if (!FHeader) {
    FHeader = CreateHeader();
    FHeader->OnChanged = [this](TObject*) { Changed(); };
  }
  return *FHeader;
}

std::unique_ptr<TwkHttpRequestHeader> TwkHttpRequest::CreateHeader() {
  return std::make_unique<TwkHttpRequestHeader>();
}

// Zero and negative values are ignored and the old size stays; the stored-property setter below
// uses 0 to refuse a number that does not fit.
void TwkHttpRequest::SetBatchSize(int Value) {
  if (Value > 0) FBatchSize = Value;
}

void TwkHttpRequest::BeginUpdate() { ++FUpdateDepth; }

// Reports at depth 0 whether or not something changed, which ItemsChanged depends on.
void TwkHttpRequest::EndUpdate() {
  if (FUpdateDepth > 0) --FUpdateDepth;
  if (FUpdateDepth == 0) Changed();
}

// These are the lists that GetHeaderSource and GetRequestSource return by reference, so a caller's
// reference turns empty at the next change. Copy the text if it has to last.
void TwkHttpRequest::InvalidateCaches() {
  FHeaderSourceValid = false;
  FHeaderSource.Clear();
  FRequestSourceValid = false;
  FRequestSource.Clear();
}

void TwkHttpRequest::Changed() {
  // Nothing is dropped or reported in these states; Loaded makes up for the loading phase.
  if ((GetComponentState() & (csDestroying | csLoading | csDesigning)) != 0) return;
  if (FUpdateDepth > 0) return;
  // A boundary lasts only until the next outside change, including one that a caller sets on the
  // header without a bracket. Changes under TInternalUpdate keep it.
  if (!FInternalUpdate && FHeader && !FHeader->GetBoundary().empty()) {
    // The header reports this change back here; the raised depth makes that a no-op.
    ++FUpdateDepth;
    FHeader->SetBoundary("");
    --FUpdateDepth;
  }
  InvalidateCaches();
  for (int I = 0; I < FItems.Count(); ++I) FItems[I]->ResetSize();
  DoChanged();
}

void TwkHttpRequest::Loaded() {
  // The inherited call goes first, because Changed returns at once while csLoading is set.
  TComponent::Loaded();
  // Changes made while loading were not reported; nothing cached may survive them.
  Changed();
}

void TwkHttpRequest::Clear() {
  InUpdate(this, [this] {
    // ClearItems empties the whole header, so the character set is saved before and put back
    // after.
    const std::string CharSet = GetHeader().GetCharSet();
    ClearItems();
    GetHeader().SetCharSet(CharSet);
  });
}

void TwkHttpRequest::ClearItems() {
  InUpdate(this, [this] {
    FItems.Clear();
    GetHeader().Clear();
  });
}

void TwkHttpRequest::Assign(TPersistent* Source) {
  auto* Other = dynamic_cast<TwkHttpRequest*>(Source);
  if (Other == nullptr) {
    TComponent::Assign(Source);
    return;
  }
  if (Other == this) return;
  InUpdate(this, [this, Other] {
    Clear();
    FItems.Assign(&Other->FItems);
    // The header is copied after the items: each added item sets the content type anew, and the
    // source's own content type has to win.
    GetHeader().Assign(&Other->GetHeader());
  });
}

// ---- Items ----------------------------------------------------------------------

TwkFormFieldRequestItem* TwkHttpRequest::AddFormField(const std::string& FormFieldName,
                                                      const std::string& FormFieldValue) {
  // The item is filled before it joins the list, so listeners told by AddItem find its name and
  // value in place.
  auto Item = std::make_unique<TwkFormFieldRequestItem>();
  Item->SetFormFieldName(FormFieldName);
  Item->SetFormFieldValue(FormFieldValue);
  return static_cast<TwkFormFieldRequestItem*>(FItems.AddItem(Item.release()));
}

TwkSubmitFileRequestItem* TwkHttpRequest::AddSubmitFile(const std::string& FormFieldName,
                                                        const std::string& FileName) {
  auto Item = std::make_unique<TwkSubmitFileRequestItem>();
  Item->SetFormFieldName(FormFieldName);
  Item->SetFileName(FileName);
  return static_cast<TwkSubmitFileRequestItem*>(FItems.AddItem(Item.release()));
}

TwkTextRequestItem* TwkHttpRequest::AddText(const std::string& Text) {
  auto Item = std::make_unique<TwkTextRequestItem>();
  Item->SetTextContent(Text);
  return static_cast<TwkTextRequestItem*>(FItems.AddItem(Item.release()));
}

TwkBinaryRequestItem* TwkHttpRequest::AddBinaryData() { return FItems.Add<TwkBinaryRequestItem>(); }

std::string TwkHttpRequest::GetContentType() const {
  // One file makes the whole request multipart. Form fields alone give the URL-encoded type; an
  // empty list, or a text or binary item without a file, gives an empty type.
  bool AllFormFields = FItems.Count() > 0;
  for (int I = 0; I < FItems.Count(); ++I) {
    TwkHttpRequestItem* Item = FItems[I];
    if (dynamic_cast<TwkSubmitFileRequestItem*>(Item) != nullptr) return SMultipartFormData;
    if (dynamic_cast<TwkFormFieldRequestItem*>(Item) == nullptr) AllFormFields = false;
  }
  return AllFormFields ? SUrlEncoded : "";
}

void TwkHttpRequest::UpdateContentType() {
  // While loading, the stored content type must survive the arrival of the items. At other times
  // each change of the list overwrites a type set by hand, so a type such as "application/json"
  // has to be set after the items are added.
  if (IsLoading() || FInternalUpdate) return;
  GetHeader().SetContentType(GetContentType());
}

bool TwkHttpRequest::IsMultipart() {
  return LowerCase(GetHeader().GetContentType()).find("multipart/") != std::string::npos;
}

// Compares the whole value, so parameters such as a charset belong in their own header property
// and not in the content type.
bool TwkHttpRequest::IsUrlEncoded() { return SameText(GetHeader().GetContentType(), SUrlEncoded); }

// ---- Header and body ------------------------------------------------------------

std::string TwkHttpRequest::MakeBoundary() const {
  int Year = 0, Month = 0, Day = 0, Hour = 0, Min = 0, Sec = 0, MSec = 0;
  const TDateTime Moment = Now();
  DecodeDate(Moment, Year, Month, Day);
  DecodeTime(Moment, Hour, Min, Sec, MSec);
  const std::string Digits =
      Format("%.2X%.2X%.2X%.2X%.2X%.2X", static_cast<unsigned>(Month), static_cast<unsigned>(Day),
             static_cast<unsigned>(Hour), static_cast<unsigned>(Min), static_cast<unsigned>(Sec),
             static_cast<unsigned>(MSec));
  // Month to seconds take ten hexadecimal digits and milliseconds two or three: 1 March
  // 10:05:30.999 gives "03010A051E3E7", cut to "03010A051E3E". The boundary is thus always 27 + 12
  // = 39 characters long, which GetTotalSize relies on.
  return std::string(27, '-') + Digits.substr(0, 12);
}

// An existing boundary is kept, so header and body agree in whichever order they are asked for.
// For other content types it is emptied, or it would be written as an item of Content-Type.
void TwkHttpRequest::SettleBoundary() {
  TInternalUpdate Internal(this);
  if (!IsMultipart())
    GetHeader().SetBoundary("");
  else if (GetHeader().GetBoundary().empty())
    GetHeader().SetBoundary(MakeBoundary());
}

int64_t TwkHttpRequest::GetTotalSize() {
  int64_t Total = 0;
  for (int I = 0; I < FItems.Count(); ++I) {
    TwkHttpRequestItem* Item = FItems[I];
    // Zero doubles as "not measured yet", so an item without data is asked again on each call.
    if (Item->FSize == 0) Item->FSize = Item->GetData()->GetSize();
    Total += Item->FSize;
  }
  const int64_t N = FItems.Count();
  if (IsMultipart()) {
    std::string Boundary = GetHeader().GetBoundary();
    // Only the length counts here, and each made boundary has the same one. With 39 characters and
    // two items the framing is 3 * 45 = 135 bytes.
    if (Boundary.empty()) Boundary = MakeBoundary();
    // "--" boundary CR LF before each item, CR LF before each but the first, and
    // "--" boundary "--" CR LF (after a CR LF when there are items) at the end.
    Total += (N + 1) * (static_cast<int64_t>(Boundary.size()) + 6);
  } else if (IsUrlEncoded() && N > 1) {
    // One "&" between neighbouring fields.
    Total += N - 1;
  }
  return Total;
}

std::unique_ptr<TStream> TwkHttpRequest::GetRequestStream() {
  TInternalUpdate Internal(this);
  SettleBoundary();
  const bool Multipart = IsMultipart();
  const bool UrlEncoded = !Multipart && IsUrlEncoded();
  const std::string Boundary = GetHeader().GetBoundary();
  auto Body = std::make_unique<TwkHttpRequestStream>();
  for (int I = 0; I < FItems.Count(); ++I) {
    if (Multipart)
      Body->AddBytes(std::string(I > 0 ? SCrLf : "") + "--" + Boundary + SCrLf);
    else if (UrlEncoded && I > 0)
      Body->AddBytes("&");
    TwkHttpRequestItem* Item = FItems[I];
    std::unique_ptr<TStream> Data = Item->GetData();
    // Keeps the measured size, which saves GetTotalSize a second call of GetData.
    Item->FSize = Data->GetSize();
    Body->AddStream(std::move(Data));
  }
  // Without items there is no part to close, and no CR LF to end one: the body is
  // the closing delimiter alone, as long as GetTotalSize says.
  if (Multipart)
    Body->AddBytes(std::string(FItems.Count() > 0 ? SCrLf : "") + "--" + Boundary + "--" + SCrLf);
  return Body;
}

void TwkHttpRequest::UpdateHeader() {
  TInternalUpdate Internal(this);
  // Must precede GetTotalSize, so that the length is measured with the boundary that is sent.
  SettleBoundary();
  const std::string Length = IntToStr(GetTotalSize());
  // An empty body leaves the property empty, so no Content-Length field is written.
  GetHeader().SetContentLength(Length == "0" ? "" : Length);
}

const TStringList& TwkHttpRequest::GetHeaderSource() {
  if (!FHeaderSourceValid) {
    TInternalUpdate Internal(this);
    UpdateHeader();
    FHeaderSource.Clear();
    GetHeader().AssignHeader(FHeaderSource);
    // Set last, because UpdateHeader may change the header and Changed then resets this flag.
    FHeaderSourceValid = true;
  }
  return FHeaderSource;
}

const TStringList& TwkHttpRequest::GetRequestSource() {
  if (!FRequestSourceValid) {
    std::unique_ptr<TStream> Body = GetRequestStream();
    const std::string Bytes = ReadRest(*Body);
    FRequestSource.SetText(
        TwkTranslator::GetString(Bytes.data(), static_cast<int64_t>(Bytes.size()), GetHeader().GetCharSet()));
    FRequestSourceValid = true;
  }
  return FRequestSource;
}

// ---- Receiving ------------------------------------------------------------------

void TwkHttpRequest::LoadRequest(TStream& Stream) {
  const std::string CharSet = GetHeader().GetCharSet();
  const std::string Bytes = ReadRest(Stream);
  const std::string Text =
      TwkTranslator::GetString(Bytes.data(), static_cast<int64_t>(Bytes.size()), CharSet);
  // Tested before any item is added, since adding one sets the content type anew.
  if (!IsUrlEncoded()) {
    AddText(Text)->DataAdded();
    return;
  }
  size_t Start = 0;
  while (Start <= Text.size()) {
    size_t Amp = Text.find('&', Start);
    if (Amp == std::string::npos) Amp = Text.size();
    // Splitting comes before decoding, so an encoded "&" or "=" stays part of its value. Only the
    // first "=" separates: "a=b=c" gives the name "a" and the value "b=c", and "a" alone gives an
    // empty value.
    const std::string Piece = Trim(Text.substr(Start, Amp - Start));
    Start = Amp + 1;
    if (Piece.empty()) continue;  // "a=1&" and "a=1&&b=2" hold no field between the "&"
    const size_t Eq = Piece.find('=');
    const std::string Name = TwkFormFieldEncoder::Decode(Trim(Piece.substr(0, Eq)), CharSet);
    const std::string Value = Eq == std::string::npos
                                  ? std::string()
                                  : TwkFormFieldEncoder::Decode(Trim(Piece.substr(Eq + 1)), CharSet);
    AddFormField(Name, Value)->DataAdded();
  }
}

TwkHttpRequestItem* TwkHttpRequest::CreateItemFromPartHeader(TwkHeaderFieldList& FieldList) {
  const std::string Disposition = FieldList.GetFieldValue("Content-Disposition");
  TwkHttpRequestItem* Item = nullptr;
  if (LowerCase(FieldList.GetFieldItem(Disposition, "")) != "form-data") {
    const std::string Type = LowerCase(FieldList.GetFieldValue("Content-Type"));
    // A part that is no form field becomes text for types such as "application/json" or
    // "image/svg+xml", and binary for "image/png" or a missing type.
    if (ContainsAny(Type, {"json", "text", "html", "xml"}))
      Item = FItems.Add<TwkTextRequestItem>();
    else
      Item = FItems.Add<TwkBinaryRequestItem>();
  } else {
    const std::string Name = FieldList.GetFieldItem(Disposition, "name");
    const std::string FileName = FieldList.GetFieldItem(Disposition, "filename");
    if (!FileName.empty())
      Item = AddSubmitFile(Name, FileName);
    else
      Item = AddFormField(Name, "");
  }
  Item->ParseHeader(FieldList);
  return Item;
}

TStream* TwkHttpRequest::GetReceivingStream(TwkHttpRequestItem* Item) {
  // A separate flag is needed because a null stream is a valid answer: testing the pointer would
  // ask OnSaveData again on each call. The request owns the stream it gets; callers only borrow
  // it.
  if (!FReceivingStreamAsked) {
    FReceivingStreamAsked = true;
    TStream* Stream = nullptr;
    DoSaveData(Item, Stream);
    FReceivingStream.reset(Stream);
  }
  return FReceivingStream.get();
}

// ---- Events and stored form -------------------------------------------------------

void TwkHttpRequest::DoSaveData(TwkHttpRequestItem* AItem, TStream*& AData) {
  if (OnSaveData) OnSaveData(this, AItem, AData);
}

void TwkHttpRequest::DoLoadData(TwkHttpRequestItem* AItem, TStream*& AData) {
  if (OnLoadData) OnLoadData(this, AItem, AData);
}

void TwkHttpRequest::DoDataAdded(TwkHttpRequestItem* AItem, TStream* AData) {
  if (OnDataAdded) OnDataAdded(this, AItem, AData);
}

void TwkHttpRequest::DoGetHtmlForm(TwkHtmlParser* AParser, TwkHtmlForm*& AForm) {
  if (OnGetHtmlForm) OnGetHtmlForm(this, AParser, AForm);
}

void TwkHttpRequest::DoChanged() {
  if (OnChanged) OnChanged(this);
}

void TwkHttpRequest::GetPublishedProperties(TPropertyList& List) {
  TPropertyList ItemProperties;
  FItems.GetPublishedProperties(ItemProperties);
  List.AddNested("Items", ItemProperties);
  // The header publishes its fields where its unit supports it.
  if (auto* Header = dynamic_cast<IPublishedProperties*>(&GetHeader())) {
    TPropertyList HeaderProperties;
    Header->GetPublishedProperties(HeaderProperties);
    List.AddNested("Header", HeaderProperties);
  }
  // Numbers outside 1 to INT32_MAX are turned into 0, which SetBatchSize ignores: a stored
  // 3000000000 leaves the present size unchanged instead of being cut to a wrong one.
  List.AddInteger(
      "BatchSize", [this] { return static_cast<int64_t>(FBatchSize); },
      [this](int64_t V) { SetBatchSize(V > 0 && V <= INT32_MAX ? static_cast<int>(V) : 0); }, 8192);
}
