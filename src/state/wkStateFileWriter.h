// The state of an unfinished download kept beside its output file, so that the same
// command resumes it. The file is the download state file (URL, local file, range
// plan) with one more section, "Resource", holding what the server said about the
// resource (size, ETag, Last-Modified), so that a resumed download notices a resource
// that changed in between and starts over instead of mixing old and new bytes.
//
// Crash safety: a checkpoint copies the plan, then flushes the output file's data to
// disk, then writes the state to a temporary file, flushes it and renames it over
// the state file. The plan on disk therefore never claims bytes that are not on disk,
// and a kill at any moment leaves either the old or the new state, whole.
//
// One run at a time: a locked writer holds an exclusive lock on its state file for
// the whole run (the file exists from the start, empty until a state is stored), so
// that a second run on the same file is refused instead of emptying the first's
// data. A checkpoint locks its new file before renaming it over the old one, so the
// file under the state file's name is locked at every moment.
#pragma once
#include <atomic>
#include <cstdint>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "state/wkStateFile.h"
#include "text/wkUriUtils.h"

// What the server told about the resource; empty texts and a size of 0 are unknown.
struct TwkResourceValidators {
  int64_t Size = 0;
  std::string ETag;
  std::string LastModified;
};

// Why a resumed download must start over ("" when the stored facts still hold). A
// fact known before and unknown now counts as changed: nothing then shows that the
// bytes on disk still belong to the resource.
std::string ValidatorsChanged(const TwkResourceValidators& Stored, const TwkResourceValidators& Now);

// Whether a loaded plan can be resumed without writing outside the resource or
// twice into one place: its ranges lie in order, one after the other, cover the
// resource and none has more than it asked for. "" when sound, else why not.
std::string CheckStoredPlan(TwkResourceStateList& Plan);

class TwkStateFileWriter {
 public:
  // Program: the program that locks such files, named when a second one is refused.
  TwkStateFileWriter(std::string StatePath, std::string Program);
  ~TwkStateFileWriter();
  TwkStateFileWriter(const TwkStateFileWriter&) = delete;
  TwkStateFileWriter& operator=(const TwkStateFileWriter&) = delete;

  const std::string& GetPath() const { return FPath; }

  // A state file holds a few hundred bytes; a larger one is not a state.
  static constexpr int64_t kMaxStateSize = int64_t{64} * 1024;

  // Takes the exclusive lock on the state file, creating it empty if missing; held
  // until the writer goes. "" when taken, else why not: another process holds it,
  // or the name is a link or anything but a regular file (which is never opened
  // through a link, nor read, as a FIFO would never answer).
  std::string Lock();
  bool Locked() const { return FLockFd >= 0; }
  // The last Lock failed because another process holds the lock (rather than for
  // the file itself).
  bool HeldElsewhere() const { return FHeldElsewhere; }
  // The locked file was larger than kMaxStateSize: it is no state.
  bool TooLarge() const { return FTooLarge; }
  // The temporary files that a write cut short by a kill would leave behind.
  std::vector<std::string> TemporaryPaths() const;
  // Removes what an earlier run cut short left of its temporary files (only with
  // the lock, which shows that no other process writes them).
  void RemoveTemporaryFiles() const;

  // False when there is no state (no file, an empty or a too large one); else fills
  // Into and Validators.
  bool Load(TwkDownloadState& Into, TwkResourceValidators& Validators) const;

  // Copies Live's URL, local file and plan now, then flushes DataFile (the file the
  // ranges are written into; skipped when it does not exist) and writes the state on
  // a thread of its own, so that a slow disk does not hold up the transfer. False,
  // doing nothing, while the previous checkpoint still runs.
  bool CheckpointAsync(TwkDownloadStateHost& Live, const std::string& DataFile,
                       const TwkResourceValidators& V);
  // The same, waiting for it (after any running one). "" or the error.
  std::string Checkpoint(TwkDownloadStateHost& Live, const std::string& DataFile,
                         const TwkResourceValidators& V);
  // Whether Plan claims bytes the last checkpoint did not (true before the first
  // one, and after Clear or Delete): a checkpoint that would claim nothing new can
  // be left out, and its flush with it.
  bool Advanced(const TwkResourceStateList& Plan) const { return Plan.GetBytesProceed() != FClaimedBytes; }
  // Whether a background checkpoint runs.
  bool Busy() const { return FRunning.load(); }
  // Waits for a background checkpoint.
  void Wait();
  // The error of the last background checkpoint, and clears it.
  std::string TakeError();
  // Drops the stored state: with the lock, the file is emptied and stays locked;
  // without, it is removed (with a temporary one left by a crash).
  void Clear();
  // Removes the state file (and a temporary one left by a crash); the lock ends
  // with the writer.
  void Delete();

 private:
  struct TJob;
  std::string Write(TJob& Job);
  // Locks Temp, which is about to become the state file; the descriptor or -1.
  int LockNew(const std::string& Temp) const;
  void Unlock();
  std::string FPath;
  std::string FProgram;
  int FLockFd = -1;
  // The bytes the plan of the last checkpoint claimed (-1: none); of the caller's thread.
  int64_t FClaimedBytes = -1;
  bool FTooLarge = false;
  bool FHeldElsewhere = false;
  std::thread FThread;
  std::atomic<bool> FRunning{false};
  std::mutex FLock;
  std::string FError;
};
