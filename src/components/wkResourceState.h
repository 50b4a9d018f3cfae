// The range plan of one remote resource: its byte ranges with their progress and
// status, the overall status of the transfer, and a speed statistic. Every change
// is announced through OnChanged so that a progress display can redraw.
#pragma once
#include <cstdint>
#include <string>

#include "framework/wkClasses.h"
#include "framework/wkTypes.h"  // TwkProcessStatus

class TwkResourceStateList;

// One byte range of the resource.
class TwkResourceStateItem : public TCollectionItem {
 public:
  TwkResourceStateItem() = default;

  int64_t GetResourcePos() const { return FResourcePos; }
  int64_t GetBytesToProceed() const { return FBytesToProceed; }
  TwkProcessStatus GetStatus() const { return FStatus; }
  int64_t GetBytesProceed() const { return FBytesProceed; }

  // The setters keep the old value when given a negative one.
  void SetResourcePos(int64_t Value);
  void SetBytesToProceed(int64_t Value);
  void SetBytesProceed(int64_t Value);

  void Assign(TPersistent* Source) override;

 private:
  friend class TwkResourceStateList;
  int64_t FResourcePos = 0;
  int64_t FBytesToProceed = 0;
  TwkProcessStatus FStatus = psUnknown;
  int64_t FBytesProceed = 0;
};

class TwkResourceStateList : public TOwnedCollection<TwkResourceStateItem> {
 public:
  TwkResourceStateList() = default;

  // Sum of BytesProceed over all ranges.
  int64_t GetBytesProceed() const;
  // Builds the plan for ThreadCount ranges unless the list already holds one.
  void Init(int64_t ThreadCount, int64_t ResourceSize);
  // Zeroes every status and restarts the speed statistic; keeps ranges and progress.
  void Reset();
  // The status of the transfer as a whole: a running range outranks a stop, a stop
  // failures, failures warnings, and those success; the list's own status shows
  // through where the ranges tell no more than success. Success (also with warnings)
  // holds only once every range has reported: until then the transfer is running.
  TwkProcessStatus LastStatus() const;
  // What the ranges and the list have reported, ranked as LastStatus ranks it, but
  // without waiting for the ranges that have reported nothing: the outcome of a
  // phase that has ended although not every range took part in it.
  TwkProcessStatus ReportedStatus() const;
  // Whether the plan can be resumed into a resource of Size bytes: its own size is
  // Size, its ranges follow one another from 0 to Size, each has a length, and each
  // holds no more than its length. Any other plan would leave bytes unfetched,
  // fetch some twice or write past its range.
  bool FitsResource(int64_t Size) const;
  // Records a range's progress (Item may be null), recomputes the speed, notifies.
  void UpdateProceed(TwkResourceStateItem* Item, int64_t BytesProceed);
  // Sets a range's status, or the list's own with a null Item; notifies.
  void SetStatus(TwkResourceStateItem* Item, TwkProcessStatus Status);
  void Assign(TPersistent* Source) override;

  int64_t GetResourceSize() const { return FResourceSize; }
  void SetResourceSize(int64_t Value) { FResourceSize = Value; }
  // The validators (ETag, Last-Modified, as the server wrote them) of the version
  // whose bytes the ranges hold; empty when not known. A saved plan goes on only
  // while the server still names that version.
  const std::string& GetETag() const { return FETag; }
  const std::string& GetLastModified() const { return FLastModified; }
  void SetValidators(const std::string& ETag, const std::string& LastModified) {
    FETag = ETag;
    FLastModified = LastModified;
  }
  TwkProcessStatus GetStatus() const { return FStatus; }
  int64_t GetLastCounter() const { return FLastCounter; }
  int64_t GetStartCounter() const { return FStartCounter; }
  double GetSpeed() const { return FSpeed; }
  double GetElapsedTime() const { return FElapsedTime; }
  int64_t GetStartBytes() const { return FStartBytes; }

  TNotifyEvent OnChanged;

 protected:
  void Update(TCollectionItem* Item) override;

 private:
  void DoChanged();
  void UpdateStatistic();
  int64_t FResourceSize = 0;
  std::string FETag;
  std::string FLastModified;
  TwkProcessStatus FStatus = psUnknown;
  int64_t FLastCounter = 0;
  int64_t FStartCounter = 0;
  double FSpeed = 0;
  double FElapsedTime = 0;
  int64_t FStartBytes = 0;
};
