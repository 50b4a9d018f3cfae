// Cookies that the requests of one download share, whichever connection carries
// them: a cookie a server sets on any answer (a redirect's among them) goes with the
// later requests it matches, as a browser sends it. A root handle takes a jar
// through INTERNET_OPTION_WK_COOKIE_JAR. Cookie files are in the Netscape format
// that curl and wget read and write: one cookie a line, seven fields separated by
// tabs (domain, whether subdomains match, path, secure, expiry in Unix seconds or 0
// for a session cookie, name, value), "#" lines are comments except the
// "#HttpOnly_" prefix of a domain. Any thread.
#pragma once
#include <memory>
#include <mutex>
#include <string>
#include <vector>

class TwkCookieJar {
 public:
  TwkCookieJar();
  ~TwkCookieJar();
  TwkCookieJar(const TwkCookieJar&) = delete;
  TwkCookieJar& operator=(const TwkCookieJar&) = delete;

  // Adds the cookies of a cookie file (Netscape lines, or "Set-Cookie:" header
  // lines). False with a message when the file cannot be read.
  bool LoadFromFile(const std::string& Path, std::string& Error);
  // Adds one cookie line (Netscape or "Set-Cookie: ..."); false when it is no cookie.
  bool Add(const std::string& Line);
  // The cookies, one Netscape line each; session cookies only with KeepSession, and
  // never one that has expired.
  std::vector<std::string> Lines(bool KeepSession);
  // Writes Lines(KeepSession) to Path under the format's header line: a new file
  // readable by its owner only (cookies are credentials) that replaces Path at once.
  // False with a message when it cannot be written.
  bool SaveToFile(const std::string& Path, bool KeepSession, std::string& Error);

  // For the internet layer: the libcurl share handle (a CURLSH*) that holds the
  // cookies.
  void* GetShare() const { return FShare; }

 private:
  // An easy handle that uses the share, for adding and listing; with FLock held.
  void* Helper();

  void* FShare = nullptr;
  // The locks the share asks for, one for each kind of data it guards.
  std::mutex FShareLocks[8];
  std::mutex FLock;
  void* FHelper = nullptr;
};
