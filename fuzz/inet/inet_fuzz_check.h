// Serves one input as the whole answer of an HTTP server (status line, header block,
// body) to the internet layer and checks what must hold for any answer: a send that
// succeeds reports the status line and only header lines the server sent, its
// numbers as the server wrote them or not at all, a Content-Range that parses as
// one, and a plain body that is bytes of the answer; and nothing waits for a
// time-out once the server has closed. Every request goes through a proxy that is
// the same listener, so a redirect to any host stays on this machine. Shared by the fuzz target and the test
// that replays its corpus.
#pragma once
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <atomic>
#include <cstdint>
#include <cstring>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "engine/wkDC.h"
#include "inet/wkWinInet.h"

namespace wkfuzz {

// A loopback listener that answers every request with the same bytes and closes the
// connection after them.
class TAnswerServer {
 public:
  TAnswerServer() {
    FListener = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in A{};
    A.sin_family = AF_INET;
    A.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t Len = sizeof A;
    if (FListener < 0 || ::bind(FListener, reinterpret_cast<sockaddr*>(&A), sizeof A) != 0 ||
        ::listen(FListener, 16) != 0 || ::getsockname(FListener, reinterpret_cast<sockaddr*>(&A), &Len) != 0)
      throw std::runtime_error("no loopback listener");
    FPort = ntohs(A.sin_port);
    FThread = std::thread([this] { Serve(); });
  }
  ~TAnswerServer() {
    FStop = true;
    ::shutdown(FListener, SHUT_RDWR);
    ::close(FListener);
    FThread.join();
  }
  uint16_t Port() const { return FPort; }
  void SetAnswer(const std::string& Answer) {
    std::lock_guard<std::mutex> Lock(FMutex);
    FAnswer = Answer;
  }

 private:
  void Serve() {
    while (!FStop) {
      const int C = ::accept4(FListener, nullptr, nullptr, SOCK_CLOEXEC);
      if (C < 0) {
        if (FStop) return;
        continue;
      }
      timeval Tv{2, 0};
      ::setsockopt(C, SOL_SOCKET, SO_RCVTIMEO, &Tv, sizeof Tv);
      ::setsockopt(C, SOL_SOCKET, SO_SNDTIMEO, &Tv, sizeof Tv);
      // The request head, then the answer, then the end of the connection.
      std::string Request;
      char Buffer[4096];
      while (Request.find("\r\n\r\n") == std::string::npos && Request.size() < 65536) {
        const ssize_t N = ::recv(C, Buffer, sizeof Buffer, 0);
        if (N <= 0) break;
        Request.append(Buffer, static_cast<size_t>(N));
      }
      std::string Answer;
      {
        std::lock_guard<std::mutex> Lock(FMutex);
        Answer = FAnswer;
      }
      size_t Sent = 0;
      while (Sent < Answer.size()) {
        const ssize_t N = ::send(C, Answer.data() + Sent, Answer.size() - Sent, MSG_NOSIGNAL);
        if (N <= 0) break;
        Sent += static_cast<size_t>(N);
      }
      ::shutdown(C, SHUT_WR);
      // Whatever the client sent meanwhile is read, so that closing sends no reset.
      while (::recv(C, Buffer, sizeof Buffer, MSG_DONTWAIT) > 0) {
      }
      ::close(C);
    }
  }

  int FListener = -1;
  uint16_t FPort = 0;
  std::atomic<bool> FStop{false};
  std::mutex FMutex;
  std::string FAnswer;
  std::thread FThread;
};

inline bool QueryText(HINTERNET R, DWORD Level, std::string& Out) {
  DWORD Length = 0;
  HttpQueryInfoA(R, Level, nullptr, &Length, nullptr);
  if (GetLastError() != ERROR_INSUFFICIENT_BUFFER || Length == 0) return false;
  std::vector<char> Buffer(Length + 1);
  DWORD Size = Length;
  if (!HttpQueryInfoA(R, Level, Buffer.data(), &Size, nullptr)) return false;
  Out.assign(Buffer.data(), Size);
  return true;
}

// The decimal value of a text of digits; false when it is not one or overflows.
inline bool ExactNumber(const std::string& Text, uint64_t& Value) {
  size_t B = Text.find_first_not_of(" \t"), E = Text.find_last_not_of(" \t");
  if (B == std::string::npos) return false;
  Value = 0;
  for (size_t I = B; I <= E; ++I) {
    if (Text[I] < '0' || Text[I] > '9') return false;
    const uint64_t D = static_cast<uint64_t>(Text[I] - '0');
    if (Value > (UINT64_MAX - D) / 10) return false;
    Value = Value * 10 + D;
  }
  return true;
}

inline std::string CheckContentRange(const std::string& Text) {
  int64_t First = 0, Last = 0, Total = 0;
  if (!ParseContentRange(Text, First, Last, Total)) return std::string();
  if (First < 0 || Last < First || (Total != -1 && Total <= Last))
    return "a Content-Range parsed out of range: " + Text;
  const std::string Again = "bytes " + std::to_string(First) + "-" + std::to_string(Last) + "/" +
                            (Total < 0 ? std::string("*") : std::to_string(Total));
  int64_t F2 = 0, L2 = 0, T2 = 0;
  if (!ParseContentRange(Again, F2, L2, T2) || F2 != First || L2 != Last || T2 != Total)
    return "a Content-Range does not read back: " + Again;
  return std::string();
}

inline std::string CheckExchange(HINTERNET Request, const std::string& Answer) {
  std::string Raw;
  if (!QueryText(Request, HTTP_QUERY_RAW_HEADERS_CRLF, Raw)) return "no raw header after a send";
  const size_t FirstEnd = Raw.find("\r\n");
  std::string StatusLine = Raw.substr(0, FirstEnd);
  if (Answer.find(StatusLine) == std::string::npos)
    return "a status line the server did not send: " + StatusLine;
  // Folded lines are joined by the layer; without them every line is the server's.
  const bool Folded = Answer.find("\n ") != std::string::npos || Answer.find("\n\t") != std::string::npos;
  for (size_t P = FirstEnd + 2; !Folded && P < Raw.size();) {
    const size_t E = Raw.find("\r\n", P);
    const std::string Line = Raw.substr(P, E - P);
    if (!Line.empty() && Answer.find(Line) == std::string::npos)
      return "a header line the server did not send: " + Line;
    P = E == std::string::npos ? Raw.size() : E + 2;
  }

  std::string CodeText;
  DWORD Code = 0, Size = sizeof Code;
  if (HttpQueryInfoA(Request, HTTP_QUERY_STATUS_CODE | HTTP_QUERY_FLAG_NUMBER, &Code, &Size, nullptr)) {
    uint64_t Exact = 0;
    if (!QueryText(Request, HTTP_QUERY_STATUS_CODE, CodeText) || !ExactNumber(CodeText, Exact) ||
        Exact != Code)
      return "status code " + std::to_string(Code) + " from \"" + CodeText + "\"";
  }
  for (DWORD Level : {DWORD(HTTP_QUERY_CONTENT_LENGTH), DWORD(HTTP_QUERY_AGE)}) {
    uint64_t Number = 0, Exact = 0;
    Size = sizeof Number;
    std::string Text;
    QueryText(Request, Level, Text);
    const bool Got = HttpQueryInfoA(Request, Level | HTTP_QUERY_FLAG_NUMBER64, &Number, &Size, nullptr);
    if (Got && (!ExactNumber(Text, Exact) || Exact != Number))
      return "the number " + std::to_string(Number) + " from \"" + Text + "\"";
  }
  std::string Range;
  if (QueryText(Request, HTTP_QUERY_CONTENT_RANGE, Range))
    if (std::string E = CheckContentRange(Range); !E.empty()) return E;
  LONG High = 0;
  InternetSetFilePointer(Request, 0, &High, FILE_END, 0);

  // The body, up to a limit that no answer made of these bytes reaches.
  std::string Body;
  char Buffer[4096];
  bool ReadFailed = false;
  while (Body.size() < (1u << 20)) {
    DWORD Got = 0;
    if (!InternetReadFile(Request, Buffer, sizeof Buffer, &Got)) {
      if (GetLastError() == ERROR_INTERNET_TIMEOUT)
        return "a read waited for its time-out on a closed connection";
      ReadFailed = true;
      break;
    }
    if (Got == 0) break;
    Body.append(Buffer, Got);
  }
  std::string Coding;
  const bool Plain = !QueryText(Request, HTTP_QUERY_TRANSFER_ENCODING, Coding) &&
                     !QueryText(Request, HTTP_QUERY_CONTENT_ENCODING, Coding);
  if (Plain && !ReadFailed && !Body.empty() && Answer.find(Body) == std::string::npos)
    return "a plain body that is not bytes of the answer";
  return std::string();
}

// One exchange with the answer; Root is the caller's session through the proxy.
inline std::string CheckInetAnswer(const std::string& Answer, TAnswerServer& Server, HINTERNET Root) {
  {
    int64_t F = 0, L = 0, T = 0;
    ParseContentRange(Answer, F, L, T);  // the parser on its own, on any text
    if (std::string E = CheckContentRange(Answer.substr(0, 256)); !E.empty()) return E;
  }
  Server.SetAnswer(Answer);
  HINTERNET Connect =
      InternetConnectA(Root, "origin.invalid", 80, nullptr, nullptr, INTERNET_SERVICE_HTTP, 0, 0);
  if (Connect == nullptr) return "no connection handle";
  HINTERNET Request = HttpOpenRequestA(
      Connect, "GET", "/file.bin", nullptr, nullptr, nullptr,
      INTERNET_FLAG_RELOAD | INTERNET_FLAG_NO_CACHE_WRITE | INTERNET_FLAG_KEEP_CONNECTION, 0);
  std::string Error;
  if (Request == nullptr) {
    Error = "no request handle";
  } else {
    const char* Range = "Range: bytes=100-199\r\n";
    if (HttpSendRequestA(Request, Range, static_cast<DWORD>(std::strlen(Range)), nullptr, 0))
      Error = CheckExchange(Request, Answer);
    else if (GetLastError() == ERROR_INTERNET_TIMEOUT)
      // The server ends every connection right after its answer: nothing is left to
      // wait for.
      Error = "the send waited for its time-out on a closed connection";
    InternetCloseHandle(Request);
  }
  InternetCloseHandle(Connect);
  return Error;
}

// A session whose every request goes to Server as its proxy, with short time-outs.
inline HINTERNET OpenAnswerSession(const TAnswerServer& Server) {
  const std::string Proxy =
      "http=127.0.0.1:" + std::to_string(Server.Port()) + " https=127.0.0.1:" + std::to_string(Server.Port());
  HINTERNET Root = InternetOpenA("wk fuzz", INTERNET_OPEN_TYPE_PROXY, Proxy.c_str(), nullptr, 0);
  if (Root == nullptr) return nullptr;
  for (DWORD Option : {DWORD(INTERNET_OPTION_CONNECT_TIMEOUT), DWORD(INTERNET_OPTION_RECEIVE_TIMEOUT),
                       DWORD(INTERNET_OPTION_SEND_TIMEOUT)}) {
    DWORD Ms = 3000;
    InternetSetOptionA(Root, Option, &Ms, sizeof Ms);
  }
  return Root;
}

}  // namespace wkfuzz
