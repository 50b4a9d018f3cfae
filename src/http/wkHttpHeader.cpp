/*
 * Splits an HTTP header into named string properties and writes them back as fields. ParseHeader
 * clears the object, lets the virtual ParseHeaderFields read the known fields and puts those not
 * listed in FRecognizedFields into FExtraFields; AssignHeader goes the other way through
 * AssignHeaderFields. The request and response classes extend these steps by calling the entity
 * version and adding their own fields. String setters end in SetText and the lists report through
 * WatchList, so both reach Changed, which calls OnChanged only while FUpdateDepth is 0; the longer
 * operations open a bracket and report once.
 */
#include "http/wkHttpHeader.h"

#include "http/wkHeaderFieldList.h"

namespace {

// Publishes one string property through its getter and setter, stored always.
// Secret properties (credentials) are read but never written out.
template <class T>
void PublishText(TPropertyList& List, const char* Name, T* Self, const std::string& (T::*Get)() const,
                 void (T::*Set)(const std::string&), bool Secret = false) {
  // Both lambdas keep the bare Self pointer, so List may be used only as long as the header object
  // lives.
  List.AddString(
      Name, [Self, Get] { return (Self->*Get)(); }, [Self, Set](const std::string& V) { (Self->*Set)(V); },
      "", Secret);
  // SetStored takes no name: it acts on the property just added and has to stay right behind its
  // AddString.
  List.SetStored([] { return true; });
}

}  // namespace

// ---- TwkHttpEntityHeader -------------------------------------------------------

// A constructor runs its own class's versions of the virtual functions: named so.
TwkHttpEntityHeader::TwkHttpEntityHeader() {
  WatchList(FExtraFields);
  TwkHttpEntityHeader::RegisterFields();
  TwkHttpEntityHeader::Clear();
}

// Makes direct edits of a list, such as through GetExtraFields(), reach OnChanged just as the
// string setters do. The handler keeps this header's address, which holds because the watched
// lists are members and the class cannot be copied.
void TwkHttpEntityHeader::WatchList(TStrings& List) {
  List.OnChange = [this](TObject*) { Changed(); };
}

namespace {

// Runs Body inside one update bracket of Header that is closed on every way out: an
// Assign from a source of another class raises, and a bracket left open would
// silence OnChanged for good.
template <class TBody>
void InUpdate(TwkHttpEntityHeader& Header, TBody&& Body) {
  Header.BeginUpdate();
  try {
    // Body may open brackets of its own: the entity Assign takes the depth from 1 to 2 and back to
    // 1, so nothing is reported until the outer bracket closes.
    Body();
  } catch (...) {
    // Closing the bracket here also reports, since some fields may have been set before the
    // exception.
    Header.EndUpdate();
    throw;
  }
  // Outside the try block, so an exception from an OnChanged handler does not lead to a second
  // EndUpdate.
  Header.EndUpdate();
}

}  // namespace

// An equal value returns without a report. The owning request relies on this: writing the same
// Content-Length or boundary again must not throw away its cached header and body text.
void TwkHttpEntityHeader::SetText(std::string& Field, const std::string& Value) {
  if (Field == Value) return;
  Field = Value;
  Changed();
}

void TwkHttpEntityHeader::BeginUpdate() { ++FUpdateDepth; }

// Only the call that brings the depth back to 0 reports: with two nested brackets the depth runs
// 1, 2, 1, 0 and OnChanged comes once. It reports even if nothing was changed in between, and a
// surplus call leaves the depth at 0 but still reports.
void TwkHttpEntityHeader::EndUpdate() {
  if (FUpdateDepth > 0) --FUpdateDepth;
  if (FUpdateDepth == 0) Changed();
}

void TwkHttpEntityHeader::Changed() {
  if (FUpdateDepth == 0 && OnChanged) OnChanged(this);
}

// The lookup matters because the names are registered more than once: the base constructor adds
// the entity names, then the derived constructor's RegisterFields calls the entity version again.
// Without it the list would hold duplicates.
int TwkHttpEntityHeader::RegisterField(const std::string& Name) {
  int Index = FRecognizedFields.IndexOf(Name);
  return Index >= 0 ? Index : FRecognizedFields.Add(Name);
}

// This list has to match what ParseHeaderFields reads. A field that is read there but missing here
// would land in its property and in FExtraFields too, and AssignHeader would write it twice; a
// name listed here that nobody reads would be dropped by ParseHeader.
void TwkHttpEntityHeader::RegisterFields() {
  for (const char* Name : {"Cache-Control", "Connection", "Content-Encoding", "Content-Language",
                           "Content-Length", "Content-Type", "Content-Version", "Date", "Expires",
                           "Last-Modified", "Proxy-Connection", "Transfer-Encoding"})
    RegisterField(Name);
}

// FRecognizedFields is left alone: it belongs to the class and not to one message, and names added
// with RegisterField stay valid for the next parse.
void TwkHttpEntityHeader::Clear() {
  BeginUpdate();
  for (std::string* Field : {&FCacheControl, &FProxyConnection, &FConnection, &FContentEncoding,
                             &FLastModified, &FContentType, &FContentLanguage, &FContentVersion,
                             &FContentLength, &FExpires, &FDate, &FTransferEncoding, &FBoundary, &FCharSet})
    SetText(*Field, std::string());
  FExtraFields.Clear();
  EndUpdate();
}

// Takes any entity header, so a response header can be assigned to a request header; then only the
// fields common to both are copied. A null source fails the cast as well and goes to
// TPersistent::Assign. FRecognizedFields is not copied.
void TwkHttpEntityHeader::Assign(TPersistent* Source) {
  auto* Other = dynamic_cast<TwkHttpEntityHeader*>(Source);
  if (Other == nullptr) {
    TPersistent::Assign(Source);
    return;
  }
  BeginUpdate();
  SetCacheControl(Other->FCacheControl);
  SetProxyConnection(Other->FProxyConnection);
  SetConnection(Other->FConnection);
  SetContentEncoding(Other->FContentEncoding);
  SetLastModified(Other->FLastModified);
  SetContentType(Other->FContentType);
  SetContentLanguage(Other->FContentLanguage);
  SetContentVersion(Other->FContentVersion);
  SetContentLength(Other->FContentLength);
  SetExpires(Other->FExpires);
  SetDate(Other->FDate);
  SetExtraFields(Other->FExtraFields);
  SetTransferEncoding(Other->FTransferEncoding);
  SetBoundary(Other->FBoundary);
  SetCharSet(Other->FCharSet);
  EndUpdate();
}

void TwkHttpEntityHeader::GetPublishedProperties(TPropertyList& List) {
  using E = TwkHttpEntityHeader;
  PublishText(List, "CacheControl", this, &E::GetCacheControl, &E::SetCacheControl);
  PublishText(List, "ProxyConnection", this, &E::GetProxyConnection, &E::SetProxyConnection);
  PublishText(List, "Connection", this, &E::GetConnection, &E::SetConnection);
  PublishText(List, "ContentEncoding", this, &E::GetContentEncoding, &E::SetContentEncoding);
  PublishText(List, "LastModified", this, &E::GetLastModified, &E::SetLastModified);
  PublishText(List, "ContentType", this, &E::GetContentType, &E::SetContentType);
  PublishText(List, "ContentLanguage", this, &E::GetContentLanguage, &E::SetContentLanguage);
  PublishText(List, "ContentVersion", this, &E::GetContentVersion, &E::SetContentVersion);
  PublishText(List, "ContentLength", this, &E::GetContentLength, &E::SetContentLength);
  PublishText(List, "Expires", this, &E::GetExpires, &E::SetExpires);
  PublishText(List, "Date", this, &E::GetDate, &E::SetDate);
  List.AddStrings("ExtraFields", FExtraFields);
  List.SetStored([] { return true; });
  PublishText(List, "TransferEncoding", this, &E::GetTransferEncoding, &E::SetTransferEncoding);
  PublishText(List, "Boundary", this, &E::GetBoundary, &E::SetBoundary);
  PublishText(List, "CharSet", this, &E::GetCharSet, &E::SetCharSet);
}

// Clear must come first because the loop below appends to FExtraFields; without it the lines of
// the previous message would stay. ParseHeaderFields is virtual, so the derived class's fields are
// read in the same pass.
void TwkHttpEntityHeader::ParseHeader(TStrings& Lines) {
  BeginUpdate();
  Clear();
  TwkHeaderFieldList List;
  List.Parse(0, &Lines);
  ParseHeaderFields(List);
  for (int I = 0; I < List.GetFieldCount(); ++I) {
    // Keeps only fields without a property. "Content-Length: 5" is registered and skipped here,
    // while two "Set-Cookie" fields, which no class registers, become two lines in their original
    // order.
    if (FRecognizedFields.IndexOf(List.GetFieldNameLower(I)) >= 0) continue;
    FExtraFields.Add(List.GetFieldName(I) + ": " + List.GetFieldValue(I));
  }
  EndUpdate();
}

void TwkHttpEntityHeader::AssignHeader(TStrings& Lines) {
  Lines.BeginUpdate();
  TwkHeaderFieldList List;
  // The list works on Lines itself: nothing is copied back after AssignHeaderFields, so the fields
  // it adds go straight into Lines. Parsing first tells it about the header that is already there.
  List.Parse(0, &Lines);
  AssignHeaderFields(List);
  Lines.EndUpdate();
}

void TwkHttpEntityHeader::ParseHeaderFields(TwkHeaderFieldList& FieldList) {
  SetCacheControl(FieldList.GetFieldValue("Cache-Control"));
  SetConnection(FieldList.GetFieldValue("Connection"));
  SetContentEncoding(FieldList.GetFieldValue("Content-Encoding"));
  SetContentLanguage(FieldList.GetFieldValue("Content-Language"));
  SetContentLength(FieldList.GetFieldValue("Content-Length"));
  SetContentVersion(FieldList.GetFieldValue("Content-Version"));
  SetDate(FieldList.GetFieldValue("Date"));
  SetExpires(FieldList.GetFieldValue("Expires"));
  SetLastModified(FieldList.GetFieldValue("Last-Modified"));
  SetProxyConnection(FieldList.GetFieldValue("Proxy-Connection"));
  SetTransferEncoding(FieldList.GetFieldValue("Transfer-Encoding"));
  // Content-Type has a step of its own because one field fills three properties.
  ParseContentType(FieldList);
}

void TwkHttpEntityHeader::ParseContentType(TwkHeaderFieldList& FieldList) {
  // For "multipart/form-data; boundary=abc; charset=utf-8" the empty item name gives
  // "multipart/form-data", and the other two give "abc" and "utf-8". Further parameters are not
  // kept: Content-Type is a recognised field, so it does not go to FExtraFields either.
  std::string Value = FieldList.GetFieldValue("Content-Type");
  SetContentType(FieldList.GetFieldItem(Value, ""));
  SetBoundary(FieldList.GetFieldItem(Value, "boundary"));
  SetCharSet(FieldList.GetFieldItem(Value, "charset"));
}

void TwkHttpEntityHeader::AssignHeaderFields(TwkHeaderFieldList& FieldList) {
  FieldList.AddField("Content-Encoding", FContentEncoding);
  FieldList.AddField("Content-Language", FContentLanguage);
  FieldList.AddField("Content-Length", FContentLength);
  FieldList.AddField("Content-Version", FContentVersion);
  AssignContentType(FieldList);
  FieldList.AddField("Date", FDate);
  FieldList.AddField("Expires", FExpires);
  FieldList.AddField("Last-Modified", FLastModified);
  FieldList.AddField("Transfer-Encoding", FTransferEncoding);
  FieldList.AddField("Cache-Control", FCacheControl);
  FieldList.AddField("Connection", FConnection);
  FieldList.AddField("Proxy-Connection", FProxyConnection);
  // These are whole "Name: value" lines, as ParseHeader stored them, so they go in as lines and
  // not through AddField.
  FieldList.AddLines(FExtraFields);
}

void TwkHttpEntityHeader::AssignContentType(TwkHeaderFieldList& FieldList) {
  // Items without a type would make no Content-Type field at all.
  FieldList.AddField("Content-Type", FContentType);
  if (FContentType.empty()) return;
  FieldList.AddFieldItem("Content-Type", "boundary", FBoundary);
  FieldList.AddFieldItem("Content-Type", "charset", FCharSet);
}

// ---- TwkHttpRequestHeader ------------------------------------------------------

TwkHttpRequestHeader::TwkHttpRequestHeader() {
  // The base constructor ran the base's versions; these add this class's part.
  TwkHttpRequestHeader::RegisterFields();
  // Needed although the base constructor has already cleared: only this version sets the Accept
  // default.
  TwkHttpRequestHeader::Clear();
}

void TwkHttpRequestHeader::RegisterFields() {
  TwkHttpEntityHeader::RegisterFields();
  for (const char* Name : {"Accept", "Accept-Charset", "Accept-Encoding", "Accept-Language", "Authorization",
                           "Host", "Proxy-Authorization", "Range", "Referer", "User-Agent"})
    RegisterField(Name);
}

void TwkHttpRequestHeader::Clear() {
  BeginUpdate();
  TwkHttpEntityHeader::Clear();
  // The one request property whose cleared value is not empty. FAccept is missing from the loop
  // below on purpose, as the loop would empty it again.
  SetAccept("*/*");
  for (std::string* Field : {&FReferer, &FAcceptEncoding, &FUserAgent, &FAcceptLanguage, &FAcceptCharSet,
                             &FAuthorization, &FProxyAuthorization, &FRange, &FHost})
    SetText(*Field, std::string());
  EndUpdate();
}

void TwkHttpRequestHeader::Assign(TPersistent* Source) {
  InUpdate(*this, [&] {
    // Raises for a source that is no entity header, before any request field has been touched.
    TwkHttpEntityHeader::Assign(Source);
    // A plain entity or response header passes the base call but fails this cast; the request
    // fields then keep their present values instead of being emptied.
    if (auto* Other = dynamic_cast<TwkHttpRequestHeader*>(Source)) {
      SetReferer(Other->FReferer);
      SetAcceptEncoding(Other->FAcceptEncoding);
      SetAccept(Other->FAccept);
      SetUserAgent(Other->FUserAgent);
      SetAcceptLanguage(Other->FAcceptLanguage);
      SetAcceptCharSet(Other->FAcceptCharSet);
      SetAuthorization(Other->FAuthorization);
      SetProxyAuthorization(Other->FProxyAuthorization);
      SetRange(Other->FRange);
      SetHost(Other->FHost);
    }
  });
}

void TwkHttpRequestHeader::GetPublishedProperties(TPropertyList& List) {
  TwkHttpEntityHeader::GetPublishedProperties(List);
  using R = TwkHttpRequestHeader;
  PublishText(List, "Referer", this, &R::GetReferer, &R::SetReferer);
  PublishText(List, "AcceptEncoding", this, &R::GetAcceptEncoding, &R::SetAcceptEncoding);
  PublishText(List, "Accept", this, &R::GetAccept, &R::SetAccept);
  PublishText(List, "UserAgent", this, &R::GetUserAgent, &R::SetUserAgent);
  PublishText(List, "AcceptLanguage", this, &R::GetAcceptLanguage, &R::SetAcceptLanguage);
  PublishText(List, "AcceptCharSet", this, &R::GetAcceptCharSet, &R::SetAcceptCharSet);
  // These carry credentials (a Basic value is the password in Base64).
  PublishText(List, "Authorization", this, &R::GetAuthorization, &R::SetAuthorization, true);
  PublishText(List, "ProxyAuthorization", this, &R::GetProxyAuthorization, &R::SetProxyAuthorization, true);
  PublishText(List, "Range", this, &R::GetRange, &R::SetRange);
  PublishText(List, "Host", this, &R::GetHost, &R::SetHost);
}

void TwkHttpRequestHeader::ParseHeaderFields(TwkHeaderFieldList& FieldList) {
  TwkHttpEntityHeader::ParseHeaderFields(FieldList);
  SetReferer(FieldList.GetFieldValue("Referer"));
  SetAcceptEncoding(FieldList.GetFieldValue("Accept-Encoding"));
  SetAccept(FieldList.GetFieldValue("Accept"));
  SetUserAgent(FieldList.GetFieldValue("User-Agent"));
  SetAcceptLanguage(FieldList.GetFieldValue("Accept-Language"));
  SetAcceptCharSet(FieldList.GetFieldValue("Accept-Charset"));
  SetAuthorization(FieldList.GetFieldValue("Authorization"));
  SetProxyAuthorization(FieldList.GetFieldValue("Proxy-Authorization"));
  SetRange(FieldList.GetFieldValue("Range"));
  SetHost(FieldList.GetFieldValue("Host"));
}

void TwkHttpRequestHeader::AssignHeaderFields(TwkHeaderFieldList& FieldList) {
  FieldList.AddField("Accept", FAccept);
  FieldList.AddField("Accept-Charset", FAcceptCharSet);
  FieldList.AddField("Accept-Encoding", FAcceptEncoding);
  FieldList.AddField("Accept-Language", FAcceptLanguage);
  FieldList.AddField("Range", FRange);
  FieldList.AddField("Referer", FReferer);
  FieldList.AddField("Host", FHost);
  FieldList.AddField("User-Agent", FUserAgent);
  FieldList.AddField("Authorization", FAuthorization);
  FieldList.AddField("Proxy-Authorization", FProxyAuthorization);
  // Comes last because the entity version ends with the extra lines, which so follow all named
  // fields.
  TwkHttpEntityHeader::AssignHeaderFields(FieldList);
}

// ---- TwkHttpResponseHeader -----------------------------------------------------

TwkHttpResponseHeader::TwkHttpResponseHeader() {
  // The base constructor hooked only FExtraFields; these two lists exist only in this class and
  // need their own hook before edits of them can be reported.
  WatchList(FAuthenticate);
  WatchList(FProxyAuthenticate);
  TwkHttpResponseHeader::RegisterFields();
  TwkHttpResponseHeader::Clear();
}

void TwkHttpResponseHeader::RegisterFields() {
  TwkHttpEntityHeader::RegisterFields();
  // The two challenge fields are registered although ParseHeaderFields picks them out by hand.
  // Otherwise ParseHeader would also put them into FExtraFields, and AssignHeader would write each
  // challenge twice.
  for (const char* Name :
       {"Accept-Ranges", "Age", "Allow", "WWW-Authenticate", "Content-Range", "Content-Disposition", "ETag",
        "Location", "Proxy-Authenticate", "Retry-After", "Server"})
    RegisterField(Name);
}

void TwkHttpResponseHeader::Clear() {
  BeginUpdate();
  TwkHttpEntityHeader::Clear();
  for (std::string* Field : {&FAge, &FAcceptRanges, &FRetryAfter, &FAllow, &FContentRange, &FETag, &FServer,
                             &FLocation, &FContentDisposition})
    SetText(*Field, std::string());
  // The lists report by themselves through WatchList; the open bracket folds that into the single
  // report of EndUpdate.
  FAuthenticate.Clear();
  FProxyAuthenticate.Clear();
  EndUpdate();
}

void TwkHttpResponseHeader::Assign(TPersistent* Source) {
  InUpdate(*this, [&] {
    TwkHttpEntityHeader::Assign(Source);
    if (auto* Other = dynamic_cast<TwkHttpResponseHeader*>(Source)) {
      SetAge(Other->FAge);
      SetAcceptRanges(Other->FAcceptRanges);
      SetRetryAfter(Other->FRetryAfter);
      // Copies the lines into this header's own list, so the two headers do not share one list
      // afterwards.
      SetAuthenticate(Other->FAuthenticate);
      SetAllow(Other->FAllow);
      SetProxyAuthenticate(Other->FProxyAuthenticate);
      SetContentRange(Other->FContentRange);
      SetETag(Other->FETag);
      SetServer(Other->FServer);
      SetLocation(Other->FLocation);
      SetContentDisposition(Other->FContentDisposition);
    }
  });
}

void TwkHttpResponseHeader::GetPublishedProperties(TPropertyList& List) {
  TwkHttpEntityHeader::GetPublishedProperties(List);
  using R = TwkHttpResponseHeader;
  auto Always = [] { return true; };
  PublishText(List, "Age", this, &R::GetAge, &R::SetAge);
  PublishText(List, "AcceptRanges", this, &R::GetAcceptRanges, &R::SetAcceptRanges);
  PublishText(List, "RetryAfter", this, &R::GetRetryAfter, &R::SetRetryAfter);
  // PublishText handles only strings with a getter and a setter, so the two lists are added
  // directly and need their own SetStored call.
  List.AddStrings("Authenticate", FAuthenticate);
  List.SetStored(Always);
  PublishText(List, "Allow", this, &R::GetAllow, &R::SetAllow);
  List.AddStrings("ProxyAuthenticate", FProxyAuthenticate);
  List.SetStored(Always);
  PublishText(List, "ContentRange", this, &R::GetContentRange, &R::SetContentRange);
  PublishText(List, "ETag", this, &R::GetETag, &R::SetETag);
  PublishText(List, "Server", this, &R::GetServer, &R::SetServer);
  PublishText(List, "Location", this, &R::GetLocation, &R::SetLocation);
  PublishText(List, "ContentDisposition", this, &R::GetContentDisposition, &R::SetContentDisposition);
}

void TwkHttpResponseHeader::ParseHeaderFields(TwkHeaderFieldList& FieldList) {
  TwkHttpEntityHeader::ParseHeaderFields(FieldList);
  SetAcceptRanges(FieldList.GetFieldValue("Accept-Ranges"));
  SetAge(FieldList.GetFieldValue("Age"));
  SetAllow(FieldList.GetFieldValue("Allow"));
  SetContentRange(FieldList.GetFieldValue("Content-Range"));
  SetContentDisposition(FieldList.GetFieldValue("Content-Disposition"));
  SetETag(FieldList.GetFieldValue("ETag"));
  SetLocation(FieldList.GetFieldValue("Location"));
  SetRetryAfter(FieldList.GetFieldValue("Retry-After"));
  SetServer(FieldList.GetFieldValue("Server"));
  // A server may send several fields of the same name, one per scheme, and a lookup by name yields
  // a single string. Walking the fields by index keeps each as a line of its own, in header order.
  TStringList Authenticate, ProxyAuthenticate;
  for (int I = 0; I < FieldList.GetFieldCount(); ++I) {
    // The name comes in lower case, so it can be compared with the lower-case literals whatever
    // case the server used.
    const std::string Name = FieldList.GetFieldNameLower(I);
    if (Name == "www-authenticate")
      Authenticate.Add(FieldList.GetFieldValue(I));
    else if (Name == "proxy-authenticate")
      ProxyAuthenticate.Add(FieldList.GetFieldValue(I));
  }
  // Replaces the whole list, so no challenge of an earlier answer remains when this one has none.
  SetAuthenticate(Authenticate);
  SetProxyAuthenticate(ProxyAuthenticate);
}

void TwkHttpResponseHeader::AssignHeaderFields(TwkHeaderFieldList& FieldList) {
  FieldList.AddField("Allow", FAllow);
  FieldList.AddField("Accept-Ranges", FAcceptRanges);
  FieldList.AddField("Age", FAge);
  FieldList.AddField("Content-Range", FContentRange);
  FieldList.AddField("Content-Disposition", FContentDisposition);
  FieldList.AddField("ETag", FETag);
  FieldList.AddField("Location", FLocation);
  FieldList.AddField("Retry-After", FRetryAfter);
  FieldList.AddField("Server", FServer);
  // Writes one field per line, the reverse of the loop in ParseHeaderFields: two stored challenges
  // give two "WWW-Authenticate" fields, and an empty list gives none.
  for (int I = 0; I < FAuthenticate.Count(); ++I) FieldList.AddField("WWW-Authenticate", FAuthenticate[I]);
  for (int I = 0; I < FProxyAuthenticate.Count(); ++I)
    FieldList.AddField("Proxy-Authenticate", FProxyAuthenticate[I]);
  TwkHttpEntityHeader::AssignHeaderFields(FieldList);
}
