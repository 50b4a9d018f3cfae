// One download of a wkget run: one URL into one file, with the file's state kept
// beside it (FILE.wkget), a resumed plan when that state still fits, checkpoints
// every few seconds, an existing file left alone when it is complete already (or
// the download taking NAME.1, NAME.2 ... instead of replacing it), the checksum at
// the end, and the messages and exit code of its end. A run starts one job per
// URL, several at once with several URLs; all of them report on the main thread.
#pragma once
#include <cstdint>
#include <functional>
#include <memory>
#include <set>
#include <string>

#include "cli/wkCliErrors.h"
#include "cli/wkCliProgress.h"
#include "cli/wkCliState.h"
#include "cli/wkCliTarget.h"
#include "cli/wkCliTransfer.h"

// What the jobs of one run share.
struct TwkCliRun {
  const TwkCliOptions& Options;
  // Where the messages go: with Always also when quiet (errors).
  std::function<void(const std::string& Text, bool Always)> Say;
  // The paths of the folder that the run's downloads have claimed, so that two of
  // them never take one name.
  std::set<std::string> Taken;
  int CheckpointMs = 2000;
};

class TwkCliJob {
 public:
  // Settings: the transfer's settings for this URL (the URL, password and proxy
  // included); Target: where it goes.
  TwkCliJob(TwkCliRun& Run, TwkCliTransferSettings Settings, TwkCliTarget Target);
  ~TwkCliJob();
  TwkCliJob(const TwkCliJob&) = delete;
  TwkCliJob& operator=(const TwkCliJob&) = delete;

  // Locks the state file, takes a stored state, starts the transfer. False when the
  // job has ended already (a refusal): Finish then gives its exit code.
  bool Start(const TwkCliTransferFactory& Factory);
  // From the run's loop: a stop when one was asked for, checkpoints, the speed.
  void Poll(int64_t NowMs);
  bool IsBusy() const { return FTransfer && FTransfer->IsBusy(); }
  // Once the job is no longer busy: the state stored or removed, the checksum
  // checked, the messages told; the exit code of this download.
  int Finish();

  // For the progress display.
  TwkCliProgressRow Row(int64_t NowMs);
  const std::string& URL() const { return FShownURL; }
  double Speed() const { return FMeter.SmoothBytesPerSecond(); }
  // The bytes of the file that arrived in this run.
  int64_t ReceivedBytes();
  // Whether this download was stopped by a signal.
  bool Stopped() const { return FStopping; }

 private:
  void Note(const std::string& S) { FRun.Say(S, false); }
  void Fail(const std::string& S) { FRun.Say(S, true); }
  // Ends the job before its data phase, for Why, with Code.
  void Refuse(int Code, const std::string& Why);
  enum TStoredState { ssNone, ssOwnFile, ssResume };
  TStoredState TakeStoredState();
  // Stores the state as it is before the data phase writes anything, so that the
  // file it names is known to be this download's, whenever the run ends.
  void StoreName();
  void OnFacts(const TwkCliResourceFacts& F);
  // With --continue and no state of wkget's own: a partial file of another program
  // goes on from its size. True when it decided (continued, complete or refused).
  bool ContinueForeignFile(const TwkCliResourceFacts& F);
  // For a file of that name that exists already: leave it (complete) or take a
  // free name. False when the job ended.
  bool HandleExistingFile(const TwkCliResourceFacts& F);
  // Named, or a numbered copy beside it, already holds the resource: the job ends
  // with nothing to do.
  bool AlreadyComplete(const std::string& Named, const TwkCliResourceFacts& F);
  // File has the digest --checksum names (true without --checksum).
  bool MatchesChecksum(const std::string& File) const;
  std::string LockName(const std::string& File);
  // The exit code of a failed LockName: another wkget holds it, or the file system refused.
  int LockFailureCode() const;
  void StopWhenAsked();
  void StartLine();
  int Failed();
  int Completed();
  std::string Summary();
  TwkCliErrorContext ErrorContext() const;
  // Whether another download of the run has claimed Path; Claim claims it for this one.
  bool ClaimedByOther(const std::string& Path) const;
  void Claim(const std::string& Path);

  TwkCliRun& FRun;
  const TwkCliOptions& FO;
  TwkCliTransferSettings FSettings;
  TwkCliTarget FTarget;
  std::string FShownURL;  // without credentials
  std::unique_ptr<TwkCliTransfer> FTransfer;
  std::unique_ptr<TwkCliStateWriter> FWriter;
  // The state file of a name other than the one the state lives under (a name the
  // server chose, or a numbered one), locked as that of any output file.
  std::unique_ptr<TwkCliStateWriter> FNameLock;
  TwkDownloadState FStored;
  TwkResourceValidators FStoredFacts, FFacts;
  bool FCompressed = false;
  bool FResumed = false;
  bool FOwnFile = false;  // the file named by a state that cannot be resumed: started over
  bool FRefused = false;
  int FRefusedCode = ecFailure;
  bool FAlreadyComplete = false;
  bool FErrorsSeen = false;
  bool FStopping = false;
  bool FDecodingNoted = false;
  bool FStartLineSaid = false;
  bool FWarned = false;
  TwkCliRetry FRetry;
  int64_t FRetryAtMs = -1;  // when the attempt FRetry announces begins; -1: none pending
  int64_t FStartMs = 0, FStartBytes = 0, FLastCheckpoint = 0;
  TwkCliSpeedMeter FMeter;
  std::set<std::string> FOwn;  // the names this download claimed
};
