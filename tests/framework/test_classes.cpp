/*
 * Checks the collection and component base classes through small subclasses that override their
 * protected hooks and record the calls in public fields. The collection tests compare the update
 * count after each step, and the component tests follow ownership, removal notices and loading
 * from an owner to its child.
 */
#include <gtest/gtest.h>

#include "framework/wkClasses.h"

namespace {

class TCountingCollection;

class TNamedItem : public TCollectionItem {
 public:
  std::string Value;
  // A null or foreign source fails the cast and goes to the base class, which raises the
  // conversion error.
  void Assign(TPersistent* Source) override {
    if (auto* S = dynamic_cast<TNamedItem*>(Source)) {
      Value = S->Value;
      return;
    }
    TCollectionItem::Assign(Source);
  }
};

class TCountingCollection : public TOwnedCollection<TNamedItem> {
 public:
  int Updates = 0;

 protected:
  void Update(TCollectionItem*) override { ++Updates; }
};

class TWatcher : public TComponent {
 public:
  using TComponent::TComponent;
  TComponent* Removed = nullptr;
  int LoadedCalls = 0;

 protected:
  void Notification(TComponent* AComponent, TOperation Operation) override {
    TComponent::Notification(AComponent, Operation);
    if (Operation == opRemove) Removed = AComponent;
  }
  void Loaded() override { ++LoadedCalls; }
};

}  // namespace

TEST(Collection, UpdateHookCountsStructuralChangesAndBrackets) {
  TCountingCollection C;
  C.Add();
  C.Add();
  EXPECT_EQ(C.Updates, 2);
  // The add and the delete inside the bracket cost one update together, at EndUpdate: 2 becomes 3.
  C.BeginUpdate();
  C.Add();
  C.Delete(0);
  EXPECT_EQ(C.Updates, 2);
  C.EndUpdate();
  EXPECT_EQ(C.Updates, 3);
  C.Clear();
  EXPECT_EQ(C.Updates, 4);
  C.Clear();  // empty: nothing at all
  EXPECT_EQ(C.Updates, 4);
}

TEST(Collection, AssignCopiesItemsWithOneUpdate) {
  TCountingCollection A, B;
  A.Add()->Value = "x";
  A.Add()->Value = "y";
  B.Add()->Value = "old";
  // Adding "old" already counted once; the reset leaves only what Assign causes.
  B.Updates = 0;
  B.Assign(&A);
  ASSERT_EQ(B.Count(), 2);
  EXPECT_EQ(B[1]->Value, "y");
  EXPECT_EQ(B.Updates, 1);
  EXPECT_EQ(B[1]->GetIndex(), 1);
}

TEST(Persistent, UnknownAssignmentRaisesConversionError) {
  TCountingCollection A;
  TStringList L;
  TNamedItem* I = A.Add();
  try {
    I->Assign(nullptr);
    FAIL();
  } catch (const EConvertError& E) {
    EXPECT_NE(E.Message().find("Cannot assign a nil to a"), std::string::npos);
  }
}

TEST(Component, OwnerFreesChildrenAndFreeNotificationFires) {
  auto* Owner = new TWatcher(nullptr);
  auto* Child = new TWatcher(Owner);
  TWatcher Outside(nullptr);
  Child->FreeNotification(&Outside);
  EXPECT_EQ(Owner->ComponentCount(), 1);
  delete Owner;  // frees Child, which tells Outside
  // Child is freed by now, so the pointer may be compared but not dereferenced.
  EXPECT_EQ(Outside.Removed, Child);
}

TEST(Component, LoadingStateAndLoaded) {
  TWatcher Owner(nullptr);
  auto* Child = new TWatcher(&Owner);
  Owner.BeginLoading();
  EXPECT_TRUE(Child->IsLoading());
  // Ending the load on the owner alone must reach the child too, with one Loaded call for each.
  Owner.EndLoading();
  EXPECT_FALSE(Child->IsLoading());
  EXPECT_EQ(Child->LoadedCalls, 1);
  EXPECT_EQ(Owner.LoadedCalls, 1);
}
