// Servers on 127.0.0.1 that want Negotiate or NTLM, for the tests of those schemes.
// Both check the answers with the NTLMSSP mechanism of the GSS-API library against
// a user file holding kSecurityUser of kSecurityDomain with kSecurityPassword, and
// serve kSecurityFile (the test pattern, kSecurityFileSize bytes):
//
//   Httpd  Apache's httpd (one process, -X) with mod_auth_gssapi limited to
//          NTLMSSP; offers "Negotiate" and "NTLM" (it has no way to offer NTLM
//          alone), so a client that prefers Negotiate speaks SPNEGO to it;
//   Ntlm   tests/inet/ntlm_server.py (python3-gssapi); offers "Basic" and "NTLM" in
//          one header value and accepts NTLM only.
//
// Each logs every request as user|status|request line|Authorization; Exchanges
// reads that back. The servers start on first use (from the main thread: a
// server's death signal is tied to the thread that started it) and stop when the
// program ends; one that cannot start throws std::runtime_error with its log.
#pragma once
#include <cstdint>
#include <functional>
#include <string>
#include <sys/types.h>
#include <vector>

namespace wk::test {

inline constexpr const char* kSecurityDomain = "DOM";
inline constexpr const char* kSecurityUser = "alice";
inline constexpr const char* kSecurityPassword = "secret";
inline constexpr const char* kSecurityFile = "/secured.bin";
inline constexpr uint64_t kSecurityFileSize = 3u << 20;

class TSecurityServer {
 public:
  uint16_t Port() const { return Port_; }
  std::string Url(const std::string& Path) const;  // http://127.0.0.1:<port><Path>
  // The requests logged from line From on, as user, status and the first word of
  // the Authorization header ("DOM\alice|200|NTLM"; "|401|" for a request without
  // one). A request is logged once it is answered, perhaps after the client has
  // read the answer, so this waits until there are at least Count (at most 5 s);
  // with Counts, only the exchanges it accepts count towards Count.
  std::vector<std::string> Exchanges(size_t From, size_t Count,
                                     const std::function<bool(const std::string&)>& Counts = {}) const;
  size_t LogSize() const;  // lines logged so far

 private:
  friend class TSecurityPeers;
  // Starts the server on a port of its own; Command writes what the server needs
  // for that port and gives the command line.
  void Start(const std::string& Name, const std::string& Dir,
             const std::function<std::vector<std::string>(uint16_t Port)>& Command);
  // Runs the command; false when the server ended before it listened.
  bool Launch(std::vector<std::string> Argv);
  void Stop();
  std::string Name_, Dir_, Out_, Log_;
  uint16_t Port_ = 0;
  pid_t Pid_ = -1;
};

class TSecurityPeers {
 public:
  TSecurityServer& Httpd() { return Httpd_; }
  TSecurityServer& Ntlm() { return Ntlm_; }

 private:
  friend TSecurityPeers& SecurityPeers();
  TSecurityPeers();
  void StopAll();
  std::string Dir_;
  TSecurityServer Httpd_, Ntlm_;
};

TSecurityPeers& SecurityPeers();

}  // namespace wk::test
