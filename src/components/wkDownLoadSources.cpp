/*
 * Chooses the source to fetch from and keeps the tallies the choice rests on. SetMirrors only
 * stores URLs; Reset builds one entry per source from them and must follow before the new list is
 * used. NoteDone adds ended connections to the totals that SpeedOf and Fastest read, and
 * NextInTurn serves while there is no speed to go by. Agree only reports a reason: taking the
 * source out is left to the caller, through Drop.
 */
#include "components/wkDownLoadSources.h"

#include "framework/wkSysUtils.h"
#include "http/wkHttpUtils.h"
#include "inet/wkDCUtils.h"

TwkDownLoadSources::TwkDownLoadSources() { Reset(); }

TwkDownLoadSources::~TwkDownLoadSources() = default;

void TwkDownLoadSources::SetMirrors(std::vector<std::string> Urls) { FMirrors = std::move(Urls); }

void TwkDownLoadSources::Reset() {
  // Frees the stored mirror information, so pointers obtained from InfoOf dangle after this.
  FSources.clear();
  FSources.resize(FMirrors.size() + 1);
  FTurn = 0;
}

bool TwkDownLoadSources::IsDropped(int S) const {
  return S < 0 || S >= Count() || FSources[static_cast<size_t>(S)].Dropped;
}

void TwkDownLoadSources::Drop(int S) {
  if (S >= 0 && S < Count()) FSources[static_cast<size_t>(S)].Dropped = true;
}

int TwkDownLoadSources::AliveCount() const {
  int N = 0;
  for (const TSource& Source : FSources) N += Source.Dropped ? 0 : 1;
  return N;
}

int TwkDownLoadSources::NextInTurn() {
  for (int Tried = 0; Tried < Count(); ++Tried) {
    const int S = FTurn;
    // The turn moves on past dropped sources too: with three sources and source 1 dropped,
    // successive calls give 0, 2, 0.
    FTurn = (FTurn + 1) % Count();
    if (!IsDropped(S)) return S;
  }
  return -1;
}

double TwkDownLoadSources::SpeedOf(int S, const TwkSourceMeasure& Live) const {
  if (S < 0 || S >= Count()) return 0;
  const TwkSourceMeasure& Done = FSources[static_cast<size_t>(S)].Done;
  const int64_t Ms = Done.Ms + Live.Ms;
  if (Ms <= 0) return 0;
  // An average per connection, not the sum of parallel ones: 3000 bytes in 1000 ms and 1000 bytes
  // in another 1000 ms give 2000 bytes per second.
  return static_cast<double>(Done.Bytes + Live.Bytes) * 1000.0 / static_cast<double>(Ms);
}

int TwkDownLoadSources::Fastest(const std::vector<TwkSourceMeasure>& Live) {
  int Best = -1;
  double BestSpeed = 0;
  for (int S = 0; S < Count(); ++S) {
    if (IsDropped(S)) continue;
    const TwkSourceMeasure L =
        static_cast<size_t>(S) < Live.size() ? Live[static_cast<size_t>(S)] : TwkSourceMeasure{};
    const double Speed = SpeedOf(S, L);
    // A tie stays with the lower index, and a source at speed 0 is not picked here. Once one
    // source has a speed, unmeasured ones are passed over.
    if (Speed > BestSpeed) {
      Best = S;
      BestSpeed = Speed;
    }
  }
  return Best >= 0 ? Best : NextInTurn();
}

void TwkDownLoadSources::NoteDone(int S, int64_t Bytes, int64_t Ms) {
  // A connection that fetched nothing is not counted, so it does not lower the source's speed.
  if (S < 0 || S >= Count() || Bytes <= 0 || Ms <= 0) return;
  TwkSourceMeasure& Done = FSources[static_cast<size_t>(S)].Done;
  Done.Bytes += Bytes;
  Done.Ms += Ms;
}

int64_t TwkDownLoadSources::BytesOf(int S) const {
  return S >= 0 && S < Count() ? FSources[static_cast<size_t>(S)].Done.Bytes : 0;
}

TwkResourceInfo* TwkDownLoadSources::InfoOf(int S) const {
  return S > 0 && S < Count() ? FSources[static_cast<size_t>(S)].Info.get() : nullptr;
}

std::string TwkDownLoadSources::Agree(int S, const TwkResourceInfo& Primary, const TwkResourceInfo* Answer) {
  if (S <= 0 || S >= Count()) return "it is no mirror of this download";
  if (Answer == nullptr || Answer->GetSize() <= 0) return "it did not tell the size";
  if (Answer->GetSize() != Primary.GetSize())
    return Format("it has %lld bytes, not %lld", static_cast<long long>(Answer->GetSize()),
                  static_cast<long long>(Primary.GetSize()));
  if (!Answer->GetAllowsRandomAccess()) return "it does not serve byte ranges";
  if (Answer->GetCompressed() != Primary.GetCompressed()) return "it sends the content in another coding";
  TSource& Source = FSources[static_cast<size_t>(S)];
  if (Source.Info == nullptr) {
    // Its first answer names the version it serves; later ones must keep to it.
    Source.Info = std::make_unique<TwkResourceInfo>();
    Source.Info->Assign(Answer);
    return std::string();
  }
  const TwkResourceInfo& First = *Source.Info;
  // Compared only when both answers carry a tag, so a later answer without one is not held against
  // the mirror.
  if (!First.GetETag().empty() && !Answer->GetETag().empty() &&
      !SameEntityTag(First.GetETag(), Answer->GetETag()))
    return "its ETag changed";
  if (!First.GetLastModified().empty() && !Answer->GetLastModified().empty() &&
      First.GetLastModified() != Answer->GetLastModified())
    return "it was modified (" + Answer->GetLastModified() + ")";
  return std::string();
}
