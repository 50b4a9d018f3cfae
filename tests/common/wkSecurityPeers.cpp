// The servers of wkSecurityPeers.h, each in a folder of the test peers' scratch
// space with a configuration of its own.
#include "wkSecurityPeers.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <functional>
#include <fstream>
#include <sstream>
#include <stdexcept>

#include "wkTestPeers.h"

namespace wk::test {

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
  if (!Out) throw std::runtime_error("cannot write " + Path);
}

std::vector<std::string> Lines(const std::string& Path) {
  std::vector<std::string> Out;
  std::istringstream In(ReadAll(Path));
  for (std::string Line; std::getline(In, Line);) Out.push_back(Line);
  return Out;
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

// httpd serving Dir's docs on Port to NTLM logins alone, logging each request in Log.
std::string HttpdConfig(const std::string& Dir, uint16_t Port, const std::string& Log) {
  const std::string M = kModules;
  return "ServerRoot " + Dir + "\nServerName 127.0.0.1\nListen 127.0.0.1:" + std::to_string(Port) +
         "\nPidFile " + Dir + "/httpd.pid\nErrorLog " + Dir +
         "/error.log\n"
         "LoadModule mpm_event_module " +
         M +
         "/mod_mpm_event.so\n"
         "LoadModule authn_core_module " +
         M +
         "/mod_authn_core.so\n"
         "LoadModule authz_core_module " +
         M +
         "/mod_authz_core.so\n"
         "LoadModule authz_user_module " +
         M +
         "/mod_authz_user.so\n"
         "LoadModule auth_gssapi_module " +
         M +
         "/mod_auth_gssapi.so\n"
         // A download without a content type counts as one of unknown size.
         "LoadModule mime_module " +
         M +
         "/mod_mime.so\nTypesConfig /dev/null\n"
         "AddType application/octet-stream .bin\n"
         "User nobody\nGroup nogroup\n"
         "LogFormat \"%u|%>s|%r|%{Authorization}i\" auth\n"
         "CustomLog " +
         Log +
         " auth\n"
         "DocumentRoot " +
         Dir +
         "/docs\n"
         "<Directory " +
         Dir +
         "/docs>\n"
         "  AuthType GSSAPI\n  AuthName secured\n  GssapiAllowedMech ntlmssp\n"
         // NTLM's legs must meet the same context on the server too.
         "  GssapiConnectionBound On\n  Require valid-user\n</Directory>\n";
}

pid_t OwnerPid = 0;

}  // namespace

std::string TSecurityServer::Url(const std::string& Path) const {
  return "http://127.0.0.1:" + std::to_string(Port_) + Path;
}

size_t TSecurityServer::LogSize() const { return Lines(Log_).size(); }

namespace {

// One logged line as user|status|scheme; empty when the line is not a request's.
std::string ExchangeOf(const std::string& Line) {
  std::vector<std::string> Field;
  std::istringstream In(Line);
  for (std::string F; std::getline(In, F, '|');) Field.push_back(F);
  if (Field.size() < 4) return {};
  std::string Scheme = Field[3].substr(0, Field[3].find(' '));
  if (Scheme == "-") Scheme.clear();
  // No user is logged as "-"; httpd doubles a backslash.
  std::string User = Field[0] == "-" ? "" : Field[0];
  for (size_t At = User.find("\\\\"); At != std::string::npos; At = User.find("\\\\", At + 1))
    User.erase(At, 1);
  return User + "|" + Field[1] + "|" + Scheme;
}

}  // namespace

std::vector<std::string> TSecurityServer::Exchanges(
    size_t From, size_t Count, const std::function<bool(const std::string&)>& Counts) const {
  std::vector<std::string> Out;
  for (const int64_t End = NowMs() + 5000;;) {
    const std::vector<std::string> All = Lines(Log_);
    Out.clear();
    size_t Counted = 0;
    for (size_t I = From; I < All.size(); ++I) {
      std::string E = ExchangeOf(All[I]);
      if (E.empty()) continue;
      if (!Counts || Counts(E)) ++Counted;
      Out.push_back(std::move(E));
    }
    if (Counted >= Count || NowMs() >= End) return Out;
    ::poll(nullptr, 0, 10);
  }
}

void TSecurityServer::Start(const std::string& Name, const std::string& Dir,
                            const std::function<std::vector<std::string>(uint16_t Port)>& Command) {
  Name_ = Name;
  Dir_ = Dir;
  Out_ = Dir + "/" + Name + ".out";
  // The port is held until the server listens on it; should it be lost all the
  // same (the server ends at start), try again on another.
  for (int Attempt = 0;; ++Attempt) {
    TPortReservation Held;
    Port_ = Held.Port();
    if (Launch(Command(Port_))) return;
    if (Attempt == 4)
      throw std::runtime_error(Name + " ended: " + ReadAll(Out_) + ReadAll(Dir + "/error.log"));
  }
}

bool TSecurityServer::Launch(std::vector<std::string> Argv) {
  if (::access(Argv[0].c_str(), X_OK) != 0)
    throw std::runtime_error(Argv[0] + " is missing (tools/setup.sh installs it)");
  Pid_ = ::fork();
  if (Pid_ < 0) throw std::runtime_error("fork failed");
  if (Pid_ == 0) {
    ::prctl(PR_SET_PDEATHSIG, SIGKILL);
    ::setpgid(0, 0);
    ::setenv("NTLM_USER_FILE", (Dir_ + "/users").c_str(), 1);
    ::setenv("KRB5_CONFIG", "/dev/null", 1);
    FILE* Out = ::freopen(Out_.c_str(), "w", stdout);
    if (Out != nullptr) ::dup2(::fileno(Out), 2);
    std::vector<char*> Args;
    for (std::string& A : Argv) Args.push_back(A.data());
    Args.push_back(nullptr);
    ::execv(Args[0], Args.data());
    ::_exit(127);
  }
  // Ready when its port accepts connections; failed when it has ended.
  for (;;) {
    if (::waitpid(Pid_, nullptr, WNOHANG) == Pid_) {
      Pid_ = -1;
      return false;
    }
    if (Listening(Port_)) return true;
    ::poll(nullptr, 0, 10);
  }
}

void TSecurityServer::Stop() {
  if (Pid_ <= 0) return;
  ::kill(Pid_, SIGTERM);
  ::waitpid(Pid_, nullptr, 0);
  Pid_ = -1;
}

TSecurityPeers::TSecurityPeers() {
  TPeers& P = Peers();
  Dir_ = P.ScratchDir() + "/security";
  ::mkdir(Dir_.c_str(), 0755);
  ::mkdir((Dir_ + "/docs").c_str(), 0755);
  // httpd started by root serves as "nobody", which must reach the files.
  ::chmod(P.ScratchDir().c_str(), 0755);
  const std::string File = std::string(kSecurityFile).substr(1);
  P.CreateFile(File, kSecurityFileSize);
  const std::string Link = Dir_ + "/docs/" + File;
  if (::access(Link.c_str(), F_OK) != 0 && ::link((P.DocRoot() + "/" + File).c_str(), Link.c_str()) != 0)
    throw std::runtime_error("cannot link " + Link);
  WriteAll(Dir_ + "/users",
           std::string(kSecurityDomain) + ":" + kSecurityUser + ":" + kSecurityPassword + "\n");

  Httpd_.Log_ = Dir_ + "/httpd.log";
  Httpd_.Start("httpd", Dir_, [&](uint16_t Port) {
    WriteAll(Dir_ + "/httpd.conf", HttpdConfig(Dir_, Port, Httpd_.Log_));
    return std::vector<std::string>{kHttpd, "-X", "-f", Dir_ + "/httpd.conf"};
  });

  Ntlm_.Log_ = Dir_ + "/ntlm.log";
  Ntlm_.Start("ntlm", Dir_, [&](uint16_t Port) {
    return std::vector<std::string>{"/usr/bin/python3", TPeers::SourceDir() + "/tools/ntlm_server.py",
                                    std::to_string(Port), Dir_ + "/docs", Ntlm_.Log_};
  });
}

void TSecurityPeers::StopAll() {
  Httpd_.Stop();
  Ntlm_.Stop();
}

TSecurityPeers& SecurityPeers() {
  // A start that failed is not tried again: every later test gets the same error.
  static std::string Failure;
  static TSecurityPeers* Instance = []() -> TSecurityPeers* {
    OwnerPid = ::getpid();
    try {
      auto* P = new TSecurityPeers;
      std::atexit([] {
        if (::getpid() == OwnerPid) SecurityPeers().StopAll();
      });
      return P;
    } catch (const std::exception& E) {
      Failure = E.what();
      return nullptr;
    }
  }();
  if (Instance == nullptr) throw std::runtime_error(Failure);
  return *Instance;
}

}  // namespace wk::test
