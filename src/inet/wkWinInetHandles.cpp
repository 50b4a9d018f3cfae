// Handles: the table that gives them out, sessions, opening, closing, status
// callbacks, options and the error dialog hook.
#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/x509.h>

#include <algorithm>
#include <cstring>
#include <unordered_map>

#include "inet/wkWinInetInternal.h"
#include "platform/wkThreads.h"

namespace wkinet {

namespace {

// Lock guards the map and also the Children lists of all handles, so a handle and its place in the
// tree change together.
struct THandleTable {
  std::mutex Lock;
  std::unordered_map<uintptr_t, std::shared_ptr<THandle>> Handles;
  // Numbers run 0x1000, 0x1010 and so on, and are not given out again after closing. An old handle
  // is thus not found, instead of reaching a newer object.
  uintptr_t NextId = 0x1000;
};

// Never destroyed: handles left open at exit must not be torn down by static
// destruction after curl and OpenSSL have gone.
THandleTable& Table() {
  static THandleTable* Instance = new THandleTable;
  return *Instance;
}

// Settings of the null handle: the defaults of every root opened afterwards.
struct TGlobals {
  // Guards all the fields below; SetGlobalOption, QueryGlobalOption and InternetOpenA take it.
  std::mutex Lock;
  TOptions Defaults;
  DWORD MaxConnsPerServer = 10;
  DWORD MaxConnsPer10Server = 10;
};

TGlobals& Globals() {
  static TGlobals* Instance = new TGlobals;
  return *Instance;
}

// Atomic, so the handler can be exchanged while another thread is asking for the dialog.
std::atomic<TwkInternetErrorDlgHandler> ErrorDlgHandler{nullptr};

// Children first, so that HANDLE_CLOSING reaches the deepest handle first.
void CollectSubtree(THandleTable& T, const std::shared_ptr<THandle>& H,
                    std::vector<std::shared_ptr<THandle>>& Out) {
  // The caller must hold the table lock. A child id that is no longer in the table is skipped.
  for (HINTERNET Child : H->Children) {
    auto It = T.Handles.find(reinterpret_cast<uintptr_t>(Child));
    if (It != T.Handles.end()) CollectSubtree(T, It->second, Out);
  }
  // A root with one connection and one request gives request, connection, root.
  Out.push_back(H);
}

// Needs the table lock as well. Only the parent's list is changed: the child keeps its Parent
// pointer, so RootOf still works on a handle that has been closed.
void DetachFromParent(const std::shared_ptr<THandle>& H) {
  if (!H->Parent) return;
  auto& C = H->Parent->Children;
  C.erase(std::remove(C.begin(), C.end(), H->Id), C.end());
}

// The whole text must match and case counts, so ProxyFor lowers both sides. "*.lan" matches
// "a.b.lan" but not "lan".
bool WildcardMatch(const char* Pattern, const char* Text) {
  if (*Pattern == '\0') return *Text == '\0';
  if (*Pattern == '*') {
    // The empty rest at the end of the text is tried too before giving up, so a star can stand for
    // nothing.
    for (const char* T = Text;; ++T) {
      if (WildcardMatch(Pattern + 1, T)) return true;
      if (*T == '\0') return false;
    }
  }
  if (*Text == '\0') return false;
  if (*Pattern != '?' && *Pattern != *Text) return false;
  return WildcardMatch(Pattern + 1, Text + 1);
}

std::string StripScheme(const std::string& Text) {
  size_t P = Text.find("://");
  return P == std::string::npos ? Text : Text.substr(P + 3);
}

// Runs of separators make no empty items: "a; b,,c" gives a, b and c.
std::vector<std::string> SplitList(const std::string& Text) {
  std::vector<std::string> Out;
  std::string Item;
  for (char C : Text) {
    if (C == ' ' || C == ';' || C == ',' || C == '\t' || C == '\r' || C == '\n') {
      if (!Item.empty()) Out.push_back(Item);
      Item.clear();
    } else {
      Item += C;
    }
  }
  if (!Item.empty()) Out.push_back(Item);
  return Out;
}

// A std::string must not be built from a null pointer, and callers may leave these arguments out.
std::string OptionalText(const char* Text) { return Text ? std::string(Text) : std::string(); }

// A string option's value: Length counts characters; 0 means zero-terminated.
std::string OptionString(const void* Buffer, DWORD Length) {
  if (Buffer == nullptr) return std::string();
  const char* P = static_cast<const char*>(Buffer);
  if (Length == 0) return std::string(P);
  // Stops at a zero inside the given length, so "bob" passed with length 3 or 4 gives the same
  // text.
  return std::string(P, strnlen(P, Length));
}

// Length must not be null. It comes back with the closing zero counted when the buffer is too
// small, without it on success: "abc" asks for 4 and then reports 3.
BOOL ReturnString(const std::string& Value, void* Buffer, DWORD* Length) {
  DWORD Needed = static_cast<DWORD>(Value.size() + 1);
  if (Buffer == nullptr || *Length < Needed) {
    *Length = Needed;
    return Fail<BOOL>(ERROR_INSUFFICIENT_BUFFER, FALSE);
  }
  std::memcpy(Buffer, Value.c_str(), Needed);
  *Length = Needed - 1;
  SetLastError(ERROR_SUCCESS);
  return TRUE;
}

// The type of the argument decides how many bytes the caller gets, so changing a field's type
// changes the option's size. The bytes are copied as they stand, so T must be a plain value.
template <typename T>
BOOL ReturnValue(const T& Value, void* Buffer, DWORD* Length) {
  if (Buffer == nullptr || *Length < sizeof(T)) {
    *Length = sizeof(T);
    return Fail<BOOL>(ERROR_INSUFFICIENT_BUFFER, FALSE);
  }
  std::memcpy(Buffer, &Value, sizeof(T));
  *Length = sizeof(T);
  SetLastError(ERROR_SUCCESS);
  return TRUE;
}

// A longer buffer is accepted and its first bytes are used. Copying avoids any demand on the
// buffer's alignment.
bool ReadDword(const void* Buffer, DWORD Length, DWORD& Value) {
  if (Buffer == nullptr || Length < sizeof(DWORD)) return false;
  std::memcpy(&Value, Buffer, sizeof(DWORD));
  return true;
}

// Setting and querying both go through this, so they cannot disagree about the field. Null means
// the option is not a timeout and the caller goes on to its next group. The DATA variants share a
// field with the plain ones, so setting one changes the other.
DWORD* TimeoutSlot(TOptions& O, DWORD Option) {
  switch (Option) {
    case INTERNET_OPTION_CONNECT_TIMEOUT:
      return &O.ConnectTimeout;
    case INTERNET_OPTION_SEND_TIMEOUT:
    case INTERNET_OPTION_DATA_SEND_TIMEOUT:
      return &O.SendTimeout;
    case INTERNET_OPTION_RECEIVE_TIMEOUT:
    case INTERNET_OPTION_DATA_RECEIVE_TIMEOUT:
      return &O.ReceiveTimeout;
    default:
      return nullptr;
  }
}

// Works like TimeoutSlot for texts; the pointer leads into O and lives as long as O does.
std::string* StringSlot(TOptions& O, DWORD Option) {
  switch (Option) {
    case INTERNET_OPTION_USERNAME:
      return &O.UserName;
    case INTERNET_OPTION_PASSWORD:
      return &O.Password;
    case INTERNET_OPTION_PROXY_USERNAME:
      return &O.ProxyUserName;
    case INTERNET_OPTION_PROXY_PASSWORD:
      return &O.ProxyPassword;
    case INTERNET_OPTION_WK_TRUSTED_CA_FILE:
      return &O.TrustedCaFile;
    default:
      return nullptr;
  }
}

// A connection that is not FTP counts as HTTP, since InternetConnectA lets no other service
// through.
DWORD HandleType(const THandle& H) {
  switch (H.Kind) {
    case THandleKind::hkRoot:
      return INTERNET_HANDLE_TYPE_INTERNET;
    case THandleKind::hkConnect:
      return static_cast<const TConnectHandle&>(H).Service == INTERNET_SERVICE_FTP
                 ? INTERNET_HANDLE_TYPE_CONNECT_FTP
                 : INTERNET_HANDLE_TYPE_CONNECT_HTTP;
    case THandleKind::hkRequest:
      return INTERNET_HANDLE_TYPE_HTTP_REQUEST;
    case THandleKind::hkFtpFile:
      return INTERNET_HANDLE_TYPE_FTP_FILE;
    case THandleKind::hkFtpFind:
      return INTERNET_HANDLE_TYPE_FTP_FIND;
  }
  return 0;
}

// InternetOpenA copies the defaults, so a change here reaches only roots opened later. Options
// outside these groups need a real handle, which is what the last error says.
BOOL SetGlobalOption(DWORD Option, void* Buffer, DWORD Length) {
  TGlobals& G = Globals();
  std::lock_guard<std::mutex> L(G.Lock);
  DWORD Value = 0;
  if (DWORD* Slot = TimeoutSlot(G.Defaults, Option)) {
    if (!ReadDword(Buffer, Length, Value)) return Fail<BOOL>(ERROR_INTERNET_BAD_OPTION_LENGTH, FALSE);
    *Slot = Value;
  } else if (Option == INTERNET_OPTION_MAX_CONNS_PER_SERVER ||
             Option == INTERNET_OPTION_MAX_CONNS_PER_1_0_SERVER) {
    if (!ReadDword(Buffer, Length, Value)) return Fail<BOOL>(ERROR_INTERNET_BAD_OPTION_LENGTH, FALSE);
    // A limit of 0 would allow no connection at all.
    if (Value == 0) return Fail<BOOL>(ERROR_INVALID_PARAMETER, FALSE);
    (Option == INTERNET_OPTION_MAX_CONNS_PER_SERVER ? G.MaxConnsPerServer : G.MaxConnsPer10Server) = Value;
  } else if (Option == INTERNET_OPTION_WK_TRUSTED_CA_FILE) {
    G.Defaults.TrustedCaFile = OptionString(Buffer, Length);
  } else {
    return Fail<BOOL>(ERROR_INTERNET_INCORRECT_HANDLE_TYPE, FALSE);
  }
  SetLastError(ERROR_SUCCESS);
  return TRUE;
}

BOOL QueryGlobalOption(DWORD Option, void* Buffer, DWORD* Length) {
  TGlobals& G = Globals();
  // The lock lasts until the return value has been computed, so the field is copied into the
  // caller's buffer while it is held.
  std::unique_lock<std::mutex> L(G.Lock);
  if (DWORD* Slot = TimeoutSlot(G.Defaults, Option)) return ReturnValue(*Slot, Buffer, Length);
  if (Option == INTERNET_OPTION_MAX_CONNS_PER_SERVER) return ReturnValue(G.MaxConnsPerServer, Buffer, Length);
  if (Option == INTERNET_OPTION_MAX_CONNS_PER_1_0_SERVER)
    return ReturnValue(G.MaxConnsPer10Server, Buffer, Length);
  if (Option == INTERNET_OPTION_WK_TRUSTED_CA_FILE)
    return ReturnString(G.Defaults.TrustedCaFile, Buffer, Length);
  return Fail<BOOL>(ERROR_INTERNET_INCORRECT_HANDLE_TYPE, FALSE);
}

// On failure the last error is set here; on success that is left to InternetSetOptionA.
BOOL SetClientCert(THandle& H, void* Buffer, DWORD Length) {
  // An empty buffer is an answer too: go on without a certificate. ClientCertChosen keeps it apart
  // from a handle for which nobody has chosen yet.
  if (Length == 0) {
    H.Options.ClientCert.reset();
    H.Options.ClientCertChosen = true;
    return TRUE;
  }
  if (Buffer == nullptr || Length < sizeof(TwkClientCertContext))
    return Fail<BOOL>(ERROR_INTERNET_BAD_OPTION_LENGTH, FALSE);
  TwkClientCertContext Context;
  std::memcpy(&Context, Buffer, sizeof(Context));
  if (Context.Certificate == nullptr || Context.PrivateKey == nullptr)
    return Fail<BOOL>(ERROR_INVALID_PARAMETER, FALSE);
  // A new object replaces the pointer, so handles that copied the earlier options keep their own
  // certificate.
  H.Options.ClientCert = std::make_shared<TClientCert>(Context.Certificate, Context.PrivateKey);
  H.Options.ClientCertChosen = true;
  return TRUE;
}

}  // namespace

// ---------------------------------------------------------------------------------

TClientCert::TClientCert(x509_st* ACertificate, evp_pkey_st* APrivateKey)
    : Certificate(ACertificate), PrivateKey(APrivateKey) {
  // Takes a reference of its own to both objects, so the caller may free its own after setting the
  // option.
  X509_up_ref(Certificate);
  EVP_PKEY_up_ref(PrivateKey);
}

// Gives back the references taken in the constructor.
TClientCert::~TClientCert() {
  X509_free(Certificate);
  EVP_PKEY_free(PrivateKey);
}

// A child starts with a copy of its parent's options, callback and context; later changes to the
// parent do not reach it. The session is shared and not copied. A root has no parent, so
// InternetOpenA fills in its session and options.
THandle::THandle(THandleKind AKind, std::shared_ptr<THandle> AParent)
    : Kind(AKind), Parent(std::move(AParent)) {
  if (Parent) {
    Session = Parent->Session;
    Options = Parent->Options;
    Callback.store(Parent->Callback.load());
    Context.store(Parent->Context.load());
  }
}

void THandle::Notify(DWORD Status, void* Information, DWORD Length) {
  // Read once: if another thread clears the callback after the test, the call still goes to the
  // pointer that was tested.
  INTERNET_STATUS_CALLBACK C = Callback.load();
  if (C != nullptr) C(Id, Context.load(), Status, Information, Length);
}

// The callback gets a writable pointer, so it is given a copy that lives only for the call. The
// length counts the closing zero: "abc" is reported as 4.
void THandle::NotifyText(DWORD Status, const std::string& Text) {
  if (Callback.load() == nullptr) return;
  std::string Copy = Text;
  Notify(Status, Copy.data(), static_cast<DWORD>(Copy.size() + 1));
}

// Information points at this function's parameter, so the callback must read the number before it
// returns.
void THandle::NotifyNumber(DWORD Status, DWORD Number) { Notify(Status, &Number, sizeof(Number)); }

// Transfers are released before the multi handle they were attached to is cleaned up.
TSession::~TSession() {
  // Every handle is gone; what is left belongs to nobody else.
  for (auto& H : Graveyard) H->ReleaseCurl();
  if (Multi != nullptr) curl_multi_cleanup(Multi);
}

// The caller must hold the session lock, and no thread may be inside curl for this session:
// TCallScope calls it when leaving, InternetCloseHandle only when the session is not busy.
void TSession::Flush() {
  for (auto& H : Graveyard) H->ReleaseCurl();
  // Buried handles point to the session, and the session to them; emptying the list breaks that
  // circle, without which neither would be freed.
  Graveyard.clear();
  if (RootClosed && Multi != nullptr) {
    curl_multi_cleanup(Multi);
    // Null makes TCallScope turn away later calls and keeps the destructor from cleaning up twice.
    Multi = nullptr;
  }
}

// The first key asked about is adopted for the life of the session. Asking for A, B and A again
// gives true, false, true.
bool TSession::KeepsConnectionsFor(const std::string& Key) {
  if (!FHasConnectionTrust) {
    FHasConnectionTrust = true;
    FConnectionTrust = Key;
  }
  return FConnectionTrust == Key;
}

namespace {

void ReleaseTlsStateAtThreadExit() {
  // OpenSSL keeps state per thread (its error queue, for one), freed only when it
  // is told that the thread stops. A thread of the platform reports its end before
  // its thread-local destructors have run, so a program that ends right after
  // waiting for it would leave that state behind; freed here first.
  thread_local bool Registered = false;
  // Called on each entry to a session, but the exit action must be registered only once per
  // thread.
  if (Registered) return;
  Registered = true;
  AtThreadExit([] { OPENSSL_thread_stop(); });
}

}  // namespace

// FSession is a reference, so the caller must keep the handle alive longer than the scope. The
// functions here do so by declaring their shared pointer first.
TCallScope::TCallScope(THandle& Handle) : FSession(*Handle.Session) { Enter(Handle, true); }

// Does not wait for another thread; FBusy then tells a session in use from a closed handle.
TCallScope::TCallScope(THandle& Handle, std::try_to_lock_t) : FSession(*Handle.Session) {
  Enter(Handle, false);
}

// Lets one thread at a time into the session, which all handles under a root share. FEntered tells
// the caller whether it may go on; it stays false if the handle has been closed.
void TCallScope::Enter(THandle& Handle, bool Wait) {
  ReleaseTlsStateAtThreadExit();
  std::unique_lock<std::mutex> L(FSession.Lock);
  // A status callback may call back into this layer on the thread that already holds the session;
  // waiting would then block that thread on itself.
  if (FSession.Busy && FSession.Owner == std::this_thread::get_id()) {
    // Set even if the handle is closed and the entry refused, because the destructor must undo the
    // Depth step in either case.
    FNested = true;
    FSession.Depth++;
    FEntered = !Handle.Closed.load();
    return;
  }
  if (Wait) {
    // Closing also ends the wait, so a thread queued behind a long call does not wait for it on a
    // dead handle.
    FSession.Idle.wait(L, [&] { return !FSession.Busy || Handle.Closed.load(); });
  } else if (FSession.Busy) {
    // A closed handle is not reported as busy, since trying again later would not help.
    FBusy = !Handle.Closed.load();
    return;
  }
  // Multi is null once the root has been closed and flushed.
  if (Handle.Closed.load() || FSession.Multi == nullptr) return;
  FSession.Busy = true;
  FSession.Owner = std::this_thread::get_id();
  FEntered = true;
}

// A nested scope only takes back its step; the outermost one frees the session.
TCallScope::~TCallScope() {
  std::lock_guard<std::mutex> L(FSession.Lock);
  if (FNested) {
    FSession.Depth--;
    return;
  }
  if (!FEntered) return;
  FSession.Busy = false;
  FSession.Owner = std::thread::id();
  // Releases what was closed while this call ran, before a waiting thread can enter, as the lock
  // is still held.
  FSession.Flush();
  // Waiters may be watching different handles, so all are woken and each checks its own condition.
  FSession.Idle.notify_all();
}

// An empty result means a direct connection. The bypass list is tested first, then the proxies;
// any access type other than PROXY goes direct.
std::string TRootHandle::ProxyFor(const std::string& Scheme, const std::string& Host) const {
  if (AccessType != INTERNET_OPEN_TYPE_PROXY) return std::string();
  std::string LowerHost = LowerCase(Host);
  for (const std::string& Entry : Bypass) {
    if (Entry == "<local>") {
      // A name without a dot counts as local. The colon test keeps out IPv6 addresses, which may
      // have no dot either.
      if (LowerHost.find('.') == std::string::npos && LowerHost.find(':') == std::string::npos)
        return std::string();
      continue;
    }
    // The scheme and port of an entry are ignored: "Host.lan:8080" is compared as "host.lan". An
    // entry with a closing bracket is left whole, because its last colon may be part of an
    // address.
    std::string Pattern = LowerCase(StripScheme(Entry));
    size_t Colon = Pattern.rfind(':');
    if (Colon != std::string::npos && Pattern.find(']') == std::string::npos) Pattern.erase(Colon);
    if (WildcardMatch(Pattern.c_str(), LowerHost.c_str())) return std::string();
  }
  const std::string* Chosen = nullptr;
  // An entry for the exact scheme wins wherever it stands; otherwise the first entry without a
  // scheme serves. With "p1 ftp=p2", ftp goes to p2 and http to p1.
  for (const auto& [S, HostPort] : Proxies) {
    if (S == Scheme) {
      Chosen = &HostPort;
      break;
    }
    if (S.empty() && Chosen == nullptr) Chosen = &HostPort;
  }
  // Proxies are HTTP proxies (CERN type) whatever scheme their entry names.
  return Chosen ? "http://" + *Chosen : std::string();
}

// Returns a shared pointer of its own, so the jar lives on for the caller even if SetCookieJar
// replaces it meanwhile.
std::shared_ptr<TwkCookieJar> TRootHandle::GetCookieJar() {
  std::lock_guard<std::mutex> L(FExtrasLock);
  return FCookieJar;
}

void TRootHandle::SetCookieJar(std::shared_ptr<TwkCookieJar> Jar) {
  std::lock_guard<std::mutex> L(FExtrasLock);
  FCookieJar = std::move(Jar);
}

// Shared in the same way as the cookie jar and under the same lock.
std::shared_ptr<TwkTraceSink> TRootHandle::GetTrace() {
  std::lock_guard<std::mutex> L(FExtrasLock);
  return FTrace;
}

void TRootHandle::SetTrace(std::shared_ptr<TwkTraceSink> Sink) {
  std::lock_guard<std::mutex> L(FExtrasLock);
  FTrace = std::move(Sink);
}

// Relies on the rule that a handle without a parent is a TRootHandle. Children hold their parents,
// so the result lives at least as long as H.
TRootHandle& RootOf(THandle& H) {
  THandle* P = &H;
  while (P->Parent) P = P->Parent.get();
  return static_cast<TRootHandle&>(*P);
}

void EnsureCurl() {
  static std::once_flag Once;
  std::call_once(Once, [] {
    // OpenSSL would free its locks from an exit handler, while a worker that is
    // still ending may be taking one to drop its thread state: a use after free
    // at exit. Without that handler the process's memory simply goes with it.
    OPENSSL_init_crypto(OPENSSL_INIT_NO_ATEXIT, nullptr);
    // Must follow the call above: curl starts OpenSSL itself, and once started OpenSSL would have
    // its exit handler in place.
    curl_global_init(CURL_GLOBAL_DEFAULT);
  });
}

// The shared pointer keeps the object alive after the table lock is released, but another thread
// may close the handle right away. That is why callers enter a TCallScope before using it.
std::shared_ptr<THandle> FindHandle(HINTERNET Handle) {
  THandleTable& T = Table();
  std::lock_guard<std::mutex> L(T.Lock);
  auto It = T.Handles.find(reinterpret_cast<uintptr_t>(Handle));
  if (It == T.Handles.end()) {
    SetLastError(ERROR_INVALID_HANDLE);
    return nullptr;
  }
  return It->second;
}

bool RegisterHandle(const std::shared_ptr<THandle>& Handle) {
  THandleTable& T = Table();
  std::lock_guard<std::mutex> L(T.Lock);
  // Tested under the same lock that InternetCloseHandle holds while it marks a subtree, so no
  // child can be added to a parent already being closed.
  if (Handle->Parent && Handle->Parent->Closed.load()) {
    SetLastError(ERROR_INTERNET_OPERATION_CANCELLED);
    return false;
  }
  uintptr_t Id = T.NextId;
  T.NextId += 0x10;
  Handle->Id = reinterpret_cast<HINTERNET>(Id);
  T.Handles.emplace(Id, Handle);
  if (Handle->Parent) Handle->Parent->Children.push_back(Handle->Id);
  return true;
}

// Takes back a handle whose opening failed, without a HANDLE_CLOSING message, since the caller
// never received it. Its transfer is released at once and not buried, so the calling thread must
// be inside the session's TCallScope.
void UnregisterHandle(const std::shared_ptr<THandle>& Handle) {
  {
    THandleTable& T = Table();
    std::lock_guard<std::mutex> L(T.Lock);
    T.Handles.erase(reinterpret_cast<uintptr_t>(Handle->Id));
    DetachFromParent(Handle);
    Handle->Closed.store(true);
  }
  Handle->ReleaseCurl();
}

// "::1" becomes "[::1]", since its colons would otherwise be read as the start of the port; a host
// already in brackets is left alone.
std::string FormatHostForUrl(const std::string& Host) {
  if (Host.find(':') != std::string::npos && (Host.empty() || Host[0] != '[')) return "[" + Host + "]";
  return Host;
}

}  // namespace wkinet

using namespace wkinet;

// ---------------------------------------------------------------------------------

HINTERNET InternetOpenA(const char* lpszAgent, DWORD dwAccessType, const char* lpszProxy,
                        const char* lpszProxyBypass, DWORD dwFlags) {
  // Calls in this layer block until they are done, so a request for asynchronous work is refused.
  if (dwFlags & INTERNET_FLAG_ASYNC) return Fail<HINTERNET>(ERROR_INVALID_PARAMETER, nullptr);
  if (dwAccessType != INTERNET_OPEN_TYPE_PRECONFIG && dwAccessType != INTERNET_OPEN_TYPE_DIRECT &&
      dwAccessType != INTERNET_OPEN_TYPE_PROXY)
    return Fail<HINTERNET>(ERROR_INVALID_PARAMETER, nullptr);
  EnsureCurl();
  ReleaseTlsStateAtThreadExit();
  auto Root = std::make_shared<TRootHandle>();
  {
    TGlobals& G = Globals();
    std::lock_guard<std::mutex> L(G.Lock);
    // A copy, so later changes to the defaults leave this root alone.
    Root->Options = G.Defaults;
  }
  Root->Agent = OptionalText(lpszAgent);
  Root->AccessType = dwAccessType;
  if (dwAccessType == INTERNET_OPEN_TYPE_PROXY) {
    for (const std::string& Entry : SplitList(OptionalText(lpszProxy))) {
      size_t Eq = Entry.find('=');
      // "FTP=proxy:8080/" is stored as scheme "ftp" and value "proxy:8080". Without an equals sign
      // the scheme is empty, which ProxyFor takes as the entry for all other schemes.
      std::string Scheme = Eq == std::string::npos ? std::string() : LowerCase(Entry.substr(0, Eq));
      std::string Value = StripScheme(Eq == std::string::npos ? Entry : Entry.substr(Eq + 1));
      while (!Value.empty() && Value.back() == '/') Value.pop_back();
      if (!Value.empty()) Root->Proxies.emplace_back(Scheme, Value);
    }
    // Refused, because ProxyFor would otherwise quietly connect directly although a proxy was
    // asked for.
    if (Root->Proxies.empty()) return Fail<HINTERNET>(ERROR_INVALID_PARAMETER, nullptr);
    Root->Bypass = SplitList(OptionalText(lpszProxyBypass));
  }
  Root->Session = std::make_shared<TSession>();
  Root->Session->Multi = curl_multi_init();
  if (Root->Session->Multi == nullptr) return Fail<HINTERNET>(ERROR_NOT_ENOUGH_MEMORY, nullptr);
  // Registration fails only under a closed parent, and a root has none, so the result needs no
  // test.
  RegisterHandle(Root);
  SetLastError(ERROR_SUCCESS);
  return Root->Id;
}

// For HTTP this only records where to connect. For FTP it also logs in, so it can block and return
// network errors.
HINTERNET InternetConnectA(HINTERNET hInternet, const char* lpszServerName, INTERNET_PORT nServerPort,
                           const char* lpszUserName, const char* lpszPassword, DWORD dwService, DWORD dwFlags,
                           DWORD_PTR dwContext) {
  auto Parent = FindHandle(hInternet);
  if (!Parent) return nullptr;
  if (Parent->Kind != THandleKind::hkRoot)
    return Fail<HINTERNET>(ERROR_INTERNET_INCORRECT_HANDLE_TYPE, nullptr);
  if (lpszServerName == nullptr || *lpszServerName == '\0')
    return Fail<HINTERNET>(ERROR_INTERNET_INVALID_URL, nullptr);
  if (dwService != INTERNET_SERVICE_HTTP && dwService != INTERNET_SERVICE_FTP)
    return Fail<HINTERNET>(ERROR_INTERNET_INVALID_OPERATION, nullptr);
  TCallScope Scope(*Parent);
  if (!Scope) return Fail<HINTERNET>(ERROR_INTERNET_OPERATION_CANCELLED, nullptr);
  auto C = std::make_shared<TConnectHandle>(Parent);
  C->Context.store(dwContext);
  C->Host = lpszServerName;
  C->Service = dwService;
  C->Flags = dwFlags;
  C->Port = nServerPort;
  // Only FTP gets its default port here; an HTTP connection keeps port 0.
  if (C->Port == INTERNET_INVALID_PORT_NUMBER && dwService == INTERNET_SERVICE_FTP)
    C->Port = INTERNET_DEFAULT_FTP_PORT;
  C->HasUserName = lpszUserName != nullptr && *lpszUserName != '\0';
  C->UserName = OptionalText(lpszUserName);
  C->Password = OptionalText(lpszPassword);
  if (dwService == INTERNET_SERVICE_HTTP) {
    // WinInet's server credentials default to the connect handle's.
    if (C->HasUserName) C->Options.UserName = C->UserName;
    if (lpszPassword != nullptr && *lpszPassword != '\0') C->Options.Password = C->Password;
  }
  // Registered before the login, so that closing the root from another thread can also cancel a
  // login under way.
  if (!RegisterHandle(C)) return nullptr;
  if (dwService == INTERNET_SERVICE_FTP) {
    DWORD Err = FtpLogin(*C);
    if (Err != 0) {
      UnregisterHandle(C);
      return Fail<HINTERNET>(Err, nullptr);
    }
  }
  SetLastError(ERROR_SUCCESS);
  return C->Id;
}

// Works in three steps: take the subtree out of the table, hand it to the session for release,
// then tell the callbacks. Each step ends its lock before the next begins.
BOOL InternetCloseHandle(HINTERNET hInternet) {
  std::shared_ptr<THandle> H;
  std::vector<std::shared_ptr<THandle>> Closed;
  {
    THandleTable& T = Table();
    std::lock_guard<std::mutex> L(T.Lock);
    auto It = T.Handles.find(reinterpret_cast<uintptr_t>(hInternet));
    if (It == T.Handles.end()) return Fail<BOOL>(ERROR_INVALID_HANDLE, FALSE);
    H = It->second;
    CollectSubtree(T, H, Closed);
    // After this, FindHandle no longer finds any of these handles, and RegisterHandle refuses new
    // children below them.
    for (auto& C : Closed) {
      C->Closed.store(true);
      T.Handles.erase(reinterpret_cast<uintptr_t>(C->Id));
    }
    DetachFromParent(H);
  }
  {
    TSession& S = *H->Session;
    std::lock_guard<std::mutex> L(S.Lock);
    // The transfers are not released directly, because another thread, or this one inside a
    // callback, may be using them in curl.
    S.Graveyard.insert(S.Graveyard.end(), Closed.begin(), Closed.end());
    if (H->Kind == THandleKind::hkRoot) S.RootClosed = true;
    if (S.Busy) {
      // The holder notices the closed flag at once and releases the rest.
      if (S.Multi != nullptr) curl_multi_wakeup(S.Multi);
    } else {
      S.Flush();
    }
    // Wakes threads waiting to enter, which now find their handle closed and give up.
    S.Idle.notify_all();
  }
  // No lock is held here, so a callback may call into this layer again. Closed still owns the
  // objects, deepest first.
  for (auto& C : Closed) {
    HINTERNET Value = C->Id;
    C->Notify(INTERNET_STATUS_HANDLE_CLOSING, &Value, sizeof(Value));
  }
  SetLastError(ERROR_SUCCESS);
  return TRUE;
}

// Enters no TCallScope, so the callback can be changed while a call is running. A null result
// means there was none before, hence the separate value for a bad handle. Existing children keep
// the callback they copied.
INTERNET_STATUS_CALLBACK InternetSetStatusCallback(HINTERNET hInternet,
                                                   INTERNET_STATUS_CALLBACK lpfnInternetCallback) {
  auto H = FindHandle(hInternet);
  if (!H) return INTERNET_INVALID_STATUS_CALLBACK;
  SetLastError(ERROR_SUCCESS);
  return H->Callback.exchange(lpfnInternetCallback);
}

BOOL InternetSetOptionA(HINTERNET hInternet, DWORD dwOption, void* lpBuffer, DWORD dwBufferLength) {
  if (hInternet == nullptr) return SetGlobalOption(dwOption, lpBuffer, dwBufferLength);
  auto H = FindHandle(hInternet);
  if (!H) return FALSE;
  // Waits for a call running on another thread, so options do not change under it.
  TCallScope Scope(*H);
  if (!Scope) return Fail<BOOL>(ERROR_INTERNET_OPERATION_CANCELLED, FALSE);
  TOptions& O = H->Options;
  DWORD Value = 0;
  if (DWORD* Slot = TimeoutSlot(O, dwOption)) {
    if (!ReadDword(lpBuffer, dwBufferLength, Value))
      return Fail<BOOL>(ERROR_INTERNET_BAD_OPTION_LENGTH, FALSE);
    *Slot = Value;
  } else if (std::string* Text = StringSlot(O, dwOption)) {
    *Text = OptionString(lpBuffer, dwBufferLength);
  } else if (dwOption == INTERNET_OPTION_SECURITY_FLAGS || dwOption == INTERNET_OPTION_HTTP_DECODING) {
    if (!ReadDword(lpBuffer, dwBufferLength, Value))
      return Fail<BOOL>(ERROR_INTERNET_BAD_OPTION_LENGTH, FALSE);
    (dwOption == INTERNET_OPTION_SECURITY_FLAGS ? O.SecurityFlags : O.HttpDecoding) = Value;
  } else if (dwOption == INTERNET_OPTION_CLIENT_CERT_CONTEXT) {
    // SetClientCert has already set the last error.
    if (!SetClientCert(*H, lpBuffer, dwBufferLength)) return FALSE;
  } else if (dwOption == INTERNET_OPTION_CONTEXT_VALUE) {
    if (lpBuffer == nullptr || dwBufferLength < sizeof(DWORD_PTR))
      return Fail<BOOL>(ERROR_INTERNET_BAD_OPTION_LENGTH, FALSE);
    DWORD_PTR Context;
    std::memcpy(&Context, lpBuffer, sizeof(Context));
    H->Context.store(Context);
  } else if (dwOption == INTERNET_OPTION_WK_ADDRESS_FAMILY) {
    if (!ReadDword(lpBuffer, dwBufferLength, Value))
      return Fail<BOOL>(ERROR_INTERNET_BAD_OPTION_LENGTH, FALSE);
    if (Value != 0 && Value != 4 && Value != 6) return Fail<BOOL>(ERROR_INVALID_PARAMETER, FALSE);
    O.AddressFamily = Value;
  } else if (dwOption == INTERNET_OPTION_WK_COOKIE_JAR || dwOption == INTERNET_OPTION_WK_TRACE) {
    // The jar and the trace belong to the root and are shared by all handles under it.
    if (H->Kind != THandleKind::hkRoot) return Fail<BOOL>(ERROR_INTERNET_INCORRECT_HANDLE_TYPE, FALSE);
    auto& Root = static_cast<TRootHandle&>(*H);
    const bool Empty = lpBuffer == nullptr || dwBufferLength == 0;
    if (dwOption == INTERNET_OPTION_WK_COOKIE_JAR) {
      if (!Empty && dwBufferLength != sizeof(std::shared_ptr<TwkCookieJar>))
        return Fail<BOOL>(ERROR_INTERNET_BAD_OPTION_LENGTH, FALSE);
      // The buffer must hold a live shared_ptr, not a raw pointer. It is copied as an object, so
      // its count rises; the exact length test above is the only check on its type.
      Root.SetCookieJar(Empty ? nullptr : *static_cast<std::shared_ptr<TwkCookieJar>*>(lpBuffer));
    } else {
      if (!Empty && dwBufferLength != sizeof(std::shared_ptr<TwkTraceSink>))
        return Fail<BOOL>(ERROR_INTERNET_BAD_OPTION_LENGTH, FALSE);
      Root.SetTrace(Empty ? nullptr : *static_cast<std::shared_ptr<TwkTraceSink>*>(lpBuffer));
    }
  } else if (dwOption == INTERNET_OPTION_USER_AGENT && H->Kind == THandleKind::hkRoot) {
    static_cast<TRootHandle&>(*H).Agent = OptionString(lpBuffer, dwBufferLength);
  } else if (dwOption == INTERNET_OPTION_MAX_CONNS_PER_SERVER ||
             dwOption == INTERNET_OPTION_MAX_CONNS_PER_1_0_SERVER) {
    // These exist only for the null handle, so the error blames the handle and not the option.
    return Fail<BOOL>(ERROR_INTERNET_INCORRECT_HANDLE_TYPE, FALSE);
  } else {
    return Fail<BOOL>(ERROR_INTERNET_INVALID_OPTION, FALSE);
  }
  SetLastError(ERROR_SUCCESS);
  return TRUE;
}

// A call with a null buffer reports the size needed and fails with ERROR_INSUFFICIENT_BUFFER, for
// texts and values alike.
BOOL InternetQueryOptionA(HINTERNET hInternet, DWORD dwOption, void* lpBuffer, DWORD* lpdwBufferLength) {
  if (lpdwBufferLength == nullptr) return Fail<BOOL>(ERROR_INVALID_PARAMETER, FALSE);
  if (hInternet == nullptr) return QueryGlobalOption(dwOption, lpBuffer, lpdwBufferLength);
  auto H = FindHandle(hInternet);
  if (!H) return FALSE;
  TCallScope Scope(*H);
  if (!Scope) return Fail<BOOL>(ERROR_INTERNET_OPERATION_CANCELLED, FALSE);
  TOptions& O = H->Options;
  if (DWORD* Slot = TimeoutSlot(O, dwOption)) return ReturnValue(*Slot, lpBuffer, lpdwBufferLength);
  if (std::string* Text = StringSlot(O, dwOption)) return ReturnString(*Text, lpBuffer, lpdwBufferLength);
  switch (dwOption) {
    case INTERNET_OPTION_SECURITY_FLAGS: {
      DWORD Flags = O.SecurityFlags;
      // Worked out from the request's own flags for each query and not stored in the options.
      if (H->Kind == THandleKind::hkRequest &&
          (static_cast<TRequestHandle&>(*H).Flags & INTERNET_FLAG_SECURE))
        Flags |= SECURITY_FLAG_SECURE;
      return ReturnValue(Flags, lpBuffer, lpdwBufferLength);
    }
    case INTERNET_OPTION_HTTP_DECODING:
      return ReturnValue(O.HttpDecoding, lpBuffer, lpdwBufferLength);
    case INTERNET_OPTION_HANDLE_TYPE:
      return ReturnValue(HandleType(*H), lpBuffer, lpdwBufferLength);
    case INTERNET_OPTION_CONTEXT_VALUE:
      return ReturnValue(H->Context.load(), lpBuffer, lpdwBufferLength);
    case INTERNET_OPTION_PARENT_HANDLE:
      // A root reports a null parent.
      return ReturnValue(H->Parent ? H->Parent->Id : HINTERNET(nullptr), lpBuffer, lpdwBufferLength);
    case INTERNET_OPTION_USER_AGENT:
      // Leaving the switch gives ERROR_INTERNET_INVALID_OPTION, as for an option that is not
      // known.
      if (H->Kind != THandleKind::hkRoot) break;
      return ReturnString(static_cast<TRootHandle&>(*H).Agent, lpBuffer, lpdwBufferLength);
    case INTERNET_OPTION_URL:
      if (H->Kind != THandleKind::hkRequest) break;
      return ReturnString(static_cast<TRequestHandle&>(*H).Url, lpBuffer, lpdwBufferLength);
    case INTERNET_OPTION_REQUEST_FLAGS:
      if (H->Kind != THandleKind::hkRequest) break;
      return ReturnValue(static_cast<TRequestHandle&>(*H).Flags, lpBuffer, lpdwBufferLength);
    case INTERNET_OPTION_CLIENT_CERT_CONTEXT: {
      // Both pointers are null if no certificate is set. No reference is added for the caller, so
      // they last only as long as the handle's certificate.
      TwkClientCertContext Context{nullptr, nullptr};
      if (O.ClientCert) Context = {O.ClientCert->Certificate, O.ClientCert->PrivateKey};
      return ReturnValue(Context, lpBuffer, lpdwBufferLength);
    }
    case INTERNET_OPTION_MAX_CONNS_PER_SERVER:
    case INTERNET_OPTION_MAX_CONNS_PER_1_0_SERVER:
      // Any handle may read these limits, though only the null handle can set them.
      return QueryGlobalOption(dwOption, lpBuffer, lpdwBufferLength);
    default:
      break;
  }
  return Fail<BOOL>(ERROR_INTERNET_INVALID_OPTION, FALSE);
}

// Without a handler the answer is the same as if the user had cancelled.
DWORD InternetErrorDlg(HWND hWnd, HINTERNET hRequest, DWORD dwError, DWORD dwFlags, void** lppvData) {
  TwkInternetErrorDlgHandler Handler = ErrorDlgHandler.load();
  return Handler ? Handler(hWnd, hRequest, dwError, dwFlags, lppvData) : ERROR_CANCELLED;
}

// Returns the handler that was in place, so the caller can put it back later.
TwkInternetErrorDlgHandler SetInternetErrorDlgHandler(TwkInternetErrorDlgHandler Handler) {
  return ErrorDlgHandler.exchange(Handler);
}
