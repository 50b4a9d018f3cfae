// Downloads through servers that want Negotiate or NTLM, whose NTLMSSP mechanism
// checks the answers against a user file (see TSecurityPeers).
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

// A server process on a free port in the peers' scratch folder, with the NTLMSSP
// user file in its environment; ready when the port accepts connections, stopped
// when the program ends and killed with it when it dies.
struct TServer {
  // Starts Argv (its first element the program), which is to listen on Port.
  void Start(const std::string& Name, const std::string& Dir, std::vector<std::string> Argv) {
    Log = Dir + "/" + Name + ".out";
    ASSERT_EQ(::access(Argv[0].c_str(), X_OK), 0) << Argv[0] << " is missing (tools/setup.sh installs it)";
    Pid = ::fork();
    ASSERT_GE(Pid, 0);
    if (Pid == 0) {
      ::prctl(PR_SET_PDEATHSIG, SIGKILL);
      ::setpgid(0, 0);
      ::setenv("NTLM_USER_FILE", (Dir + "/users").c_str(), 1);
      ::setenv("KRB5_CONFIG", "/dev/null", 1);
      FILE* Out = ::freopen(Log.c_str(), "w", stdout);
      if (Out != nullptr) ::dup2(::fileno(Out), 2);
      std::vector<char*> Args;
      for (std::string& A : Argv) Args.push_back(A.data());
      Args.push_back(nullptr);
      ::execv(Args[0], Args.data());
      ::_exit(127);
    }
    for (;;) {
      if (::waitpid(Pid, nullptr, WNOHANG) == Pid) {
        Pid = -1;
        FAIL() << Name << " ended: " << ReadAll(Log) << ReadAll(Dir + "/error.log");
      }
      if (Listening(Port)) break;
      ::poll(nullptr, 0, 10);
    }
  }
  void Stop() {
    if (Pid <= 0) return;
    ::kill(Pid, SIGTERM);
    ::waitpid(Pid, nullptr, 0);
    Pid = -1;
  }
  std::string Log;
  uint16_t Port = 0;
  pid_t Pid = -1;
};

// The user "alice" of domain "DOM" with password "secret", and the file both
// servers serve as /secured.bin:
//   Httpd   httpd in one process (-X) with mod_auth_gssapi limited to NTLMSSP; it
//           offers "Negotiate" and "NTLM" and has no way to offer NTLM alone;
//   Ntlm    tests/inet/ntlm_server.py, which offers "Basic" and "NTLM" in one
//           header value and accepts NTLM only.
// Both log user|status|request line|Authorization of every request.
class TSecurityPeers : public ::testing::Environment {
 public:
  void SetUp() override {
    auto& Peers = wk::test::Peers();
    Dir = Peers.ScratchDir() + "/security";
    ::mkdir(Dir.c_str(), 0755);
    ::mkdir((Dir + "/docs").c_str(), 0755);
    // httpd started by root serves as "nobody", which must reach the files.
    ::chmod(Peers.ScratchDir().c_str(), 0755);
    Peers.CreateFile("secured.bin", kFileSize);
    ASSERT_EQ(::link((Peers.DocRoot() + "/secured.bin").c_str(), (Dir + "/docs/secured.bin").c_str()), 0);
    WriteAll(Dir + "/users", "DOM:alice:secret\n");

    Httpd.Port = wk::test::FreePort();
    const std::string M = kModules;
    WriteAll(Dir + "/httpd.conf",
             "ServerRoot " + Dir + "\nServerName 127.0.0.1\nListen 127.0.0.1:" + std::to_string(Httpd.Port) + "\n"
             "PidFile " + Dir + "/httpd.pid\nErrorLog " + Dir + "/error.log\n"
             "LoadModule mpm_event_module " + M + "/mod_mpm_event.so\n"
             "LoadModule authn_core_module " + M + "/mod_authn_core.so\n"
             "LoadModule authz_core_module " + M + "/mod_authz_core.so\n"
             "LoadModule authz_user_module " + M + "/mod_authz_user.so\n"
             "LoadModule auth_gssapi_module " + M + "/mod_auth_gssapi.so\n"
             "User nobody\nGroup nogroup\n"
             "LogFormat \"%u|%>s|%r|%{Authorization}i\" auth\n"
             "CustomLog " + Dir + "/httpd.log auth\n"
             "DocumentRoot " + Dir + "/docs\n"
             "<Directory " + Dir + "/docs>\n"
             "  AuthType GSSAPI\n  AuthName secured\n  GssapiAllowedMech ntlmssp\n"
             "  GssapiConnectionBound On\n  Require valid-user\n</Directory>\n");
    Httpd.Start("httpd", Dir, {kHttpd, "-X", "-f", Dir + "/httpd.conf"});
    Ntlm.Port = wk::test::FreePort();
    Ntlm.Start("ntlm", Dir,
               {"/usr/bin/python3", wk::test::TPeers::SourceDir() + "/tests/inet/ntlm_server.py",
                std::to_string(Ntlm.Port), Dir + "/docs", Dir + "/ntlm.log"});
  }
  void TearDown() override {
    Httpd.Stop();
    Ntlm.Stop();
  }
  static constexpr uint64_t kFileSize = 300000;
  std::string Dir;
  TServer Httpd;
  TServer Ntlm;
};

TSecurityPeers* GPeers = static_cast<TSecurityPeers*>(::testing::AddGlobalTestEnvironment(new TSecurityPeers));

struct TDownload {
  DWORD Error = 0;   // of HttpSendRequestA, 0 when it succeeded
  DWORD Status = 0;  // HTTP status
  bool BodyMatches = false;
  uint64_t BodySize = 0;
};

// One GET of /secured.bin from Port on a fresh session with the given credentials
// (none when User is null); reads the body and compares it with the test file.
TDownload Download(uint16_t Port, const char* User, const char* Password) {
  TDownload Result;
  HINTERNET Root = InternetOpenA("wk-test", INTERNET_OPEN_TYPE_DIRECT, nullptr, nullptr, 0);
  HINTERNET Connect = InternetConnectA(Root, "127.0.0.1", Port, nullptr, nullptr, INTERNET_SERVICE_HTTP, 0, 0);
  HINTERNET Request = HttpOpenRequestA(Connect, "GET", "/secured.bin", nullptr, nullptr, nullptr, INTERNET_FLAG_RELOAD, 0);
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
    Result.BodyMatches = Checker.FirstMismatch() < 0 && Result.BodySize == TSecurityPeers::kFileSize;
  }
  InternetCloseHandle(Request);
  InternetCloseHandle(Connect);
  InternetCloseHandle(Root);
  return Result;
}

std::vector<std::string> LogLines(const std::string& Path) {
  std::vector<std::string> Lines;
  std::istringstream In(ReadAll(Path));
  for (std::string Line; std::getline(In, Line);) Lines.push_back(Line);
  return Lines;
}

// The requests a server logged from line From on, as user, status and the first
// word of the Authorization header: "DOM\alice|200|NTLM". A request is logged once
// it is answered, perhaps after the client has read the answer: waits for Count
// lines (at most 5 s).
std::vector<std::string> Exchanges(const std::string& Log, size_t From, size_t Count) {
  std::vector<std::string> Lines = LogLines(Log);
  for (const int64_t End = wk::test::NowMs() + 5000; Lines.size() < From + Count && wk::test::NowMs() < End;) {
    ::poll(nullptr, 0, 10);
    Lines = LogLines(Log);
  }
  std::vector<std::string> Out;
  for (size_t I = From; I < Lines.size(); ++I) {
    std::vector<std::string> Field;
    std::istringstream In(Lines[I]);
    for (std::string F; std::getline(In, F, '|');) Field.push_back(F);
    if (Field.size() < 4) continue;
    std::string Scheme = Field[3].substr(0, Field[3].find(' '));
    if (Scheme == "-") Scheme.clear();
    // No user is logged as "-"; httpd doubles a backslash.
    std::string User = Field[0] == "-" ? "" : Field[0];
    for (size_t At = User.find("\\\\"); At != std::string::npos; At = User.find("\\\\", At + 1)) User.erase(At, 1);
    Out.push_back(User + "|" + Field[1] + "|" + Scheme);
  }
  return Out;
}

struct TPeer {
  const char* Name;
  uint16_t Port;
  std::string Log;
  std::string Scheme;  // the one the client must choose
};

class SecurityDownload : public ::testing::Test {
 protected:
  // The client has no Kerberos realm or ticket cache to offer instead.
  static void SetUpTestSuite() {
    setenv("KRB5_CONFIG", "/dev/null", 1);
    setenv("KRB5CCNAME", ("FILE:" + GPeers->Dir + "/no-cache").c_str(), 1);
  }
  std::vector<TPeer> Servers() const {
    return {{"httpd", GPeers->Httpd.Port, GPeers->Dir + "/httpd.log", "Negotiate"},
            {"ntlm_server.py", GPeers->Ntlm.Port, GPeers->Dir + "/ntlm.log", "NTLM"}};
  }
};

// Negotiate is chosen when both are offered, NTLM over Basic otherwise; either
// exchange takes two legs on one connection, and the file arrives whole for the
// user the server names.
TEST_F(SecurityDownload, DownloadsTheFileAsTheUser) {
  for (const TPeer& P : Servers())
    for (const char* User : {"DOM\\alice", "DOM/alice"}) {
      const size_t From = LogLines(P.Log).size();
      TDownload D = Download(P.Port, User, "secret");
      EXPECT_EQ(D.Error, 0u) << P.Name << " " << User;
      EXPECT_EQ(D.Status, 200u) << P.Name << " " << User;
      EXPECT_TRUE(D.BodyMatches) << P.Name << " " << User << ": " << D.BodySize << " bytes";
      const std::vector<std::string> Expected = {"|401|", "|401|" + P.Scheme, "DOM\\alice|200|" + P.Scheme};
      EXPECT_EQ(Exchanges(P.Log, From, Expected.size()), Expected) << P.Name << " " << User;
    }
}

// A wrong password gets the server's 401 back after one exchange, and without
// credentials the challenge is not answered at all.
TEST_F(SecurityDownload, RefusedOrMissingCredentialsEndInTheServersAnswer) {
  for (const TPeer& P : Servers()) {
    size_t From = LogLines(P.Log).size();
    TDownload D = Download(P.Port, "DOM\\alice", "wrong");
    EXPECT_EQ(D.Error, 0u) << P.Name;
    EXPECT_EQ(D.Status, 401u) << P.Name;
    const std::vector<std::string> Refused = {"|401|", "|401|" + P.Scheme, "|401|" + P.Scheme};
    EXPECT_EQ(Exchanges(P.Log, From, Refused.size()), Refused) << P.Name;

    From = LogLines(P.Log).size();
    D = Download(P.Port, nullptr, nullptr);
    EXPECT_EQ(D.Status, 401u) << P.Name;
    EXPECT_EQ(Exchanges(P.Log, From, 1), std::vector<std::string>{"|401|"}) << P.Name;
  }
}

}  // namespace
