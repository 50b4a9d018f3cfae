// FTP: logging in on the connect handle, opening a file for retrieval, its size,
// and finding one file's size and last-write time.
//
// Every FTP transfer under a root shares the session's multi handle, so the
// control connection made by the login is reused by the transfers that follow.
// The server's replies pass through the header callback, which keeps the thread's
// last response text up to date.
#include <cstring>
#include <utility>

#include "inet/wkWinInetInternal.h"

namespace wkinet {

namespace {

// The distance from 1601, where FILETIME starts, to 1970, where Unix time starts, in steps of 100
// nanoseconds: 11644473600 seconds times 10000000.
constexpr int64_t kFileTimeUnixEpoch = 116444736000000000LL;

// Slashes stay as they are because they separate folders in the URL. "a b#1.txt" becomes
// "a%20b%231.txt". A percent sign is encoded as well, so the path must come in plain: "%20" would
// become "%2520".
std::string EncodePath(const std::string& Path) {
  static const char* const Hex = "0123456789ABCDEF";
  std::string Out;
  for (const char Ch : Path) {
    // A negative char would be outside what isalnum accepts and would make the index into Hex
    // negative.
    const auto C = static_cast<unsigned char>(Ch);
    if (isalnum(C) || C == '-' || C == '.' || C == '_' || C == '~' || C == '/') {
      Out += static_cast<char>(C);
    } else {
      Out += '%';
      Out += Hex[C >> 4];
      Out += Hex[C & 15];
    }
  }
  return Out;
}

// Prepares a transfer without starting it, so that callers can add their own options before Start.
// It fails only if the transfer cannot be created, which the callers report as lack of memory.
bool SetupFtp(TTransfer& T, const TConnectHandle& C, const std::string& Path, DWORD FileFlags) {
  if (!T.Create()) return false;
  CURL* E = T.Easy();
  T.SetHost(C.Host);
  // libcurl copies string options, so the temporary URL may go away after this call.
  curl_easy_setopt(E, CURLOPT_URL, FtpUrl(C, Path).c_str());
  // Without a user name curl is given no credentials and makes its usual anonymous login.
  if (C.HasUserName) {
    curl_easy_setopt(E, CURLOPT_USERNAME, C.UserName.c_str());
    curl_easy_setopt(E, CURLOPT_PASSWORD, C.Password.c_str());
  }
  // Active mode: the server connects back to the address of our control connection.
  curl_easy_setopt(E, CURLOPT_FTPPORT, (C.Flags & INTERNET_FLAG_PASSIVE) ? nullptr : "-");
  curl_easy_setopt(E, CURLOPT_TRANSFERTEXT, (FileFlags & FTP_TRANSFER_TYPE_ASCII) ? 1L : 0L);
  std::string Proxy = C.Root().ProxyFor("ftp", C.Host);
  if (!Proxy.empty()) {
    curl_easy_setopt(E, CURLOPT_PROXY, Proxy.c_str());
    // The tunnel lets curl speak FTP with the server through the proxy. Without it curl would send
    // the proxy an HTTP request for the URL, and there would be no FTP replies to read.
    curl_easy_setopt(E, CURLOPT_HTTPPROXYTUNNEL, 1L);
  }
  return true;
}

// "/pub/a.txt" gives "a.txt"; a path that ends in a slash gives an empty name.
std::string BaseName(const std::string& Path) {
  size_t Slash = Path.find_last_of('/');
  return Slash == std::string::npos ? Path : Path.substr(Slash + 1);
}

// Second 0 becomes 116444736000000000 steps, split into high 0x019DB1DE and low 0xD53E8000.
FILETIME ToFileTime(int64_t UnixSeconds) {
  uint64_t Ticks = static_cast<uint64_t>(UnixSeconds * 10000000LL + kFileTimeUnixEpoch);
  return FILETIME{static_cast<DWORD>(Ticks & 0xFFFFFFFF), static_cast<DWORD>(Ticks >> 32)};
}

// The kind is tested first, because the cast that reads Service is valid only for a connect
// handle. On failure the last error is already set, so callers just return.
std::shared_ptr<TConnectHandle> FtpConnectHandle(HINTERNET Handle) {
  auto H = FindHandle(Handle);
  if (!H) return nullptr;
  if (H->Kind != THandleKind::hkConnect || static_cast<TConnectHandle&>(*H).Service != INTERNET_SERVICE_FTP) {
    SetLastError(ERROR_INTERNET_INCORRECT_HANDLE_TYPE);
    return nullptr;
  }
  return std::static_pointer_cast<TConnectHandle>(H);
}

// Runs a configured transfer to its end; 0 or the error.
DWORD RunToEnd(TTransfer& T) {
  if (!T.Start()) return ERROR_INTERNET_INTERNAL_ERROR;
  // The condition is never true, so it cannot end the drive early as the one in FtpOpenFileA does.
  DWORD Err = T.Drive([] { return false; });
  if (Err == 0 && T.Result() != CURLE_OK) Err = T.ErrorCode();
  return Err;
}

}  // namespace

// The leading slash is sent as %2F because curl takes a plain one as the separator after the host.
// "/pub/a.txt" ends the URL with "%2Fpub/a.txt", "pub/a.txt" with "pub/a.txt".
std::string FtpUrl(const TConnectHandle& C, const std::string& Path) {
  std::string Url = "ftp://" + FormatHostForUrl(C.Host) + ":" + std::to_string(C.Port) + "/";
  // An absolute path starts at the server's root, not in the login folder.
  if (!Path.empty() && Path[0] == '/') return Url + "%2F" + EncodePath(Path.substr(1));
  return Url + EncodePath(Path);
}

// An empty path with no body leaves just the login. The error is returned and not set, since
// InternetConnectA must first take its handle back.
DWORD FtpLogin(TConnectHandle& C) {
  TTransfer T(C, false);
  if (!SetupFtp(T, C, "", 0)) return ERROR_NOT_ENOUGH_MEMORY;
  curl_easy_setopt(T.Easy(), CURLOPT_NOBODY, 1L);
  return RunToEnd(T);
}

}  // namespace wkinet

using namespace wkinet;

// Opens for reading only. The handle is registered before the transfer starts, so closing the
// connection from another thread also closes this handle while the server is still being waited
// for.
HINTERNET FtpOpenFileA(HINTERNET hConnect, const char* lpszFileName, DWORD dwAccess, DWORD dwFlags,
                       DWORD_PTR dwContext) {
  auto C = FtpConnectHandle(hConnect);
  if (!C) return nullptr;
  if (lpszFileName == nullptr || *lpszFileName == '\0' || (dwAccess & GENERIC_WRITE) ||
      !(dwAccess & GENERIC_READ))
    return Fail<HINTERNET>(ERROR_INVALID_PARAMETER, nullptr);
  TCallScope Scope(*C);
  if (!Scope) return Fail<HINTERNET>(ERROR_INTERNET_OPERATION_CANCELLED, nullptr);
  auto F = std::make_shared<TFtpFileHandle>(C);
  F->Context.store(dwContext);
  if (!RegisterHandle(F)) return nullptr;
  F->Transfer = std::make_unique<TTransfer>(*F, false);
  TTransfer& T = *F->Transfer;
  DWORD Err = SetupFtp(T, *C, lpszFileName, dwFlags) ? DWORD(0) : DWORD(ERROR_NOT_ENOUGH_MEMORY);
  // The restart offset serves this one retrieval.
  const int64_t Restart = std::exchange(C->RestartOffset, 0);
  // The offset has been taken from the connection even if the setup failed, so it cannot slip into
  // a later retrieval.
  if (Err == 0 && Restart > 0)
    curl_easy_setopt(T.Easy(), CURLOPT_RESUME_FROM_LARGE, static_cast<curl_off_t>(Restart));
  if (Err == 0 && !T.Start()) Err = ERROR_INTERNET_INTERNAL_ERROR;
  // WinInet returns once the server has started sending (reply 150 or 125).
  if (Err == 0) Err = T.Drive([&] { return T.FtpTransferStarted() || T.HasBodyBytes(); });
  // Drive can also return because the transfer has ended, for instance when the file is missing;
  // then the result decides. A small file that is already complete is a success.
  if (Err == 0 && T.Done() && T.Result() != CURLE_OK) Err = T.ErrorCode();
  if (Err != 0) {
    UnregisterHandle(F);
    return Fail<HINTERNET>(Err, nullptr);
  }
  // An unknown size stays -1, which FtpGetFileSize reports as not found.
  curl_off_t Size = -1;
  curl_easy_getinfo(T.Easy(), CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &Size);
  F->FileSize = Size;
  SetLastError(ERROR_SUCCESS);
  return F->Id;
}

// Accepts just "REST n" and sends nothing: the offset is kept on the connection until the next
// FtpOpenFileA hands it to curl. "REST 1000" stores 1000, and "REST 0" cancels an earlier offset.
BOOL FtpCommandA(HINTERNET hConnect, BOOL fExpectResponse, DWORD, const char* lpszCommand, DWORD_PTR,
                 HINTERNET* phFtpCommand) {
  if (phFtpCommand != nullptr) *phFtpCommand = nullptr;
  auto C = FtpConnectHandle(hConnect);
  if (!C) return FALSE;
  if (lpszCommand == nullptr) return Fail<BOOL>(ERROR_INVALID_PARAMETER, FALSE);
  TCallScope Scope(*C);
  if (!Scope) return Fail<BOOL>(ERROR_INTERNET_OPERATION_CANCELLED, FALSE);
  const std::string Command = TrimBlanksAndTabs(lpszCommand);
  const std::string Offset = Command.size() > 5 ? TrimBlanksAndTabs(Command.substr(5)) : std::string();
  const bool IsRest = LowerCase(Command.substr(0, 5)) == "rest ";
  // At most 18 digits always fit in 64 bits, so stoll below cannot overflow and throw; digits
  // alone also rule out a sign.
  if (fExpectResponse || !IsRest || Offset.empty() || Offset.size() > 18 ||
      Offset.find_first_not_of("0123456789") != std::string::npos)
    return Fail<BOOL>(ERROR_INTERNET_INVALID_OPERATION, FALSE);
  C->RestartOffset = std::stoll(Offset);
  SetLastError(ERROR_SUCCESS);
  return TRUE;
}

// Returns the low half of the size. 5368709120 bytes give high 1 and a result of 1073741824. As 0
// can be a true size, callers must look at the last error to recognize a failure.
DWORD FtpGetFileSize(HINTERNET hFile, DWORD* lpdwFileSizeHigh) {
  DWORD High = 0;
  if (lpdwFileSizeHigh == nullptr) lpdwFileSizeHigh = &High;
  *lpdwFileSizeHigh = 0;
  auto H = FindHandle(hFile);
  if (!H) return 0;
  if (H->Kind != THandleKind::hkFtpFile) return Fail<DWORD>(ERROR_INTERNET_INCORRECT_HANDLE_TYPE, 0);
  TCallScope Scope(*H);
  if (!Scope) return Fail<DWORD>(ERROR_INTERNET_OPERATION_CANCELLED, 0);
  int64_t Size = static_cast<TFtpFileHandle&>(*H).FileSize;
  if (Size < 0) return Fail<DWORD>(ERROR_INTERNET_ITEM_NOT_FOUND, 0);
  *lpdwFileSizeHigh = static_cast<DWORD>(static_cast<uint64_t>(Size) >> 32);
  SetLastError(ERROR_SUCCESS);
  return static_cast<DWORD>(Size & 0xFFFFFFFF);
}

// The whole lookup is done before this returns; the handle stays registered until the caller
// closes it.
HINTERNET FtpFindFirstFileA(HINTERNET hConnect, const char* lpszSearchFile, LPWIN32_FIND_DATAA lpFindFileData,
                            DWORD, DWORD_PTR dwContext) {
  auto C = FtpConnectHandle(hConnect);
  if (!C) return nullptr;
  // One named file: listing folders and wildcards are not needed by the system.
  if (lpszSearchFile == nullptr || *lpszSearchFile == '\0' || lpFindFileData == nullptr ||
      std::strpbrk(lpszSearchFile, "*?") != nullptr)
    return Fail<HINTERNET>(ERROR_INVALID_PARAMETER, nullptr);
  TCallScope Scope(*C);
  if (!Scope) return Fail<HINTERNET>(ERROR_INTERNET_OPERATION_CANCELLED, nullptr);
  auto Find = std::make_shared<TFindHandle>(C);
  Find->Context.store(dwContext);
  if (!RegisterHandle(Find)) return nullptr;
  Find->Transfer = std::make_unique<TTransfer>(*Find, false);
  TTransfer& T = *Find->Transfer;
  DWORD Err = SetupFtp(T, *C, lpszSearchFile, 0) ? DWORD(0) : DWORD(ERROR_NOT_ENOUGH_MEMORY);
  if (Err == 0) {
    // No body: curl asks MDTM (for the file time) and SIZE and stops there.
    curl_easy_setopt(T.Easy(), CURLOPT_NOBODY, 1L);
    curl_easy_setopt(T.Easy(), CURLOPT_FILETIME, 1L);
    Err = RunToEnd(T);
    // A missing file is an empty search result here, not a server failure, so it gets the code
    // that ends a search.
    if (Err == ERROR_INTERNET_EXTENDED_ERROR &&
        (T.Result() == CURLE_REMOTE_FILE_NOT_FOUND || T.Result() == CURLE_FTP_COULDNT_RETR_FILE))
      Err = ERROR_NO_MORE_FILES;
  }
  if (Err != 0) {
    UnregisterHandle(Find);
    return Fail<HINTERNET>(Err, nullptr);
  }
  // Values that stay at -1 are unknown and leave the zeros of the cleared structure in place.
  curl_off_t Size = -1, Time = -1;
  curl_easy_getinfo(T.Easy(), CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &Size);
  curl_easy_getinfo(T.Easy(), CURLINFO_FILETIME_T, &Time);
  WIN32_FIND_DATAA Data;
  std::memset(&Data, 0, sizeof(Data));
  Data.dwFileAttributes = FILE_ATTRIBUTE_NORMAL;
  if (Time >= 0) Data.ftLastWriteTime = Data.ftCreationTime = Data.ftLastAccessTime = ToFileTime(Time);
  if (Size > 0) {
    Data.nFileSizeHigh = static_cast<DWORD>(static_cast<uint64_t>(Size) >> 32);
    Data.nFileSizeLow = static_cast<DWORD>(Size & 0xFFFFFFFF);
  }
  std::string Name = BaseName(lpszSearchFile);
  // The structure was cleared, so a name cut at MAX_PATH - 1 characters still ends in a zero.
  std::strncpy(Data.cFileName, Name.c_str(), MAX_PATH - 1);
  *lpFindFileData = Data;
  Find->Transfer.reset();
  SetLastError(ERROR_SUCCESS);
  return Find->Id;
}
