// What the peer tests of the internet layer share: handles that close themselves,
// a request in one call, two-step queries and reading a body to its end.
#pragma once
#include <gtest/gtest.h>

#include <string>
#include <utility>

#include "../common/wkTestPeers.h"
#include "inet/wkWinInet.h"

namespace inettest {

using wk::test::Peers;

// A handle closed when it goes out of scope (closing one that its root took along
// fails harmlessly).
class THandleOwner {
 public:
  THandleOwner(HINTERNET H = nullptr) : FHandle(H) {}
  ~THandleOwner() { Reset(); }
  THandleOwner(THandleOwner&& Other) noexcept : FHandle(std::exchange(Other.FHandle, nullptr)) {}
  THandleOwner& operator=(THandleOwner&& Other) noexcept {
    if (this != &Other) {
      Reset();
      FHandle = std::exchange(Other.FHandle, nullptr);
    }
    return *this;
  }
  void Reset(HINTERNET H = nullptr) {
    if (FHandle) InternetCloseHandle(FHandle);
    FHandle = H;
  }
  HINTERNET Release() { return std::exchange(FHandle, nullptr); }
  HINTERNET Get() const { return FHandle; }
  operator HINTERNET() const { return FHandle; }

 private:
  HINTERNET FHandle;
};

inline THandleOwner OpenRoot(DWORD AccessType = INTERNET_OPEN_TYPE_DIRECT, const char* Proxy = nullptr) {
  return THandleOwner(InternetOpenA("wk peer test", AccessType, Proxy, nullptr, 0));
}

inline THandleOwner ConnectHttp(HINTERNET Root, INTERNET_PORT Port, const char* Host = "127.0.0.1") {
  return THandleOwner(InternetConnectA(Root, Host, Port, nullptr, nullptr, INTERNET_SERVICE_HTTP, 0, 0));
}

inline THandleOwner OpenGet(HINTERNET Connect, const std::string& Path, DWORD Flags = 0) {
  return THandleOwner(HttpOpenRequestA(Connect, "GET", Path.c_str(), nullptr, nullptr, nullptr,
                                       INTERNET_FLAG_RELOAD | INTERNET_FLAG_KEEP_CONNECTION | Flags, 0));
}

// The request the system makes: open, add headers if new, send. Failure: the
// request handle (for queries) and the last error in *Error.
struct TExchange {
  THandleOwner Connect, Request;
  bool Sent = false;
  DWORD Error = 0;
};

inline TExchange Send(HINTERNET Root, INTERNET_PORT Port, const std::string& Path, DWORD Flags = 0,
                      const std::string& Headers = "") {
  TExchange X;
  X.Connect = ConnectHttp(Root, Port);
  if (!X.Connect) {
    X.Error = GetLastError();
    return X;
  }
  X.Request = OpenGet(X.Connect, Path, Flags);
  if (!X.Request) {
    X.Error = GetLastError();
    return X;
  }
  if (!Headers.empty())
    HttpAddRequestHeadersA(X.Request, Headers.c_str(), static_cast<DWORD>(Headers.size()),
                           HTTP_ADDREQ_FLAG_ADD_IF_NEW);
  X.Sent = HttpSendRequestA(X.Request, nullptr, 0, nullptr, 0) != FALSE;
  X.Error = X.Sent ? 0 : GetLastError();
  return X;
}

// Text query in WinInet's two steps (size first, then fill); "" when it fails.
inline std::string QueryText(HINTERNET Request, DWORD Level) {
  DWORD Length = 0;
  if (HttpQueryInfoA(Request, Level, nullptr, &Length, nullptr) ||
      GetLastError() != ERROR_INSUFFICIENT_BUFFER)
    return "";
  std::string Text(Length, '\0');
  if (!HttpQueryInfoA(Request, Level, Text.data(), &Length, nullptr)) return "";
  Text.resize(Length);
  return Text;
}

inline DWORD QueryStatus(HINTERNET Request) {
  DWORD Code = 0, Length = sizeof(Code);
  return HttpQueryInfoA(Request, HTTP_QUERY_STATUS_CODE | HTTP_QUERY_FLAG_NUMBER, &Code, &Length, nullptr)
             ? Code
             : 0;
}

// Reads the body in pieces of Piece bytes. Every read but the last must fill its
// piece (the layer reads exactly what is asked for). Error: the failing read's code.
struct TBody {
  std::string Data;
  DWORD Error = 0;
  int ShortReads = 0;  // reads that returned less than asked, before the end
};

inline TBody ReadAll(HINTERNET File, DWORD Piece = 8192) {
  TBody B;
  std::string Buffer(Piece, '\0');
  bool Short = false;
  for (;;) {
    DWORD Got = 0;
    if (!InternetReadFile(File, Buffer.data(), Piece, &Got)) {
      B.Error = GetLastError();
      B.Data.append(Buffer.data(), Got);
      return B;
    }
    if (Got == 0) return B;
    if (Short) ++B.ShortReads;  // a short read was not the last one
    Short = Got < Piece;
    B.Data.append(Buffer.data(), Got);
  }
}

inline std::string Pattern(uint64_t Offset, size_t Size) {
  std::string S(Size, '\0');
  wk::test::FillPattern(Offset, S.data(), Size);
  return S;
}

}  // namespace inettest
