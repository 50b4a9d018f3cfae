// Placeholder bodies: every call fails until the transport is in place.
#include "inet/wkWinInet.h"

namespace {
// Sets the thread's last error before handing Result back, so a stub can fail in one return
// statement. Callers name T because a bare nullptr or FALSE would deduce another type than the
// function returns.
template <typename T>
T Fail(T Result) {
  SetLastError(ERROR_INTERNET_INTERNAL_ERROR);
  return Result;
}
// One handler for the whole process, not per root handle or thread; null means none is installed.
TwkInternetErrorDlgHandler ErrorDlgHandler = nullptr;
}  // namespace

HINTERNET InternetOpenA(const char*, DWORD, const char*, const char*, DWORD) { return Fail<HINTERNET>(nullptr); }
HINTERNET InternetConnectA(HINTERNET, const char*, INTERNET_PORT, const char*, const char*, DWORD, DWORD, DWORD_PTR) {
  return Fail<HINTERNET>(nullptr);
}
HINTERNET HttpOpenRequestA(HINTERNET, const char*, const char*, const char*, const char*, const char**, DWORD,
                           DWORD_PTR) {
  return Fail<HINTERNET>(nullptr);
}
BOOL HttpAddRequestHeadersA(HINTERNET, const char*, DWORD, DWORD) { return Fail<BOOL>(FALSE); }
BOOL HttpSendRequestA(HINTERNET, const char*, DWORD, void*, DWORD) { return Fail<BOOL>(FALSE); }
BOOL HttpQueryInfoA(HINTERNET, DWORD, void*, DWORD*, DWORD*) { return Fail<BOOL>(FALSE); }
// The count is cleared even on failure, so a caller that looks at it finds 0 and no stale number;
// FALSE tells this from the end of the data.
BOOL InternetReadFile(HINTERNET, void*, DWORD, DWORD* Read) {
  if (Read) *Read = 0;
  return Fail<BOOL>(FALSE);
}
BOOL InternetQueryOptionA(HINTERNET, DWORD, void*, DWORD*) { return Fail<BOOL>(FALSE); }
BOOL InternetSetOptionA(HINTERNET, DWORD, void*, DWORD) { return Fail<BOOL>(FALSE); }
DWORD InternetSetFilePointer(HINTERNET, LONG, LONG*, DWORD, DWORD_PTR) { return Fail<DWORD>(INVALID_SET_FILE_POINTER); }
// Bypasses Fail: the result is itself an error code, and the last error stays as it was.
DWORD InternetErrorDlg(HWND hWnd, HINTERNET hRequest, DWORD dwError, DWORD dwFlags, void** lppvData) {
  return ErrorDlgHandler ? ErrorDlgHandler(hWnd, hRequest, dwError, dwFlags, lppvData) : ERROR_CANCELLED;
}
// Handing the returned pointer back in later restores the previous handler.
TwkInternetErrorDlgHandler SetInternetErrorDlgHandler(TwkInternetErrorDlgHandler Handler) {
  TwkInternetErrorDlgHandler Old = ErrorDlgHandler;
  ErrorDlgHandler = Handler;
  return Old;
}
HINTERNET FtpOpenFileA(HINTERNET, const char*, DWORD, DWORD, DWORD_PTR) { return Fail<HINTERNET>(nullptr); }
DWORD FtpGetFileSize(HINTERNET, DWORD* High) {
  if (High) *High = 0;
  return Fail<DWORD>(0xFFFFFFFF);
}
HINTERNET FtpFindFirstFileA(HINTERNET, const char*, LPWIN32_FIND_DATAA, DWORD, DWORD_PTR) {
  return Fail<HINTERNET>(nullptr);
}
// Failure is the -1 pointer because null can mean that no callback was set before.
INTERNET_STATUS_CALLBACK InternetSetStatusCallback(HINTERNET, INTERNET_STATUS_CALLBACK) {
  return Fail<INTERNET_STATUS_CALLBACK>(INTERNET_INVALID_STATUS_CALLBACK);
}
BOOL InternetCloseHandle(HINTERNET) { return Fail<BOOL>(FALSE); }
