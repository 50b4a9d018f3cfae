#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "components/wkDownLoadSources.h"
#include "inet/wkDCUtils.h"

namespace {

TwkResourceInfo Info(int64_t Size, const std::string& ETag, const std::string& LastModified,
                     bool Ranges = true, bool Compressed = false) {
  TwkResourceInfo I;
  I.SetSize(Size);
  I.SetAllowsRandomAccess(Ranges);
  I.SetCompressed(Compressed);
  I.SetValidators(ETag, LastModified, ETag);
  return I;
}

const char* const kDate = "Mon, 01 Jan 2024 00:00:00 GMT";
const char* const kLater = "Tue, 02 Jan 2024 00:00:00 GMT";

}  // namespace

// A mirror agrees on the size, range support and coding of the URL's answer; its
// validators are its own, held to its first answer, never compared with the URL's.
TEST(DownLoadSources, AMirrorAgreesOnTheSizeAndKeepsToItsOwnFirstVersion) {
  const TwkResourceInfo Primary = Info(1000, "\"p1\"", kDate);
  const struct {
    const char* Title;
    TwkResourceInfo First, Later;
    bool FirstAgrees, LaterAgrees;
  } Cases[] = {
      {"its own validators", Info(1000, "\"m1\"", kLater), Info(1000, "\"m1\"", kLater), true, true},
      {"no validators", Info(1000, "", ""), Info(1000, "", ""), true, true},
      {"another size", Info(1001, "\"p1\"", kDate), Info(1000, "\"m1\"", kDate), false, true},
      {"no ranges", Info(1000, "\"m1\"", kDate, false), Info(1000, "\"m1\"", kDate), false, true},
      {"gzip coding", Info(1000, "\"m1\"", kDate, true, true), Info(1000, "\"m1\"", kDate), false, true},
      {"its ETag changed", Info(1000, "\"m1\"", kDate), Info(1000, "\"m2\"", kDate), true, false},
      {"its date changed", Info(1000, "", kDate), Info(1000, "", kLater), true, false},
      {"a later answer without validators", Info(1000, "\"m1\"", kDate), Info(1000, "", ""), true, true},
  };
  for (const auto& C : Cases) {
    SCOPED_TRACE(C.Title);
    TwkDownLoadSources S;
    S.SetMirrors({"http://m/f"});
    S.Reset();
    EXPECT_EQ(S.Agree(1, Primary, &C.First).empty(), C.FirstAgrees) << S.Agree(1, Primary, &C.First);
    EXPECT_EQ(S.InfoOf(1) != nullptr, C.FirstAgrees) << "an agreeing first answer is kept";
    EXPECT_EQ(S.Agree(1, Primary, &C.Later).empty(), C.LaterAgrees);
  }
  TwkDownLoadSources S;
  S.SetMirrors({"http://m/f"});
  S.Reset();
  EXPECT_FALSE(S.Agree(1, Primary, nullptr).empty()) << "no answer";
  EXPECT_FALSE(S.Agree(0, Primary, &Primary).empty()) << "the URL is no mirror";
}

// New ranges go to the sources in turn, skipping dropped ones; once speeds are
// known, to the fastest one that takes part; a reset brings every source back.
TEST(DownLoadSources, RangesGoInTurnThenToTheFastestSourceLeft) {
  TwkDownLoadSources S;
  S.SetMirrors({"http://m1/f", "http://m2/f"});
  S.Reset();
  ASSERT_EQ(S.Count(), 3);
  EXPECT_EQ(S.NextInTurn(), 0);
  EXPECT_EQ(S.NextInTurn(), 1);
  S.Drop(2);
  EXPECT_EQ(S.NextInTurn(), 0) << "the dropped one is passed over";
  EXPECT_EQ(S.AliveCount(), 2);

  S.NoteDone(0, 1000, 1000);  // 1000 B/s
  S.NoteDone(1, 3000, 1000);  // 3000 B/s
  EXPECT_EQ(S.Fastest({}), 1);
  // Running connections count: source 0's live share lifts it above source 1.
  EXPECT_EQ(S.Fastest({{9000, 1000}, {}, {}}), 0);
  S.NoteDone(2, 100000, 1000);
  EXPECT_EQ(S.Fastest({}), 1) << "a dropped source is never picked";
  S.Drop(1);
  EXPECT_EQ(S.Fastest({}), 0);
  S.Drop(0);
  EXPECT_EQ(S.Fastest({}), -1);

  S.Reset();
  EXPECT_EQ(S.AliveCount(), 3);
  EXPECT_EQ(S.BytesOf(1), 0);
  EXPECT_EQ(S.Fastest({}), 0) << "unmeasured: in turn";
}
