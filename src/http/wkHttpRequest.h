// The body of an HTTP request: a component holding a list of items (form fields,
// files to submit, text, binary data) and a request header, and making from them
// the request's header lines and its body, "application/x-www-form-urlencoded" or
// "multipart/form-data". A download item sends the header lines with its requests
// and may append the body text to its URL after "?".
//
// The header's ContentType follows the items as they are added; its Boundary and
// ContentLength are settled whenever header lines or a body are made. Every change
// of an item or of the header empties the cached texts and the boundary, so that
// what is made next describes the request as it now stands.
#pragma once
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "framework/wkClasses.h"
#include "framework/wkPropertyStream.h"
#include "http/wkHttpHeader.h"
#include "http/wkHttpRequestItems.h"

class TwkHeaderFieldList;
class TwkHtmlParser;
class TwkHtmlForm;

// Asks for the stream of an item: OnLoadData for the data sent (the stream given is
// owned by the body from then on, so each call must give a new one), OnSaveData
// for the stream that receives incoming data (owned by the request).
using TwkGetDataStreamEvent =
    std::function<void(TObject* Sender, TwkHttpRequestItem* AItem, TStream*& AData)>;
// An item has received data; AData holds all of it and stays the caller's.
using TwkDataAddedEvent = std::function<void(TObject* Sender, TwkHttpRequestItem* AItem, TStream* AData)>;
using TwkGetHtmlFormEvent = std::function<void(TObject* Sender, TwkHtmlParser* AParser, TwkHtmlForm*& AForm)>;

// The ordered, owned items of one request. Stored as the defined property "Items":
// each item's class name followed by a list of that item's own data.
class TwkHttpRequestItemList : public TPersistent, public IPublishedProperties {
 public:
  explicit TwkHttpRequestItemList(TwkHttpRequest* Request) : FRequest(Request) {}
  ~TwkHttpRequestItemList() override;
  TwkHttpRequestItemList(const TwkHttpRequestItemList&) = delete;
  TwkHttpRequestItemList& operator=(const TwkHttpRequestItemList&) = delete;

  int Count() const { return static_cast<int>(FItems.size()); }
  TwkHttpRequestItem* GetItem(int Index) const;
  TwkHttpRequestItem* operator[](int Index) const { return GetItem(Index); }
  int IndexOf(const TwkHttpRequestItem* Item) const;
  TwkHttpRequest* GetRequest() const { return FRequest; }

  // Appends Item, owned by the list from now on, and returns it. Runs as one update
  // of the request, which then settles its content type.
  TwkHttpRequestItem* AddItem(TwkHttpRequestItem* Item);
  template <class T>
  T* Add() {
    return static_cast<T*>(AddItem(new T()));
  }
  void Delete(int Index);
  void Clear();
  // Copies the items of another list, each by its class and its own Assign.
  void Assign(TPersistent* Source) override;

  void ReadData(TReader& Reader);
  void WriteData(TWriter& Writer);
  void GetPublishedProperties(TPropertyList& List) override;

 private:
  // One update of the request in which it settles its content type.
  void ItemsChanged();
  // Frees the items without telling anyone.
  void FreeItems();
  TwkHttpRequest* FRequest;
  std::vector<std::unique_ptr<TwkHttpRequestItem>> FItems;
};

class TwkHttpRequest : public TComponent, public IPublishedProperties {
 public:
  explicit TwkHttpRequest(TComponent* AOwner);
  ~TwkHttpRequest() override;

  // Empties Items and clears Header, keeping the header's CharSet.
  virtual void Clear();
  // From another request, as one update: clear, then copy its items and header.
  void Assign(TPersistent* Source) override;
  void BeginUpdate();
  // Closes an update bracket; the last one calls Changed.
  void EndUpdate();
  int GetUpdateDepth() const { return FUpdateDepth; }
  // Empties the caches, forgets the item sizes and (unless the request itself is
  // settling its header) the boundary, and raises OnChanged. Does nothing while
  // the request is destroyed, loaded or designed, or inside an update bracket.
  void Changed();

  TwkFormFieldRequestItem* AddFormField(const std::string& FormFieldName, const std::string& FormFieldValue);
  TwkSubmitFileRequestItem* AddSubmitFile(const std::string& FormFieldName, const std::string& FileName);
  TwkTextRequestItem* AddText(const std::string& Text);
  TwkBinaryRequestItem* AddBinaryData();

  // The request's header lines, with Content-Type and Content-Length (cached).
  const TStringList& GetHeaderSource();
  // The body as text lines in the system code page (cached): what a download
  // item appends to its URL.
  const TStringList& GetRequestSource();
  // A new stream that reads the whole body (the caller owns it). Raises the file
  // stream's error when a file to submit cannot be opened.
  std::unique_ptr<TStream> GetRequestStream();
  // The length of the body, computed without reading it.
  int64_t GetTotalSize();
  // Adds the items of a received body read from Stream's position: form fields
  // when the header says url-encoded, one text item otherwise.
  virtual void LoadRequest(TStream& Stream);
  // Creates (and appends) the item for one part of a received multipart body.
  virtual TwkHttpRequestItem* CreateItemFromPartHeader(TwkHeaderFieldList& FieldList);
  // The content type the items call for: multipart when a file is submitted,
  // url-encoded when every item is a form field, empty otherwise.
  virtual std::string GetContentType() const;
  bool IsMultipart();
  bool IsUrlEncoded();

  TwkHttpRequestItemList& GetItems() { return FItems; }
  void SetItems(TwkHttpRequestItemList* Value) { FItems.Assign(Value); }
  TwkHttpRequestHeader& GetHeader();
  void SetHeader(TwkHttpRequestHeader* Value) { GetHeader().Assign(Value); }
  int GetBatchSize() const { return FBatchSize; }
  // Values not above 0 are ignored.
  void SetBatchSize(int Value);
  // True while the request settles its own header (boundary, length).
  bool IsInternalUpdate() const { return FInternalUpdate; }

  // The stream receiving binary and file data, asked once from OnSaveData;
  // nullptr when the handler gave none (received data is then dropped).
  TStream* GetReceivingStream(TwkHttpRequestItem* Item);
  TStream* GetReceivedData() const { return FReceivingStream.get(); }

  void GetPublishedProperties(TPropertyList& List) override;

  virtual void DoSaveData(TwkHttpRequestItem* AItem, TStream*& AData);
  virtual void DoLoadData(TwkHttpRequestItem* AItem, TStream*& AData);
  virtual void DoDataAdded(TwkHttpRequestItem* AItem, TStream* AData);
  virtual void DoGetHtmlForm(TwkHtmlParser* AParser, TwkHtmlForm*& AForm);
  virtual void DoChanged();

  TNotifyEvent OnChanged;
  TwkGetDataStreamEvent OnLoadData;
  TwkGetDataStreamEvent OnSaveData;
  TwkDataAddedEvent OnDataAdded;
  TwkGetHtmlFormEvent OnGetHtmlForm;

 protected:
  // Makes the header; called once, on first use, so that an override takes effect.
  virtual std::unique_ptr<TwkHttpRequestHeader> CreateHeader();
  // Settles the boundary and the Content-Length.
  virtual void UpdateHeader();
  // Empties Items and clears Header.
  virtual void ClearItems();
  void Loaded() override;

 private:
  friend class TwkHttpRequestItemList;
  // Sets the header's ContentType to GetContentType, unless loading or settling.
  void UpdateContentType();
  // A multipart request gets a boundary when it has none; any other loses its own.
  void SettleBoundary();
  std::string MakeBoundary() const;
  void InvalidateCaches();

  class TInternalUpdate;
  class TUpdate;

  TwkHttpRequestItemList FItems{this};
  std::unique_ptr<TwkHttpRequestHeader> FHeader;
  int FBatchSize = 8192;
  int FUpdateDepth = 0;
  bool FInternalUpdate = false;
  TStringList FHeaderSource;
  bool FHeaderSourceValid = false;
  TStringList FRequestSource;
  bool FRequestSourceValid = false;
  std::unique_ptr<TStream> FReceivingStream;
  bool FReceivingStreamAsked = false;
};
