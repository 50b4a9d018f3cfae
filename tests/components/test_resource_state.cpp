#include <gtest/gtest.h>

#include <string>
#include <tuple>
#include <vector>

#include "components/wkResourceState.h"
#include "platform/wkKernel.h"

namespace {

struct TPlanFixture : ::testing::Test {
  TwkResourceStateList List;
  int Changes = 0;
  void SetUp() override {
    List.OnChanged = [this](TObject* Sender) {
      EXPECT_EQ(Sender, &List);
      ++Changes;
    };
  }
  std::vector<std::tuple<int64_t, int64_t>> Ranges() const {
    std::vector<std::tuple<int64_t, int64_t>> R;
    for (int I = 0; I < List.Count(); ++I)
      R.emplace_back(List[I]->GetResourcePos(), List[I]->GetBytesToProceed());
    return R;
  }
};

using R = std::vector<std::tuple<int64_t, int64_t>>;

}  // namespace

TEST_F(TPlanFixture, InitSplitsTheSizeAndTheLastRangeTakesTheRest) {
  struct Case {
    int64_t Size, Threads;
    R Expected;
  } Cases[] = {
      {1000, 3, {{0, 333}, {333, 333}, {666, 334}}},
      {10, 4, {{0, 2}, {2, 2}, {4, 2}, {6, 4}}},
      {0, 5, {{0, 0}, {0, 0}, {0, 0}, {0, 0}, {0, 0}}},
      {-1, 2, {{0, 0}, {0, 0}}},
      {5LL << 30, 3, {{0, 1789569706}, {1789569706, 1789569706}, {3579139412, 1789569708}}},
  };
  for (const Case& C : Cases) {
    List.Clear();
    Changes = 0;
    List.Init(C.Threads, C.Size);
    EXPECT_EQ(Ranges(), C.Expected) << C.Size;
    EXPECT_EQ(List.GetResourceSize(), C.Size);
    EXPECT_EQ(Changes, C.Threads) << "one notification per added range";
    for (int I = 0; I < List.Count(); ++I) {
      EXPECT_EQ(List[I]->GetStatus(), psUnknown);
      EXPECT_EQ(List[I]->GetBytesProceed(), 0);
    }
  }
}

TEST_F(TPlanFixture, InitKeepsAnExistingPlanButResetsStatuses) {
  List.Init(3, 1000);
  List.UpdateProceed(List[0], 120);
  List.SetStatus(List[1], psFailed);
  List.SetStatus(nullptr, psErrors);
  Changes = 0;
  List.Init(5, 999999);
  EXPECT_EQ(Ranges(), (R{{0, 333}, {333, 333}, {666, 334}}));
  EXPECT_EQ(List.GetResourceSize(), 1000);
  EXPECT_EQ(List[0]->GetBytesProceed(), 120);
  EXPECT_EQ(List[1]->GetStatus(), psUnknown);
  EXPECT_EQ(List.GetStatus(), psUnknown);
  EXPECT_EQ(List.GetStartBytes(), 120);
  EXPECT_EQ(Changes, 0);
}

// Reported: what the ranges and the list have said; Last: the transfer's status,
// which is success (or warnings) only once every range has reported.
TEST_F(TPlanFixture, LastStatusRanksRangesThenOwnStatus) {
  struct Case {
    std::vector<TwkProcessStatus> Items;
    TwkProcessStatus Own, Reported, Last;
  } Cases[] = {
      {{}, psUnknown, psUnknown, psUnknown},
      {{}, psFailed, psFailed, psFailed},
      {{}, psSuccess, psSuccess, psSuccess},
      {{psSuccess, psFailed, psTerminated}, psUnknown, psTerminated, psTerminated},
      {{psSuccess, psErrors}, psUnknown, psErrors, psErrors},
      {{psSuccess, psProcess, psFailed}, psUnknown, psProcess, psProcess},
      {{psSuccess, psSuccess}, psErrors, psErrors, psErrors},
      {{psSuccess, psSuccess}, psProcess, psProcess, psProcess},
      {{psSuccess, psSuccess}, psUnknown, psSuccess, psSuccess},
      {{psFailed}, psSuccess, psFailed, psFailed},
      {{psUnknown}, psTerminated, psTerminated, psTerminated},
      // A range that has reported nothing is not done: no success, nor warnings, yet.
      {{psUnknown, psSuccess}, psUnknown, psSuccess, psProcess},
      {{psSuccess, psUnknown}, psUnknown, psSuccess, psProcess},
      {{psErrors, psUnknown}, psUnknown, psErrors, psProcess},
      {{psUnknown, psUnknown}, psSuccess, psSuccess, psProcess},
      {{psUnknown, psUnknown}, psErrors, psErrors, psProcess},
      {{psUnknown, psUnknown}, psUnknown, psUnknown, psUnknown},
      // A failure or a stop is an outcome at once.
      {{psUnknown, psFailed}, psUnknown, psFailed, psFailed},
      {{psTerminated, psUnknown}, psUnknown, psTerminated, psTerminated},
      {{psUnknown, psSuccess}, psFailed, psFailed, psFailed},
  };
  for (const Case& C : Cases) {
    List.Clear();
    for (TwkProcessStatus S : C.Items) List.SetStatus(List.Add(), S);
    List.SetStatus(nullptr, C.Own);
    std::string Name = "ranges";
    for (TwkProcessStatus S : C.Items) Name += " " + std::to_string(int(S));
    SCOPED_TRACE(Name + ", own " + std::to_string(int(C.Own)));
    EXPECT_EQ(List.ReportedStatus(), C.Reported);
    EXPECT_EQ(List.LastStatus(), C.Last);
  }
}

// The transfer's status as the item reports it (each change once) while the
// ranges report in the orders that workers of tiny ranges produce: success only
// after the last range, and once.
TEST_F(TPlanFixture, SuccessComesOnceAfterTheLastRange) {
  struct TStep {
    int Range;  // -1: the list's own status
    TwkProcessStatus Status;
  };
  const TwkProcessStatus P = psProcess, S = psSuccess, E = psErrors, F = psFailed, T = psTerminated;
  struct Case {
    const char* Name;
    int Ranges;
    std::vector<TStep> Steps;
    std::vector<TwkProcessStatus> Reported;
  } Cases[] = {
      {"each range done before the next starts",
       3,
       {{-1, S}, {0, P}, {0, S}, {1, P}, {1, S}, {2, P}, {2, S}},
       {P, S}},
      {"the last range to start is the first done",
       3,
       {{-1, S}, {0, P}, {1, P}, {1, S}, {0, S}, {2, P}, {2, S}},
       {P, S}},
      {"a range with warnings before the others start", 2, {{0, P}, {0, E}, {1, P}, {1, S}}, {P, E}},
      {"one range", 1, {{0, P}, {0, S}}, {P, S}},
      {"the list's own warnings from the first phase", 2, {{-1, E}, {0, P}, {0, S}, {1, P}, {1, S}}, {P, E}},
      {"a failure is reported at once", 2, {{0, P}, {1, P}, {1, F}, {0, S}}, {P, F}},
      {"a stop", 3, {{0, P}, {0, S}, {1, P}, {2, P}, {1, T}, {2, T}}, {P, T}},
      {"no range yet: only the list's own status", 0, {{-1, P}, {-1, S}}, {P, S}},
  };
  for (const Case& C : Cases) {
    SCOPED_TRACE(C.Name);
    List.Clear();
    for (int I = 0; I < C.Ranges; ++I) List.Add();
    std::vector<TwkProcessStatus> Reported;
    for (const TStep& Step : C.Steps) {
      List.SetStatus(Step.Range < 0 ? nullptr : List[Step.Range], Step.Status);
      const TwkProcessStatus Now = List.LastStatus();
      if (Now != psUnknown && (Reported.empty() || Reported.back() != Now)) Reported.push_back(Now);
    }
    std::vector<int> Got, Want;
    for (TwkProcessStatus X : Reported) Got.push_back(int(X));
    for (TwkProcessStatus X : C.Reported) Want.push_back(int(X));
    EXPECT_EQ(Got, Want);
  }
}

TEST_F(TPlanFixture, NotificationsFollowTheChangeRules) {
  TwkResourceStateItem* Item = List.Add();
  EXPECT_EQ(Changes, 1);
  Item->SetResourcePos(10);
  Item->SetResourcePos(-1);  // ignored
  Item->SetBytesToProceed(-3);
  Item->SetBytesProceed(-5);
  EXPECT_EQ(Item->GetResourcePos(), 10);
  EXPECT_EQ(Item->GetBytesProceed(), 0);
  List.SetResourceSize(77);
  List.Reset();
  EXPECT_EQ(Changes, 1) << "setters, ResourceSize and Reset do not notify";
  List.UpdateProceed(nullptr, 99);
  EXPECT_EQ(Changes, 2);
  EXPECT_EQ(Item->GetBytesProceed(), 0);
  List.UpdateProceed(Item, -4);  // written as given, without the setter's test
  EXPECT_EQ(Item->GetBytesProceed(), -4);
  List.SetStatus(Item, psSuccess);
  EXPECT_EQ(Changes, 4);
  List.Add();
  Changes = 0;
  List.Clear();
  EXPECT_EQ(Changes, 1);
  EXPECT_EQ(List.GetStatus(), psUnknown);
  List.Clear();
  EXPECT_EQ(Changes, 1) << "Clear on an empty list does nothing";
}

TEST_F(TPlanFixture, AssignCopiesPlanWithOneNotification) {
  TwkResourceStateList Source;
  Source.Init(3, 1000);
  Source.UpdateProceed(Source[2], 50);
  Source.SetStatus(Source[2], psFailed);
  List.Add();
  Changes = 0;
  List.Assign(&Source);
  EXPECT_EQ(Changes, 1);
  EXPECT_EQ(List.GetResourceSize(), 1000);
  ASSERT_EQ(List.Count(), 3);
  EXPECT_EQ(List[2]->GetBytesProceed(), 50);
  EXPECT_EQ(List[2]->GetStatus(), psFailed);
  TStringList NotAPlan;
  TwkResourceStateItem* Item = List[0];
  EXPECT_THROW(Item->Assign(nullptr), EConvertError);
}

TEST_F(TPlanFixture, SpeedCountsOnlyBytesSinceReset) {
  List.Init(2, 2000);
  List.UpdateProceed(List[0], 500);
  List.Reset();
  EXPECT_EQ(List.GetStartBytes(), 500);
  EXPECT_EQ(List.GetSpeed(), 0.0);
  // Progress is recorded after some time has passed on the monotonic counter.
  int64_t Start = List.GetStartCounter(), Now = Start;
  while (Now - Start < 2000000) QueryPerformanceCounter(Now);  // 2 ms of counter time
  List.UpdateProceed(List[1], 1000);
  double Elapsed = List.GetElapsedTime();
  ASSERT_GT(Elapsed, 0.0);
  EXPECT_NEAR(List.GetSpeed(), 1000 / Elapsed, 1000 / Elapsed * 0.01);
  EXPECT_EQ(List.GetLastCounter() - List.GetStartCounter(), static_cast<int64_t>(Elapsed * 1e9 + 0.5));
}

TEST_F(TPlanFixture, FitsAResourceOnlyWithRangesThatCoverItOnceEach) {
  // Ranges as (position, length, received); the plan's own size is 100000 unless
  // the case says otherwise.
  struct Case {
    const char* Name;
    std::vector<std::tuple<int64_t, int64_t, int64_t>> Ranges;
    int64_t PlanSize, ServerSize;
    bool Fits;
  } Cases[] = {
      {"three ranges, part received",
       {{0, 30000, 500}, {30000, 30000, 30000}, {60000, 40000, 0}},
       100000,
       100000,
       true},
      {"one whole range", {{0, 100000, 0}}, 100000, 100000, true},
      {"a gap", {{0, 30000, 0}, {70000, 30000, 0}}, 100000, 100000, false},
      {"an overlap", {{0, 60000, 0}, {50000, 50000, 0}}, 100000, 100000, false},
      {"not from 0", {{10, 99990, 0}}, 100000, 100000, false},
      {"short of the end", {{0, 50000, 0}, {50000, 40000, 0}}, 100000, 100000, false},
      {"past the end", {{0, 50000, 0}, {50000, 60000, 0}}, 100000, 100000, false},
      {"more received than asked", {{0, 50000, 50001}, {50000, 50000, 0}}, 100000, 100000, false},
      {"a range without length", {{0, 50000, 0}, {50000, 0, 0}}, 100000, 100000, false},
      {"negative progress", {{0, 100000, -1}}, 100000, 100000, false},
      {"another size at the server", {{0, 50000, 0}, {50000, 50000, 0}}, 100000, 100001, false},
      {"the plan's own size differs", {{0, 50000, 0}, {50000, 50000, 0}}, 90000, 100000, false},
      {"no size known", {{0, 0, 0}}, 0, 0, false},
      {"no ranges", {}, 100000, 100000, false},
  };
  for (const Case& C : Cases) {
    List.Clear();
    List.SetResourceSize(C.PlanSize);
    for (const auto& [Pos, Length, Received] : C.Ranges) {
      TwkResourceStateItem* Item = List.Add();
      Item->SetResourcePos(Pos);
      Item->SetBytesToProceed(Length);
      List.UpdateProceed(Item, Received);  // written as given, also when negative
    }
    EXPECT_EQ(List.FitsResource(C.ServerSize), C.Fits) << C.Name;
  }
}
