// The Content-Range values a download worker accepts: "bytes First-Last/Total" with
// positions that fit, whatever the blanks and the letter case.
#include <gtest/gtest.h>

#include "engine/wkDC.h"

TEST(ContentRange, ValuesAndRefusals) {
  struct Case {
    const char* Text;
    bool Ok;
    int64_t First, Last, Total;
  } Cases[] = {
      {"bytes 100-199/1000", true, 100, 199, 1000},
      {"  BYTES  0-0/1 ", true, 0, 0, 1},
      {"bytes 5-9/*", true, 5, 9, -1},
      {"bytes 0-9223372036854775806/9223372036854775807", true, 0, 9223372036854775806LL, INT64_MAX},
      {"bytes 9-5/10", false, 0, 0, 0},
      {"bytes -1-5/10", false, 0, 0, 0},
      // A known length is past the last position: neither negative nor too short.
      {"bytes 10-1009/-1001000", false, 0, 0, 0},
      {"bytes 0-99/100", true, 0, 99, 100},
      {"bytes 0-99/99", false, 0, 0, 0},
      {"bytes 0-99/50", false, 0, 0, 0},
      {"bytes */1000", false, 0, 0, 0},
      {"bytes 1-2", false, 0, 0, 0},
      {"items 1-2/3", false, 0, 0, 0},
      {"bytes 1-2/99999999999999999999", false, 0, 0, 0},
      {"", false, 0, 0, 0},
  };
  for (const Case& C : Cases) {
    int64_t First = 0, Last = 0, Total = 0;
    const bool Ok = ParseContentRange(C.Text, First, Last, Total);
    EXPECT_EQ(Ok, C.Ok) << C.Text;
    if (Ok && C.Ok) {
      EXPECT_EQ(First, C.First) << C.Text;
      EXPECT_EQ(Last, C.Last) << C.Text;
      EXPECT_EQ(Total, C.Total) << C.Text;
    }
  }
}
