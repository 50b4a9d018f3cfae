// Downloads through a server that wants Negotiate or NTLM: Apache's httpd with
// mod_auth_gssapi, whose NTLMSSP mechanism checks the answers against a user file.
// The server offers "Negotiate" and "NTLM" and logs the authenticated user and the
// scheme of every request.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "../common/wkTestPeers.h"
#include "inet/wkWinInet.h"

// The client's NTLMSSP mechanism leaks inside OpenSSL (see tests/lsan.supp); its
// frames are only seen with the slow unwinder.
#if defined(__SANITIZE_ADDRESS__)
extern "C" const char* __asan_default_options() { return "fast_unwind_on_malloc=0"; }
#endif

namespace {

const char* const kHttpd = "/usr/sbin/apache2";
const char* const kModules = "/usr/lib/apache2/modules";

std::string ReadAll(const std::string& Path) {
  std::ifstream In(Path, std::ios::binary);
  std::ostringstream Out;
  Out << In.rdbuf();
  return Out.str();
}

void WriteAll(const std::string& Path, const std::string& Text) {
  std::ofstream Out(Path, std::ios::binary | std::ios::trunc);
  Out << Text;
}

bool Listening(uint16_t Port) {
  int Fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in Addr{};
  Addr.sin_family = AF_INET;
  Addr.sin_port = htons(Port);
  Addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  bool Ok = Fd >= 0 && ::connect(Fd, reinterpret_cast<sockaddr*>(&Addr), sizeof Addr) == 0;
  if (Fd >= 0) ::close(Fd);
  return Ok;
}

// httpd in one process (-X) on a free port, in the peers' scratch folder; stopped
// when the program ends, killed with it when it dies.
class THttpd : public ::testing::Environment {
 public:
  void SetUp() override {
    auto& Peers = wk::test::Peers();
    Dir = Peers.ScratchDir() + "/httpd";
    ::mkdir(Dir.c_str(), 0755);
    ::mkdir((Dir + "/docs").c_str(), 0755);
    // httpd started by root serves as "nobody", which must reach the files.
    ::chmod(Peers.ScratchDir().c_str(), 0755);
    Peers.CreateFile("secured.bin", kFileSize);
    ASSERT_EQ(::link((Peers.DocRoot() + "/secured.bin").c_str(), (Dir + "/docs/secured.bin").c_str()), 0);
    WriteAll(Dir + "/users", "DOM:alice:secret\n");
    Port = wk::test::FreePort();
    const std::string M = kModules;
    WriteAll(Dir + "/httpd.conf",
             "ServerRoot " + Dir + "\nServerName 127.0.0.1\nListen 127.0.0.1:" + std::to_string(Port) +
                 "\nPidFile " + Dir + "/httpd.pid\nErrorLog " + Dir + "/error.log\n"
                 "LoadModule mpm_event_module " + M + "/mod_mpm_event.so\n"
                 "LoadModule authn_core_module " + M + "/mod_authn_core.so\n"
                 "LoadModule authz_core_module " + M + "/mod_authz_core.so\n"
                 "LoadModule authz_user_module " + M + "/mod_authz_user.so\n"
                 "LoadModule auth_gssapi_module " + M + "/mod_auth_gssapi.so\n"
                 "User nobody\nGroup nogroup\n"
                 "LogFormat \"%u|%>s|%r|%{Authorization}i\" auth\n"
                 "CustomLog " + Dir + "/access.log auth\n"
                 "DocumentRoot " + Dir + "/docs\n"
                 "<Directory " + Dir + "/docs>\n"
                 "  AuthType GSSAPI\n  AuthName secured\n  GssapiAllowedMech ntlmssp\n"
                 "  GssapiConnectionBound On\n  Require valid-user\n</Directory>\n");
    ASSERT_EQ(::access(kHttpd, X_OK), 0) << kHttpd << " is missing (tools/setup.sh installs it)";
    Pid = ::fork();
    ASSERT_GE(Pid, 0);
    if (Pid == 0) {
      ::prctl(PR_SET_PDEATHSIG, SIGKILL);
      ::setpgid(0, 0);
      ::setenv("NTLM_USER_FILE", (Dir + "/users").c_str(), 1);
      ::setenv("KRB5_CONFIG", "/dev/null", 1);
      const std::string Log = Dir + "/httpd.out";
      FILE* Out = ::freopen(Log.c_str(), "w", stdout);
      if (Out != nullptr) ::dup2(::fileno(Out), 2);
      ::execl(kHttpd, kHttpd, "-X", "-f", (Dir + "/httpd.conf").c_str(), static_cast<char*>(nullptr));
      ::_exit(127);
    }
    // Ready when its port accepts connections, or failed when it has ended.
    for (;;) {
      int Status = 0;
      if (::waitpid(Pid, &Status, WNOHANG) == Pid) {
        Pid = -1;
        FAIL() << "httpd ended: " << ReadAll(Dir + "/httpd.out") << ReadAll(Dir + "/error.log");
      }
      if (Listening(Port)) break;
      ::poll(nullptr, 0, 10);
    }
  }
  void TearDown() override {
    if (Pid > 0) {
      ::kill(Pid, SIGTERM);
      ::waitpid(Pid, nullptr, 0);
    }
  }
  // The log lines of the requests so far: user|status|request line|Authorization.
  std::vector<std::string> AccessLog() const {
    std::vector<std::string> Lines;
    std::istringstream In(ReadAll(Dir + "/access.log"));
    for (std::string Line; std::getline(In, Line);) Lines.push_back(Line);
    return Lines;
  }
  static constexpr uint64_t kFileSize = 300000;
  std::string Dir;
  uint16_t Port = 0;
  pid_t Pid = -1;
};

THttpd* GHttpd = static_cast<THttpd*>(::testing::AddGlobalTestEnvironment(new THttpd));

struct TDownload {
  DWORD Error = 0;   // of HttpSendRequestA, 0 when it succeeded
  DWORD Status = 0;  // HTTP status
  bool BodyMatches = false;
  uint64_t BodySize = 0;
};

// One GET of Path on a fresh session with the given credentials (none when User is
// null); reads the body and compares it with the test file.
TDownload Download(const std::string& Path, const char* User, const char* Password) {
  TDownload Result;
  HINTERNET Root = InternetOpenA("wk-test", INTERNET_OPEN_TYPE_DIRECT, nullptr, nullptr, 0);
  HINTERNET Connect = InternetConnectA(Root, "127.0.0.1", GHttpd->Port, nullptr, nullptr, INTERNET_SERVICE_HTTP, 0, 0);
  HINTERNET Request = HttpOpenRequestA(Connect, "GET", Path.c_str(), nullptr, nullptr, nullptr, INTERNET_FLAG_RELOAD, 0);
  EXPECT_NE(Request, nullptr);
  if (User != nullptr) {
    InternetSetOptionA(Request, INTERNET_OPTION_USERNAME, const_cast<char*>(User), static_cast<DWORD>(strlen(User)));
    InternetSetOptionA(Request, INTERNET_OPTION_PASSWORD, const_cast<char*>(Password),
                       static_cast<DWORD>(strlen(Password)));
  }
  if (!HttpSendRequestA(Request, nullptr, 0, nullptr, 0)) {
    Result.Error = GetLastError();
  } else {
    DWORD Size = sizeof(Result.Status);
    HttpQueryInfoA(Request, HTTP_QUERY_STATUS_CODE | HTTP_QUERY_FLAG_NUMBER, &Result.Status, &Size, nullptr);
    wk::test::TContentChecker Checker;
    std::vector<char> Buffer(65536);
    DWORD Read = 0;
    while (InternetReadFile(Request, Buffer.data(), static_cast<DWORD>(Buffer.size()), &Read) && Read > 0) {
      Checker.Feed(Buffer.data(), Read);
      Result.BodySize += Read;
    }
    Result.BodyMatches = Checker.FirstMismatch() < 0 && Result.BodySize == THttpd::kFileSize;
  }
  InternetCloseHandle(Request);
  InternetCloseHandle(Connect);
  InternetCloseHandle(Root);
  return Result;
}

// The first word of each logged Authorization header of requests for Path since
// line From, with the user and status: "alice|200|NTLM". httpd logs a request once
// it has sent the answer, perhaps after the client has read it: waits for Count
// lines (at most 5 s).
std::vector<std::string> Exchanges(size_t From, const std::string& Path, size_t Count) {
  std::vector<std::string> Out;
  std::vector<std::string> Lines = GHttpd->AccessLog();
  for (const int64_t End = wk::test::NowMs() + 5000; Lines.size() < From + Count && wk::test::NowMs() < End;) {
    ::poll(nullptr, 0, 10);
    Lines = GHttpd->AccessLog();
  }
  for (size_t I = From; I < Lines.size(); ++I) {
    std::vector<std::string> Field;
    std::istringstream In(Lines[I]);
    for (std::string F; std::getline(In, F, '|');) Field.push_back(F);
    if (Field.size() < 3 || Field[2].find(" " + Path + " ") == std::string::npos) continue;
    std::string Scheme = Field.size() > 3 ? Field[3].substr(0, Field[3].find(' ')) : "";
    if (Scheme == "-") Scheme.clear();
    // No user is logged as "-", a backslash doubled.
    std::string User = Field[0] == "-" ? "" : Field[0];
    for (size_t At = User.find("\\\\"); At != std::string::npos; At = User.find("\\\\", At + 1)) User.erase(At, 1);
    Out.push_back(User + "|" + Field[1] + "|" + Scheme);
  }
  return Out;
}

class SecurityDownload : public ::testing::Test {
 protected:
  // The client has no Kerberos realm or ticket cache to offer instead.
  static void SetUpTestSuite() {
    setenv("KRB5_CONFIG", "/dev/null", 1);
    setenv("KRB5CCNAME", ("FILE:" + GHttpd->Dir + "/no-cache").c_str(), 1);
  }
};

// Negotiate is preferred when both are offered; the exchange takes two legs on
// the same connection and the file arrives whole, for the user the server names.
TEST_F(SecurityDownload, NegotiateDownloadsTheFileAsTheUser) {
  for (const char* User : {"DOM\\alice", "DOM/alice"}) {
    const size_t From = GHttpd->AccessLog().size();
    TDownload D = Download("/secured.bin", User, "secret");
    EXPECT_EQ(D.Error, 0u) << User;
    EXPECT_EQ(D.Status, 200u) << User;
    EXPECT_TRUE(D.BodyMatches) << User << ": " << D.BodySize << " bytes";
    const std::vector<std::string> Expected = {"|401|", "|401|Negotiate", "DOM\\alice|200|Negotiate"};
    EXPECT_EQ(Exchanges(From, "/secured.bin", Expected.size()), Expected) << User;
  }
}

// A wrong password gets the server's 401 back after one exchange, and without
// credentials the challenge is not answered at all.
TEST_F(SecurityDownload, RefusedOrMissingCredentialsEndInTheServersAnswer) {
  size_t From = GHttpd->AccessLog().size();
  TDownload D = Download("/secured.bin", "DOM\\alice", "wrong");
  EXPECT_EQ(D.Error, 0u);
  EXPECT_EQ(D.Status, 401u);
  const std::vector<std::string> Refused = {"|401|", "|401|Negotiate", "|401|Negotiate"};
  EXPECT_EQ(Exchanges(From, "/secured.bin", Refused.size()), Refused);

  From = GHttpd->AccessLog().size();
  D = Download("/secured.bin", nullptr, nullptr);
  EXPECT_EQ(D.Status, 401u);
  EXPECT_EQ(Exchanges(From, "/secured.bin", 1), std::vector<std::string>{"|401|"});
}

}  // namespace
