// What the command line needs of a downloader: settings in, a plan to resume and to
// show, start and stop, and what the server said once the information phase is
// over. The downloader's adapter (wkCliDownLoader) implements it; the session only
// talks to this.
#pragma once
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "cli/wkCliErrors.h"
#include "cli/wkCliProxy.h"
#include "inet/wkCookieJar.h"
#include "components/wkResourceState.h"

struct TwkCliTransferSettings {
  std::string URL;
  std::vector<std::string> Mirrors;  // other URLs of the same file
  std::string LocalFile;
  std::string User, Password;
  bool HasUser = false;
  int Threads = 5;
  int BlockSize = 0;
  int64_t MinRange = 0;  // 0: the block size
  int Tries = 5;
  int TimeOutMs = 30000;
  int RetryPauseMs = 5000;
  std::vector<std::string> Headers;
  TwkCliProxy Proxy;
  uint8_t CertificateFlags = 0;  // TwkCliCertificateFlag bits
  bool AllowCompression = true;

  // The network options.
  int64_t LimitRate = 0;  // bytes per second, all ranges together; 0: none
  // Shared by every request; none: each request keeps its own across redirects.
  std::shared_ptr<TwkCookieJar> Cookies;
  std::string UserAgent;  // empty: the downloader's own
  int AddressFamily = 0;  // 4, 6; 0 any
  int ConnectTimeOutMs = 0;
  bool HeadForInfo = false;  // the information phase asks with HEAD: no body
  // With a sink there is no local file: the resource goes to it in order, as one
  // stream, each byte once (a range asked for again is not given twice).
  std::function<void(const char* Data, size_t Size)> Sink;
  bool Trace = false;  // OnTrace gets what goes over the wire
};

// What the server said about the resource in the information phase.
struct TwkCliResourceFacts {
  int64_t Size = 0;  // 0: not told
  bool RandomAccess = false;
  bool Compressed = false;  // gzip content, decoded at the end: Size is the compressed size
  std::string ContentType;
  std::string ETag, LastModified, ContentDisposition;
};

// A failed attempt that is tried again after a pause.
struct TwkCliRetry {
  int Attempt = 0;  // the attempt about to come, 2 for the first retry
  int Of = 0;       // attempts in all
  int DelayMs = 0;  // the pause before it
  TwkCliTransferError Reason;
};

class TwkCliTransfer {
 public:
  virtual ~TwkCliTransfer() = default;
  // Before the first Start; the URL and the local file first, as the plan goes
  // with them.
  virtual void Configure(const TwkCliTransferSettings& Settings) = 0;
  // The plan: a resumed one is copied in after Configure.
  virtual TwkResourceStateList& GetResourceState() = 0;
  virtual std::string GetURL() const = 0;
  virtual std::string GetLocalFile() const = 0;
  // Also from OnResourceFacts, when the name comes from the server.
  virtual void SetLocalFile(const std::string& Value) = 0;
  // From OnResourceFacts: Name, chosen by the server, becomes the local file in
  // Folder, made safe and free by the download item (it replaces no file and is
  // never written through a link). Taken names paths other downloads of the run
  // have claimed. False when no such name remains.
  virtual bool TakeServerFileName(const std::string& Folder, const std::string& Name,
                                  const std::function<bool(const std::string&)>& Taken) = 0;
  // From OnResourceFacts: Path, or the first of Path.1, Path.2 ... that replaces no
  // file, becomes the local file, created only where none exists and never written
  // through a link. False when none is free.
  virtual bool TakeFreeFileName(const std::string& Path,
                                const std::function<bool(const std::string&)>& Taken) = 0;
  // After Configure, for a resumed download whose name the server chose: the local
  // file is then never opened through a link either.
  virtual void ResumeServerNamedFile() = 0;
  // The file the ranges are written into ("" before the data phase).
  virtual std::string GetDataFile() const = 0;
  // Returns at once; the transfer runs on its workers, reporting on this thread.
  virtual void Start() = 0;
  virtual void Stop() = 0;
  virtual bool IsBusy() const = 0;
  // The errors of the transfer in the order reported.
  virtual std::vector<TwkCliTransferError> GetErrors() const = 0;

  // At the end of the information phase, before any data is written; the handler
  // may empty the plan (to start over) and set the local file.
  std::function<void(const TwkCliResourceFacts& Facts)> OnResourceFacts;
  // Each error as it is reported.
  std::function<void(const std::string& Message, int Code)> OnError;
  // A failed attempt is about to be tried again.
  std::function<void(const TwkCliRetry& Retry)> OnRetry;
  // Between pieces of the decoding of gzip content at the end, which holds the
  // thread that the transfer reports on; the handler may call Stop.
  std::function<void()> OnDecoding;
  // A line of a request or an answer head, a redirect or a connection, credentials
  // and cookie values masked (with Trace set).
  std::function<void(const std::string& Line)> OnTrace;
};

using TwkCliTransferFactory = std::function<std::unique_ptr<TwkCliTransfer>()>;
