// The servers of wkTestPeers.h: started from one long-lived thread (so that the
// death signal they get is tied to the program, not to the thread that asked first),
// each in a scratch folder with its own configuration, and stopped at exit.
#include "wkTestPeers.h"

#include <arpa/inet.h>
#include <dirent.h>
#include <fcntl.h>
#include <ftw.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <fstream>
#include <functional>
#include <future>
#include <map>
#include <sstream>
#include <stdexcept>
#include <thread>
#include "wkTestSource.h"

namespace wk::test {

// ---------------------------------------------------------------------------------
// Small helpers

int64_t NowMs() {
  using namespace std::chrono;
  return duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count();
}

namespace {

std::string ReadWholeFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream out;
  out << in.rdbuf();
  return out.str();
}

void WriteWholeFile(const std::string& path, const std::string& text) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << text;
  if (!out) throw std::runtime_error("cannot write " + path);
}

std::string Tail(const std::string& text, size_t n = 3000) {
  return text.size() <= n ? text : text.substr(text.size() - n);
}

bool FileExists(const std::string& path) {
  struct stat st;
  return ::stat(path.c_str(), &st) == 0;
}

void MakeDirs(const std::string& path) {
  for (size_t i = 1; i <= path.size(); ++i)
    if (i == path.size() || path[i] == '/') ::mkdir(path.substr(0, i).c_str(), 0755);
}

int RemoveEntry(const char* path, const struct stat*, int, struct FTW*) { return ::remove(path); }

void RemoveTree(const std::string& path) {
  if (!path.empty()) ::nftw(path.c_str(), RemoveEntry, 16, FTW_DEPTH | FTW_PHYS);
}

bool CanConnect(uint16_t port) {
  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return false;
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(port);
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  bool ok = ::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0;
  ::close(fd);
  return ok;
}

// Waits without blocking the CPU for a short moment between readiness polls.
void PollPause() { ::poll(nullptr, 0, 10); }

// Runs every spawn on one thread that lives until the program ends: a child's
// PR_SET_PDEATHSIG fires when the thread that forked it ends.
class TSpawnThread {
 public:
  static TSpawnThread& Get() {
    static TSpawnThread* instance = new TSpawnThread;
    return *instance;
  }
  template <class F>
  auto Run(F f) -> decltype(f()) {
    std::packaged_task<decltype(f())()> task(std::move(f));
    auto result = task.get_future();
    {
      std::lock_guard<std::mutex> lock(Lock_);
      Queue_.emplace_back([&task] { task(); });
    }
    Wake_.notify_one();
    return result.get();
  }

 private:
  TSpawnThread() {
    std::thread([this] {
      for (;;) {
        std::function<void()> job;
        {
          std::unique_lock<std::mutex> lock(Lock_);
          Wake_.wait(lock, [this] { return !Queue_.empty(); });
          job = std::move(Queue_.front());
          Queue_.pop_front();
        }
        job();
      }
    }).detach();
  }
  std::mutex Lock_;
  std::condition_variable Wake_;
  std::deque<std::function<void()>> Queue_;
};

pid_t OwnerPid = 0;

}  // namespace

TPortReservation::TPortReservation() {
  Fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  const int on = 1;
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof addr;
  if (Fd_ < 0 || ::setsockopt(Fd_, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on) != 0 ||
      ::bind(Fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 ||
      ::getsockname(Fd_, reinterpret_cast<sockaddr*>(&addr), &len) != 0) {
    Release();
    throw std::runtime_error("no free port");
  }
  Port_ = ntohs(addr.sin_port);
}

void TPortReservation::Release() {
  if (Fd_ >= 0) ::close(Fd_);
  Fd_ = -1;
}

void FillPattern(uint64_t offset, void* buffer, size_t length) {
  auto* p = static_cast<uint8_t*>(buffer);
  for (size_t i = 0; i < length; ++i) p[i] = PatternByte(offset + i);
}

TContentChecker::TContentChecker(TFileFill fill, uint64_t start) : Fill_(fill), Offset_(start) {}

namespace {

// What a file of Fill holds at [offset, offset + length).
void FillContent(TFileFill fill, uint64_t offset, uint8_t* out, size_t length) {
  if (fill == TFileFill::Pattern) return FillPattern(offset, out, length);
  while (length > 0) {
    uint64_t inBlock = offset & 0xFFFFF;
    size_t n = static_cast<size_t>(std::min<uint64_t>(length, (1u << 20) - inBlock));
    if (inBlock < 4096) {
      size_t data = static_cast<size_t>(std::min<uint64_t>(n, 4096 - inBlock));
      FillPattern(offset, out, data);
      std::memset(out + data, 0, n - data);
    } else {
      std::memset(out, 0, n);
    }
    out += n;
    offset += n;
    length -= n;
  }
}

constexpr uint64_t kFnvPrime = 1099511628211ull;

}  // namespace

bool TContentChecker::Feed(const void* data, size_t length) {
  const auto* p = static_cast<const uint8_t*>(data);
  HashBytes(p, length);
  // Compared block by block against the expected bytes, so that a gibibyte takes
  // well under a second.
  static thread_local std::vector<uint8_t> expected(64 * 1024);
  for (size_t done = 0; done < length && FirstMismatch_ < 0;) {
    size_t n = std::min(expected.size(), length - done);
    FillContent(Fill_, Offset_ + done, expected.data(), n);
    if (std::memcmp(p + done, expected.data(), n) != 0) {
      size_t i = 0;
      while (p[done + i] == expected[i]) ++i;
      FirstMismatch_ = static_cast<int64_t>(Offset_ + done + i);
    }
    done += n;
  }
  Offset_ += length;
  return FirstMismatch_ < 0;
}

void TContentChecker::HashBytes(const uint8_t* p, size_t n) {
  while (n > 0) {
    if (CarryLength_ == 0 && n >= 8) {
      uint64_t word;
      std::memcpy(&word, p, 8);
      Hash_ = (Hash_ ^ word) * kFnvPrime;
      p += 8;
      n -= 8;
      continue;
    }
    Carry_[CarryLength_++] = *p++;
    --n;
    if (CarryLength_ == 8) {
      uint64_t word;
      std::memcpy(&word, Carry_, 8);
      Hash_ = (Hash_ ^ word) * kFnvPrime;
      CarryLength_ = 0;
    }
  }
}

uint64_t TContentChecker::Checksum() const {
  if (CarryLength_ == 0) return Hash_;
  uint8_t tail[8] = {};
  std::memcpy(tail, Carry_, CarryLength_);
  uint64_t word;
  std::memcpy(&word, tail, 8);
  return (Hash_ ^ word) * kFnvPrime;
}

// ---------------------------------------------------------------------------------
// Server processes

class TServerProcess {
 public:
  // Starts Argv[0] (a path) with stderr (and stdout unless PipeStdout) going to
  // LogPath; with PipeStdout, stdout is a pipe read by ReadPortLine.
  TServerProcess(std::string name, std::vector<std::string> argv, std::string logPath, bool pipeStdout)
      : Name_(std::move(name)), Log_(std::move(logPath)) {
    TSpawnThread::Get().Run([&] {
      Spawn(argv, pipeStdout);
      return 0;
    });
  }
  ~TServerProcess() { Stop(); }

  bool Alive() {
    if (Pid_ <= 0) return false;
    int status;
    if (::waitpid(Pid_, &status, WNOHANG) == Pid_) {
      Pid_ = -1;
      return false;
    }
    return true;
  }

  void Stop() {
    if (Stdout_ >= 0) ::close(Stdout_), Stdout_ = -1;
    if (Pid_ <= 0) return;
    ::kill(Pid_, SIGTERM);
    int64_t deadline = NowMs() + 3000;
    int status;
    while (::waitpid(Pid_, &status, WNOHANG) == 0) {
      if (NowMs() > deadline) {
        ::kill(Pid_, SIGKILL);
        ::waitpid(Pid_, &status, 0);
        break;
      }
      PollPause();
    }
    Pid_ = -1;
  }

  std::string Failure(const std::string& what) {
    return Name_ + ": " + what + "\n--- " + Log_ + ":\n" + Tail(ReadWholeFile(Log_));
  }

  // Reads the "PORT <n>" line the Python servers print once they listen.
  uint16_t ReadPortLine(int timeoutMs) {
    std::string line;
    int64_t deadline = NowMs() + timeoutMs;
    while (line.find('\n') == std::string::npos) {
      pollfd p{Stdout_, POLLIN, 0};
      int left = static_cast<int>(deadline - NowMs());
      if (left <= 0 || ::poll(&p, 1, left) <= 0) throw std::runtime_error(Failure("no PORT line"));
      char buf[256];
      ssize_t n = ::read(Stdout_, buf, sizeof buf);
      if (n <= 0) throw std::runtime_error(Failure("ended before listening"));
      line.append(buf, static_cast<size_t>(n));  // n > 0 here
    }
    if (line.rfind("PORT ", 0) != 0) throw std::runtime_error(Failure("unexpected output: " + line));
    return static_cast<uint16_t>(std::stoi(line.substr(5)));
  }

  // Polls until every port accepts connections; false when the process ended first.
  bool WaitListening(const std::vector<uint16_t>& ports, int timeoutMs) {
    int64_t deadline = NowMs() + timeoutMs;
    for (uint16_t port : ports) {
      while (!CanConnect(port)) {
        if (!Alive()) return false;
        if (NowMs() > deadline) throw std::runtime_error(Failure("not listening in time"));
        PollPause();
      }
    }
    return true;
  }

 private:
  void Spawn(const std::vector<std::string>& argv, bool pipeStdout) {
    std::vector<char*> args;
    for (auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    int log = ::open(Log_.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
    int pipeFds[2] = {-1, -1};
    if (log < 0 || (pipeStdout && ::pipe2(pipeFds, O_CLOEXEC) != 0))
      throw std::runtime_error(Name_ + ": cannot open " + Log_);
    pid_t parent = ::getpid();
    pid_t pid = ::fork();
    if (pid == 0) {
      // Only async-signal-safe calls from here to exec.
      ::prctl(PR_SET_PDEATHSIG, SIGKILL);
      if (::getppid() != parent) ::_exit(127);
      ::setpgid(0, 0);  // a Ctrl-C at the terminal reaches the test, which then stops us
      int in = ::open("/dev/null", O_RDONLY);
      ::dup2(in, 0);
      ::dup2(pipeStdout ? pipeFds[1] : log, 1);
      ::dup2(log, 2);
      // Sockets the test opened must not live on in the server.
      ::syscall(SYS_close_range, 3u, ~0u, 0u);
      ::execv(args[0], args.data());
      ::_exit(127);
    }
    ::close(log);
    if (pipeStdout) ::close(pipeFds[1]);
    if (pid < 0) {
      if (pipeStdout) ::close(pipeFds[0]);
      throw std::runtime_error(Name_ + ": fork failed");
    }
    Pid_ = pid;
    Stdout_ = pipeStdout ? pipeFds[0] : -1;
  }

  std::string Name_;
  std::string Log_;
  pid_t Pid_ = -1;
  int Stdout_ = -1;
};

// ---------------------------------------------------------------------------------
// Certificates

std::string TCertFiles::CertFile(TCertKind kind) const {
  static const char* names[] = {"valid", "expired", "otherhost", "selfsigned"};
  return Dir + "/" + names[static_cast<int>(kind)] + ".pem";
}

std::string TCertFiles::KeyFile(TCertKind kind) const {
  std::string pem = CertFile(kind);
  return pem.substr(0, pem.size() - 4) + ".key";
}

namespace {

// Runs a command to its end; its output goes to logPath. Returns the exit status.
int RunToEnd(const std::vector<std::string>& argv, const std::string& logPath) {
  return TSpawnThread::Get().Run([&] {
    std::vector<char*> args;
    for (auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    int log = ::open(logPath.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
    pid_t pid = ::fork();
    if (pid == 0) {
      ::prctl(PR_SET_PDEATHSIG, SIGKILL);
      if (log >= 0) ::dup2(log, 1), ::dup2(log, 2);
      ::syscall(SYS_close_range, 3u, ~0u, 0u);
      ::execv(args[0], args.data());
      ::_exit(127);
    }
    if (log >= 0) ::close(log);
    int status = 0;
    if (pid < 0 || ::waitpid(pid, &status, 0) != pid) return -1;
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  });
}

}  // namespace

// ---------------------------------------------------------------------------------
// nginx

std::string TNginx::Url(const std::string& path) const {
  return "http://127.0.0.1:" + std::to_string(Port_) + path;
}

std::string TNginx::HttpsUrl(TCertKind kind, const std::string& path) const {
  return "https://127.0.0.1:" + std::to_string(HttpsPort(kind)) + path;
}

std::vector<TAccessLogEntry> TNginx::AccessLog() const {
  std::vector<TAccessLogEntry> entries;
  std::istringstream in(ReadWholeFile(AccessLog_));
  std::string line;
  while (std::getline(in, line)) {
    // $request|$status|$bytes_sent|$http_range|$connection|$ssl_session_reused; the
    // request itself may hold a "|", so the fields are taken from the right.
    size_t f[5];
    size_t end = line.size();
    bool ok = true;
    for (int i = 4; i >= 0 && ok; --i) {
      f[i] = end == 0 ? std::string::npos : line.rfind('|', end - 1);
      ok = f[i] != std::string::npos;
      end = f[i];
    }
    if (!ok) continue;
    auto field = [&](int i) { return line.substr(f[i] + 1, (i < 4 ? f[i + 1] : line.size()) - f[i] - 1); };
    TAccessLogEntry e;
    e.Request = line.substr(0, f[0]);
    e.Status = std::atoi(field(0).c_str());
    e.BytesSent = std::atoll(field(1).c_str());
    e.Range = field(2);
    if (e.Range == "-") e.Range.clear();
    e.Connection = std::atoll(field(3).c_str());
    e.SessionReused = field(4) == "r";
    entries.push_back(e);
  }
  return entries;
}

std::vector<TAccessLogEntry> TNginx::WaitForAccessLog(size_t count, int timeoutMs) const {
  int64_t deadline = NowMs() + timeoutMs;
  for (;;) {
    auto entries = AccessLog();
    if (entries.size() >= count || NowMs() > deadline) return entries;
    PollPause();
  }
}

// ---------------------------------------------------------------------------------
// Fault server

std::string TFaultServer::Url(const std::string& pathAndQuery) const {
  return "http://127.0.0.1:" + std::to_string(Port_) + pathAndQuery;
}

std::string TFaultServer::Get(const std::string& pathAndQuery) const {
  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(Port_);
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (fd < 0 || ::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
    if (fd >= 0) ::close(fd);
    throw std::runtime_error("fault server: cannot connect");
  }
  std::string request = "GET " + pathAndQuery + " HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n";
  (void)!::write(fd, request.data(), request.size());
  ::shutdown(fd, SHUT_WR);  // the server ends the connection after this request
  std::string answer;
  char buf[4096];
  ssize_t n;
  while ((n = ::read(fd, buf, sizeof buf)) > 0) answer.append(buf, static_cast<size_t>(n));
  ::close(fd);
  return answer;
}

std::string TFaultServer::Stat(const std::string& kind, const std::string& key) const {
  std::string answer = Get("/_stats");
  std::string want = kind + " " + key + " ";
  for (size_t pos = answer.find("\r\n\r\n"); pos != std::string::npos;) {
    size_t start = pos + (answer[pos] == '\r' ? 4 : 1);
    pos = answer.find('\n', start);
    std::string line = answer.substr(start, pos == std::string::npos ? std::string::npos : pos - start);
    size_t space = line.rfind(' ');
    if (space != std::string::npos && line.substr(0, space + 1) == want) return line.substr(space + 1);
  }
  return "";
}

int64_t TFaultServer::BytesSent(const std::string& key) const {
  std::string v = Stat("sent", key);
  return v.empty() ? -1 : std::atoll(v.c_str());
}

int64_t TFaultServer::RequestCount(const std::string& key) const {
  std::string v = Stat("count", key);
  return v.empty() ? 0 : std::atoll(v.c_str());
}

int64_t TFaultServer::Connections() const {
  std::string answer = Get("/_stats");
  size_t pos = answer.find("\nconnections ");
  return pos == std::string::npos ? -1 : std::atoll(answer.c_str() + pos + 13);
}

void TFaultServer::ClearCounters() const { Get("/_clear"); }

std::string TFtpServer::Url(const std::string& path) const {
  return "ftp://127.0.0.1:" + std::to_string(Port_) + path;
}

std::string TFtpServer::Log() const { return ReadWholeFile(Log_); }

std::string TFtpServer::WaitForLog(size_t From, const std::string& Text, int TimeoutMs) const {
  const int64_t Deadline = NowMs() + TimeoutMs;
  for (;;) {
    const std::string All = Log();
    const std::string After = From < All.size() ? All.substr(From) : std::string();
    if (After.find(Text) != std::string::npos || NowMs() > Deadline) return After;
    PollPause();
  }
}

std::string TProxy::HostPort() const { return "127.0.0.1:" + std::to_string(Port_); }

std::string TProxy::Log() const { return ReadWholeFile(Log_); }

// ---------------------------------------------------------------------------------
// TPeers

TPeers& Peers() {
  static TPeers* instance = [] {
    auto* peers = new TPeers;
    OwnerPid = ::getpid();
    std::atexit([] {
      // A forked child (a death test, say) must not stop its parent's servers.
      if (::getpid() == OwnerPid) Peers().StopAll();
    });
    return peers;
  }();
  return *instance;
}

TPeers::TPeers() = default;

std::string TPeers::SourceDir() {
  std::string dir = wk::test::SourceDir();
  if (FileExists(dir + "/tools/fault_server.py")) return dir;
  throw std::runtime_error("source folder not found at " + dir + "; set WK_SOURCE_DIR");
}

namespace {

// Scratch folders of test programs that died without cleaning up (killed, or
// crashed): "wkpeers.<pid>.XXXXXX" whose process is gone.
void RemoveStaleScratch(const std::string& base) {
  DIR* dir = ::opendir(base.c_str());
  if (!dir) return;
  std::vector<std::string> stale;
  while (dirent* e = ::readdir(dir)) {
    std::string name = e->d_name;
    if (name.rfind("wkpeers.", 0) != 0) continue;
    size_t digits = name.find_first_not_of("0123456789", 8);
    if (digits == 8 || digits == std::string::npos || name[digits] != '.') continue;
    pid_t pid = static_cast<pid_t>(std::atol(name.c_str() + 8));
    if (pid > 0 && ::kill(pid, 0) != 0 && errno == ESRCH) stale.push_back(base + "/" + name);
  }
  ::closedir(dir);
  for (const std::string& path : stale) RemoveTree(path);
}

}  // namespace

void TPeers::EnsureScratch() {
  if (!Scratch_.empty()) return;
  const char* tmp = std::getenv("TMPDIR");
  std::string base = tmp && *tmp ? tmp : "/tmp";
  RemoveStaleScratch(base);
  std::string pattern = base + "/wkpeers." + std::to_string(::getpid()) + ".XXXXXX";
  std::vector<char> buf(pattern.begin(), pattern.end());
  buf.push_back(0);
  if (!::mkdtemp(buf.data())) throw std::runtime_error("cannot make a scratch folder");
  Scratch_ = buf.data();
  MakeDirs(Scratch_ + "/docs");
}

std::string TPeers::ScratchDir() {
  std::lock_guard<std::recursive_mutex> lock(Lock_);
  EnsureScratch();
  return Scratch_;
}

std::string TPeers::DocRoot() { return ScratchDir() + "/docs"; }

std::string TPeers::CreateFile(const std::string& name, uint64_t size, TFileFill fill) {
  std::lock_guard<std::recursive_mutex> lock(Lock_);
  std::string path = DocRoot() + "/" + name;
  auto it = Files_.find(name);
  if (it != Files_.end() && it->second == std::make_pair(size, fill)) return name;
  MakeDirs(path.substr(0, path.rfind('/')));
  int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (fd < 0) throw std::runtime_error("cannot create " + path);
  std::vector<uint8_t> buf(1 << 20);
  bool ok = ::ftruncate(fd, static_cast<off_t>(size)) == 0;
  for (uint64_t at = 0; ok && at < size;) {
    // Sparse: only the first 4 KiB of every MiB hold data; the rest is a hole.
    size_t n =
        static_cast<size_t>(std::min<uint64_t>(fill == TFileFill::Sparse ? 4096 : buf.size(), size - at));
    FillPattern(at, buf.data(), n);
    ok = ::pwrite(fd, buf.data(), n, static_cast<off_t>(at)) == static_cast<ssize_t>(n);
    at += fill == TFileFill::Sparse ? (1u << 20) : n;
  }
  ::close(fd);
  if (!ok) throw std::runtime_error("cannot write " + path);
  Files_[name] = {size, fill};
  return name;
}

void TPeers::SetFileTime(const std::string& name, time_t time) {
  std::string path = DocRoot() + "/" + name;
  timespec times[2] = {{time, 0}, {time, 0}};
  if (::utimensat(AT_FDCWD, path.c_str(), times, 0) != 0)
    throw std::runtime_error("cannot set the time of " + path);
}

const TCertFiles& TPeers::Certs() {
  std::lock_guard<std::recursive_mutex> lock(Lock_);
  if (Certs_) return *Certs_;
  EnsureScratch();
  // Made once per build folder when the tests run under CTest (they do not depend
  // on the test), else once per program; a new set is made in a private folder and
  // renamed into place, so that programs running side by side never see half a set.
  std::string dir = Scratch_ + "/certs";
  // One set per month, long before its certificates expire; a set in use is never
  // replaced under a running program.
  if (const char* build = std::getenv("WK_BUILD_DIR"); build && *build) {
    char month[16];
    time_t now = ::time(nullptr);
    tm utc;
    ::gmtime_r(&now, &utc);
    std::strftime(month, sizeof month, "%Y-%m", &utc);
    MakeDirs(std::string(build) + "/peer-certs");
    dir = std::string(build) + "/peer-certs/" + month;
  }
  if (!FileExists(dir + "/client.key")) {
    std::string fresh = dir + ".new." + std::to_string(::getpid());
    std::string log = Scratch_ + "/certs.log";
    if (RunToEnd({"/bin/bash", SourceDir() + "/tools/make_test_certs.sh", fresh}, log) != 0)
      throw std::runtime_error("making the test certificates failed:\n" + Tail(ReadWholeFile(log)));
    if (::rename(fresh.c_str(), dir.c_str()) != 0) RemoveTree(fresh);  // another program won
  }
  Certs_ = std::make_unique<TCertFiles>();
  Certs_->Dir = dir;
  Certs_->CaFile = dir + "/ca.pem";
  Certs_->ClientCert = dir + "/client.pem";
  Certs_->ClientKey = dir + "/client.key";
  return *Certs_;
}

namespace {

std::string NginxConfig(const std::string& prefix, const std::string& docs, uint16_t port,
                        const uint16_t https[5], const TCertFiles& certs) {
  std::string locations = "    root " + docs +
                          ";\n"
                          "    location /limited/ { alias " +
                          docs +
                          "/; limit_rate $arg_rate; sendfile_max_chunk 256k; }\n"
                          "    location /auth/ { alias " +
                          docs + "/; auth_basic \"wk test\"; auth_basic_user_file " + prefix +
                          "/htpasswd; }\n"
                          "    location /redirect/ { rewrite ^/redirect/(.*)$ /$1 redirect; }\n"
                          "    location /redirect301/ { rewrite ^/redirect301/(.*)$ /$1 permanent; }\n"
                          "    location /to-http/ { rewrite ^/to-http/(.*)$ http://127.0.0.1:" +
                          std::to_string(port) + "/$1 redirect; }\n";
  std::string conf =
      "daemon off;\nmaster_process off;\nworker_processes 1;\n"
      "pid " +
      prefix + "/nginx.pid;\nerror_log " + prefix +
      "/error.log info;\n"
      "events { worker_connections 512; }\n"
      "http {\n"
      "  default_type application/octet-stream;\n"
      "  log_format wk '$request|$status|$bytes_sent|$http_range|$connection|$ssl_session_reused';\n"
      "  access_log " +
      prefix +
      "/access.log wk;\n"
      "  client_body_temp_path " +
      prefix + "/tmp/body;\n  proxy_temp_path " + prefix +
      "/tmp/proxy;\n"
      "  fastcgi_temp_path " +
      prefix + "/tmp/fastcgi;\n  uwsgi_temp_path " + prefix +
      "/tmp/uwsgi;\n"
      "  scgi_temp_path " +
      prefix +
      "/tmp/scgi;\n"
      "  sendfile on;\n  keepalive_requests 10000;\n  keepalive_timeout 120s;\n"
      "  server {\n    listen 127.0.0.1:" +
      std::to_string(port) + ";\n" + locations + "  }\n";
  for (int kind = 0; kind < 4; ++kind) {
    auto k = static_cast<TCertKind>(kind);
    conf += "  server {\n    listen 127.0.0.1:" + std::to_string(https[kind]) +
            " ssl;\n"
            "    ssl_certificate " +
            certs.CertFile(k) +
            ";\n"
            "    ssl_certificate_key " +
            certs.KeyFile(k) + ";\n" + locations + "  }\n";
  }
  // The valid certificate, and the server wants a client certificate under the CA.
  conf += "  server {\n    listen 127.0.0.1:" + std::to_string(https[4]) +
          " ssl;\n"
          "    ssl_certificate " +
          certs.CertFile(TCertKind::Valid) +
          ";\n"
          "    ssl_certificate_key " +
          certs.KeyFile(TCertKind::Valid) +
          ";\n"
          "    ssl_client_certificate " +
          certs.CaFile + ";\n    ssl_verify_client on;\n" + locations + "  }\n";
  return conf + "}\n";
}

}  // namespace

TNginx& TPeers::Nginx() {
  std::lock_guard<std::recursive_mutex> lock(Lock_);
  if (Nginx_) return *Nginx_;
  const TCertFiles& certs = Certs();
  std::string prefix = Scratch_ + "/nginx";
  MakeDirs(prefix + "/tmp");
  std::string log = prefix + "/error.log";
  // The Basic location's password file, in the apr1 form nginx reads.
  std::string hashLog = prefix + "/htpasswd.log";
  std::string hashFile = prefix + "/hash";
  if (RunToEnd({"/bin/sh", "-c", std::string("openssl passwd -apr1 '") + kPassword + "' > " + hashFile},
               hashLog) != 0)
    throw std::runtime_error("openssl passwd failed: " + ReadWholeFile(hashLog));
  std::string hash = ReadWholeFile(hashFile);
  WriteWholeFile(prefix + "/htpasswd", std::string(kUser) + ":" + hash);

  auto nginx = std::make_unique<TNginx>();
  nginx->AccessLog_ = prefix + "/access.log";
  // The ports are held until nginx listens on them; should one be lost all the
  // same (nginx ends at start), try again on others.
  for (int attempt = 0;; ++attempt) {
    std::vector<TPortReservation> held(6);
    nginx->Port_ = held[0].Port();
    for (int i = 0; i < 4; ++i) nginx->HttpsPorts_[i] = held[static_cast<size_t>(1 + i)].Port();
    nginx->ClientAuthPort_ = held[5].Port();
    std::vector<uint16_t> ports;
    for (const TPortReservation& r : held) ports.push_back(r.Port());
    uint16_t https[5] = {nginx->HttpsPorts_[0], nginx->HttpsPorts_[1], nginx->HttpsPorts_[2],
                         nginx->HttpsPorts_[3], nginx->ClientAuthPort_};
    WriteWholeFile(prefix + "/nginx.conf", NginxConfig(prefix, DocRoot(), nginx->Port_, https, certs));
    nginx->Process_ = std::make_unique<TServerProcess>(
        "nginx",
        std::vector<std::string>{"/usr/sbin/nginx", "-p", prefix, "-c", prefix + "/nginx.conf", "-e", log},
        log, false);
    if (nginx->Process_->WaitListening(ports, 15000)) break;
    if (attempt == 4) throw std::runtime_error(nginx->Process_->Failure("ended at start"));
  }
  Nginx_ = std::move(nginx);
  return *Nginx_;
}

TFaultServer& TPeers::Fault() {
  std::lock_guard<std::recursive_mutex> lock(Lock_);
  if (Fault_) return *Fault_;
  EnsureScratch();
  auto fault = std::make_unique<TFaultServer>();
  fault->Process_ = std::make_unique<TServerProcess>(
      "fault server", std::vector<std::string>{"/usr/bin/python3", SourceDir() + "/tools/fault_server.py"},
      Scratch_ + "/fault.log", true);
  fault->Port_ = fault->Process_->ReadPortLine(15000);
  Fault_ = std::move(fault);
  return *Fault_;
}

TFtpServer& TPeers::Ftp() {
  std::lock_guard<std::recursive_mutex> lock(Lock_);
  if (Ftp_) return *Ftp_;
  EnsureScratch();
  auto ftp = std::make_unique<TFtpServer>();
  ftp->Process_ = std::make_unique<TServerProcess>(
      "FTP server",
      std::vector<std::string>{"/usr/bin/python3", SourceDir() + "/tools/ftp_server.py", "--root", DocRoot(),
                               "--user", kUser, "--password", kPassword, "--anonymous"},
      Scratch_ + "/ftp.log", true);
  ftp->Log_ = Scratch_ + "/ftp.log";
  ftp->Port_ = ftp->Process_->ReadPortLine(15000);
  Ftp_ = std::move(ftp);
  return *Ftp_;
}

TProxy& TPeers::Proxy(bool withAuth) {
  std::lock_guard<std::recursive_mutex> lock(Lock_);
  auto& slot = Proxies_[withAuth ? 1 : 0];
  if (slot) return *slot;
  EnsureScratch();
  std::string name = withAuth ? "proxy-auth" : "proxy";
  auto proxy = std::make_unique<TProxy>();
  proxy->Log_ = Scratch_ + "/" + name + ".log";
  for (int attempt = 0;; ++attempt) {
    TPortReservation held;
    proxy->Port_ = held.Port();
    std::string conf = "Port " + std::to_string(proxy->Port_) +
                       "\nListen 127.0.0.1\nTimeout 120\nLogFile \"" + proxy->Log_ +
                       "\"\nLogLevel Info\nMaxClients 100\nAllow 127.0.0.1\n";
    if (withAuth) conf += std::string("BasicAuth ") + kUser + " " + kPassword + "\n";
    std::string confPath = Scratch_ + "/" + name + ".conf";
    WriteWholeFile(confPath, conf);
    proxy->Process_ = std::make_unique<TServerProcess>(
        name, std::vector<std::string>{"/usr/bin/tinyproxy", "-d", "-c", confPath},
        Scratch_ + "/" + name + ".out", false);
    if (proxy->Process_->WaitListening({proxy->Port_}, 15000)) break;
    if (attempt == 4) throw std::runtime_error(proxy->Process_->Failure("ended at start"));
  }
  slot = std::move(proxy);
  return *slot;
}

void TPeers::StopAll() {
  std::lock_guard<std::recursive_mutex> lock(Lock_);
  Nginx_.reset();
  Fault_.reset();
  Ftp_.reset();
  Proxies_[0].reset();
  Proxies_[1].reset();
  if (!Scratch_.empty()) RemoveTree(Scratch_);
  Scratch_.clear();
  Files_.clear();
  Certs_.reset();
}

}  // namespace wk::test
