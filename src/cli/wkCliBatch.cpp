#include "cli/wkCliBatch.h"

#include <cstdio>
#include <fstream>
#include <iostream>
#include <map>
#include <set>

#include "cli/wkCliDownLoader.h"
#include "cli/wkCliPlan.h"
#include "cli/wkCliProgress.h"
#include "cli/wkCliProxy.h"
#include "cli/wkCliSecrets.h"
#include "cli/wkCliSignals.h"
#include "cli/wkCliState.h"
#include "cli/wkCliTarget.h"
#include "cli/wkCliTerminalText.h"
#include "components/wkMultiDownLoaderControl.h"
#include "framework/wkSysUtils.h"
#include "platform/wkThreadsQueue.h"

namespace {

bool SameProxy(const TwkCliProxy& A, const TwkCliProxy& B) {
  if (A.Use != B.Use) return false;
  return !A.Use || (A.Host == B.Host && A.Port == B.Port && A.User == B.User && A.Password == B.Password);
}

class TBatch {
 public:
  TBatch(const TwkCliOptions& O, const TwkCliEnvironment& E) : FO(O), FE(E) {}
  int Run(const std::vector<std::string>& URLs, int Jobs);

 private:
  void Note(const std::string& S) {
    if (!FO.Quiet) Fail(S);
  }
  void Fail(const std::string& S) {
    std::fprintf(FE.Err, "%s: %s\n", kCliProgramName, TerminalText(S).c_str());
  }
  bool Credentials(std::string& Password, std::string& Error);
  bool Proxy(const std::vector<std::string>& URLs, TwkCliProxy& P, std::string& Error);
  // Name in the folder, with ".1", ".2"... when this run has used it already.
  std::string Unused(const std::string& Name);
  void Configure(TwkMultiDownLoader& D, const TwkCliProxy& P);
  void Completed(TwkInternetItem* Item);

  const TwkCliOptions& FO;
  const TwkCliEnvironment& FE;
  std::string FFolder;
  std::set<std::string> FTaken;
  int FFailed = 0, FWarned = 0, FSaved = 0;
  std::map<TwkInternetItem*, int64_t> FStartMs;
};

bool TBatch::Credentials(std::string& Password, std::string& Error) {
  bool Needed = false;
  std::string Warning;
  const bool Ok = ReadServerPassword(FO, FE.TtyPath, Needed, Password, Error, Warning);
  if (!Warning.empty()) Fail("warning: " + Warning);
  return Ok;
}

// One control, one proxy: every URL must be reached the same way.
bool TBatch::Proxy(const std::vector<std::string>& URLs, TwkCliProxy& P, std::string& Error) {
  for (size_t I = 0; I < URLs.size(); ++I) {
    TwkCliProxy This;
    if (!ChooseProxy(FO, URLs[I], FE.GetEnv, This, Error)) return false;
    if (I == 0) {
      P = This;
    } else if (!SameProxy(P, This)) {
      Error = "the URLs are reached through different proxies (" + URLs[0] + ", " + URLs[I] +
              "); download them in separate runs";
      return false;
    }
  }
  std::string Warning;
  const bool Ok = ReadProxyPassword(FO, FE.TtyPath, P, Error, Warning);
  if (!Warning.empty()) Fail("warning: " + Warning);
  return Ok;
}

std::string TBatch::Unused(const std::string& Name) {
  std::string File = FileInFolder(FFolder, Name);
  for (int N = 1; FTaken.count(File) > 0; ++N) File = FileInFolder(FFolder, Name + "." + std::to_string(N));
  FTaken.insert(File);
  return File;
}

void TBatch::Configure(TwkMultiDownLoader& D, const TwkCliProxy& P) {
  D.SetBatchSize(FO.BlockSize);
  D.SetTryCount(FO.Tries);
  D.SetTimeOut(FO.TimeOutMs);
  D.SetReconnectAfter(FO.RetryPauseMs);
  // The files take the server's modification time; nobody reads the preview.
  D.SetCorrectResourceTime(true);
  D.SetPreviewCharCount(1);
  if (!P.Use) return;
  TwkHttpProxySettings& H = D.GetHttpProxySettings();
  H.SetServer("http://" + P.Host);
  H.SetPort(P.Port);
  H.SetUserName(P.User);
  H.SetPassword(P.Password);
  TwkFtpProxySettings& F = D.GetFtpProxySettings();
  F.SetServer("http://" + P.Host);
  F.SetPort(P.Port);
  F.SetUserName(P.User);
  F.SetPassword(P.Password);
}

void TBatch::Completed(TwkInternetItem* Item) {
  TwkResourceStateList& Plan = Item->GetResourceState();
  const std::string Errors = Trim(Item->GetErrors().GetText());
  if (PlanComplete(Plan) && !Item->GetLocalFile().empty()) {
    ++FSaved;
    const double Seconds = static_cast<double>(CliNowMs() - FStartMs[Item]) / 1000.0;
    char Line[512];
    std::snprintf(Line, sizeof Line, "'%s' saved (%s in %.1f s)", Item->GetLocalFile().c_str(),
                  FormatBytes(static_cast<double>(Plan.GetBytesProceed())).c_str(), Seconds);
    Note(Line);
    if (Plan.LastStatus() == psErrors || !Errors.empty()) {
      ++FWarned;
      Fail(Item->GetURL() + ": completed with warnings:\n" + Errors);
    }
    return;
  }
  ++FFailed;
  if (StopRequested()) {
    Note(Item->GetURL() + ": stopped");
    return;
  }
  Fail(Item->GetURL() + ": the download failed" + (Errors.empty() ? std::string() : ":\n" + Errors));
}

int TBatch::Run(const std::vector<std::string>& URLs, int Jobs) {
  std::string Password, Error;
  TwkCliProxy P;
  if (!Credentials(Password, Error) || !Proxy(URLs, P, Error)) {
    if (Error.find(kPromptInterrupted) != std::string::npos) {
      Fail("interrupted");
      return ecInterrupted;
    }
    Fail(Error);
    return ecUsage;
  }
  FFolder = ResolveTarget(FO).Folder;

  EnsureMessageQueue();
  TwkMultiDownLoader D(nullptr);
  Configure(D, P);
  D.SetMaxStartedItems(Jobs);
  for (const std::string& URL : URLs) {
    TwkDownLoadItem* Item = D.Add();
    Item->SetURL(URL);
    const std::string Name = NameFromUrl(URL);
    // Without a name in the URL the server's (or the last resort) is taken below.
    Item->SetLocalFile(Name.empty() ? std::string() : Unused(Name));
    if (FO.HasUser) {
      Item->SetUserName(FO.User);
      Item->SetPassword(Password);
    }
    Item->SetThreadCount(FO.Threads);
    Item->SetCertificateFlags(CliCertificateFlags(FO.CertificateFlags));
    Item->SetAllowCompression(!FO.NoCompression);
    for (const std::string& Suffix : CliCompanionSuffixes()) Item->AddCompanionSuffix(Suffix);
  }
  D.OnGetResourceInfo = [this](TObject*, TwkInternetItem* Item, TwkResourceInfo* Info) {
    auto* Download = dynamic_cast<TwkDownLoadItem*>(Item);
    if (!Item->GetLocalFile().empty() || Download == nullptr) return;
    // The server's name (or the last resort), free in the folder and in this run;
    // the item keeps it from replacing a file of the folder.
    const std::string Name = Info != nullptr ? NameFromContentDisposition(Info->GetContentDisposition()) : "";
    auto Taken = [this](const std::string& Path) { return FTaken.count(Path) > 0; };
    if (Download->TakeServerFileName(FFolder, Name, Taken) ||
        Download->TakeServerFileName(FFolder, kCliFallbackName, Taken))
      FTaken.insert(Item->GetLocalFile());
  };
  D.OnStatusChanged = [this](TObject*, TwkInternetItem* Item, TwkProcessStatus S) {
    if (S == psProcess && FStartMs.count(Item) == 0) FStartMs[Item] = CliNowMs();
  };
  D.OnProcessCompleted = [this](TObject*, TwkInternetItem* Item) { Completed(Item); };

  struct TRestore {
    ~TRestore() { RestoreStopSignals(); }
  } Restore;
  bool Stopping = false;
  auto StopWhenAsked = [&] {
    if (!StopRequested() || Stopping) return;
    Stopping = true;
    Note("stopping (Ctrl-C again quits at once)");
    D.Stop();
  };
  // Decoding gzip content holds the loop below: a stop is looked for between its pieces.
  for (int I = 0; I < D.GetCount(); ++I)
    D.GetDownLoadItem(I)->OnDecodeProgress = [&](TObject*, int64_t, int64_t) { StopWhenAsked(); };
  InstallStopSignals();
  Note("downloading " + std::to_string(URLs.size()) + " files, at most " + std::to_string(Jobs) + " at once");
  for (int I = 0; I < D.GetCount(); ++I) {
    try {
      D.GetItem(I)->Start(true);
    } catch (const std::exception& E) {
      ++FFailed;
      Fail(D.GetItem(I)->GetURL() + ": " + E.what());
    }
  }
  while (D.IsBusy()) {
    MsgWaitForMultipleObjects(0, nullptr, FALSE, 50, QS_ALLINPUT);
    ProcessMessages();
    StopWhenAsked();
  }
  if (StopRequested()) return ecInterrupted;
  if (FFailed > 0) {
    Fail(std::to_string(FFailed) + " of " + std::to_string(URLs.size()) + " downloads failed");
    return ecFailure;
  }
  return FWarned > 0 ? ecWarnings : ecSuccess;
}

}  // namespace

bool ReadUrlList(const std::string& Path, std::vector<std::string>& URLs, std::string& Error) {
  std::ifstream File;
  std::istream* In = &std::cin;
  if (Path != "-") {
    File.open(Path);
    if (!File) {
      Error = "cannot read the URL list '" + Path + "'";
      return false;
    }
    In = &File;
  }
  std::string Line;
  for (int N = 1; std::getline(*In, Line); ++N) {
    const std::string URL = Trim(Line);
    if (URL.empty() || URL[0] == '#') continue;
    const std::string Why = CheckCliUrl(URL);
    if (!Why.empty()) {
      Error = Path + ", line " + std::to_string(N) + ": " + Why;
      return false;
    }
    URLs.push_back(URL);
  }
  if (In->bad()) {
    Error = "cannot read the URL list '" + Path + "'";
    return false;
  }
  return true;
}

int RunCliBatch(const TwkCliOptions& Options, const std::vector<std::string>& URLs, int Jobs,
                const TwkCliEnvironment& Environment) {
  TBatch Batch(Options, Environment);
  return Batch.Run(URLs, Jobs);
}
