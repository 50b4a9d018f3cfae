/*
 * Holds cookies in a libcurl share, which transfers can attach to, and reaches them through one
 * private easy handle made when first needed. Loading passes a file's lines one by one to Add;
 * saving takes the filtered list from Lines and moves a finished temporary file into place. FLock
 * guards the private handle, while libcurl itself takes the FShareLocks through the callbacks
 * below, also during calls made with FLock held.
 */
#include "inet/wkCookieJar.h"

#include <curl/curl.h>
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fstream>

#include "inet/wkWinInetInternal.h"
#include "platform/wkUtilsFiles.h"

namespace {

// Empty fields are kept so that positions stay fixed: "a\t\tb" gives "a", "" and "b". A line
// without a tab comes back as one field.
std::vector<std::string> SplitTabs(const std::string& Line) {
  std::vector<std::string> Fields;
  size_t Start = 0;
  for (;;) {
    const size_t Tab = Line.find('\t', Start);
    Fields.push_back(Line.substr(Start, Tab == std::string::npos ? std::string::npos : Tab - Start));
    if (Tab == std::string::npos) return Fields;
    Start = Tab + 1;
  }
}

// Whether a Netscape line is one to write: a session cookie only when kept, and
// none that has expired.
bool Keeps(const std::string& Line, bool KeepSession) {
  const std::vector<std::string> F = SplitTabs(Line);
  if (F.size() < 7) return false;
  // The fifth field is the expiry. Text that is no number reads as 0 and so counts as a session
  // cookie.
  const long long Expiry = std::atoll(F[4].c_str());
  if (Expiry == 0) return KeepSession;
  return Expiry > static_cast<long long>(std::time(nullptr));
}

// An index of 8 or more falls back to lock 0, which keeps it inside the array. Locking and
// unlocking share this mapping, so they meet the same mutex.
std::mutex& ShareLock(curl_lock_data Data, void* Locks) {
  const size_t Index = static_cast<size_t>(Data);
  return static_cast<std::mutex*>(Locks)[Index < 8 ? Index : 0];
}

void LockShare(CURL*, curl_lock_data Data, curl_lock_access, void* Locks) { ShareLock(Data, Locks).lock(); }

void UnlockShare(CURL*, curl_lock_data Data, void* Locks) { ShareLock(Data, Locks).unlock(); }

}  // namespace

TwkCookieJar::TwkCookieJar() {
  wkinet::EnsureCurl();
  CURLSH* Share = curl_share_init();
  if (Share == nullptr) throw std::bad_alloc();
  // The callbacks and their data must be in place before a handle joins, since libcurl refuses to
  // change a share in use.
  curl_share_setopt(Share, CURLSHOPT_LOCKFUNC, LockShare);
  curl_share_setopt(Share, CURLSHOPT_UNLOCKFUNC, UnlockShare);
  curl_share_setopt(Share, CURLSHOPT_USERDATA, static_cast<void*>(FShareLocks));
  curl_share_setopt(Share, CURLSHOPT_SHARE, CURL_LOCK_DATA_COOKIE);
  FShare = Share;
}

TwkCookieJar::~TwkCookieJar() {
  // Every handle that used the share holds the jar, so only the helper is left.
  if (FHelper != nullptr) curl_easy_cleanup(static_cast<CURL*>(FHelper));
  // libcurl does not free a share while an easy handle is attached, so the helper has to go first.
  curl_share_cleanup(static_cast<CURLSH*>(FShare));
}

void* TwkCookieJar::Helper() {
  if (FHelper == nullptr) {
    CURL* Easy = curl_easy_init();
    if (Easy == nullptr) throw std::bad_alloc();
    curl_easy_setopt(Easy, CURLOPT_SHARE, static_cast<CURLSH*>(FShare));
    curl_easy_setopt(Easy, CURLOPT_COOKIEFILE, "");
    FHelper = Easy;
  }
  return FHelper;
}

bool TwkCookieJar::LoadFromFile(const std::string& Path, std::string& Error) {
  std::ifstream In(Path, std::ios::binary);
  if (!In) {
    Error = "cannot read the cookie file '" + Path + "': " + std::strerror(errno);
    return false;
  }
  std::string Line;
  while (std::getline(In, Line)) {
    // Add refuses a line holding '\r', so files with CRLF line ends need it removed here.
    if (!Line.empty() && Line.back() == '\r') Line.pop_back();
    if (Line.empty() || (Line[0] == '#' && Line.rfind("#HttpOnly_", 0) != 0)) continue;
    Add(Line);
  }
  // The loop also ends at a normal end of file; only bad() tells a read error. Cookies added
  // before it stay in the jar.
  if (In.bad()) {
    Error = "cannot read the cookie file '" + Path + "'";
    return false;
  }
  return true;
}

bool TwkCookieJar::Add(const std::string& Line) {
  // A value with a line break would end the cookie engine's line there.
  if (Line.find_first_of("\r\n") != std::string::npos || Line.empty()) return false;
  std::lock_guard<std::mutex> L(FLock);
  return curl_easy_setopt(static_cast<CURL*>(Helper()), CURLOPT_COOKIELIST, Line.c_str()) == CURLE_OK;
}

std::vector<std::string> TwkCookieJar::Lines(bool KeepSession) {
  std::vector<std::string> Out;
  std::lock_guard<std::mutex> L(FLock);
  curl_slist* List = nullptr;
  if (curl_easy_getinfo(static_cast<CURL*>(Helper()), CURLINFO_COOKIELIST, &List) != CURLE_OK) return Out;
  for (curl_slist* P = List; P != nullptr; P = P->next)
    if (P->data != nullptr && Keeps(P->data, KeepSession)) Out.emplace_back(P->data);
  // libcurl hands this list over to the caller; Out already has its own copies of the strings.
  curl_slist_free_all(List);
  return Out;
}

bool TwkCookieJar::SaveToFile(const std::string& Path, bool KeepSession, std::string& Error) {
  std::string Text = "# Netscape HTTP Cookie File\n";
  for (const std::string& Line : Lines(KeepSession)) Text += Line + "\n";
  // Being in the same directory as Path, the temporary file can be renamed over it in one step.
  const std::string Temp = Path + ".wkget-tmp-" + std::to_string(::getpid());
  const int Fd = ::open(Temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600);
  bool Ok = Fd >= 0;
  if (Ok) {
    // The data is synced before the rename, so Path does not come to name contents that are still
    // unwritten.
    Ok = WriteAll(Fd, Text) && ::fsync(Fd) == 0;
    Ok = ::close(Fd) == 0 && Ok;
  }
  if (Ok) Ok = ::rename(Temp.c_str(), Path.c_str()) == 0;
  if (!Ok) {
    Error = "cannot write the cookie file '" + Path + "': " + std::strerror(errno);
    // Without a descriptor this call created no file, and one of that name may belong to someone
    // else.
    if (Fd >= 0) ::unlink(Temp.c_str());
    return false;
  }
  return true;
}
