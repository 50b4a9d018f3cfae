// Cutting calls short against stalled servers: closing the root handle from another
// thread, and the connection's time-out and abort over the real network layer.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstdio>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "inet/wkDCUtils.h"
#include "inet/wkInternetConnection.h"
#include "inet/wkSyncUtils.h"
#include "inet_peer_util.h"
#include "platform/wkThreads.h"
#include "platform/wkThreadsQueue.h"

using namespace inettest;
using wk::test::NowMs;

namespace {

// A server that accepts connections and never says a word (an FTP server that
// never greets, say).
class TSilentServer {
 public:
  TSilentServer() {
    FListen = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in A{};
    A.sin_family = AF_INET;
    A.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t L = sizeof(A);
    EXPECT_EQ(bind(FListen, reinterpret_cast<sockaddr*>(&A), sizeof(A)), 0);
    EXPECT_EQ(listen(FListen, 8), 0);
    getsockname(FListen, reinterpret_cast<sockaddr*>(&A), &L);
    Port = ntohs(A.sin_port);
  }
  ~TSilentServer() {
    for (int Fd : FAccepted) close(Fd);
    close(FListen);
  }
  // True once a client has connected (within TimeoutMs).
  bool WaitForClient(int TimeoutMs) {
    pollfd P{FListen, POLLIN, 0};
    if (poll(&P, 1, TimeoutMs) != 1) return false;
    FAccepted.push_back(accept4(FListen, nullptr, nullptr, SOCK_CLOEXEC));
    return FAccepted.back() >= 0;
  }
  INTERNET_PORT Port = 0;

 private:
  int FListen = -1;
  std::vector<int> FAccepted;
};

// A one-shot signal between threads.
class TSignal {
 public:
  void Set() {
    std::lock_guard<std::mutex> L(FLock);
    FSet = true;
    FChanged.notify_all();
  }
  bool Wait(int TimeoutMs) {
    std::unique_lock<std::mutex> L(FLock);
    return FChanged.wait_for(L, std::chrono::milliseconds(TimeoutMs), [this] { return FSet; });
  }

 private:
  std::mutex FLock;
  std::condition_variable FChanged;
  bool FSet = false;
};

// Runs Call on a thread; once WaitBlocked says the call is blocked, closes Root on
// this thread and measures how long the call takes to come back.
struct TCutShort {
  bool Succeeded = true;
  DWORD Error = 0;
  int64_t LatencyMs = -1;
};

TCutShort CloseRootUnder(THandleOwner& Root, const std::function<bool()>& Call,
                         const std::function<bool()>& WaitBlocked) {
  TCutShort R;
  std::atomic<int64_t> ReturnedAt{0};
  std::thread Caller([&] {
    R.Succeeded = Call();
    R.Error = R.Succeeded ? 0 : GetLastError();
    ReturnedAt = NowMs();
  });
  bool Blocked = WaitBlocked();
  int64_t ClosedAt = NowMs();
  EXPECT_TRUE(InternetCloseHandle(Root.Release()));
  Caller.join();
  EXPECT_TRUE(Blocked) << "the call never blocked";
  R.LatencyMs = ReturnedAt - ClosedAt;
  return R;
}

// Polls the fault server until a request of Key has arrived.
bool WaitForRequest(const std::string& Key) {
  int64_t Deadline = NowMs() + 5000;
  while (Peers().Fault().RequestCount(Key) < 1)
    if (NowMs() > Deadline) return false;
  return true;
}

std::atomic<TSignal*> ReadingSignal{nullptr};

// Signals once body bytes arrive inside a read (after the send has returned).
void SignalWhenBodyArrives(HINTERNET, DWORD_PTR, DWORD Status, void*, DWORD) {
  if (Status == INTERNET_STATUS_RESPONSE_RECEIVED)
    if (TSignal* S = ReadingSignal.load()) S->Set();
}

}  // namespace

TEST(AbortPeers, ClosingTheRootEndsABlockedSendWithin200ms) {
  THandleOwner Root = OpenRoot();
  THandleOwner Connect = ConnectHttp(Root, Peers().Fault().Port());
  THandleOwner Request = OpenGet(Connect, "/stall?after=-1&key=abort-send");
  TCutShort R = CloseRootUnder(
      Root, [&] { return HttpSendRequestA(Request, nullptr, 0, nullptr, 0) != FALSE; },
      [] { return WaitForRequest("abort-send"); });
  EXPECT_FALSE(R.Succeeded);
  EXPECT_EQ(R.Error, static_cast<DWORD>(ERROR_INTERNET_OPERATION_CANCELLED));
  EXPECT_LT(R.LatencyMs, 200);
  std::printf("blocked send returned %lld ms after the root was closed\n",
              static_cast<long long>(R.LatencyMs));
  // Every handle under the root has gone with it.
  char Buf[4];
  DWORD Got = 0;
  EXPECT_FALSE(InternetReadFile(Request, Buf, sizeof(Buf), &Got));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_HANDLE));
}

TEST(AbortPeers, ClosingTheRootEndsABlockedReadMidBodyWithin200ms) {
  THandleOwner Root = OpenRoot();
  InternetSetStatusCallback(Root, SignalWhenBodyArrives);
  THandleOwner Connect = ConnectHttp(Root, Peers().Fault().Port());
  // The body's first bytes come a moment after the head, so they arrive inside the
  // read, which then waits for the rest.
  THandleOwner Request = OpenGet(Connect, "/stall?after=1000&delay=100");
  ASSERT_TRUE(HttpSendRequestA(Request, nullptr, 0, nullptr, 0));
  TSignal Arrived;
  ReadingSignal = &Arrived;
  std::string Buffer(4096, '\0');
  DWORD Got = 0;
  TCutShort R = CloseRootUnder(
      Root, [&] { return InternetReadFile(Request, Buffer.data(), 4096, &Got) != FALSE; },
      [&] { return Arrived.Wait(5000); });
  ReadingSignal = nullptr;
  EXPECT_FALSE(R.Succeeded);
  EXPECT_EQ(R.Error, static_cast<DWORD>(ERROR_INTERNET_OPERATION_CANCELLED));
  EXPECT_LT(R.LatencyMs, 200);
  std::printf("blocked read returned %lld ms after the root was closed\n",
              static_cast<long long>(R.LatencyMs));
}

TEST(AbortPeers, ClosingTheRootEndsAnFtpLoginWaitingForTheGreetingAndACallWaitingItsTurn) {
  TSilentServer Silent;
  THandleOwner Root = OpenRoot();
  // A second thread wants the same root meanwhile: it waits its turn, and is
  // released by the close as well.
  std::atomic<DWORD> SecondError{0};
  std::atomic<int64_t> SecondReturned{0};
  std::thread Second;
  TCutShort R = CloseRootUnder(
      Root,
      [&] {
        return InternetConnectA(Root, "127.0.0.1", Silent.Port, nullptr, nullptr, INTERNET_SERVICE_FTP,
                                INTERNET_FLAG_PASSIVE, 0) != nullptr;
      },
      [&] {
        bool Blocked = Silent.WaitForClient(5000);
        TSignal Started;
        HINTERNET Handle = Root.Get();
        Second = std::thread([&, Handle] {
          Started.Set();
          DWORD Value = 1000;
          if (!InternetSetOptionA(Handle, INTERNET_OPTION_RECEIVE_TIMEOUT, &Value, sizeof(Value)))
            SecondError = GetLastError();
          SecondReturned = NowMs();
        });
        Started.Wait(5000);
        return Blocked;
      });
  Second.join();
  EXPECT_FALSE(R.Succeeded);
  EXPECT_EQ(R.Error, static_cast<DWORD>(ERROR_INTERNET_OPERATION_CANCELLED));
  EXPECT_LT(R.LatencyMs, 200);
  // Cancelled while it waited, or (when it came too late) told the handle is gone.
  EXPECT_TRUE(SecondError == ERROR_INTERNET_OPERATION_CANCELLED || SecondError == ERROR_INVALID_HANDLE)
      << SecondError;
}

// ---------------------------------------------------------------------------------
// Through the connection and its actions

namespace {

// The actions a worker keeps for one HTTP request.
struct TRequestActions {
  std::unique_ptr<TwkInternetOpenAction> Open;
  std::unique_ptr<TwkConnectAction> Connect;
  std::unique_ptr<TwkHttpOpenRequestAction> Request;
  std::unique_ptr<TwkHttpSendRequestAction> Send;

  TRequestActions(TwkInternetConnection& C, INTERNET_PORT Port, const std::string& Path) {
    Open =
        std::make_unique<TwkInternetOpenAction>(&C, "wk peer test", INTERNET_OPEN_TYPE_PRECONFIG, "", "", 0);
    Open->Fire(-1);
    HINTERNET Root = Open->GetResourceHandle();
    Connect =
        std::make_unique<TwkConnectAction>(&C, Root, "127.0.0.1", Port, "", "", INTERNET_SERVICE_HTTP, 0);
    Connect->Fire(5000);
    Request = std::make_unique<TwkHttpOpenRequestAction>(
        &C, Root, Connect->GetResourceHandle(), "GET", Path, "", "", std::vector<std::string>{},
        INTERNET_FLAG_RELOAD | INTERNET_FLAG_KEEP_CONNECTION);
    Request->Fire(5000);
    Send = std::make_unique<TwkHttpSendRequestAction>(&C, Root, Request->GetResourceHandle(), "", nullptr, 0);
  }
  // Leaves the actions to the connection, which frees them when it is closed (what
  // keep-connection mode does).
  void LeaveToConnection() {
    (void)Open.release();
    (void)Connect.release();
    (void)Request.release();
    (void)Send.release();
  }
};

}  // namespace

TEST(AbortPeers, AConnectionTimeOutOnAStalledServerRaises258NearItsLimit) {
  TwkInternetConnection C(nullptr);
  TRequestActions A(C, Peers().Fault().Port(), "/stall?after=-1");
  HINTERNET Root = A.Open->GetResourceHandle();
  ASSERT_NE(Root, nullptr);
  const int Limit = 300;
  int64_t Start = NowMs();
  try {
    A.Send->Fire(Limit);
    FAIL() << "no time-out";
  } catch (const EwkTimeoutInternetError& E) {
    EXPECT_EQ(E.ErrorCode, 258);
  }
  int64_t Took = NowMs() - Start;
  EXPECT_GE(Took, Limit);
  EXPECT_LT(Took, Limit + 200);
  std::printf("time-out of %d ms raised after %lld ms\n", Limit, static_cast<long long>(Took));
  // The root handle was closed for the time-out; the open action knows, so freeing
  // it closes nothing a second time, and the handles under it are gone.
  EXPECT_EQ(A.Open->GetResourceHandle(), nullptr);
  EXPECT_EQ(A.Send->GetInternetHandle(), nullptr);
  DWORD Type = 0, Length = sizeof(Type);
  EXPECT_FALSE(InternetQueryOptionA(Root, INTERNET_OPTION_HANDLE_TYPE, &Type, &Length));
  EXPECT_FALSE(
      InternetQueryOptionA(A.Request->GetResourceHandle(), INTERNET_OPTION_HANDLE_TYPE, &Type, &Length));
}

TEST(AbortPeers, AConnectionAbortCutsABlockedReadShortWithTheCancelledError) {
  TwkInternetConnection C(nullptr);
  TRequestActions A(C, Peers().Fault().Port(), "/stall?after=3000&delay=100");
  A.Send->Fire(5000);
  std::string Buffer(8192, '\0');
  TwkInternetReadFileAction Read(&C, A.Open->GetResourceHandle(), A.Request->GetResourceHandle(),
                                 Buffer.data(), 8192);
  // The body's first bytes arrive inside the read on the action thread, which then
  // waits for the rest: that is when the abort comes.
  TSignal Entered;
  ReadingSignal = &Entered;
  InternetSetStatusCallback(A.Request->GetResourceHandle(), SignalWhenBodyArrives);
  std::atomic<int64_t> AbortedAt{0};
  std::thread Stopper([&] {
    EXPECT_TRUE(Entered.Wait(5000));
    AbortedAt = NowMs();
    C.Abort();
  });
  int32_t Code = 0;
  try {
    Read.Fire(10000);
  } catch (const EwkTimeoutInternetError&) {
    ADD_FAILURE() << "an abort is no time-out";
  } catch (const EwkInternetError& E) {
    Code = E.ErrorCode;
  }
  int64_t Returned = NowMs();
  Stopper.join();
  ReadingSignal = nullptr;
  EXPECT_EQ(Code, static_cast<int32_t>(ERROR_INTERNET_OPERATION_CANCELLED));
  EXPECT_LT(Returned - AbortedAt, 200);
  std::printf("aborted read returned %lld ms after the abort\n",
              static_cast<long long>(Returned - AbortedAt));
  EXPECT_EQ(A.Open->GetResourceHandle(), nullptr);
}

TEST(AbortPeers, ADownloadThroughActionsWithEventsOnTheCreatingThread) {
  EnsureMessageQueue();
  TwkInternetConnection C(nullptr);
  std::vector<int> Statuses;
  std::vector<DWORD> Threads;
  int Before = 0, After = 0;
  C.OnBeforeFireAction = [&](TObject*, TwkInternetAction*) {
    ++Before;
    Threads.push_back(GetCurrentThreadId());
  };
  C.OnAfterFireAction = [&](TObject*, TwkInternetAction*) { ++After; };
  C.OnStatusCallback = [&](TObject*, TwkInternetAction*, int Status, void*, int) {
    Statuses.push_back(Status);
    Threads.push_back(GetCurrentThreadId());
  };
  std::string Body;
  DWORD WorkerId = 0;
  // A worker fires the actions; this thread keeps dispatching the events it raises.
  HANDLE Worker = CreateThread(
      [&] {
        TRequestActions A(C, Peers().Fault().Port(), "/body?size=200000&chunked=1");
        A.Send->Fire(5000);
        std::string Buffer(8192, '\0');
        TwkInternetReadFileAction Read(&C, A.Open->GetResourceHandle(), A.Request->GetResourceHandle(),
                                       Buffer.data(), 8192);
        for (;;) {
          Read.Fire(5000);
          if (Read.GetNumberOfBytesRead() == 0) break;
          Body.append(Buffer.data(), Read.GetNumberOfBytesRead());
        }
        return DWORD{0};
      },
      0, &WorkerId);
  ASSERT_EQ(WaitForObjectsDispatching(1, &Worker, FALSE, 20000), WAIT_OBJECT_0);
  CloseHandle(Worker);
  EXPECT_TRUE(Body == Pattern(0, 200000)) << Body.size();
  EXPECT_GT(Before, 5);
  EXPECT_EQ(Before, After);
  for (DWORD T : Threads) EXPECT_EQ(T, GetCurrentThreadId());
  auto Has = [&](int S) { return std::find(Statuses.begin(), Statuses.end(), S) != Statuses.end(); };
  EXPECT_TRUE(Has(INTERNET_STATUS_CONNECTED_TO_SERVER));
  EXPECT_TRUE(Has(INTERNET_STATUS_REQUEST_SENT));
  EXPECT_TRUE(Has(INTERNET_STATUS_RESPONSE_RECEIVED));
}

TEST(AbortPeers, KeptActionsAreFoundAndTheirHandlesReusedOnTheSameConnection) {
  auto& Fault = Peers().Fault();
  TwkInternetConnection C(nullptr);
  int64_t Before = Fault.Connections();
  {
    // What a worker in keep-connection mode leaves behind.
    TRequestActions Kept(C, Fault.Port(), "/body?size=50000");
    Kept.Send->Fire(5000);
    std::string Buffer(50000, '\0');
    TwkInternetReadFileAction Read(&C, Kept.Open->GetResourceHandle(), Kept.Request->GetResourceHandle(),
                                   Buffer.data(), 50000);
    Read.Fire(5000);
    EXPECT_EQ(Read.GetNumberOfBytesRead(), 50000u);
    Kept.LeaveToConnection();
  }
  // The next piece of work finds them and sends on the same request handle.
  auto* Open = C.FindAction<TwkInternetOpenAction>();
  auto* Request = C.FindAction<TwkHttpOpenRequestAction>();
  ASSERT_TRUE(Open && Request);
  EXPECT_EQ(C.FindActionByHandle(Request->GetResourceHandle()), Request);
  for (int Round = 0; Round < 2; ++Round) {
    TwkHttpSendRequestAction Send(&C, Open->GetResourceHandle(), Request->GetResourceHandle(), "", nullptr,
                                  0);
    Send.Fire(5000);
    std::string Buffer(8192, '\0'), Body;
    TwkInternetReadFileAction Read(&C, Open->GetResourceHandle(), Request->GetResourceHandle(), Buffer.data(),
                                   8192);
    do {
      Read.Fire(5000);
      Body.append(Buffer.data(), Read.GetNumberOfBytesRead());
    } while (Read.GetNumberOfBytesRead() > 0);
    EXPECT_TRUE(Body == Pattern(0, 50000)) << Round;
  }
  // Three requests, one connection (and one for each stats request).
  EXPECT_EQ(Fault.Connections() - Before, 1 + 1);
  HINTERNET Root = Open->GetResourceHandle();
  C.Close();  // frees the kept actions, each closing its handle
  EXPECT_EQ(C.GetActionCount(), 0);
  DWORD Type = 0, Length = sizeof(Type);
  EXPECT_FALSE(InternetQueryOptionA(Root, INTERNET_OPTION_HANDLE_TYPE, &Type, &Length));
}

TEST(AbortPeers, WorkersWithTheirOwnConnectionsLeaveNoSynchronizerRecordsBehind) {
  auto& Manager = TwkSynchronizerManager::Instance();
  const int RecordsBefore = Manager.GetRecordCount();
  std::atomic<int> Good{0};
  std::vector<std::thread> Workers;
  for (int W = 0; W < 4; ++W) {
    Workers.emplace_back([&] {
      // As a download worker without a shared connection: its own connection, its
      // events delivered on itself, freed as the worker ends.
      auto* C = new TwkInternetConnection(nullptr);
      int Events = 0;
      C->OnAfterFireAction = [&](TObject*, TwkInternetAction*) { ++Events; };
      {
        TRequestActions A(*C, Peers().Fault().Port(), "/body?size=30000");
        A.Send->Fire(5000);
        std::string Buffer(30000, '\0');
        TwkInternetReadFileAction Read(C, A.Open->GetResourceHandle(), A.Request->GetResourceHandle(),
                                       Buffer.data(), 30000);
        Read.Fire(5000);
        if (Read.GetNumberOfBytesRead() == 30000 && Buffer == Pattern(0, 30000) && Events == 5) ++Good;
      }
      delete C;  // its release is still unhandled when the thread ends
    });
  }
  for (auto& T : Workers) T.join();
  EXPECT_EQ(Good, 4);
  EXPECT_EQ(Manager.GetRecordCount(), RecordsBefore);
}
