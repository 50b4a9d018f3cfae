// The items of an HTTP request body: form fields, files to submit, text and binary
// data. Each item makes its own part of the body (GetData), stores itself in the
// request's stored form (ReadData/WriteData) and takes the data of a part received
// from a peer (AddData/DataAdded). Item classes are registered by name so that a
// stored item list can create them again.
#pragma once
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "framework/wkClasses.h"
#include "framework/wkPropertyStream.h"
#include "framework/wkTypes.h"

class TwkHeaderFieldList;
class TwkHttpRequest;
class TwkHttpRequestItemList;

class TwkHttpRequestItem : public TPersistent {
 public:
  TwkHttpRequestItem() = default;
  ~TwkHttpRequestItem() override = default;
  TwkHttpRequestItem(const TwkHttpRequestItem&) = delete;
  TwkHttpRequestItem& operator=(const TwkHttpRequestItem&) = delete;

  // A new item of this item's class, in no list yet. Items join a list through
  // TwkHttpRequestItemList::AddItem, once they are fully made: the list asks
  // every item for its class when it settles the request's content type.
  virtual TwkHttpRequestItem* NewItem() const = 0;
  void Assign(TPersistent* Source) override;

  virtual void ResetSize() { FSize = 0; }
  // The item's fields in the stored form: EncodeValues, then each class's own.
  virtual void ReadData(TReader& Reader);
  virtual void WriteData(TWriter& Writer);
  // Takes what the item needs from the header of a received part.
  virtual void ParseHeader(TwkHeaderFieldList& FieldList);
  // Received bytes Buffer[Index, Index + Count) (clipped to the buffer).
  virtual void AddData(const TwkByteArray& Buffer, int64_t Index, int64_t Count) = 0;
  // Reports the data received so far through the request's OnDataAdded.
  virtual void DataAdded() = 0;
  // This item's part of the body, as a new stream the caller owns.
  virtual std::unique_ptr<TStream> GetData() = 0;
  // The charset of every text of the body: the request header's CharSet.
  virtual std::string GetCharSet() const;

  TwkHttpRequestItemList* GetOwner() const { return FOwner; }
  TwkHttpRequest* GetRequest() const;
  // Form fields are percent-encoded only while this is set.
  bool GetEncodeValues() const { return FEncodeValues; }
  void SetEncodeValues(bool Value);
  // The size of the item's data, learned when its data was last made; 0 until then.
  int64_t GetSize() const { return FSize; }

 protected:
  // Stores a changed value, forgets the size and tells the request.
  void SetText(std::string& Field, const std::string& Value);
  void Changed();
  // Text converted to bytes in the charset, as a stream.
  std::unique_ptr<TStream> TextData(const std::string& Text) const;
  // Received bytes as text in the charset. A UTF-8 sequence cut by the end of a
  // block is held back until the next block completes it, so text that arrives
  // in pieces is not garbled at the seams.
  std::string ReceiveText(const TwkByteArray& Buffer, int64_t Index, int64_t Count);

 private:
  friend class TwkHttpRequestItemList;
  friend class TwkHttpRequest;
  TwkHttpRequestItemList* FOwner = nullptr;
  bool FEncodeValues = true;
  int64_t FSize = 0;
  std::string FPendingBytes;
};

// Binary data: given by OnLoadData when the body is made; received data goes to the
// request's receiving stream.
class TwkBinaryRequestItem : public TwkHttpRequestItem {
 public:
  TwkHttpRequestItem* NewItem() const override { return new TwkBinaryRequestItem(); }
  void AddData(const TwkByteArray& Buffer, int64_t Index, int64_t Count) override;
  void DataAdded() override;
  // The stream from OnLoadData, or an empty one; rewound.
  std::unique_ptr<TStream> GetData() override;
};

class TwkTextRequestItem : public TwkHttpRequestItem {
 public:
  TwkHttpRequestItem* NewItem() const override { return new TwkTextRequestItem(); }
  void Assign(TPersistent* Source) override;
  void ReadData(TReader& Reader) override;
  void WriteData(TWriter& Writer) override;
  void AddData(const TwkByteArray& Buffer, int64_t Index, int64_t Count) override;
  void DataAdded() override;
  std::unique_ptr<TStream> GetData() override;

  const std::string& GetTextContent() const { return FTextContent; }
  void SetTextContent(const std::string& Value) { SetText(FTextContent, Value); }

 private:
  std::string FTextContent;
};

class TwkFormFieldRequestItem : public TwkHttpRequestItem {
 public:
  TwkHttpRequestItem* NewItem() const override { return new TwkFormFieldRequestItem(); }
  void Assign(TPersistent* Source) override;
  void ReadData(TReader& Reader) override;
  void WriteData(TWriter& Writer) override;
  void AddData(const TwkByteArray& Buffer, int64_t Index, int64_t Count) override;
  void DataAdded() override;
  // A part with its own Content-Disposition when the request is multipart,
  // name=value when it is url-encoded, nothing otherwise.
  std::unique_ptr<TStream> GetData() override;
  // The text GetData converts to bytes.
  std::string GetDataText() const;

  const std::string& GetFormFieldName() const { return FFormFieldName; }
  void SetFormFieldName(const std::string& Value) { SetText(FFormFieldName, Value); }
  const std::string& GetFormFieldValue() const { return FFormFieldValue; }
  void SetFormFieldValue(const std::string& Value) { SetText(FFormFieldValue, Value); }

 private:
  std::string FFormFieldName;
  std::string FFormFieldValue;
};

// A local file submitted in a multipart body.
class TwkSubmitFileRequestItem : public TwkHttpRequestItem {
 public:
  TwkSubmitFileRequestItem();
  TwkHttpRequestItem* NewItem() const override { return new TwkSubmitFileRequestItem(); }
  void Assign(TPersistent* Source) override;
  void ReadData(TReader& Reader) override;
  void WriteData(TWriter& Writer) override;
  // ContentType and FormFieldName from the part's header.
  void ParseHeader(TwkHeaderFieldList& FieldList) override;
  void AddData(const TwkByteArray& Buffer, int64_t Index, int64_t Count) override;
  void DataAdded() override;
  // When multipart: the part header, then the stream from OnLoadData or else the
  // file itself (EFOpenError when it cannot be opened). Otherwise empty.
  std::unique_ptr<TStream> GetData() override;
  // The part header GetData begins with.
  std::string GetPartHeader() const;

  const std::string& GetFormFieldName() const { return FFormFieldName; }
  void SetFormFieldName(const std::string& Value) { SetText(FFormFieldName, Value); }
  const std::string& GetFileName() const { return FFileName; }
  void SetFileName(const std::string& Value) { SetText(FFileName, Value); }
  const std::string& GetContentType() const { return FContentType; }
  void SetContentType(const std::string& Value) { SetText(FContentType, Value); }

 private:
  std::string FFormFieldName;
  std::string FFileName;
  std::string FContentType;
};

// ---- Item classes by name

using TwkHttpRequestItemFactory = std::function<TwkHttpRequestItem*()>;

// Registers Factory under the class name of the items it makes (replacing an
// earlier registration of that name). The four classes above are registered before
// the first look-up.
void RegisterHttpRequestItemClass(const TwkHttpRequestItemFactory& Factory);
template <class T>
void RegisterHttpRequestItemClass() {
  RegisterHttpRequestItemClass([] { return new T(); });
}
void UnregisterHttpRequestItemClass(const std::string& ClassName);
// The factory of that class, or an empty function when none is registered.
TwkHttpRequestItemFactory FindHttpRequestItemClass(const std::string& ClassName);
