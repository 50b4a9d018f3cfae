/*
 * Turns the items of a request into the bytes sent for them, and feeds received bytes back into
 * the items. When sending, GetData of a form field or a file asks the request which content type
 * is in force and shapes its stream to suit, while text and binary items give their content bare.
 * When receiving, AddData takes the blocks in order, and DataAdded then reports what has been
 * gathered to the request. A change to an item drops its known size and is passed on to the
 * request. A locked registry finds the factory of an item class by name.
 */
#include "http/wkHttpRequestItems.h"

#include <algorithm>
#include <map>
#include <mutex>

#include "http/wkHeaderFieldList.h"
#include "http/wkHttpRequest.h"
#include "http/wkHttpRequestStream.h"
#include "platform/wkFiles.h"
#include "text/wkPercentEncoder.h"
#include "text/wkTranslator.h"

namespace {

// A quote or a line break inside a quoted Content-Disposition value would end the
// value or the part header early and let the rest be read as fields of its own;
// they are escaped as browsers escape them.
std::string EscapeDispositionValue(const std::string& Value) {
  // Only these three characters are replaced, so the name a"b is sent as a%22b, and a percent sign
  // already in the value stays as it is.
  std::string R;
  R.reserve(Value.size());
  for (char C : Value) {
    switch (C) {
      case '"':
        R += "%22";
        break;
      case '\r':
        R += "%0D";
        break;
      case '\n':
        R += "%0A";
        break;
      default:
        R += C;
    }
  }
  return R;
}

std::unique_ptr<TStream> EmptyData() { return std::make_unique<TMemoryStream>(); }

// Bytes at the end of Data that begin a UTF-8 sequence the data does not complete.
size_t IncompleteUtf8Tail(const std::string& Data) {
  // Looking back three bytes is enough, because the longest sequence has four and an incomplete
  // one therefore at most three. Data ending in E2 82 meets the lead byte E2 at Back 2, where Need
  // is 3, so 2 is returned; with E2 82 AC the lead is at Back 3 and the result is 0.
  const size_t N = Data.size();
  for (size_t Back = 1; Back <= 3 && Back <= N; ++Back) {
    const auto B = static_cast<uint8_t>(Data[N - Back]);
    if ((B & 0xC0) == 0x80) continue;  // a continuation byte: look further back
    const size_t Need = B >= 0xF0 ? 4 : B >= 0xE0 ? 3 : B >= 0xC0 ? 2 : 1;
    return Need > Back ? Back : 0;
  }
  // Reached when the data is empty or its last bytes are all continuation bytes, as in a complete
  // four-byte sequence; nothing is held back then.
  return 0;
}

// Lock guards Classes, which maps a class name to the factory making items of that class.
struct TItemRegistry {
  std::mutex Lock;
  std::map<std::string, TwkHttpRequestItemFactory> Classes;
};

TItemRegistry& Registry() {
  // Filled on first use rather than by static initialisers, which the linker may
  // leave out of a program that takes this unit from a static library.
  static TItemRegistry* R = [] {
    // Never freed, so calls made while static objects are destroyed at program end still find it.
    // Filling it needs no lock, since C++ runs the initialiser of a local static once and lets
    // other threads wait for it.
    auto* Result = new TItemRegistry();
    for (const TwkHttpRequestItemFactory& F : std::initializer_list<TwkHttpRequestItemFactory>{
             [] { return new TwkBinaryRequestItem(); }, [] { return new TwkTextRequestItem(); },
             [] { return new TwkFormFieldRequestItem(); }, [] { return new TwkSubmitFileRequestItem(); }}) {
      std::unique_ptr<TwkHttpRequestItem> Sample(F());
      Result->Classes[Sample->ClassName()] = F;
    }
    return Result;
  }();
  return *R;
}

}  // namespace

// ---- Registry -------------------------------------------------------------------

void RegisterHttpRequestItemClass(const TwkHttpRequestItemFactory& Factory) {
  if (!Factory) return;
  // The sample serves only to learn the class name. It is made before the lock is taken, so a
  // factory that itself uses the registry does not deadlock. Registering a name again replaces the
  // earlier factory, built-in ones included.
  std::unique_ptr<TwkHttpRequestItem> Sample(Factory());
  if (!Sample) return;
  TItemRegistry& R = Registry();
  std::lock_guard<std::mutex> Guard(R.Lock);
  R.Classes[Sample->ClassName()] = Factory;
}

// An unknown name is ignored. A built-in class can be removed too and does not come back by
// itself, since the registry is filled only once.
void UnregisterHttpRequestItemClass(const std::string& ClassName) {
  TItemRegistry& R = Registry();
  std::lock_guard<std::mutex> Guard(R.Lock);
  R.Classes.erase(ClassName);
}

// Gives a copy, which stays usable after the lock is released and the class unregistered. For an
// unknown name the function is empty and must be tested before it is called.
TwkHttpRequestItemFactory FindHttpRequestItemClass(const std::string& ClassName) {
  TItemRegistry& R = Registry();
  std::lock_guard<std::mutex> Guard(R.Lock);
  auto It = R.Classes.find(ClassName);
  return It == R.Classes.end() ? TwkHttpRequestItemFactory() : It->second;
}

// ---- TwkHttpRequestItem ---------------------------------------------------------

TwkHttpRequest* TwkHttpRequestItem::GetRequest() const { return FOwner ? FOwner->GetRequest() : nullptr; }

// The derived classes call this first and then copy their own fields only if the source is of
// their class, so assigning from another kind of item takes over just this flag.
void TwkHttpRequestItem::Assign(TPersistent* Source) {
  auto* Other = dynamic_cast<TwkHttpRequestItem*>(Source);
  if (Other == nullptr) {
    TPersistent::Assign(Source);
    return;
  }
  SetEncodeValues(Other->FEncodeValues);
}

void TwkHttpRequestItem::SetEncodeValues(bool Value) {
  if (FEncodeValues == Value) return;
  FEncodeValues = Value;
  Changed();
}

void TwkHttpRequestItem::SetText(std::string& Field, const std::string& Value) {
  if (Field == Value) return;
  // Set before Changed runs, so that an OnChanged handler already sees the new value.
  Field = Value;
  Changed();
}

void TwkHttpRequestItem::Changed() {
  // The item's own size goes first, so that a handler called by the request cannot meet the old
  // one. An item without an owner has nobody else to tell.
  ResetSize();
  if (TwkHttpRequest* Request = GetRequest()) Request->Changed();
}

// Derived classes read this flag before their own values; the order must match that of WriteData,
// as the values carry no names.
void TwkHttpRequestItem::ReadData(TReader& Reader) { SetEncodeValues(Reader.ReadBoolean()); }

void TwkHttpRequestItem::WriteData(TWriter& Writer) { Writer.WriteBoolean(FEncodeValues); }

void TwkHttpRequestItem::ParseHeader(TwkHeaderFieldList&) {}

std::string TwkHttpRequestItem::GetCharSet() const {
  TwkHttpRequest* Request = GetRequest();
  return Request ? Request->GetHeader().GetCharSet() : std::string();
}

std::unique_ptr<TStream> TwkHttpRequestItem::TextData(const std::string& Text) const {
  const TwkByteArray Bytes = TwkTranslator::GetBytes(Text, GetCharSet());
  return std::make_unique<TStringStream>(std::string(Bytes.begin(), Bytes.end()));
}

// A character split between two blocks is kept in FPendingBytes until the rest arrives. With
// utf-8, a block ending in 41 E2 82 gives "A" and holds two bytes back; a next block starting with
// AC completes the character.
std::string TwkHttpRequestItem::ReceiveText(const TwkByteArray& Buffer, int64_t Index, int64_t Count) {
  const int64_t Size = static_cast<int64_t>(Buffer.size());
  if (Index < 0 || Index >= Size || Count <= 0) return std::string();
  // Cut to what the buffer holds: Index 8 and Count 10 in a buffer of 12 bytes leave 4.
  Count = std::min(Count, Size - Index);
  std::string Data = FPendingBytes;
  Data.append(reinterpret_cast<const char*>(Buffer.data() + Index), static_cast<size_t>(Count));
  const std::string CharSet = GetCharSet();
  const size_t Tail = SameText(CharSet, "utf-8") ? IncompleteUtf8Tail(Data) : 0;
  FPendingBytes = Data.substr(Data.size() - Tail);
  Data.resize(Data.size() - Tail);
  return TwkTranslator::GetString(Data.data(), static_cast<int64_t>(Data.size()), CharSet);
}

// ---- TwkBinaryRequestItem -------------------------------------------------------

namespace {

// Received binary data goes to the request's one receiving stream, always at its
// end: DataAdded rewinds the stream to report it, and the next block must not
// overwrite what came before.
void WriteReceived(TwkHttpRequestItem* Item, const TwkByteArray& Buffer, int64_t Index, int64_t Count) {
  TwkHttpRequest* Request = Item->GetRequest();
  const int64_t Size = static_cast<int64_t>(Buffer.size());
  // Tested before the stream is asked for, so an empty or out-of-range block does not cause
  // OnSaveData to be raised.
  if (Request == nullptr || Index < 0 || Index >= Size || Count <= 0) return;
  TStream* Stream = Request->GetReceivingStream(Item);
  if (Stream == nullptr) return;
  Stream->Seek(0, soEnd);
  Stream->WriteBuffer(Buffer.data() + Index, std::min(Count, Size - Index));
}

void ReportReceived(TwkHttpRequestItem* Item) {
  TwkHttpRequest* Request = Item->GetRequest();
  if (Request == nullptr) return;
  // Takes the stream only if one was already obtained; reporting never asks for a new one, so
  // without received data no event is raised.
  TStream* Stream = Request->GetReceivedData();
  if (Stream == nullptr) return;
  Stream->SetPosition(0);
  Request->DoDataAdded(Item, Stream);
}

void ReportText(TwkHttpRequestItem* Item, const std::string& Text) {
  TwkHttpRequest* Request = Item->GetRequest();
  if (Request == nullptr) return;
  // Lives only during the call, so a handler that wants to keep the data must copy it. Unlike
  // binary data, an empty text is reported as well.
  TStringStream Stream(Text);
  Request->DoDataAdded(Item, &Stream);
}

}  // namespace

void TwkBinaryRequestItem::AddData(const TwkByteArray& Buffer, int64_t Index, int64_t Count) {
  WriteReceived(this, Buffer, Index, Count);
}

void TwkBinaryRequestItem::DataAdded() { ReportReceived(this); }

std::unique_ptr<TStream> TwkBinaryRequestItem::GetData() {
  TStream* Data = nullptr;
  if (TwkHttpRequest* Request = GetRequest()) Request->DoLoadData(this, Data);
  std::unique_ptr<TStream> Result(Data);
  if (!Result) Result = EmptyData();
  // A handler that has just written its data leaves the stream at the end, while reading has to
  // start at the first byte.
  Result->SetPosition(0);
  return Result;
}

// ---- TwkTextRequestItem ---------------------------------------------------------

void TwkTextRequestItem::Assign(TPersistent* Source) {
  TwkHttpRequestItem::Assign(Source);
  if (auto* Other = dynamic_cast<TwkTextRequestItem*>(Source)) SetTextContent(Other->FTextContent);
}

void TwkTextRequestItem::ReadData(TReader& Reader) {
  TwkHttpRequestItem::ReadData(Reader);
  SetTextContent(Reader.ReadString());
}

void TwkTextRequestItem::WriteData(TWriter& Writer) {
  TwkHttpRequestItem::WriteData(Writer);
  Writer.WriteString(FTextContent);
}

void TwkTextRequestItem::AddData(const TwkByteArray& Buffer, int64_t Index, int64_t Count) {
  // Set through the setter and not appended in place, so that the size and the request's caches
  // follow each block.
  SetTextContent(FTextContent + ReceiveText(Buffer, Index, Count));
}

void TwkTextRequestItem::DataAdded() { ReportText(this, FTextContent); }

std::unique_ptr<TStream> TwkTextRequestItem::GetData() { return TextData(FTextContent); }

// ---- TwkFormFieldRequestItem ----------------------------------------------------

void TwkFormFieldRequestItem::Assign(TPersistent* Source) {
  TwkHttpRequestItem::Assign(Source);
  if (auto* Other = dynamic_cast<TwkFormFieldRequestItem*>(Source)) {
    SetFormFieldName(Other->FFormFieldName);
    SetFormFieldValue(Other->FFormFieldValue);
  }
}

void TwkFormFieldRequestItem::ReadData(TReader& Reader) {
  TwkHttpRequestItem::ReadData(Reader);
  SetFormFieldName(Reader.ReadString());
  SetFormFieldValue(Reader.ReadString());
}

void TwkFormFieldRequestItem::WriteData(TWriter& Writer) {
  TwkHttpRequestItem::WriteData(Writer);
  Writer.WriteString(FFormFieldName);
  Writer.WriteString(FFormFieldValue);
}

void TwkFormFieldRequestItem::AddData(const TwkByteArray& Buffer, int64_t Index, int64_t Count) {
  SetFormFieldValue(FFormFieldValue + ReceiveText(Buffer, Index, Count));
}

void TwkFormFieldRequestItem::DataAdded() { ReportText(this, FFormFieldValue); }

// The form depends on the request's content type at the time of the call, so the same field gives
// different text once a file is added and the request turns multipart.
std::string TwkFormFieldRequestItem::GetDataText() const {
  TwkHttpRequest* Request = GetRequest();
  if (Request == nullptr) return std::string();
  // The empty line ends the part header. The value follows unencoded, whatever EncodeValues says,
  // and no boundary is written here.
  if (Request->IsMultipart())
    return "Content-Disposition: form-data; name=\"" + EscapeDispositionValue(FFormFieldName) + "\"\r\n\r\n" +
           FFormFieldValue;
  // Fields mixed with text items and no file call for neither content type; the field then
  // contributes nothing.
  if (!Request->IsUrlEncoded()) return std::string();
  // Name and value must already be encoded here, as an "&" in the value would read as the start of
  // the next field.
  if (!GetEncodeValues()) return FFormFieldName + "=" + FFormFieldValue;
  const std::string CharSet = GetCharSet();
  // Name and value are encoded separately, so that the "=" between them remains the separator.
  return TwkFormFieldEncoder::Encode(FFormFieldName, CharSet) + "=" +
         TwkFormFieldEncoder::Encode(FFormFieldValue, CharSet);
}

std::unique_ptr<TStream> TwkFormFieldRequestItem::GetData() { return TextData(GetDataText()); }

// ---- TwkSubmitFileRequestItem ---------------------------------------------------

TwkSubmitFileRequestItem::TwkSubmitFileRequestItem() : FContentType("application/octet-stream") {}

void TwkSubmitFileRequestItem::Assign(TPersistent* Source) {
  TwkHttpRequestItem::Assign(Source);
  if (auto* Other = dynamic_cast<TwkSubmitFileRequestItem*>(Source)) {
    SetFormFieldName(Other->FFormFieldName);
    SetFileName(Other->FFileName);
    SetContentType(Other->FContentType);
  }
}

void TwkSubmitFileRequestItem::ReadData(TReader& Reader) {
  TwkHttpRequestItem::ReadData(Reader);
  SetFormFieldName(Reader.ReadString());
  SetFileName(Reader.ReadString());
  SetContentType(Reader.ReadString());
}

void TwkSubmitFileRequestItem::WriteData(TWriter& Writer) {
  TwkHttpRequestItem::WriteData(Writer);
  Writer.WriteString(FFormFieldName);
  Writer.WriteString(FFileName);
  Writer.WriteString(FContentType);
}

// The file name in the received part is not taken over; AddData writes the content to the
// request's receiving stream, not to FFileName.
void TwkSubmitFileRequestItem::ParseHeader(TwkHeaderFieldList& FieldList) {
  SetContentType(FieldList.GetFieldValue("Content-Type"));
  const std::string Disposition = FieldList.GetFieldValue("Content-Disposition");
  SetFormFieldName(FieldList.GetFieldItem(Disposition, "name"));
}

void TwkSubmitFileRequestItem::AddData(const TwkByteArray& Buffer, int64_t Index, int64_t Count) {
  WriteReceived(this, Buffer, Index, Count);
}

void TwkSubmitFileRequestItem::DataAdded() { ReportReceived(this); }

// Only the last part of the path is sent, so the folders of the local machine stay out of the
// request: /home/docs/a.txt gives filename="a.txt".
std::string TwkSubmitFileRequestItem::GetPartHeader() const {
  return "Content-Disposition: form-data; name=\"" + EscapeDispositionValue(FFormFieldName) +
         "\"; filename=\"" + EscapeDispositionValue(ExtractFileName(FFileName)) +
         "\"\r\nContent-Type: " + FContentType + "\r\n\r\n";
}

std::unique_ptr<TStream> TwkSubmitFileRequestItem::GetData() {
  TwkHttpRequest* Request = GetRequest();
  // Outside a multipart request there is no place for a file, so the result is empty and the file
  // is not opened.
  if (Request == nullptr || !Request->IsMultipart()) return EmptyData();
  auto Body = std::make_unique<TwkHttpRequestStream>();
  Body->AddStream(TextData(GetPartHeader()));
  TStream* Data = nullptr;
  Request->DoLoadData(this, Data);
  std::unique_ptr<TStream> Content(Data);
  // A stream from OnLoadData takes precedence, and the file need not exist then; its name still
  // appears in the part header. Sharing is not denied, so other programs may go on using the file
  // while it is sent.
  if (!Content) Content = std::make_unique<TFileStream>(FFileName, fmOpenRead | fmShareDenyNone);
  Body->AddStream(std::move(Content));
  return Body;
}
