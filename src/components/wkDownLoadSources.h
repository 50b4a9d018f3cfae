// The sources of one download: the item's own URL (source 0, the primary) and the
// mirrors beside it, other URLs that serve the same bytes. Each range's worker
// fetches from one source; this list tells which sources still take part, how fast
// each one's connections have been, and whether a mirror agrees with the primary.
//
// Agreement: the size the primary told in the information phase is the size of
// the resource, and a mirror must tell the same size and serve byte ranges (with
// the same content coding). Validators are not compared across servers, which
// usually tag the same bytes differently: a mirror's ETag and Last-Modified are
// checked against its own first answer, so that a mirror whose file changes while
// the download runs is dropped. A dropped source takes no part until the next
// start.
#pragma once
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

class TwkResourceInfo;

// Bytes a source's connections fetched and the milliseconds they took.
struct TwkSourceMeasure {
  int64_t Bytes = 0;
  int64_t Ms = 0;
};

class TwkDownLoadSources {
 public:
  static constexpr int kPrimary = 0;

  TwkDownLoadSources();
  ~TwkDownLoadSources();
  TwkDownLoadSources(const TwkDownLoadSources&) = delete;
  TwkDownLoadSources& operator=(const TwkDownLoadSources&) = delete;

  // The mirrors' URLs, in order (sources 1, 2, ...); takes effect at Reset.
  void SetMirrors(std::vector<std::string> Urls);
  const std::vector<std::string>& GetMirrors() const { return FMirrors; }
  bool HasMirrors() const { return !FMirrors.empty(); }

  // A new data phase: every source takes part again, unmeasured, and no mirror's
  // version is known. No worker may share a mirror's information then.
  void Reset();

  int Count() const { return static_cast<int>(FSources.size()); }
  // The URL of mirror S (S > 0).
  const std::string& MirrorUrl(int S) const { return FMirrors[static_cast<size_t>(S - 1)]; }
  bool IsDropped(int S) const;
  void Drop(int S);
  int AliveCount() const;

  // The next source that still takes part, in turn (-1 when none does).
  int NextInTurn();
  // The source that takes part whose connections have been fastest so far, with
  // Live (one per source, may be empty) the running connections' share; in turn
  // while none is measured. -1 when none takes part.
  int Fastest(const std::vector<TwkSourceMeasure>& Live);
  // A connection of source S has ended after fetching Bytes in Ms.
  void NoteDone(int S, int64_t Bytes, int64_t Ms);
  // The bytes per second of S's connections (0 while unmeasured).
  double SpeedOf(int S, const TwkSourceMeasure& Live) const;
  // What S's connections fetched in this data phase, the running ones' not yet.
  int64_t BytesOf(int S) const;

  // The version mirror S serves, as its first agreeing answer told it; none
  // before that. Workers of S may share it (it lives until the next Reset).
  TwkResourceInfo* InfoOf(int S) const;
  // Checks mirror S's answer against the primary's information: empty when it
  // agrees (its first answer is kept as its version), else why it does not.
  std::string Agree(int S, const TwkResourceInfo& Primary, const TwkResourceInfo* Answer);

 private:
  struct TSource {
    bool Dropped = false;
    TwkSourceMeasure Done;
    std::unique_ptr<TwkResourceInfo> Info;
  };
  std::vector<std::string> FMirrors;
  std::vector<TSource> FSources;
  int FTurn = 0;
};
