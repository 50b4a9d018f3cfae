// Real servers on 127.0.0.1 for the tests that talk to peers: nginx (HTTP, and HTTPS
// with test certificates), an FTP server, two HTTP proxies (one wants Basic
// credentials) and our fault-injecting server (tools/fault_server.py).
//
//   auto& peers = wk::test::Peers();
//   std::string name = peers.CreateFile("one-mib.bin", 1 << 20);
//   std::string url = peers.Nginx().Url("/" + name);        // http://127.0.0.1:<port>/one-mib.bin
//   peers.Nginx().HttpsUrl(wk::test::TCertKind::Expired, "/" + name);
//   peers.Fault().Url("/stall?after=100");
//   peers.Ftp().Port();  peers.Proxy(true).Port();
//
// Each server starts on first use, once per test program, on ports the system picked
// free, and is ready when its accessor returns (its port accepts connections). All
// of them are stopped when the program exits, and die with it when it crashes or is
// killed (they get SIGKILL when the program ends). A server that cannot start throws
// std::runtime_error with the tail of its log.
//
// Files: one document folder is served by nginx at "/" and by the FTP server at its
// root. Their content is the test pattern PatternByte(i) (the fault server sends the
// same pattern), or for a sparse file the pattern in the first 4 KiB of every MiB and
// zeros elsewhere (ContentByte tells which); TContentChecker compares a body read
// piece by piece with what the file holds.
//
// nginx locations (under the HTTP port and every HTTPS port):
//   /NAME                 the file, with ranges, keep-alive and Last-Modified
//   /limited/NAME?rate=R  the file at R bytes per second ("64k", "1m"; nginx's limit_rate)
//   /auth/NAME            the file behind Basic authentication (kUser, kPassword)
//   /redirect/NAME        302 to /NAME;  /redirect301/NAME: 301 to /NAME
//   /to-http/NAME         302 to /NAME on the plain HTTP port (from https: a downgrade)
// The access log holds, per request, $request|$status|$bytes_sent|$http_range|$connection.
#pragma once
#include <cstddef>
#include <cstdint>
#include <ctime>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace wk::test {

// The credentials of the Basic location, the FTP user and the proxy with authentication.
inline constexpr const char* kUser = "wkuser";
inline constexpr const char* kPassword = "wk-Pass.1";

// Byte i of the test pattern.
inline uint8_t PatternByte(uint64_t i) {
  return static_cast<uint8_t>(i * 31 + (i >> 8) * 7 + (i >> 16) * 13 + (i >> 24) * 17);
}
void FillPattern(uint64_t offset, void* buffer, size_t length);

enum class TFileFill { Pattern, Sparse };
// Byte i of a file created with Fill.
inline uint8_t ContentByte(TFileFill fill, uint64_t i) {
  if (fill == TFileFill::Sparse && (i & 0xFFFFF) >= 4096) return 0;
  return PatternByte(i);
}

// Compares data arriving piece by piece with the content of a file; keeps a running
// checksum of what it was fed as well (FNV-1a over 8-byte little-endian words, the
// last one padded with zeros), which does not depend on how the data was cut.
class TContentChecker {
 public:
  explicit TContentChecker(TFileFill fill = TFileFill::Pattern, uint64_t start = 0);
  // False from the first byte that differs on; FirstMismatch() tells where.
  bool Feed(const void* data, size_t length);
  uint64_t Offset() const { return Offset_; }               // bytes fed, plus start
  int64_t FirstMismatch() const { return FirstMismatch_; }  // -1 when none
  uint64_t Checksum() const;

 private:
  void HashBytes(const uint8_t* p, size_t n);
  TFileFill Fill_;
  uint64_t Offset_;
  int64_t FirstMismatch_ = -1;
  uint64_t Hash_ = 1469598103934665603ull;
  uint8_t Carry_[8] = {};
  size_t CarryLength_ = 0;
};

enum class TCertKind {
  Valid,       // for 127.0.0.1, under the test CA
  Expired,     // for 127.0.0.1, under the test CA, validity over
  OtherHost,   // under the test CA, for "other.invalid" only
  SelfSigned,  // for 127.0.0.1, signed by its own key
};

// The certificates, made with openssl when first asked for (PEM files).
struct TCertFiles {
  std::string Dir;
  std::string CaFile;                          // the test CA's certificate
  std::string ClientCert, ClientKey;           // a client certificate under the CA
  std::string CertFile(TCertKind kind) const;  // <kind>.pem
  std::string KeyFile(TCertKind kind) const;   // <kind>.key
};

struct TAccessLogEntry {
  std::string Request;  // "GET /x HTTP/1.1"
  int Status = 0;
  int64_t BytesSent = 0;       // head and body
  std::string Range;           // the request's Range header, "" when none
  int64_t Connection = 0;      // nginx's serial number of the connection it came on
  bool SessionReused = false;  // over TLS: the connection resumed an earlier session
};

class TServerProcess;

class TNginx {
 public:
  uint16_t Port() const { return Port_; }
  uint16_t HttpsPort(TCertKind kind) const { return HttpsPorts_[static_cast<int>(kind)]; }
  std::string Url(const std::string& path) const;                       // path starts with "/"
  std::string HttpsUrl(TCertKind kind, const std::string& path) const;  // https://127.0.0.1:<port><path>
  // HTTPS with the valid certificate, where the server wants a client certificate
  // under the test CA (TCertFiles::ClientCert) and refuses the connection without.
  uint16_t ClientAuthPort() const { return ClientAuthPort_; }
  std::string AccessLogPath() const { return AccessLog_; }
  std::vector<TAccessLogEntry> AccessLog() const;
  // Waits until the log holds at least Count entries (nginx writes an entry once it
  // has finished a response, which may be after the client has its last byte), at
  // most TimeoutMs; returns the entries.
  std::vector<TAccessLogEntry> WaitForAccessLog(size_t Count, int TimeoutMs = 5000) const;

 private:
  friend class TPeers;
  uint16_t Port_ = 0;
  uint16_t HttpsPorts_[4] = {};
  uint16_t ClientAuthPort_ = 0;
  std::string AccessLog_;
  std::unique_ptr<TServerProcess> Process_;
};

class TFaultServer {
 public:
  uint16_t Port() const { return Port_; }
  std::string Url(
      const std::string& pathAndQuery) const;  // "/stall?after=10" -> http://127.0.0.1:<port>/stall?after=10
  // The counters of /_stats: bytes written for requests of a key (head included) and
  // how many requests of that key arrived; -1 / 0 for an unknown key.
  int64_t BytesSent(const std::string& key) const;
  int64_t RequestCount(const std::string& key) const;
  int64_t Connections() const;
  // Any counter of /_stats by its kind ("refused", "peak", ...); "" when absent.
  std::string Stat(const std::string& kind, const std::string& key) const;
  void ClearCounters() const;
  // A GET of pathAndQuery on a fresh connection: the whole answer (head and body).
  std::string Get(const std::string& pathAndQuery) const;

 private:
  friend class TPeers;
  uint16_t Port_ = 0;
  std::unique_ptr<TServerProcess> Process_;
};

// pyftpdlib serving the document folder: user kUser/kPassword and anonymous, active
// and passive transfers, file times in UTC.
class TFtpServer {
 public:
  uint16_t Port() const { return Port_; }
  std::string Url(const std::string& path) const;  // ftp://127.0.0.1:<port><path>
  // The server's log, every command received included ("<- EPSV", "<- EPRT ...").
  std::string Log() const;
  // The log from offset From on, once it holds Text (at most TimeoutMs). A transfer's
  // line ("RETR ... completed=1 bytes=N") comes after the server has sent its 226
  // answer, so a client can be done with the file before the line is written.
  std::string WaitForLog(size_t From, const std::string& Text, int TimeoutMs = 5000) const;

 private:
  friend class TPeers;
  uint16_t Port_ = 0;
  std::string Log_;
  std::unique_ptr<TServerProcess> Process_;
};

// tinyproxy; with authentication it wants Basic kUser/kPassword (407 otherwise).
class TProxy {
 public:
  uint16_t Port() const { return Port_; }
  std::string HostPort() const;  // "127.0.0.1:<port>"
  std::string LogPath() const { return Log_; }
  std::string Log() const;  // what tinyproxy logged so far
 private:
  friend class TPeers;
  uint16_t Port_ = 0;
  std::string Log_;
  std::unique_ptr<TServerProcess> Process_;
};

class TPeers {
 public:
  TNginx& Nginx();
  TFaultServer& Fault();
  TFtpServer& Ftp();
  TProxy& Proxy(bool WithAuth);
  const TCertFiles& Certs();

  // The document folder, and a file in it of Size bytes (made once per program;
  // asking again with the same name and size returns at once). Returns Name.
  std::string DocRoot();
  std::string CreateFile(const std::string& Name, uint64_t Size, TFileFill Fill = TFileFill::Pattern);
  // Sets a file's modification time (what nginx sends as Last-Modified and FTP as MDTM).
  void SetFileTime(const std::string& Name, time_t Time);
  // The scratch folder of this program's peers (removed at exit).
  std::string ScratchDir();
  // Stops every server now (also done at exit).
  void StopAll();

  // The source tree (WK_SOURCE_DIR, else found upwards from the program).
  static std::string SourceDir();

 private:
  friend TPeers& Peers();
  TPeers();
  void EnsureScratch();
  std::recursive_mutex Lock_;
  std::string Scratch_;
  std::unique_ptr<TCertFiles> Certs_;
  std::map<std::string, std::pair<uint64_t, TFileFill>> Files_;
  std::unique_ptr<TNginx> Nginx_;
  std::unique_ptr<TFaultServer> Fault_;
  std::unique_ptr<TFtpServer> Ftp_;
  std::unique_ptr<TProxy> Proxies_[2];
};

// The program's peers (created on first call; never destroyed before exit).
TPeers& Peers();

// Helpers for tests.
// A port on 127.0.0.1 held for a server about to start, or for a connection that
// must be refused: bound, not listening, with SO_REUSEADDR. No other program's
// bind, port-0 choice or outgoing connection takes it meanwhile, while the server,
// which binds with SO_REUSEADDR as well, can. Released with the object, once the
// server listens: a port chosen and let go at once may have become another test's
// server by the time ours binds it, and ours would wait on it while that one
// answers in its place.
class TPortReservation {
 public:
  TPortReservation();
  ~TPortReservation() { Release(); }
  TPortReservation(TPortReservation&& other) noexcept : Fd_(other.Fd_), Port_(other.Port_) { other.Fd_ = -1; }
  TPortReservation(const TPortReservation&) = delete;
  TPortReservation& operator=(const TPortReservation&) = delete;
  uint16_t Port() const { return Port_; }
  void Release();

 private:
  int Fd_ = -1;
  uint16_t Port_ = 0;
};

// Milliseconds of a monotonic clock.
int64_t NowMs();

}  // namespace wk::test
