// The trusted authorities of the process and the TLS sessions made under them.
//
// Loading and parsing the system's CA bundle for every connection cost most of the
// CPU of a download in several ranges (five connections loading it at once also
// contend on OpenSSL's locks). Here each set of CA settings gets one X509_STORE for
// the whole process, handed to every connection's context, and one curl share
// handle that carries the TLS sessions of the connections verified against it, so
// that the ranges of a download resume the session of its first connection.
//
// The store holds the extra CA file in memory and finds the system's authorities
// on demand: first in the hashed certificate folder, where a lookup reads only the
// certificates it needs, and only when that fails in the system's bundle, which is
// then parsed once. A connection to a server under a private CA therefore never
// parses the bundle. The system's locations follow OpenSSL's rules: SSL_CERT_FILE
// and SSL_CERT_DIR replace curl's (and OpenSSL's) default file and folder.
#include <openssl/err.h>
#include <openssl/x509.h>
#include <openssl/x509_vfy.h>
#include <sys/stat.h>

#include <cstdlib>

#include "inet/wkWinInetInternal.h"

namespace wkinet {

namespace {

// ---- the system's bundle, read when a lookup first needs it

struct TLazyFile {
  std::string Path;
  std::once_flag Loaded;
};

TLazyFile* LazyFileOf(X509_LOOKUP* Lookup) {
  return static_cast<TLazyFile*>(X509_LOOKUP_get_method_data(Lookup));
}

void FreeLazyFile(X509_LOOKUP* Lookup) { delete LazyFileOf(Lookup); }

// Gives Ret the store's object, the way OpenSSL's own lookups do: the reference
// stays the store's (the caller takes one of its own), and the store never lets
// go of an object while it lives.
int LendObject(X509_OBJECT* Found, X509_LOOKUP_TYPE Type, X509_OBJECT* Ret) {
  if (Type == X509_LU_X509) {
    X509* Certificate = X509_OBJECT_get0_X509(Found);
    if (X509_OBJECT_set1_X509(Ret, Certificate) != 1) return 0;
    X509_free(Certificate);
  } else {
    X509_CRL* List = X509_OBJECT_get0_X509_CRL(Found);
    if (X509_OBJECT_set1_X509_CRL(Ret, List) != 1) return 0;
    X509_CRL_free(List);
  }
  return 1;
}

int LazyFileBySubject(X509_LOOKUP* Lookup, X509_LOOKUP_TYPE Type, const X509_NAME* Name, X509_OBJECT* Ret) {
  TLazyFile* File = LazyFileOf(Lookup);
  if (File == nullptr || (Type != X509_LU_X509 && Type != X509_LU_CRL)) return 0;
  X509_STORE* Store = X509_LOOKUP_get_store(Lookup);
  std::call_once(File->Loaded, [&] {
    // A missing or unreadable bundle trusts nothing more, as with OpenSSL's
    // default paths; its errors must not reach the caller's error queue.
    ERR_set_mark();
    X509_load_cert_crl_file(Lookup, File->Path.c_str(), X509_FILETYPE_PEM);
    ERR_pop_to_mark();
  });
  if (X509_STORE_lock(Store) != 1) return 0;
  X509_OBJECT* Found = X509_OBJECT_retrieve_by_subject(X509_STORE_get0_objects(Store), Type, Name);
  int Ok = Found != nullptr ? LendObject(Found, Type, Ret) : 0;
  X509_STORE_unlock(Store);
  return Ok;
}

X509_LOOKUP_METHOD* LazyFileMethod() {
  static X509_LOOKUP_METHOD* Method = [] {
    X509_LOOKUP_METHOD* M = X509_LOOKUP_meth_new("wk system bundle, read on demand");
    if (M != nullptr) {
      X509_LOOKUP_meth_set_free(M, FreeLazyFile);
      X509_LOOKUP_meth_set_get_by_subject(M, LazyFileBySubject);
    }
    return M;
  }();
  return Method;
}

// ---- the system's locations

std::string CurlDefault(CURLINFO Info) {
  std::string Out;
  if (CURL* E = curl_easy_init()) {
    char* Text = nullptr;
    if (curl_easy_getinfo(E, Info, &Text) == CURLE_OK && Text != nullptr) Out = Text;
    curl_easy_cleanup(E);
  }
  return Out;
}

// The environment wins (ignored in a set-user-id program, as OpenSSL does), then
// the default curl was built with, then OpenSSL's.
std::string SystemLocation(const char* Variable, CURLINFO CurlInfo, const char* OpenSslDefault) {
  if (const char* Value = secure_getenv(Variable)) return Value;
  static const std::string CurlFile = CurlDefault(CURLINFO_CAINFO);
  static const std::string CurlPath = CurlDefault(CURLINFO_CAPATH);
  const std::string& Curl = CurlInfo == CURLINFO_CAINFO ? CurlFile : CurlPath;
  return Curl.empty() ? std::string(OpenSslDefault) : Curl;
}

// What tells one version of a file from another; empty when there is no file.
std::string FileIdentity(const std::string& Path) {
  struct stat S;
  if (Path.empty() || stat(Path.c_str(), &S) != 0) return std::string();
  return std::to_string(S.st_dev) + ":" + std::to_string(S.st_ino) + ":" + std::to_string(S.st_size) + ":" +
         std::to_string(S.st_mtim.tv_sec) + "." + std::to_string(S.st_mtim.tv_nsec);
}

struct TTrustSettings {
  std::string ExtraFile, SystemFile, SystemFolders;
  std::string Key;  // the settings and the versions of their files
};

// ---- the share handle's locks

void LockShare(CURL*, curl_lock_data Data, curl_lock_access, void* User) {
  static_cast<TTrust*>(User)->LockFor(Data).lock();
}

void UnlockShare(CURL*, curl_lock_data Data, void* User) {
  static_cast<TTrust*>(User)->LockFor(Data).unlock();
}

// ---- the stores in use

constexpr size_t kKeptTrusts = 8;

struct TTrustRegistry {
  std::mutex Lock;
  std::vector<std::shared_ptr<TTrust>> Trusts;  // the most recently asked for first
};

// Never destroyed, like the handle table: connections may outlive static
// destruction.
TTrustRegistry& Registry() {
  static TTrustRegistry* Instance = new TTrustRegistry;
  return *Instance;
}

}  // namespace

TTrust::TTrust(std::string AKey) : FKey(std::move(AKey)) {}

TTrust::~TTrust() {
  // Every transfer that used the share has let go of it before its reference.
  if (FSessions != nullptr) curl_share_cleanup(FSessions);
  if (FStore != nullptr) X509_STORE_free(FStore);
}

std::mutex& TTrust::LockFor(curl_lock_data Data) {
  size_t Index = static_cast<size_t>(Data);
  return FLocks[Index < FLocks.size() ? Index : 0];
}

bool TTrust::Build(const std::string& ExtraFile, const std::string& SystemFile,
                   const std::string& SystemFolders) {
  FStore = X509_STORE_new();
  if (FStore == nullptr) return false;
  // What curl sets on the stores it fills itself.
  X509_STORE_set_flags(FStore, X509_V_FLAG_PARTIAL_CHAIN | X509_V_FLAG_TRUSTED_FIRST);
  ERR_set_mark();
  bool Ok = ExtraFile.empty() || X509_STORE_load_file(FStore, ExtraFile.c_str()) == 1;
  ERR_pop_to_mark();
  if (!Ok) return false;
  if (!SystemFolders.empty()) {
    X509_LOOKUP* Folders = X509_STORE_add_lookup(FStore, X509_LOOKUP_hash_dir());
    if (Folders == nullptr || X509_LOOKUP_add_dir(Folders, SystemFolders.c_str(), X509_FILETYPE_PEM) != 1)
      return false;
  }
  if (!SystemFile.empty()) {
    X509_LOOKUP_METHOD* Method = LazyFileMethod();
    X509_LOOKUP* File = Method ? X509_STORE_add_lookup(FStore, Method) : nullptr;
    if (File == nullptr) return false;
    auto* Lazy = new TLazyFile;
    Lazy->Path = SystemFile;
    X509_LOOKUP_set_method_data(File, Lazy);
  }
  FSessions = curl_share_init();
  if (FSessions == nullptr) return false;
  curl_share_setopt(FSessions, CURLSHOPT_LOCKFUNC, LockShare);
  curl_share_setopt(FSessions, CURLSHOPT_UNLOCKFUNC, UnlockShare);
  curl_share_setopt(FSessions, CURLSHOPT_USERDATA, this);
  return curl_share_setopt(FSessions, CURLSHOPT_SHARE, CURL_LOCK_DATA_SSL_SESSION) == CURLSHE_OK;
}

std::shared_ptr<TTrust> TrustFor(const std::string& ExtraCaFile) {
  TTrustSettings S;
  S.ExtraFile = ExtraCaFile;
  S.SystemFile =
      SystemLocation(X509_get_default_cert_file_env(), CURLINFO_CAINFO, X509_get_default_cert_file());
  S.SystemFolders =
      SystemLocation(X509_get_default_cert_dir_env(), CURLINFO_CAPATH, X509_get_default_cert_dir());
  std::string Extra = FileIdentity(S.ExtraFile);
  if (!S.ExtraFile.empty() && Extra.empty()) return nullptr;
  S.Key = S.ExtraFile + '\n' + Extra + '\n' + S.SystemFile + '\n' + FileIdentity(S.SystemFile) + '\n' +
          S.SystemFolders;

  TTrustRegistry& R = Registry();
  // Held while a store is built, so that connections starting together wait for
  // the first one's store instead of each loading the same files.
  std::lock_guard<std::mutex> L(R.Lock);
  for (size_t I = 0; I < R.Trusts.size(); ++I) {
    if (R.Trusts[I]->Key() != S.Key) continue;
    std::shared_ptr<TTrust> Found = R.Trusts[I];
    R.Trusts.erase(R.Trusts.begin() + static_cast<std::ptrdiff_t>(I));
    R.Trusts.insert(R.Trusts.begin(), Found);
    return Found;
  }
  auto Made = std::make_shared<TTrust>(S.Key);
  if (!Made->Build(S.ExtraFile, S.SystemFile, S.SystemFolders)) return nullptr;
  R.Trusts.insert(R.Trusts.begin(), Made);
  // A store of settings nobody asked for lately goes; connections that hold it
  // keep it as long as they need it.
  if (R.Trusts.size() > kKeptTrusts) R.Trusts.pop_back();
  return Made;
}

}  // namespace wkinet
