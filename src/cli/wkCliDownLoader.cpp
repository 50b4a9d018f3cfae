#include "cli/wkCliDownLoader.h"

#include <algorithm>
#include <cctype>

#include "cli/wkCliOptions.h"
#include "cli/wkCliState.h"
#include "components/wkDownLoader.h"
#include "framework/wkSysUtils.h"

namespace {

// The data of a download without a local file, handed on in order as one stream.
// Writes at the end so far are handed on; what is written again below it (a range
// asked for anew from its start, when the server sends no ranges) was handed on
// already and is dropped; a write past the end would leave a gap, which the one
// range of such a download never makes.
class TSinkStream : public TStream {
 public:
  explicit TSinkStream(std::function<void(const char*, size_t)> Sink) : FSink(std::move(Sink)) {}
  int64_t Read(void*, int64_t) override { return 0; }
  int64_t Write(const void* Buffer, int64_t Count) override {
    if (Count <= 0) return 0;
    if (FPos > FEnd) throw EWriteError("a gap in the data of a stream");
    const int64_t Fresh = FPos + Count - FEnd;
    if (Fresh > 0) {
      FSink(static_cast<const char*>(Buffer) + (Count - Fresh), static_cast<size_t>(Fresh));
      FEnd += Fresh;
    }
    FPos += Count;
    return Count;
  }
  int64_t Seek(int64_t Offset, TSeekOrigin Origin) override {
    const int64_t Base = Origin == soBeginning ? 0 : Origin == soCurrent ? FPos : FEnd;
    FPos = std::max<int64_t>(0, Base + Offset);
    return FPos;
  }
  int64_t GetSize() override { return FEnd; }
  void SetSize(int64_t) override {}

 private:
  std::function<void(const char*, size_t)> FSink;
  int64_t FPos = 0, FEnd = 0;
};

class TCliDownLoadItem : public TwkSingleDownLoadItem {
 public:
  std::vector<std::string> Headers;
  std::function<void(const TwkCliResourceFacts&)> OnFacts;
  std::function<void(const char*, size_t)> Sink;

 protected:
  void InitWorker(TwkCustomThreader* Worker) override {
    TwkSingleDownLoadItem::InitWorker(Worker);
    for (const std::string& H : Headers) Worker->GetRequestHeaders().Add(H);
  }
  TStream* GetDataStreamForWork() override {
    if (!Sink) return TwkSingleDownLoadItem::GetDataStreamForWork();
    if (GetDataStream() == nullptr) SetOwnDataStream(new TSinkStream(Sink));
    return GetDataStream();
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
        F.ContentType = Info->GetContentType();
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
    FD.OnRetry = [this](TObject*, TwkResourceStateItem*, int Attempt, int Of, int DelayMs,
                        const std::string& Reason) {
      if (!OnRetry) return;
      TwkCliRetry R;
      R.Attempt = Attempt;
      R.Of = Of;
      R.DelayMs = DelayMs;
      // "503 Service Unavailable" is a status the server answered with: wkget says
      // it in its own words, as for the error it would end in.
      const bool Status = Reason.size() > 3 && std::isdigit(static_cast<unsigned char>(Reason[0])) &&
                          std::isdigit(static_cast<unsigned char>(Reason[1])) &&
                          std::isdigit(static_cast<unsigned char>(Reason[2])) && Reason[3] == ' ';
      if (Status) {
        R.Reason.Code = std::stoi(Reason.substr(0, 3));
        R.Reason.Message = Format(SHttpAccessError, static_cast<int>(R.Reason.Code));
      } else {
        R.Reason.Message = Reason;
      }
      OnRetry(R);
    };
    FD.Item().OnDecodeProgress = [this](TObject*, int64_t, int64_t) {
      if (OnDecoding) OnDecoding();
    };
  }

  void Configure(const TwkCliTransferSettings& S) override {
    FD.SetURL(S.URL);
    FD.Item().SetMirrors(S.Mirrors);
    FD.SetLocalFile(S.LocalFile);
    if (S.HasUser) {
      FD.SetUserName(S.User);
      FD.SetPassword(S.Password);
    }
    FD.SetThreadCount(S.Threads);
    if (S.BlockSize > 0) FD.SetBatchSize(S.BlockSize);
    FD.SetMinRangeSize(S.MinRange);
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
    ConfigureNetwork(S);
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
  // The network options' settings.
  void ConfigureNetwork(const TwkCliTransferSettings& S) {
    FD.SetRateLimit(S.LimitRate);
    FD.SetCookieJar(S.Cookies);
    if (!S.UserAgent.empty()) FD.SetInternetAgent(S.UserAgent);
    FD.SetAddressFamily(S.AddressFamily);
    FD.SetConnectTimeOut(S.ConnectTimeOutMs);
    FD.SetHeadForInfo(S.HeadForInfo);
    FD.Item().Sink = S.Sink;
    if (S.Sink) {
      // One stream: one range, and the bytes as the server sends them.
      FD.SetThreadCount(1);
      FD.SetAllowCompression(false);
    }
    if (S.Trace)
      FD.OnTrace = [this](TObject*, TwkResourceStateItem*, const std::string& Line) {
        if (OnTrace) OnTrace(Line);
      };
    else
      FD.OnTrace = nullptr;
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
    Errors.reserve(static_cast<size_t>(std::max(0, List.Count())));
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
