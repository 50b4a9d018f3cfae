// Several threads, each under its own root handle, at the same time: what the
// download workers do. Run under ThreadSanitizer this checks the layer's shared
// state (handle table, curl's start-up, the TLS context data).
#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "inet_peer_util.h"

using namespace inettest;
using wk::test::TCertKind;

TEST(ParallelPeers, WorkersWithTheirOwnRootsDownloadSideBySide) {
  auto& Nginx = Peers().Nginx();
  auto& Fault = Peers().Fault();
  std::string Name = Peers().CreateFile("parallel.bin", 400000);
  std::string Ca = Peers().Certs().CaFile;
  struct TJob {
    INTERNET_PORT Port;
    std::string Path;
    DWORD Flags;
    size_t Size;
  };
  const std::vector<TJob> Jobs = {
      {Nginx.Port(), "/" + Name, 0, 400000},
      {Nginx.HttpsPort(TCertKind::Valid), "/" + Name, INTERNET_FLAG_SECURE, 400000},
      {Nginx.Port(), "/limited/" + Name + "?rate=2m", 0, 400000},
      {Fault.Port(), "/body?size=150000&chunked=1", 0, 150000},
  };
  std::atomic<size_t> Good{0};
  std::vector<std::thread> Workers;
  const size_t Count = 6, Rounds = 3;
  for (size_t W = 0; W < Count; ++W) {
    Workers.emplace_back([&, W] {
      THandleOwner Root = OpenRoot();
      InternetSetOptionA(Root, INTERNET_OPTION_WK_TRUSTED_CA_FILE, const_cast<char*>(Ca.c_str()), 0);
      for (size_t R = 0; R < Rounds; ++R) {
        const TJob& J = Jobs[(W + R) % Jobs.size()];
        TExchange X = Send(Root, J.Port, J.Path, J.Flags);
        if (!X.Sent) {
          ADD_FAILURE() << J.Path << ": " << X.Error;
          continue;
        }
        TBody B = ReadAll(X.Request, 5000);
        if (B.Error == 0 && B.Data == Pattern(0, J.Size))
          ++Good;
        else
          ADD_FAILURE() << J.Path << ": " << B.Error << ", " << B.Data.size() << " bytes";
      }
    });
  }
  for (auto& T : Workers) T.join();
  EXPECT_EQ(Good, Count * Rounds);
}

TEST(ParallelPeers, ClosingARequestHandleFromAnotherThreadEndsItsBlockedRead) {
  THandleOwner Root = OpenRoot();
  THandleOwner Connect = ConnectHttp(Root, Peers().Fault().Port());
  THandleOwner Request = OpenGet(Connect, "/stall?after=0");
  ASSERT_TRUE(HttpSendRequestA(Request, nullptr, 0, nullptr, 0));
  DWORD Error = 0;
  HINTERNET Handle = Request.Release();
  std::thread Reader([&] {
    char Buffer[100];
    DWORD Got = 0;
    if (!InternetReadFile(Handle, Buffer, sizeof(Buffer), &Got)) Error = GetLastError();
  });
  // Whether the read has started or not, closing the request ends it: cancelled
  // inside, or told the handle is gone before.
  int64_t ClosedAt = wk::test::NowMs();
  InternetCloseHandle(Handle);
  Reader.join();
  EXPECT_LT(wk::test::NowMs() - ClosedAt, 200);
  EXPECT_TRUE(Error == ERROR_INTERNET_OPERATION_CANCELLED || Error == ERROR_INVALID_HANDLE) << Error;
  // The root and the connection still work.
  THandleOwner Next = OpenGet(Connect, "/body?size=10");
  ASSERT_TRUE(HttpSendRequestA(Next, nullptr, 0, nullptr, 0)) << GetLastError();
  EXPECT_TRUE(ReadAll(Next).Data == Pattern(0, 10));
}
