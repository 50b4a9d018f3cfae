#include <gtest/gtest.h>

#include <vector>

#include "cli/wkCliPlan.h"

namespace {

TEST(CliPlan, CompleteOnlyWhenEveryRangeHoldsAllItsBytes) {
  struct TRange {
    int64_t ToProceed, Proceed;
  };
  struct TCase {
    const char* Name;
    int64_t Size;
    TwkProcessStatus Status;
    std::vector<TRange> Ranges;
    bool Complete;
  };
  const TCase Cases[] = {
      {"all bytes, success", 1000, psSuccess, {{500, 500}, {500, 500}}, true},
      {"all bytes, with warnings", 1000, psErrors, {{500, 500}, {500, 500}}, true},
      {"all bytes, but failed", 1000, psFailed, {{500, 500}, {500, 500}}, false},
      {"all bytes, but stopped", 1000, psTerminated, {{500, 500}, {500, 500}}, false},
      {"a range short", 1000, psSuccess, {{500, 500}, {500, 499}}, false},
      // The sum is the size, yet the second range misses a byte the first cannot hold.
      {"the total right, a range short", 1000, psSuccess, {{500, 501}, {500, 499}}, false},
      {"more than the size", 1000, psSuccess, {{500, 500}, {500, 600}}, false},
      {"no size: the status decides", 0, psSuccess, {{0, 123}}, true},
      {"no size, failed", 0, psFailed, {{0, 123}}, false},
  };
  for (const TCase& C : Cases) {
    TwkResourceStateList Plan;
    Plan.SetResourceSize(C.Size);
    int64_t Pos = 0;
    for (const TRange& R : C.Ranges) {
      TwkResourceStateItem* I = Plan.Add();
      I->SetResourcePos(Pos);
      I->SetBytesToProceed(R.ToProceed);
      I->SetBytesProceed(R.Proceed);
      // As a transfer leaves them: every range has reported, the list's own status
      // says how the transfer ended.
      Plan.SetStatus(I, psSuccess);
      Pos += R.ToProceed;
    }
    Plan.SetStatus(nullptr, C.Status);
    EXPECT_EQ(PlanComplete(Plan), C.Complete) << C.Name;
  }
}

}  // namespace
