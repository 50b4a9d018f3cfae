// The pause before another attempt, the server's Retry-After, and the speed limit
// that the workers of a download share.
#include <gtest/gtest.h>

#include <chrono>

#include "engine/wkDC.h"
#include "engine/wkRateLimiter.h"
#include "framework/wkSysUtils.h"
#include "text/wkUtilsDates.h"

TEST(RetryPause, GrowsToItsLimitAndTakesTheServersWish) {
  struct Case {
    int32_t Failed, ReconnectAfter, Max;
    int64_t RetryAfter;
    int32_t Pause;
  } Cases[] = {
      // Without a longer limit every pause is ReconnectAfter.
      {1, 5000, 0, -1, 5000},
      {4, 5000, 0, -1, 5000},
      {3, 5000, 2000, -1, 5000},
      // Doubling up to the limit.
      {1, 1000, 30000, -1, 1000},
      {2, 1000, 30000, -1, 2000},
      {5, 1000, 30000, -1, 16000},
      {6, 1000, 30000, -1, 30000},
      {1000, 1000, 30000, -1, 30000},
      // Retry-After lengthens a pause, never shortens it, and is held to a sane limit.
      {1, 1000, 0, 3000, 3000},
      {1, 5000, 0, 3000, 5000},
      {1, 1000, 0, 3600000, kMaxRetryAfterMs},
      {1, 1000, 600000, 3600000, 600000},
      {1, 1000, 0, 0, 1000},
  };
  for (const Case& C : Cases)
    EXPECT_EQ(RetryPause(C.Failed, C.ReconnectAfter, C.Max, C.RetryAfter), C.Pause)
        << C.Failed << " " << C.ReconnectAfter << " " << C.Max << " " << C.RetryAfter;
}

TEST(RetryAfter, SecondsOrADateAgainstTheAnswersTime) {
  const TDateTime Answered = ParseHttpDate("Wed, 21 Oct 2015 07:28:00 GMT");
  struct Case {
    const char* Value;
    int64_t Ms;
  } Cases[] = {
      {"120", 120000},
      {" 0 ", 0},
      {"Wed, 21 Oct 2015 07:28:30 GMT", 30000},
      {"Wednesday, 21-Oct-15 07:29:00 GMT", 60000},
      {"Wed, 21 Oct 2015 07:27:00 GMT", 0},  // already past
      {"99999999999999999999", 999999999000},
      {"-5", -1},
      {"soon", -1},
      {"", -1},
  };
  for (const Case& C : Cases) EXPECT_EQ(ParseRetryAfter(C.Value, Answered), C.Ms) << C.Value;
}

TEST(RateLimiter, ReadsATenthOfASecondAndPaysWhatWasTakenInTurn) {
  TwkRateLimiter L(100000);
  EXPECT_EQ(L.ReadSize(1 << 20), 10000);
  EXPECT_EQ(L.ReadSize(4096), 4096);
  L.SetBytesPerSecond(1000);
  EXPECT_EQ(L.ReadSize(1 << 20), 256);
  L.SetBytesPerSecond(0);
  EXPECT_EQ(L.GetBytesPerSecond(), 1000) << "0 is ignored";
  L.SetBytesPerSecond(100000);
  // Nothing saved up at the start: a second's worth waits a second; a second taker
  // right after waits for both.
  const int64_t First = L.Take(100000);
  const int64_t Second = L.Take(100000);
  EXPECT_NEAR(static_cast<double>(First), 1000, 50);  // milliseconds, far below 2^53
  EXPECT_NEAR(static_cast<double>(Second), 2000, 50);
}

TEST(UrlWithoutUserInfo, DropsCredentialsOnly) {
  EXPECT_EQ(UrlWithoutUserInfo("http://u:p@h:1/a@b?c@d"), "http://h:1/a@b?c@d");
  EXPECT_EQ(UrlWithoutUserInfo("ftp://u@h/x"), "ftp://h/x");
  EXPECT_EQ(UrlWithoutUserInfo("http://h/a@b"), "http://h/a@b");
  EXPECT_EQ(UrlWithoutUserInfo("no url"), "no url");
}
