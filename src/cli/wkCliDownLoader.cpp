#include "cli/wkCliDownLoader.h"

#include <algorithm>

#include "cli/wkCliOptions.h"
#include "cli/wkCliState.h"
#include "components/wkDownLoader.h"
#include "framework/wkSysUtils.h"

namespace {

class TCliDownLoadItem : public TwkSingleDownLoadItem {
 public:
  std::vector<std::string> Headers;
  std::function<void(const TwkCliResourceFacts&)> OnFacts;

 protected:
  void InitWorker(TwkCustomThreader* Worker) override {
    TwkSingleDownLoadItem::InitWorker(Worker);
    for (const std::string& H : Headers) Worker->GetRequestHeaders().Add(H);
  }
  void StartItem(bool InfoOnly) override {
    FInfoPhase = true;
    TwkSingleDownLoadItem::StartItem(InfoOnly);
  }
  // The information worker has ended: the last moment to decide about the plan and
  // the file before the data phase opens the file.
  void ProcessCompleted(TwkCustomThreader* Worker) override {
    if (FInfoPhase) {
      FInfoPhase = false;
      TwkResourceInfo* Info = GetResourceInfo();
      TwkProcessStatus S = Worker->GetStatus();
      if (Info != nullptr && S != psFailed && S != psTerminated && OnFacts) {
        TwkCliResourceFacts F;
        F.Size = Info->GetSize();
        F.RandomAccess = Info->GetAllowsRandomAccess();
        F.Compressed = IsCompressed();
        F.ContentDisposition = Info->GetContentDisposition();
        F.ETag = Info->GetETag();
        F.LastModified = Info->GetLastModified();
        OnFacts(F);
      }
    }
    TwkSingleDownLoadItem::ProcessCompleted(Worker);
  }

 private:
  bool FInfoPhase = false;
};

class TCliDownLoaderControl : public TwkDownLoader {
 public:
  TCliDownLoaderControl() : TwkDownLoader(nullptr, [] { return MakeItem<TCliDownLoadItem>(); }) {}
  ~TCliDownLoaderControl() override { DestroyItems(); }
  TCliDownLoadItem& Item() { return *static_cast<TCliDownLoadItem*>(GetItem()); }
};

class TCliDownLoader : public TwkCliTransfer {
 public:
  TCliDownLoader() {
    FD.Item().OnFacts = [this](const TwkCliResourceFacts& F) {
      if (OnResourceFacts) OnResourceFacts(F);
    };
    FD.OnError = [this](TObject*, const std::string& Message, int Code) {
      if (OnError) OnError(Message, Code);
    };
    FD.Item().OnDecodeProgress = [this](TObject*, int64_t, int64_t) {
      if (OnDecoding) OnDecoding();
    };
  }

  void Configure(const TwkCliTransferSettings& S) override {
    FD.SetURL(S.URL);
    FD.SetLocalFile(S.LocalFile);
    if (S.HasUser) {
      FD.SetUserName(S.User);
      FD.SetPassword(S.Password);
    }
    FD.SetThreadCount(S.Threads);
    if (S.BlockSize > 0) FD.SetBatchSize(S.BlockSize);
    FD.SetTryCount(S.Tries);
    FD.SetTimeOut(S.TimeOutMs);
    FD.SetReconnectAfter(S.RetryPauseMs);
    FD.SetMaxReconnectAfter(std::max(S.RetryPauseMs, kCliMaxRetryPauseMs));
    FD.SetCertificateFlags(CliCertificateFlags(S.CertificateFlags));
    FD.SetAllowCompression(S.AllowCompression);
    // The file takes the server's modification time, as users of other tools expect.
    FD.SetCorrectResourceTime(true);
    // Nobody reads the preview here; 0 would read the whole file into it.
    FD.SetPreviewCharCount(1);
    FD.Item().Headers = S.Headers;
    for (const std::string& Suffix : CliCompanionSuffixes()) FD.Item().AddCompanionSuffix(Suffix);
    if (S.Proxy.Use) {
      // The proxy is chosen per URL already; both protocols' settings name it.
      TwkHttpProxySettings& H = FD.GetHttpProxySettings();
      H.SetServer("http://" + S.Proxy.Host);
      H.SetPort(S.Proxy.Port);
      H.SetUserName(S.Proxy.User);
      H.SetPassword(S.Proxy.Password);
      TwkFtpProxySettings& F = FD.GetFtpProxySettings();
      F.SetServer("http://" + S.Proxy.Host);
      F.SetPort(S.Proxy.Port);
      F.SetUserName(S.Proxy.User);
      F.SetPassword(S.Proxy.Password);
    }
  }
  TwkResourceStateList& GetResourceState() override { return FD.GetResourceState(); }
  std::string GetURL() const override { return FD.GetURL(); }
  std::string GetLocalFile() const override { return FD.GetLocalFile(); }
  void SetLocalFile(const std::string& Value) override { FD.SetLocalFile(Value); }
  bool TakeServerFileName(const std::string& Folder, const std::string& Name,
                          const std::function<bool(const std::string&)>& Taken) override {
    return FD.Item().TakeServerFileName(Folder, Name, Taken);
  }
  bool TakeFreeFileName(const std::string& Path,
                        const std::function<bool(const std::string&)>& Taken) override {
    return FD.Item().TakeFreeFileName(Path, Taken);
  }
  void ResumeServerNamedFile() override { FD.Item().SetServerNamedFile(FD.GetLocalFile()); }
  std::string GetDataFile() const override { return FD.GetDownLoadItem()->GetDataFileName(); }
  void Start() override { FD.Start(true); }
  void Stop() override { FD.Stop(); }
  bool IsBusy() const override { return FD.IsBusy(); }
  std::vector<TwkCliTransferError> GetErrors() const override {
    std::vector<TwkCliTransferError> Errors;
    const TwkErrorList& List = FD.GetItem()->GetErrors();
    for (int I = 0; I < List.Count(); ++I) Errors.push_back({List.GetItem(I).Message, List.GetItem(I).Code});
    return Errors;
  }

 private:
  mutable TCliDownLoaderControl FD;
};

}  // namespace

TwkCertificateVerifyFlags CliCertificateFlags(uint8_t Bits) {
  static const std::pair<uint8_t, TwkCertificateVerifyFlag> Map[] = {
      {ccIgnoreCommonNameInvalid, cfIgnoreCommonNameInvalid},
      {ccIgnoreDateInvalid, cfIgnoreDateInvalid},
      {ccIgnoreUnknownAuthority, cfIgnoreUnknownAuthority},
      {ccIgnoreRevocation, cfIgnoreRevocation},
      {ccIgnoreWrongUsage, cfIgnoreWrongUsage},
      {ccIgnoreChainPolicyErrors, cfIgnoreChainPolicyErrors},
      {ccAllowHttpsToHttp, cfIgnoreRedirectToHttp},
  };
  TwkCertificateVerifyFlags F = 0;
  for (const auto& [Bit, Flag] : Map)
    if (Bits & Bit) F |= CertificateFlag(Flag);
  return F;
}

std::unique_ptr<TwkCliTransfer> CreateCliDownLoader() { return std::make_unique<TCliDownLoader>(); }
