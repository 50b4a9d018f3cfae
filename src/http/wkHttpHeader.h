// HTTP message headers as named string properties: the entity fields shared by both
// directions, the request fields and the response fields. Each class reads its
// properties out of header lines (ParseHeader) and writes them back (AssignHeader);
// fields without a property are kept as "Name: value" lines in ExtraFields.
#pragma once
#include <string>

#include "framework/wkClasses.h"
#include "framework/wkPropertyStream.h"

class TwkHeaderFieldList;

// One string property with its getter and a setter that reports a real change.
#define WK_HEADER_PROPERTY(Name)                                        \
 public:                                                                \
  const std::string& Get##Name() const { return F##Name; }              \
  void Set##Name(const std::string& Value) { SetText(F##Name, Value); } \
                                                                        \
 private:                                                               \
  std::string F##Name

class TwkHttpEntityHeader : public TPersistent, public IPublishedProperties {
 public:
  TwkHttpEntityHeader();
  ~TwkHttpEntityHeader() override = default;
  TwkHttpEntityHeader(const TwkHttpEntityHeader&) = delete;
  TwkHttpEntityHeader& operator=(const TwkHttpEntityHeader&) = delete;

  // Replaces every property by the fields of the header at the top of Lines; raises
  // OnChanged once.
  void ParseHeader(TStrings& Lines);
  // Adds the non-empty properties as fields at the end of the header in Lines.
  void AssignHeader(TStrings& Lines);
  // Empties every property and sets the defaults.
  virtual void Clear();
  void Assign(TPersistent* Source) override;
  // Every property, always stored.
  void GetPublishedProperties(TPropertyList& List) override;

  void BeginUpdate();
  void EndUpdate();
  // Raises OnChanged unless an update bracket is open.
  void Changed();
  int GetUpdateDepth() const { return FUpdateDepth; }
  // Adds Name to the recognised fields unless it is there (case ignored); returns its
  // position.
  int RegisterField(const std::string& Name);
  const TStrings& GetRecognizedFields() const { return FRecognizedFields; }

  TStrings& GetExtraFields() { return FExtraFields; }
  const TStrings& GetExtraFields() const { return FExtraFields; }
  void SetExtraFields(const TStrings& Value) { FExtraFields.Assign(Value); }

  TNotifyEvent OnChanged;

 protected:
  virtual void RegisterFields();
  virtual void ParseHeaderFields(TwkHeaderFieldList& FieldList);
  virtual void AssignHeaderFields(TwkHeaderFieldList& FieldList);
  virtual void ParseContentType(TwkHeaderFieldList& FieldList);
  virtual void AssignContentType(TwkHeaderFieldList& FieldList);
  void SetText(std::string& Field, const std::string& Value);
  // Hooks a list owned by the header to Changed.
  void WatchList(TStrings& List);

  WK_HEADER_PROPERTY(CacheControl);
  WK_HEADER_PROPERTY(ProxyConnection);
  WK_HEADER_PROPERTY(Connection);
  WK_HEADER_PROPERTY(ContentEncoding);
  WK_HEADER_PROPERTY(LastModified);
  // The value of "Content-Type" before its first item.
  WK_HEADER_PROPERTY(ContentType);
  WK_HEADER_PROPERTY(ContentLanguage);
  WK_HEADER_PROPERTY(ContentVersion);
  WK_HEADER_PROPERTY(ContentLength);
  WK_HEADER_PROPERTY(Expires);
  WK_HEADER_PROPERTY(Date);
  WK_HEADER_PROPERTY(TransferEncoding);
  // The "boundary" and "charset" items of "Content-Type".
  WK_HEADER_PROPERTY(Boundary);
  WK_HEADER_PROPERTY(CharSet);

 private:
  TStringList FExtraFields;
  TStringList FRecognizedFields;
  int FUpdateDepth = 0;
};

class TwkHttpRequestHeader : public TwkHttpEntityHeader {
 public:
  TwkHttpRequestHeader();
  void Clear() override;
  void Assign(TPersistent* Source) override;
  void GetPublishedProperties(TPropertyList& List) override;

 protected:
  void RegisterFields() override;
  void ParseHeaderFields(TwkHeaderFieldList& FieldList) override;
  void AssignHeaderFields(TwkHeaderFieldList& FieldList) override;

  WK_HEADER_PROPERTY(Referer);
  WK_HEADER_PROPERTY(AcceptEncoding);
  WK_HEADER_PROPERTY(Accept);
  WK_HEADER_PROPERTY(UserAgent);
  WK_HEADER_PROPERTY(AcceptLanguage);
  WK_HEADER_PROPERTY(AcceptCharSet);
  WK_HEADER_PROPERTY(Authorization);
  WK_HEADER_PROPERTY(ProxyAuthorization);
  WK_HEADER_PROPERTY(Range);
  WK_HEADER_PROPERTY(Host);
};

class TwkHttpResponseHeader : public TwkHttpEntityHeader {
 public:
  TwkHttpResponseHeader();
  void Clear() override;
  void Assign(TPersistent* Source) override;
  void GetPublishedProperties(TPropertyList& List) override;

  // Every "WWW-Authenticate" / "Proxy-Authenticate" value, one per line, in header
  // order.
  TStrings& GetAuthenticate() { return FAuthenticate; }
  const TStrings& GetAuthenticate() const { return FAuthenticate; }
  void SetAuthenticate(const TStrings& Value) { FAuthenticate.Assign(Value); }
  TStrings& GetProxyAuthenticate() { return FProxyAuthenticate; }
  const TStrings& GetProxyAuthenticate() const { return FProxyAuthenticate; }
  void SetProxyAuthenticate(const TStrings& Value) { FProxyAuthenticate.Assign(Value); }

 protected:
  void RegisterFields() override;
  void ParseHeaderFields(TwkHeaderFieldList& FieldList) override;
  void AssignHeaderFields(TwkHeaderFieldList& FieldList) override;

  WK_HEADER_PROPERTY(Age);
  WK_HEADER_PROPERTY(AcceptRanges);
  WK_HEADER_PROPERTY(RetryAfter);
  WK_HEADER_PROPERTY(Allow);
  WK_HEADER_PROPERTY(ContentRange);
  WK_HEADER_PROPERTY(ETag);
  WK_HEADER_PROPERTY(Server);
  WK_HEADER_PROPERTY(Location);
  WK_HEADER_PROPERTY(ContentDisposition);

 private:
  TStringList FAuthenticate;
  TStringList FProxyAuthenticate;
};

#undef WK_HEADER_PROPERTY
