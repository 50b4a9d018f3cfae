// The download manager's parts that need no server: the texts of its rows, the URLs
// read from pasted text, the stored list (also damaged), the settings and the proxy
// they lead to, the speed meter, and the manager bringing a stored list back.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QDir>
#include <QTemporaryDir>
#include <fstream>
#include <map>
#include <string>
#include <vector>

#include "app/wkAppSettings.h"
#include "app/wkDownloadListFile.h"
#include "app/wkDownloadManager.h"
#include "app/wkDownloadText.h"
#include "app/wkSpeedMeter.h"
#include "framework/wkIniFiles.h"
#include "state/wkStateFileWriter.h"

namespace {

// Nothing here may reach the user's own folders: every XDG folder is a scratch one.
class TScratchXdg : public ::testing::Environment {
 public:
  void SetUp() override {
    ASSERT_TRUE(Dir.isValid());
    for (const char* Name : {"XDG_CONFIG_HOME", "XDG_STATE_HOME", "XDG_DATA_HOME", "XDG_CACHE_HOME",
                             "XDG_RUNTIME_DIR", "XDG_DOWNLOAD_DIR"}) {
      const QString Folder = QDir(Dir.path()).filePath(QString(Name).toLower());
      ASSERT_TRUE(QDir().mkpath(Folder));
      setenv(Name, Folder.toStdString().c_str(), 1);
    }
  }

 private:
  QTemporaryDir Dir;
};

[[maybe_unused]] ::testing::Environment* const ScratchXdg =
    ::testing::AddGlobalTestEnvironment(new TScratchXdg);

std::string ReadAll(const std::string& Path) {
  std::ifstream In(Path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(In), std::istreambuf_iterator<char>());
}

void WriteAll(const std::string& Path, const std::string& Text) {
  std::ofstream Out(Path, std::ios::binary | std::ios::trunc);
  Out << Text;
}

struct Folder {
  QTemporaryDir Dir;
  std::string Path(const std::string& Name = "") const {
    return Name.empty() ? Dir.path().toStdString()
                        : QDir(Dir.path()).filePath(QString::fromStdString(Name)).toStdString();
  }
};

std::vector<std::string> UrlsOf(const std::vector<TwkDownloadRecord>& Records) {
  std::vector<std::string> Urls;
  for (const TwkDownloadRecord& R : Records) Urls.push_back(R.URL);
  return Urls;
}

}  // namespace

TEST(DownloadText, SizesSpeedsTimesAndPercents) {
  struct {
    int64_t Bytes;
    const char* Text;
  } Sizes[] = {{0, "0 B"},
               {1023, "1023 B"},
               {1024, "1.00 KiB"},
               {1536, "1.50 KiB"},
               {10 << 20, "10.0 MiB"},
               {1023 * 1024 + 1000, "1.00 MiB"},
               {int64_t(3) << 30, "3.00 GiB"},
               {-1, ""}};
  for (const auto& S : Sizes) EXPECT_EQ(FormatByteSize(S.Bytes), S.Text) << S.Bytes;
  EXPECT_EQ(FormatSpeed(2.5 * 1024 * 1024), "2.50 MiB/s");
  EXPECT_EQ(FormatSpeed(0), "");
  EXPECT_EQ(FormatSpeed(1.0 / 0.0), "") << "no infinite speed";

  struct {
    int64_t Seconds;
    const char* Text;
  } Times[] = {{0, "0 s"},
               {59, "59 s"},
               {65, "1 min 05 s"},
               {3600 + 7 * 60, "1 h 07 min"},
               {3 * 86400 + 4 * 3600, "3 d 4 h"},
               {-1, ""}};
  for (const auto& T : Times) EXPECT_EQ(FormatTimeLeft(T.Seconds), T.Text) << T.Seconds;

  EXPECT_EQ(PercentOf(0, 100), 0);
  EXPECT_EQ(PercentOf(50, 100), 50);
  EXPECT_EQ(PercentOf(999, 1000), 99) << "never 100 before the last byte";
  EXPECT_EQ(PercentOf(1000, 1000), 100);
  EXPECT_EQ(PercentOf(5000, 1000), 100) << "a damaged plan's claim stays inside";
  EXPECT_EQ(PercentOf(10, 0), -1) << "no size, no percent";
  EXPECT_EQ(PercentOf(int64_t(1) << 62, (int64_t(1) << 62) + 1), 99);
}

TEST(DownloadText, UrlsAreReadOneALine) {
  const std::string Text =
      "  http://example.org/a.iso  \r\n"
      "see https://example.org/b.zip\n"  // not a URL line
      "HTTPS://Example.org/c\n"
      "ftp://ftp.example.org/pub/d.tar\n"
      "http://example.org/a.iso\n"  // once
      "mailto:someone@example.org\n"
      "http:///no-host\n"
      "http://user@\n"
      "http://example.org/with space\n"
      "file:///etc/passwd";
  EXPECT_EQ(UrlsInText(Text), (std::vector<std::string>{"http://example.org/a.iso", "HTTPS://Example.org/c",
                                                        "ftp://ftp.example.org/pub/d.tar"}));
  EXPECT_TRUE(UrlsInText("").empty());
}

TEST(DownloadListFile, RoundTripKeepsEveryField) {
  Folder F;
  TwkDownloadListFile List(F.Path("state"));
  TwkDownloadRecord A;
  A.Id = 7;
  A.URL = "https://example.org/a%20b.iso?x=1";
  A.UserName = "alice";
  A.LocalFile = "/home/u/Downloads/a b.iso";
  A.Folder = "/home/u/Downloads";
  A.ServerNamed = true;
  A.Outcome = doFailed;
  A.Size = int64_t(5) << 30;
  A.Done = 1234;
  A.Error = "first line\nsecond \\ line\r\x01 control";
  A.Added = 1700000000;
  TwkDownloadRecord B;
  B.Id = 3;
  B.URL = "ftp://ftp.example.org/c";
  B.Outcome = doCompleted;
  B.Size = B.Done = 10;
  ASSERT_EQ(List.Save({A, B}), "");

  std::vector<std::string> Problems;
  const std::vector<TwkDownloadRecord> Back = List.Load(Problems);
  EXPECT_TRUE(Problems.empty()) << Problems.front();
  ASSERT_EQ(Back.size(), 2u);
  const TwkDownloadRecord& R = Back[0];
  EXPECT_EQ(R.Id, 7);
  EXPECT_EQ(R.URL, A.URL);
  EXPECT_EQ(R.UserName, "alice");
  EXPECT_EQ(R.LocalFile, A.LocalFile);
  EXPECT_EQ(R.Folder, A.Folder);
  EXPECT_TRUE(R.ServerNamed);
  EXPECT_EQ(R.Outcome, doFailed);
  EXPECT_EQ(R.Size, A.Size);
  EXPECT_EQ(R.Done, 1234);
  EXPECT_EQ(R.Error, A.Error);
  EXPECT_EQ(R.Added, A.Added);
  EXPECT_EQ(Back[1].Id, 3) << "in list order";
  EXPECT_EQ(Back[1].Outcome, doCompleted);

  struct stat St {};
  ASSERT_EQ(::stat(List.ListPath().c_str(), &St), 0);
  EXPECT_EQ(St.st_mode & 0777, 0600u) << "the list names private addresses and paths";
  EXPECT_FALSE(QFile::exists(QString::fromStdString(List.ListPath() + ".tmp")));
  const std::string Text = ReadAll(List.ListPath());
  EXPECT_NE(Text.find("Version=1"), std::string::npos);
  EXPECT_EQ(Text.find("second \\ line\r"), std::string::npos) << "a line break never reaches the file";
}

// A damaged list keeps every download it can still read; the one that is damaged
// goes, and the problem is told.
TEST(DownloadListFile, ADamagedListLosesOnlyWhatIsDamaged) {
  const std::string Good1 =
      "[Download 1]\nURL=http://h/one\nFile=/d/one\nOutcome=paused\nSize=100\nDone=10\n";
  const std::string Good2 =
      "[Download 2]\nURL=http://h/two\nFile=/d/two\nOutcome=completed\nSize=5\nDone=5\n";
  struct Case {
    const char* Name;
    std::string Text;
    std::vector<std::string> Urls;
    bool Problem;
  } Cases[] = {
      {"intact", "[wkdownload]\nVersion=1\n" + Good1 + Good2, {"http://h/one", "http://h/two"}, false},
      {"cut off inside the second section", Good1 + "[Download 2]\nUR", {"http://h/one"}, true},
      {"cut off inside a section header", Good1 + Good2 + "[Downl", {"http://h/one", "http://h/two"}, true},
      {"garbage between the sections",
       Good1 + std::string("\x00\xff\xfe garbage\n", 12) + Good2,
       {"http://h/one", "http://h/two"},
       true},
      {"a section without its URL",
       Good1 + "[Download 5]\nFile=/d/x\n" + Good2,
       {"http://h/one", "http://h/two"},
       true},
      {"a section named twice",
       Good1 + "[Download 1]\nURL=http://h/again\n" + Good2,
       {"http://h/one", "http://h/two"},
       true},
      {"a section without a number", "[Download x]\nURL=http://h/x\n" + Good1, {"http://h/one"}, true},
      {"numbers that are none",
       "[Download 4]\nURL=http://h/four\nSize=-5\nDone=1e9\nAdded=zz\n" + Good1,
       {"http://h/four", "http://h/one"},
       false},
      {"a newer version", "[wkdownload]\nVersion=99\n" + Good1, {"http://h/one"}, true},
      {"Windows line ends", "[Download 1]\r\nURL=http://h/one\r\n", {"http://h/one"}, false},
      {"empty", "", {}, false},
  };
  for (const Case& C : Cases) {
    SCOPED_TRACE(C.Name);
    Folder F;
    TwkDownloadListFile List(F.Path());
    WriteAll(List.ListPath(), C.Text);
    std::vector<std::string> Problems;
    const std::vector<TwkDownloadRecord> Back = List.Load(Problems);
    EXPECT_EQ(UrlsOf(Back), C.Urls);
    EXPECT_EQ(!Problems.empty(), C.Problem);
  }
  {
    SCOPED_TRACE("numbers that are none read as unknown");
    Folder F;
    TwkDownloadListFile List(F.Path());
    WriteAll(List.ListPath(), "[Download 4]\nURL=http://h/four\nSize=-5\nDone=1e9\nOutcome=completed\n");
    std::vector<std::string> Problems;
    const std::vector<TwkDownloadRecord> Back = List.Load(Problems);
    ASSERT_EQ(Back.size(), 1u);
    EXPECT_EQ(Back[0].Size, 0);
    EXPECT_EQ(Back[0].Done, 0);
  }
  {
    SCOPED_TRACE("a completed download that claims less than its size is not complete");
    Folder F;
    TwkDownloadListFile List(F.Path());
    WriteAll(List.ListPath(), "[Download 4]\nURL=http://h/four\nSize=100\nDone=99\nOutcome=completed\n");
    std::vector<std::string> Problems;
    ASSERT_EQ(List.Load(Problems).at(0).Outcome, doPaused);
  }
}

TEST(DownloadListFile, NoListButALinkAFifoOrAHugeFileIsRead) {
  Folder F;
  TwkDownloadListFile List(F.Path());
  const std::string Elsewhere = F.Path("elsewhere.ini");
  WriteAll(Elsewhere, "[Download 1]\nURL=http://h/one\n");
  ASSERT_EQ(::symlink(Elsewhere.c_str(), List.ListPath().c_str()), 0);
  std::vector<std::string> Problems;
  EXPECT_TRUE(List.Load(Problems).empty()) << "never through a link";
  EXPECT_FALSE(Problems.empty());

  ::unlink(List.ListPath().c_str());
  ASSERT_EQ(::mkfifo(List.ListPath().c_str(), 0600), 0);
  Problems.clear();
  EXPECT_TRUE(List.Load(Problems).empty()) << "a FIFO would never answer";
  EXPECT_FALSE(Problems.empty());

  ::unlink(List.ListPath().c_str());
  ASSERT_EQ(::truncate(Elsewhere.c_str(), TwkDownloadListFile::kMaxListSize + 1), 0);
  ASSERT_EQ(::rename(Elsewhere.c_str(), List.ListPath().c_str()), 0);
  Problems.clear();
  EXPECT_TRUE(List.Load(Problems).empty());
  EXPECT_FALSE(Problems.empty());
  // Saving replaces whatever held the name.
  ASSERT_EQ(List.Save({}), "");
  Problems.clear();
  EXPECT_TRUE(List.Load(Problems).empty());
  EXPECT_TRUE(Problems.empty());
}

// A download whose state file survived while the list lost it (a damaged or
// deleted list) comes back from the state file.
TEST(DownloadListFile, StateFilesTheListLostAreTakenBack) {
  Folder F;
  TwkDownloadListFile List(F.Path());
  TwkDownloadRecord Kept;
  Kept.Id = 1;
  Kept.URL = "http://h/kept";
  ASSERT_EQ(List.Save({Kept}), "");
  TwkDownloadState State;
  State.URL = "http://h/lost";
  State.LocalFile = F.Path("lost.bin");
  State.Plan.Init(2, 1000);
  State.Plan.GetItem(0)->SetBytesProceed(300);
  TwkStateFileWriter Writer(List.StatePath(9), "wkdownload");
  {
    TwkQuietStateNotes Quiet;
    ASSERT_EQ(Writer.Checkpoint(State, "", {1000, "", ""}), "");
  }
  WriteAll(F.Path("items/12.state"), "no state at all");
  WriteAll(F.Path("items/notanumber.state"), "[Download]\nURL=http://h/x\n");

  std::vector<std::string> Problems;
  const std::vector<TwkDownloadRecord> Back = List.Load(Problems);
  ASSERT_EQ(Back.size(), 2u);
  EXPECT_EQ(Back[0].URL, "http://h/kept");
  EXPECT_EQ(Back[1].Id, 9);
  EXPECT_EQ(Back[1].URL, "http://h/lost");
  EXPECT_EQ(Back[1].LocalFile, State.LocalFile);
  EXPECT_EQ(Back[1].Folder, F.Path());
  EXPECT_EQ(Back[1].Size, 1000);
  EXPECT_EQ(Back[1].Done, 300);
  EXPECT_EQ(Back[1].Outcome, doPaused);
  EXPECT_EQ(Problems.size(), 1u);
}

TEST(AppSettings, RoundTripClampsAndNeverWritesThePassword) {
  Folder F;
  const std::string Path = F.Path("config/wkdownload/wkdownload.ini");
  TwkAppSettings S;
  S.DownloadFolder = "/srv/files";
  S.RangesPerFile = 8;
  S.SpeedLimitKiB = 300;
  S.DownloadsAtOnce = 2;
  S.StartWhenAdded = false;
  S.TryCount = 3;
  S.RetryPauseMs = 250;
  S.TimeOutMs = 9000;
  S.ProxyMode = pmManual;
  S.ProxyHost = "proxy.example.org";
  S.ProxyPort = 3128;
  S.ProxyUser = "bob";
  S.ProxyPassword = "s3cret-proxy-word";
  S.IgnoredChecks = IgnoredCheck(icDate) | IgnoredCheck(icAuthority);
  S.CaFile = "/etc/ssl/extra.pem";
  S.NotifyWhenDone = false;
  S.OpenFolderWhenDone = true;
  ASSERT_EQ(S.Save(Path), "");
  EXPECT_EQ(ReadAll(Path).find("s3cret"), std::string::npos) << "the password stays in memory";

  TwkAppSettings Back;
  Back.Load(Path);
  EXPECT_EQ(Back.DownloadFolder, S.DownloadFolder);
  EXPECT_EQ(Back.RangesPerFile, 8);
  EXPECT_EQ(Back.SpeedLimitKiB, 300);
  EXPECT_EQ(Back.DownloadsAtOnce, 2);
  EXPECT_FALSE(Back.StartWhenAdded);
  EXPECT_EQ(Back.TryCount, 3);
  EXPECT_EQ(Back.RetryPauseMs, 250);
  EXPECT_EQ(Back.TimeOutMs, 9000);
  EXPECT_EQ(Back.ProxyMode, pmManual);
  EXPECT_EQ(Back.ProxyHost, "proxy.example.org");
  EXPECT_EQ(Back.ProxyPort, 3128);
  EXPECT_EQ(Back.ProxyUser, "bob");
  EXPECT_EQ(Back.ProxyPassword, "");
  EXPECT_EQ(Back.IgnoredChecks, S.IgnoredChecks);
  EXPECT_EQ(Back.CaFile, S.CaFile);
  EXPECT_FALSE(Back.NotifyWhenDone);
  EXPECT_TRUE(Back.OpenFolderWhenDone);

  // A password written into the file by hand is dropped on the next save.
  TIniFile(Path).WriteString("Proxy", "Password", "by-hand");
  ASSERT_EQ(Back.Save(Path), "");
  EXPECT_EQ(ReadAll(Path).find("by-hand"), std::string::npos);

  WriteAll(
      Path,
      "[Downloads]\nRangesPerFile=99\nDownloadsAtOnce=0\nSpeedLimitKiB=-5\n[Proxy]\nPort=70000\nMode=odd\n");
  TwkAppSettings Clamped;
  Clamped.Load(Path);
  EXPECT_EQ(Clamped.RangesPerFile, TwkAppSettings::kMaxRanges);
  EXPECT_EQ(Clamped.SpeedLimitKiB, 0);
  EXPECT_EQ(Clamped.DownloadsAtOnce, TwkAppSettings::kMinAtOnce);
  EXPECT_EQ(Clamped.ProxyPort, 65535);
  EXPECT_EQ(Clamped.ProxyMode, pmEnvironment);
  TwkAppSettings Missing;
  Missing.Load(F.Path("no/such.ini"));
  EXPECT_EQ(Missing.RangesPerFile, 5);
}

TEST(AppSettings, TheProxyTheSettingsAndTheEnvironmentCallFor) {
  struct Case {
    const char* Name;
    TwkProxyMode Mode;
    std::map<std::string, std::string> Env;
    bool Use;
    std::string Host;
    int Port;
    std::string User, Password, FtpHost;
    std::vector<std::string> Bypass;
    bool Warns;
  } Cases[] = {
      {"nothing set", pmEnvironment, {}, false, "", 8080, "", "", "", {}, false},
      {"http_proxy",
       pmEnvironment,
       {{"http_proxy", "http://p.example:3128/"}},
       true,
       "p.example",
       3128,
       "",
       "",
       "",
       {},
       false},
      {"a login in it, percent-encoded",
       pmEnvironment,
       {{"http_proxy", "u%40x:p%3Aw@p.example"}},
       true,
       "p.example",
       8080,
       "u@x",
       "p:w",
       "",
       {},
       false},
      {"https_proxy when http_proxy is missing",
       pmEnvironment,
       {{"HTTPS_PROXY", "[::1]:8000"}},
       true,
       "[::1]",
       8000,
       "",
       "",
       "",
       {},
       false},
      {"HTTP_PROXY is not read",
       pmEnvironment,
       {{"HTTP_PROXY", "evil.example:80"}},
       false,
       "",
       8080,
       "",
       "",
       "",
       {},
       false},
      {"ftp_proxy for FTP",
       pmEnvironment,
       {{"ftp_proxy", "f.example:21"}},
       true,
       "",
       8080,
       "",
       "",
       "f.example",
       {},
       false},
      {"no_proxy",
       pmEnvironment,
       {{"http_proxy", "p.example"}, {"no_proxy", "localhost, .corp.example,10.0.0.1:8080,*"}},
       true,
       "p.example",
       8080,
       "",
       "",
       "",
       {"localhost", "*.localhost", "corp.example", "*.corp.example", "10.0.0.1", "*.10.0.0.1", "*"},
       false},
      {"a proxy of another scheme",
       pmEnvironment,
       {{"http_proxy", "socks5://s.example:1080"}},
       false,
       "",
       8080,
       "",
       "",
       "",
       {},
       true},
      {"a bad port",
       pmEnvironment,
       {{"http_proxy", "p.example:99999"}},
       false,
       "",
       8080,
       "",
       "",
       "",
       {},
       true},
      {"a bad port with a login",
       pmEnvironment,
       {{"http_proxy", "http://bob:s3cret@p.example:99999"}},
       false,
       "",
       8080,
       "",
       "",
       "",
       {},
       true},
      {"none", pmNone, {{"http_proxy", "p.example"}}, false, "", 8080, "", "", "", {}, false},
  };
  for (const Case& C : Cases) {
    SCOPED_TRACE(C.Name);
    TwkAppSettings S;
    S.ProxyMode = C.Mode;
    std::string Warning;
    const TwkProxyChoice P = ChooseProxy(
        S,
        [&](const char* Name) -> const char* {
          auto It = C.Env.find(Name);
          return It == C.Env.end() ? nullptr : It->second.c_str();
        },
        Warning);
    EXPECT_EQ(P.Use, C.Use);
    EXPECT_EQ(P.Host, C.Host);
    if (!C.Host.empty()) {
      EXPECT_EQ(P.Port, C.Port);
    }
    EXPECT_EQ(P.User, C.User);
    EXPECT_EQ(P.Password, C.Password);
    EXPECT_EQ(P.FtpHost, C.FtpHost);
    EXPECT_EQ(P.Bypass, C.Bypass);
    EXPECT_EQ(!Warning.empty(), C.Warns) << Warning;
    EXPECT_EQ(Warning.find("s3cret"), std::string::npos) << "a password is never shown: " << Warning;
  }
  TwkAppSettings Manual;
  Manual.ProxyMode = pmManual;
  Manual.ProxyHost = " proxy.lan ";
  Manual.ProxyPort = 3128;
  Manual.ProxyUser = "bob";
  Manual.ProxyPassword = "pw";
  std::string Warning;
  const TwkProxyChoice P = ChooseProxy(
      Manual, [](const char*) { return "ignored:1"; }, Warning);
  EXPECT_TRUE(P.Use);
  EXPECT_EQ(P.Host, "proxy.lan");
  EXPECT_EQ(P.FtpHost, "proxy.lan");
  EXPECT_EQ(P.Port, 3128);
  EXPECT_EQ(P.Password, "pw");
  Manual.ProxyHost.clear();
  EXPECT_FALSE(ChooseProxy(Manual, nullptr, Warning).Use) << "a manual proxy without a host is none";
}

TEST(SpeedMeter, TheSpeedOfTheLastSeconds) {
  TwkSpeedMeter M(5000);
  EXPECT_EQ(M.BytesPerSecond(), 0);
  M.Add(0, 0);
  M.Add(500, 1000);
  EXPECT_EQ(M.BytesPerSecond(), 0) << "not before a second has passed";
  M.Add(2000, 4000);
  EXPECT_DOUBLE_EQ(M.BytesPerSecond(), 2000);
  EXPECT_EQ(M.SecondsFor(10000), 5);
  // Fast at first, then slow: the old samples leave the window.
  for (int64_t T = 3000; T <= 12000; T += 1000) M.Add(T, 4000 + (T - 2000) / 10);
  EXPECT_NEAR(M.BytesPerSecond(), 100, 1e-9);
  M.Add(13000, 10);  // the download started over
  EXPECT_EQ(M.BytesPerSecond(), 0);
  EXPECT_EQ(M.SecondsFor(100), -1);
}

// The manager brings a stored list back: a plan that fits its file resumes, one that
// does not is dropped with a note (the download stays), a completed download shows
// a whole bar, and a damaged state file costs only that download's plan.
TEST(DownloadManager, OpenBringsBackWhatItCanRead) {
  Folder F;
  const std::string StateFolder = F.Path("state");
  TwkDownloadListFile List(StateFolder);
  auto Record = [&](int64_t Id, const std::string& Name, TwkDownloadOutcome Outcome, int64_t Size) {
    TwkDownloadRecord R;
    R.Id = Id;
    R.URL = "http://127.0.0.1:1/" + Name;
    R.LocalFile = F.Path(Name);
    R.Folder = F.Path();
    R.Outcome = Outcome;
    R.Size = Size;
    R.Done = Outcome == doCompleted ? Size : 0;
    return R;
  };
  auto Store = [&](const TwkDownloadRecord& R, int64_t FileSize) {
    TwkDownloadState S;
    S.URL = R.URL;
    S.LocalFile = R.LocalFile;
    S.Plan.Init(2, 2000);
    S.Plan.GetItem(0)->SetBytesProceed(500);
    S.Plan.GetItem(1)->SetBytesProceed(1000);
    TwkStateFileWriter W(List.StatePath(R.Id), "wkdownload");
    TwkQuietStateNotes Quiet;
    ASSERT_EQ(W.Checkpoint(S, "", {2000, "", ""}), "");
    WriteAll(R.LocalFile, std::string(static_cast<size_t>(FileSize), 'x'));
  };
  const TwkDownloadRecord Fits = Record(1, "fits.bin", doPaused, 2000);
  const TwkDownloadRecord Shrunk = Record(2, "shrunk.bin", doFailed, 2000);
  const TwkDownloadRecord Done = Record(3, "done.bin", doCompleted, 700);
  const TwkDownloadRecord Damaged = Record(4, "damaged.bin", doPaused, 0);
  ASSERT_EQ(List.Save({Fits, Shrunk, Done, Damaged}), "");
  Store(Fits, 2000);
  Store(Shrunk, 100);
  WriteAll(List.StatePath(4), "[ResourceState]\nCount=3\nResourceSize=10\n");

  TwkDownloadManager M(StateFolder);
  const std::vector<std::string> Problems = M.Open();
  ASSERT_EQ(M.Count(), 4);
  TwkDownloadEntry& A = M.Entry(0);
  EXPECT_EQ(A.GetState(), esPaused);
  EXPECT_EQ(A.GetName(), "fits.bin");
  ASSERT_EQ(A.GetPlan()->Count(), 2);
  EXPECT_EQ(A.GetDone(), 1500);
  EXPECT_EQ(A.GetSize(), 2000);
  EXPECT_EQ(A.GetStatusText(), "Paused");
  EXPECT_EQ(PercentOf(A.GetDone(), A.GetSize()), 75);

  TwkDownloadEntry& B = M.Entry(1);
  EXPECT_EQ(B.GetState(), esFailed);
  EXPECT_EQ(B.GetPlan()->Count(), 0) << "a file of another size holds no saved ranges";
  EXPECT_NE(B.GetErrorText().find("another size"), std::string::npos) << B.GetErrorText();
  EXPECT_FALSE(QFile::exists(QString::fromStdString(List.StatePath(2)))) << "the unusable state goes";

  TwkDownloadEntry& C = M.Entry(2);
  EXPECT_EQ(C.GetState(), esCompleted);
  EXPECT_EQ(C.GetStatusText(), "Completed");
  ASSERT_EQ(C.GetPlan()->Count(), 1);
  EXPECT_EQ(C.GetPlan()->GetBytesProceed(), 700);
  EXPECT_EQ(C.GetPlan()->LastStatus(), psSuccess);

  TwkDownloadEntry& D = M.Entry(3);
  EXPECT_EQ(D.GetState(), esPaused);
  EXPECT_EQ(D.GetPlan()->Count(), 0);
  EXPECT_FALSE(Problems.empty());
  EXPECT_FALSE(M.IsActive());
}
