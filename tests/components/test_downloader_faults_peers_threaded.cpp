// The downloader against servers that lack sizes, ranges or plain content, name
// the file themselves, fail a range, or never answer.
#include <sys/stat.h>

#include <functional>
#include <new>
#include <stdexcept>

#include "downloader_test_util.h"
#include "http/wkHttpRequest.h"
#include "inet/wkInternetConnection.h"

using namespace dltest;

namespace {

// The server reads its query as UTF-8 and sends it as Latin-1: a byte above 127
// travels as the UTF-8 form of the Latin-1 character.
std::string Percent(const std::string& Bytes) {
  static const char* const Hex = "0123456789ABCDEF";
  std::string Out;
  auto Put = [&](unsigned C) {
    Out += '%';
    Out += Hex[C >> 4];
    Out += Hex[C & 15];
  };
  for (const char Ch : Bytes) {
    const auto C = static_cast<unsigned char>(Ch);
    if (C < 0x80) {
      Put(C);
    } else {
      Put(0xC0 | (C >> 6));
      Put(0x80 | (C & 0x3F));
    }
  }
  return Out;
}

// A /raw answer: the head lines and the body as the server sends them.
std::string RawUrl(const std::vector<std::string>& HeadLines, const std::string& Body) {
  std::string Answer = "HTTP/1.1 200 OK\r\n";
  for (const std::string& L : HeadLines) Answer += L + "\r\n";
  Answer += "Content-Length: " + std::to_string(Body.size()) + "\r\nConnection: close\r\n\r\n" + Body;
  return Peers().Fault().Url("/raw?data=" + Percent(Answer));
}

int64_t ModificationTime(const std::string& File) {
  struct stat St {};
  return stat(File.c_str(), &St) == 0 ? static_cast<int64_t>(St.st_mtime) : -1;
}

}  // namespace

TEST(DownLoaderFaults, ServerWithoutSizeGivesOneOpenRangeInAPlainFile) {
  TScratch S;
  TwkDownLoader D(nullptr);
  TRecorder R(D);
  D.SetURL(Peers().Fault().Url("/body?size=300000&nolength=1"));
  D.SetLocalFile(S.Path("open.bin"));
  R.Events.clear();
  ASSERT_TRUE(R.RunAsync());
  EXPECT_EQ(R.Joined(), "busy status:process url info data status:success text idle completed");
  EXPECT_EQ(R.InfoSize, 0);
  ASSERT_EQ(D.GetResourceState().Count(), 1);
  EXPECT_EQ(D.GetResourceState().GetItem(0)->GetBytesToProceed(), 0);
  EXPECT_EQ(D.GetResourceState().GetItem(0)->GetBytesProceed(), 300000);
  EXPECT_TRUE(HoldsPattern(S.Path("open.bin"), 300000));
}

TEST(DownLoaderFaults, ServerWithSizeButWithoutRangesGivesOneWholeRangeAndTheFileTakesItsDate) {
  TScratch S;
  TwkDownLoader D(nullptr);
  TRecorder R(D);
  D.SetThreadCount(10);
  D.SetBatchSize(1000);
  D.SetURL(Peers().Fault().Url("/body?size=200000&lastmod=rfc1123&mtime=1000000000"));
  D.SetLocalFile(S.Path("whole.bin"));
  ASSERT_TRUE(R.RunAsync());
  EXPECT_EQ(R.InfoSize, 200000);
  EXPECT_FALSE(R.InfoRandomAccess);
  ASSERT_EQ(D.GetResourceState().Count(), 1);
  EXPECT_EQ(D.GetResourceState().GetItem(0)->GetBytesToProceed(), 200000);
  EXPECT_EQ(D.GetResourceState().LastStatus(), psSuccess) << D.GetErrors().GetText();
  EXPECT_TRUE(HoldsPattern(S.Path("whole.bin"), 200000));
  EXPECT_EQ(ModificationTime(S.Path("whole.bin")), 1000000000);
}

TEST(DownLoaderFaults, GzipContentIsDecodedAndTheTemporaryFileGoes) {
  TScratch S;
  TwkDownLoader D(nullptr);
  TRecorder R(D);
  D.SetURL(Peers().Fault().Url("/body?size=500000&gzip=1&lastmod=rfc1123"));
  D.SetLocalFile(S.Path("packed.bin"));
  ASSERT_TRUE(R.RunAsync());
  EXPECT_EQ(D.GetResourceState().LastStatus(), psSuccess) << D.GetErrors().GetText();
  EXPECT_TRUE(HoldsPattern(S.Path("packed.bin"), 500000));
  EXPECT_EQ(S.Files(), std::vector<std::string>{"packed.bin"});
  EXPECT_EQ(R.Preview.substr(0, 2), "\x80\x8b")
      << "the preview shows what arrived, control characters replaced";
}

TEST(DownLoaderFaults, GzipContentThatCannotBeDecodedFailsAndKeepsTheTemporaryFile) {
  const std::vector<std::pair<std::string, std::string>> Bodies = {
      // A gzip header, then a DEFLATE block of the reserved type.
      {"reserved block", std::string("\x1f\x8b\x08\x00\x00\x00\x00\x00\x00\x03\xff\x00\x01\x02\x03\x04", 16)},
      // A whole member without its trailer: every byte decodes, but the data is cut.
      {"no trailer",
       std::string("\x1f\x8b\x08\x00\x00\x00\x00\x00\x02\x03\xcb\x48\xcd\xc9\xc9\x57\xc8\x40\x27\xb9\x00",
                   21)},
  };
  for (const auto& [Name, Body] : Bodies) {
    TScratch S;
    TwkDownLoader D(nullptr);
    TRecorder R(D);
    D.SetURL(RawUrl({"Content-Type: application/octet-stream", "Content-Encoding: gzip"}, Body));
    D.SetLocalFile(S.Path("broken.bin"));
    R.Events.clear();
    ASSERT_TRUE(R.RunAsync()) << Name;
    EXPECT_EQ(R.Joined(),
              "busy status:process url info data status:success text error status:failed idle completed")
        << Name << ": " << D.GetErrors().GetText();
    EXPECT_EQ(D.GetResourceState().LastStatus(), psFailed) << Name;
    ASSERT_EQ(D.GetErrors().Count(), 1) << Name << ": " << D.GetErrors().GetText();
    EXPECT_EQ(ReadAll(S.Path("broken.bin~")), Body) << Name << ": the only whole copy of the data stays";
  }
}

// Bytes after the last whole gzip member that are no member (what the gzip program
// calls trailing garbage): the decoded file is kept and the transfer ends with a
// warning, not a failure.
TEST(DownLoaderFaults, GzipContentWithTrailingBytesIsKeptWithAWarning) {
  TScratch S;
  TwkDownLoader D(nullptr);
  TRecorder R(D);
  D.SetURL(Peers().Fault().Url("/body?size=300000&gzip=1&trailing=%0Ajunk"));
  D.SetLocalFile(S.Path("trailing.bin"));
  R.Events.clear();
  ASSERT_TRUE(R.RunAsync());
  EXPECT_EQ(R.Joined(),
            "busy status:process url info data status:success text error status:errors idle completed");
  EXPECT_EQ(D.GetResourceState().LastStatus(), psErrors);
  ASSERT_EQ(D.GetErrors().Count(), 1);
  EXPECT_EQ(D.GetErrors().GetItem(0).Message,
            "The gzip content is followed by 5 bytes that are not gzip; they were ignored");
  EXPECT_TRUE(HoldsPattern(S.Path("trailing.bin"), 300000));
  EXPECT_EQ(S.Files(), std::vector<std::string>{"trailing.bin"});
}

// A stop while gzip content is decoded (at the end, on the main thread) ends the
// transfer as stopped, without a half-decoded file; the "~" file stays, and the
// next start resumes the complete plan and decodes it.
TEST(DownLoaderFaults, AStopWhileDecodingKeepsTheCompressedDataForTheNextStart) {
  TScratch S;
  TwkDownLoader D(nullptr);
  TRecorder R(D);
  const int64_t Size = 4 << 20;
  D.SetURL(Peers().Fault().Url("/body?size=" + std::to_string(Size) +
                               "&gzip=entity&ranges=1&lastmod=rfc1123&key=stop-decoding"));
  D.SetLocalFile(S.Path("packed.bin"));
  int Pieces = 0;
  D.GetDownLoadItem()->OnDecodeProgress = [&](TObject* Sender, int64_t Done, int64_t Total) {
    EXPECT_EQ(Sender, D.GetDownLoadItem());
    EXPECT_GT(Done, 0);
    EXPECT_LE(Done, Total);
    if (++Pieces == 1) D.Stop();
  };
  R.Events.clear();
  ASSERT_TRUE(R.RunAsync());
  EXPECT_EQ(Pieces, 1) << "the first piece ends the decoding";
  EXPECT_EQ(D.GetResourceState().LastStatus(), psTerminated);
  EXPECT_EQ(R.Events.back(), "completed");
  EXPECT_NE(R.Joined().find("status:terminated idle"), std::string::npos) << R.Joined();
  EXPECT_EQ(S.Files(), std::vector<std::string>{"packed.bin~"});
  EXPECT_EQ(D.GetResourceState().GetBytesProceed(), D.GetResourceState().GetResourceSize());

  D.GetDownLoadItem()->OnDecodeProgress = nullptr;
  const int64_t Requests = Peers().Fault().RequestCount("stop-decoding");
  ASSERT_TRUE(R.RunAsync());
  EXPECT_EQ(D.GetResourceState().LastStatus(), psSuccess) << D.GetErrors().GetText();
  EXPECT_EQ(Peers().Fault().RequestCount("stop-decoding"), Requests + 1) << "only the information request";
  EXPECT_TRUE(HoldsPattern(S.Path("packed.bin"), Size));
  EXPECT_EQ(S.Files(), std::vector<std::string>{"packed.bin"});
}

TEST(DownLoaderFaults, GzipContentThatDecodesPastItsLimitStopsThere) {
  // 4 MiB of zeros travel as about 4 KiB: a ratio far above what the item allows.
  const int64_t Size = 4 << 20;
  const std::string Url = Peers().Fault().Url("/body?size=" + std::to_string(Size) + "&gzip=1&zeros=1");
  struct Case {
    int64_t MaxDecoded;
    bool Decodes;
  };
  for (const Case& K : std::vector<Case>{{64 << 10, false}, {Size, true}, {0, true}}) {
    TScratch S;
    TwkDownLoader D(nullptr);
    TRecorder R(D);
    D.GetDownLoadItem()->SetMaxDecodedSize(K.MaxDecoded);
    D.SetURL(Url);
    D.SetLocalFile(S.Path("bomb.bin"));
    ASSERT_TRUE(R.RunAsync());
    const int64_t Compressed = static_cast<int64_t>(ReadAll(S.Path("bomb.bin~")).size());
    const std::string Decoded = ReadAll(S.Path("bomb.bin"));
    if (K.Decodes) {
      EXPECT_EQ(D.GetResourceState().LastStatus(), psSuccess)
          << K.MaxDecoded << ": " << D.GetErrors().GetText();
      EXPECT_EQ(Decoded, std::string(static_cast<size_t>(Size), '\0')) << K.MaxDecoded;
      EXPECT_EQ(S.Files(), std::vector<std::string>{"bomb.bin"});
      continue;
    }
    EXPECT_EQ(D.GetResourceState().LastStatus(), psFailed);
    ASSERT_EQ(D.GetErrors().Count(), 1);
    EXPECT_NE(D.GetErrors().GetText().find("The decoded content passed"), std::string::npos)
        << D.GetErrors().GetText();
    ASSERT_GT(Compressed, 0) << "the compressed data stays";
    const int64_t Limit = std::max<int64_t>(Compressed * TwkDownLoadItem::kDecodedSizeRatio, K.MaxDecoded);
    EXPECT_LE(static_cast<int64_t>(Decoded.size()), Limit);
    EXPECT_GT(static_cast<int64_t>(Decoded.size()), Limit / 2) << "decoded up to about the limit";
    EXPECT_EQ(Decoded.find_first_not_of('\0'), std::string::npos);
  }
}

TEST(DownLoaderFaults, ContentDispositionNamesLandInsideTheLocalFolder) {
  struct Case {
    std::string Sent;
    std::vector<std::string> Files;
  };
  const std::vector<Case> Cases = {
      {"report.pdf", {"report.pdf"}},
      {"dir\\\\sub\\\\report.pdf", {"report.pdf"}},
      {"../report.pdf", {"report.pdf"}},
      {"../../../../../../tmp/report.pdf", {"report.pdf"}},
      {"/etc/report.pdf", {"report.pdf"}},
      {"C:report.pdf", {"report.pdf"}},
      {"..", {}},
      {"sub/..", {}},
      {"", {}},
  };
  for (const Case& K : Cases) {
    TScratch S;
    TwkDownLoader D(nullptr);
    TRecorder R(D);
    D.SetLocalFolder(S.Dir);
    D.SetURL(
        RawUrl({"Content-Type: text/plain", "Content-Disposition: attachment; filename=\"" + K.Sent + "\""},
               "hello"));
    EXPECT_EQ(D.GetLocalFile(), "") << "a URL with a query names no file";
    ASSERT_TRUE(R.RunAsync());
    EXPECT_EQ(D.GetResourceState().LastStatus(), psSuccess) << K.Sent << ": " << D.GetErrors().GetText();
    EXPECT_EQ(S.Files(), K.Files) << K.Sent;
    if (!K.Files.empty()) {
      EXPECT_EQ(D.GetLocalFile(), S.Path("report.pdf"));
      EXPECT_EQ(ReadAll(S.Path("report.pdf")), "hello");
    } else {
      EXPECT_EQ(R.Preview, "hello\n") << "without a name the data goes to memory";
    }
  }
}

// A name the server chooses never replaces what the folder holds (a file, another
// download's "~" file, a link, even one that leads nowhere: the next free number is
// taken), never makes a hidden file and never ends in the "~" of a data file.
TEST(DownLoaderFaults, ServerNamesReplaceNothingAndHideNothing) {
  struct Case {
    std::string Sent;
    std::vector<std::string> There;  // "link:" a link to a file outside, "dangling:" to nothing
    std::string Chosen;              // "": no name, the data goes to memory
  };
  const std::vector<Case> Cases = {
      {".bashrc", {}, "bashrc"},
      {"...profile", {}, "profile"},
      {" . hidden.txt ", {}, "hidden.txt"},
      {"report.pdf~", {}, "report.pdf"},
      {".report.pdf~~", {}, "report.pdf"},
      {"victim.txt", {"victim.txt"}, "victim.txt.1"},
      {"victim.txt", {"victim.txt", "victim.txt.1"}, "victim.txt.2"},
      {"a.bin", {"a.bin~"}, "a.bin.1"},
      {"a.bin", {"link:a.bin"}, "a.bin.1"},
      {"a.bin", {"dangling:a.bin"}, "a.bin.1"},
      {"~", {}, ""},
      {"..~", {}, ""},
  };
  for (const Case& K : Cases) {
    SCOPED_TRACE(K.Sent);
    TScratch S, Outside;
    for (const std::string& T : K.There) {
      if (T.rfind("link:", 0) == 0) {
        std::ofstream(Outside.Path("target")) << "outside";
        ASSERT_EQ(symlink(Outside.Path("target").c_str(), S.Path(T.substr(5)).c_str()), 0);
      } else if (T.rfind("dangling:", 0) == 0) {
        ASSERT_EQ(symlink(Outside.Path("nothing").c_str(), S.Path(T.substr(9)).c_str()), 0);
      } else {
        std::ofstream(S.Path(T)) << "old " << T;
      }
    }
    TwkDownLoader D(nullptr);
    TRecorder R(D);
    D.SetLocalFolder(S.Dir);
    D.SetURL(
        RawUrl({"Content-Type: text/plain", "Content-Disposition: attachment; filename=\"" + K.Sent + "\""},
               "hello"));
    ASSERT_TRUE(R.RunAsync());
    EXPECT_EQ(D.GetResourceState().LastStatus(), psSuccess) << D.GetErrors().GetText();
    EXPECT_EQ(D.GetLocalFile(), K.Chosen.empty() ? "" : S.Path(K.Chosen));
    if (!K.Chosen.empty()) {
      EXPECT_EQ(ReadAll(S.Path(K.Chosen)), "hello");
    }
    for (const std::string& T : K.There)
      if (T.find(':') == std::string::npos) {
        EXPECT_EQ(ReadAll(S.Path(T)), "old " + T);
      }
    EXPECT_EQ(ReadAll(Outside.Path("target")),
              K.There.empty() || K.There[0].rfind("link:", 0) != 0 ? "" : "outside");
    EXPECT_FALSE(std::filesystem::exists(Outside.Path("nothing")));
  }
}

// A resumed download whose name the server chose is never written through a link
// that took the file's place in between, even one to a file of the right size; the
// same plan on the file itself resumes.
TEST(DownLoaderFaults, AResumedServerNamedFileIsNotOpenedThroughALink) {
  const int64_t Size = 30000;
  const std::string Name = Peers().CreateFile("resumed-named.bin", Size);
  for (bool Link : {true, false}) {
    SCOPED_TRACE(Link ? "a link" : "the file");
    TScratch S, Outside;
    const std::string Local = S.Path("named.bin"), Target = Outside.Path("target");
    std::ofstream(Link ? Target : Local, std::ios::binary) << std::string(static_cast<size_t>(Size), 'X');
    if (Link) {
      ASSERT_EQ(symlink(Target.c_str(), Local.c_str()), 0);
    }
    TwkDownLoader D(nullptr);
    TRecorder R(D);
    D.SetURL(Peers().Nginx().Url("/" + Name));
    D.SetLocalFile(Local);
    D.SetBatchSize(10000);
    D.GetDownLoadItem()->SetServerNamedFile(Local);
    TwkResourceStateList& Plan = D.GetResourceState();
    Plan.SetResourceSize(Size);
    for (int64_t P : {0, 10000, 20000}) {
      TwkResourceStateItem* Range = Plan.Add();
      Range->SetResourcePos(P);
      Range->SetBytesToProceed(10000);
    }
    D.Start(false);
    if (Link) {
      EXPECT_EQ(Plan.LastStatus(), psFailed);
      EXPECT_NE(D.GetErrors().GetText().find("Too many levels of symbolic links"), std::string::npos)
          << D.GetErrors().GetText();
      EXPECT_EQ(ReadAll(Target), std::string(static_cast<size_t>(Size), 'X'));
    } else {
      EXPECT_EQ(Plan.LastStatus(), psSuccess) << D.GetErrors().GetText();
      EXPECT_TRUE(HoldsPattern(Local, Size));
    }
  }
}

TEST(DownLoaderFaults, ResourceSizeOutsideTheLimitsRunsNoDataPhase) {
  const std::string Name = Peers().CreateFile("five-thousand.bin", 5000);
  struct Case {
    int64_t Min, Max;
    bool Downloads;
  };
  for (const Case& K :
       std::vector<Case>{{0, 1000, false}, {10000, 0, false}, {5000, 5000, true}, {1, 0, true}}) {
    TScratch S;
    TwkDownLoader D(nullptr);
    TRecorder R(D);
    D.SetMinResourceSize(K.Min);
    D.SetMaxResourceSize(K.Max);
    D.SetURL(Peers().Nginx().Url("/" + Name));
    D.SetLocalFile(S.Path("f.bin"));
    R.Events.clear();
    ASSERT_TRUE(R.RunAsync());
    if (K.Downloads) {
      EXPECT_TRUE(HoldsPattern(S.Path("f.bin"), 5000)) << K.Min << ".." << K.Max;
    } else {
      EXPECT_EQ(R.Joined(), "busy status:process url info idle completed") << K.Min << ".." << K.Max;
      EXPECT_TRUE(S.Files().empty()) << "nothing is written";
    }
  }
}

TEST(DownLoaderFaults, StopInTheInformationPhase) {
  TScratch S;
  TwkDownLoader D(nullptr);
  TRecorder R(D);
  D.SetURL(Peers().Fault().Url("/stall?after=-1"));
  D.SetLocalFile(S.Path("never.bin"));
  R.Events.clear();
  D.Start(true);
  ASSERT_TRUE(PumpUntil([&] { return !R.Events.empty() && R.Events.back() == "url"; }));
  D.Stop();
  ASSERT_TRUE(PumpUntil([&] { return R.Completed > 0; }));
  EXPECT_EQ(R.Joined(), "busy status:process url status:terminated idle completed");
  EXPECT_TRUE(S.Files().empty());
}

TEST(DownLoaderFaults, ARangeThatFailsWhileOthersRunIsRetriedFromItsFirstMissingByte) {
  TScratch S;
  const int64_t Size = 3 << 20;
  const std::string Key = "retry-" + std::to_string(wk::test::NowMs());
  TwkDownLoader D(nullptr);
  TRecorder R(D);
  D.SetThreadCount(3);
  D.SetTryCount(1);
  // The requests are counted: no range is split.
  D.SetSplitRanges(false);
  // The information request and the first range request that arrives are cut
  // after their heads; every later request is served.
  D.SetURL(Peers().Fault().Url("/body?size=" + std::to_string(Size) +
                               "&ranges=1&lastmod=rfc1123&cut=0&cutn=2&key=" + Key));
  D.SetLocalFile(S.Path("retry.bin"));
  // Hold the first range that delivers data until the cut one has failed, so that
  // the failure comes while others run.
  bool Holding = false, Held = false;
  R.OnBlock = [&](TwkResourceStateItem*, int) {
    if (Held || Holding) return;
    Holding = true;
    EXPECT_TRUE(PumpUntil([&] { return !R.Errors.empty(); }, 30000));
    Holding = false;
    Held = true;
  };
  R.Events.clear();
  ASSERT_TRUE(R.RunAsync());
  EXPECT_EQ(R.Errors.size(), 1u);
  EXPECT_EQ(D.GetResourceState().LastStatus(), psSuccess) << D.GetErrors().GetText();
  EXPECT_EQ(R.Statuses.back(), psSuccess);
  EXPECT_EQ(R.Bytes, Size);
  EXPECT_TRUE(HoldsPattern(S.Path("retry.bin"), Size));
  EXPECT_EQ(Peers().Fault().RequestCount(Key), 5) << "information, three ranges, one retry";
}

// A download of one range reads the information answer; when that connection
// breaks, the next attempt asks for the range from its first missing byte, and a
// coded answer is never taken for the resource's bytes: the range asks again.
TEST(DownLoaderFaults, TheInformationAnswerTheOneRangeReadsMayBreakOrBeCoded) {
  struct TCase {
    const char* Query;
    int64_t Size;
    int64_t Requests;
    int64_t MostSent;  // bytes the server sends for the key, heads included
  };
  const TCase Cases[] = {
      // Cut after 100000 bytes: the retry fetches the other 200000, nothing twice.
      {"&ranges=1&lastmod=rfc1123&cut=100000&cutn=1", 300000, 2, 300000 + 2 * 1024},
      {"&gzip=1&lastmod=rfc1123", 100000, 2, -1},
  };
  for (const TCase& C : Cases) {
    SCOPED_TRACE(C.Query);
    TScratch S;
    const std::string Key = "taken-" + std::to_string(wk::test::NowMs());
    TwkDownLoader D(nullptr);
    TRecorder R(D);
    D.SetThreadCount(1);
    D.SetTryCount(2);
    D.SetReconnectAfter(0);
    D.SetURL(Peers().Fault().Url("/body?size=" + std::to_string(C.Size) + C.Query + "&key=" + Key));
    D.SetLocalFile(S.Path("taken.bin"));
    ASSERT_TRUE(R.RunAsync());
    EXPECT_EQ(D.GetResourceState().LastStatus(), psSuccess) << D.GetErrors().GetText();
    EXPECT_TRUE(HoldsPattern(S.Path("taken.bin"), C.Size));
    EXPECT_EQ(Peers().Fault().RequestCount(Key), C.Requests);
    if (C.MostSent > 0) {
      EXPECT_EQ(R.Bytes, C.Size) << "no byte counted twice";
      EXPECT_LE(Peers().Fault().BytesSent(Key), C.MostSent);
    }
  }
}

TEST(DownLoaderFaults, AFailedInformationPhaseReportsItsErrorButNoFailedStatus) {
  TScratch S;
  TwkDownLoader D(nullptr);
  TRecorder R(D);
  D.SetTryCount(1);
  D.SetURL(Peers().Nginx().Url("/no-such-file.bin"));
  D.SetLocalFile(S.Path("none.bin"));
  R.Events.clear();
  ASSERT_TRUE(R.RunAsync());
  EXPECT_EQ(R.Joined(), "busy status:process url error idle completed");
  ASSERT_EQ(R.Codes.size(), 1u);
  EXPECT_EQ(R.Codes[0], 404);
  EXPECT_EQ(D.GetErrors().GetText(), "HTTP resource access error occured, code = 404\r\n");
  EXPECT_EQ(D.GetResourceState().LastStatus(), psFailed);
  EXPECT_TRUE(S.Files().empty());
}

TEST(DownLoaderFaults, WithoutAnInformationRequestTheDataResponseTellsEverything) {
  TScratch S;
  const std::string Name = Peers().CreateFile("direct.bin", 1 << 20);
  TwkDownLoader D(nullptr);
  TRecorder R(D);
  D.SetDoNotGetResourceInfo(true);
  D.SetURL(Peers().Nginx().Url("/" + Name));
  D.SetLocalFile(S.Path("direct.bin"));
  const size_t Before = Peers().Nginx().WaitForAccessLog(0).size();
  R.Events.clear();
  ASSERT_TRUE(R.RunAsync());
  EXPECT_EQ(R.Joined(), "busy status:process url info data status:success text idle completed");
  EXPECT_EQ(D.GetResourceState().Count(), 1);
  EXPECT_EQ(R.InfoSize, 1 << 20);
  EXPECT_TRUE(HoldsPattern(S.Path("direct.bin"), 1 << 20));
  EXPECT_EQ(Peers().Nginx().WaitForAccessLog(Before + 1).size(), Before + 1) << "a single request";
}

TEST(DownLoaderFaults, FtpResourceInOneRangeWithTheUsersCredentials) {
  TScratch S;
  const std::string Name = Peers().CreateFile("over-ftp.bin", 700000);
  const std::string Url = Peers().Ftp().Url("/" + Name);
  TwkDownLoader D(nullptr);
  TRecorder R(D);
  D.SetURL("ftp://" + std::string(wk::test::kUser) + ":" + wk::test::kPassword + "@" + Url.substr(6));
  D.SetLocalFile(S.Path("over-ftp.bin"));
  ASSERT_TRUE(R.RunAsync());
  EXPECT_EQ(D.GetResourceState().LastStatus(), psSuccess) << D.GetErrors().GetText();
  EXPECT_EQ(D.GetResourceState().Count(), 1);
  EXPECT_TRUE(HoldsPattern(S.Path("over-ftp.bin"), 700000));
}

TEST(DownLoaderFaults, TheRequestBodyGoesIntoTheUrlAndItsHeaderLinesWithTheRequests) {
  TScratch S;
  TwkHttpRequest Request(nullptr);
  Request.AddFormField("a", "1");
  Request.AddFormField("b", "x y");
  Request.GetHeader().SetUserAgent("body-test/1");
  TwkDownLoader D(nullptr);
  TRecorder R(D);
  D.SetURL(Peers().Fault().Url("/echo"));
  D.SetHttpRequest(&Request);
  D.SetUseHttpRequest(true);
  D.SetLocalFile(S.Path("echo.txt"));
  ASSERT_TRUE(R.RunAsync());
  EXPECT_EQ(D.GetResourceState().LastStatus(), psSuccess) << D.GetErrors().GetText();
  const std::string Head = ReadAll(S.Path("echo.txt"));
  EXPECT_EQ(Head.rfind("GET /echo?a=1&b=x+y HTTP/1.1\r\n", 0), 0u) << Head;
  EXPECT_NE(Head.find("User-Agent: body-test/1"), std::string::npos) << Head;
  EXPECT_EQ(Head.find("Content-"), std::string::npos) << "no body, so no content lines: " << Head;
  D.SetHttpRequest(nullptr);
}

TEST(DownLoaderFaults, ALocalFileThatCannotBeMadeFailsTheTransfer) {
  const std::string Name = Peers().CreateFile("unwritable.bin", 100000);
  TwkDownLoader D(nullptr);
  TRecorder R(D);
  D.SetURL(Peers().Nginx().Url("/" + Name));
  D.SetLocalFile("/proc/wk-no-such-folder/unwritable.bin");
  R.Events.clear();
  ASSERT_TRUE(R.RunAsync());
  EXPECT_EQ(R.Joined(), "busy status:process url info error status:failed idle completed");
  EXPECT_EQ(D.GetResourceState().LastStatus(), psFailed);
  EXPECT_EQ(D.GetErrors().Count(), 1);
}

TEST(DownLoaderFaults, AStopJustAfterTheInformationWorkerSucceededRunsNoDataPhase) {
  TScratch S;
  const std::string Name = Peers().CreateFile("late-stop.bin", 1 << 20);
  // Stops when the plan records the information worker's success, before its end.
  struct TStopper : TwkControlNotifier {
    using TwkControlNotifier::TwkControlNotifier;
    void ResourceStateChanged(TwkInternetItem* Item) override {
      if (!Stopped && Item->GetResourceState().LastStatus() == psSuccess) {
        Stopped = true;
        Item->Stop();
      }
    }
    bool Stopped = false;
  };
  TwkDownLoader D(nullptr);
  TStopper Stopper(&D);
  TRecorder R(D);
  D.SetURL(Peers().Nginx().Url("/" + Name));
  D.SetLocalFile(S.Path("late-stop.bin"));
  R.Events.clear();
  ASSERT_TRUE(R.RunAsync());
  EXPECT_TRUE(Stopper.Stopped);
  EXPECT_EQ(R.Joined(), "busy status:process url info status:terminated idle completed");
  EXPECT_EQ(D.GetResourceState().LastStatus(), psTerminated);
  EXPECT_TRUE(S.Files().empty());
}

TEST(DownLoaderFaults, AfterAStopAFailedRangeIsNotRetried) {
  TScratch S;
  const int64_t Size = int64_t(6) << 20;  // the fault server makes each body in full first
  const std::string Key = "stop-retry-" + std::to_string(wk::test::NowMs());
  TwkDownLoader D(nullptr);
  TRecorder R(D);
  D.SetThreadCount(3);
  D.SetTryCount(1);
  D.SetURL(Peers().Fault().Url("/body?size=" + std::to_string(Size) +
                               "&ranges=1&lastmod=rfc1123&cut=0&cutn=2&key=" + Key));
  D.SetLocalFile(S.Path("stop-retry.bin"));
  // Every range that delivers data is held until the cut one has failed; then the
  // transfer is stopped while they still run.
  int Depth = 0;
  bool Stopped = false;
  R.OnBlock = [&](TwkResourceStateItem*, int) {
    if (Stopped) return;
    ++Depth;
    EXPECT_TRUE(PumpUntil([&] { return !R.Errors.empty() || Stopped; }, 30000));
    if (--Depth == 0 && !Stopped) {
      Stopped = true;
      D.Stop();
    }
  };
  ASSERT_TRUE(R.RunAsync());
  EXPECT_TRUE(Stopped);
  EXPECT_EQ(D.GetResourceState().LastStatus(), psTerminated);
  EXPECT_EQ(R.Statuses.back(), psTerminated);
  // A range whose worker had not yet sent its request when the stop came never
  // sends it; a retry would be a fifth request.
  EXPECT_LE(Peers().Fault().RequestCount(Key), 4) << "information and three ranges, no retry";
}

TEST(DownLoaderFaults, GzipContentWhoseLocalFileCannotBeWrittenFailsAndKeepsTheTemporaryFile) {
  TScratch S;
  std::filesystem::create_directory(S.Path("packed.bin"));  // in the way of the decoded file
  TwkDownLoader D(nullptr);
  TRecorder R(D);
  D.SetURL(Peers().Fault().Url("/body?size=50000&gzip=1"));
  D.SetLocalFile(S.Path("packed.bin"));
  ASSERT_TRUE(R.RunAsync());
  EXPECT_EQ(D.GetResourceState().LastStatus(), psFailed);
  EXPECT_EQ(R.Statuses.back(), psFailed);
  EXPECT_EQ(D.GetErrors().Count(), 1);
  const std::string Kept = ReadAll(S.Path("packed.bin~"));
  EXPECT_EQ(Kept.substr(0, 2), "\x1f\x8b");
}

TEST(DownLoaderFaults, WithoutAKnownSizeASavedPlanIsNotResumedAndNoByteIsLost) {
  // The answer without Content-Type and Content-Length tells no size; its body
  // ends with the connection.
  std::string Body;
  for (int I = 0; I < 300; ++I) Body += "0123456789";
  const std::string Bare =
      Peers().Fault().Url("/raw?data=" + Percent("HTTP/1.1 200 OK\r\nConnection: close\r\n\r\n" + Body));
  const int64_t Size = 100000;
  const std::string Served = ReadAll(Peers().DocRoot() + "/" + Peers().CreateFile("sizeless.bin", Size));
  struct TCase {
    const char* Name;
    std::string Url, Content;
    bool DoNotGetResourceInfo;
  };
  const TCase Cases[] = {
      {"no information request", Peers().Nginx().Url("/sizeless.bin"), Served, true},
      {"an answer without type and length", Bare, Body, false},
  };
  for (const TCase& C : Cases) {
    SCOPED_TRACE(C.Name);
    TScratch S;
    const std::string Local = S.Path("f.bin");
    // A stopped download of the same content: the first fifth received.
    const int64_t Length = static_cast<int64_t>(C.Content.size());
    std::string Stopped = C.Content.substr(0, static_cast<size_t>(Length / 5));
    Stopped.resize(static_cast<size_t>(Length), 'X');
    std::ofstream(Local, std::ios::binary) << Stopped;
    TwkDownLoader D(nullptr);
    TRecorder R(D);
    D.SetDoNotGetResourceInfo(C.DoNotGetResourceInfo);
    D.SetURL(C.Url);
    D.SetLocalFile(Local);
    TwkResourceStateList& Plan = D.GetResourceState();
    Plan.SetResourceSize(Length);
    for (const int64_t Pos : {int64_t(0), Length / 2}) {
      TwkResourceStateItem* Range = Plan.Add();
      Range->SetResourcePos(Pos);
      Range->SetBytesToProceed(Length / 2);
      Range->SetBytesProceed(Pos == 0 ? Length / 5 : 0);
    }
    D.Start(false);
    EXPECT_EQ(Plan.LastStatus(), psSuccess) << D.GetErrors().GetText();
    EXPECT_EQ(Plan.Count(), 1) << "one open range, from the start";
    EXPECT_EQ(R.Bytes, Length);
    EXPECT_TRUE(ReadAll(Local) == C.Content) << "the file is the whole content, nothing zeroed";
  }
}

TEST(DownLoaderFaults, ALocalFileRenamedDuringTheTransferLeavesDecodingAndTimeWithTheDataWritten) {
  const int64_t Size = 2000000;
  const char* const Queries[] = {"gzip=1", "ranges=1"};
  for (const char* Query : Queries) {
    SCOPED_TRACE(Query);
    TScratch S;
    TwkDownLoader D(nullptr);
    TRecorder R(D);
    D.SetURL(Peers().Fault().Url("/body?size=" + std::to_string(Size) + "&lastmod=rfc1123&" + Query));
    D.SetLocalFile(S.Path("first.bin"));
    R.OnBlock = [&](TwkResourceStateItem*, int) {
      // As the window's edit does, keystroke by keystroke.
      if (D.GetLocalFile() == S.Path("first.bin")) D.SetLocalFile(S.Path("second.bin"));
    };
    D.Start(false);
    EXPECT_EQ(D.GetResourceState().LastStatus(), psSuccess) << D.GetErrors().GetText();
    EXPECT_EQ(D.GetLocalFile(), S.Path("second.bin"));
    EXPECT_TRUE(HoldsPattern(S.Path("first.bin"), Size));
    EXPECT_EQ(ModificationTime(S.Path("first.bin")), 784111777);
    EXPECT_EQ(S.Files(), std::vector<std::string>{"first.bin"});
  }
}

TEST(DownLoaderFaults, AHandlersExceptionOfAnyKindStillEndsTheTransfer) {
  struct TCase {
    const char* Name;
    std::function<void()> InData, InPreview;
    TwkProcessStatus Status;
    std::string Error;
  };
  const TCase Cases[] = {
      {"a standard exception in a data report", [] { throw std::runtime_error("handler broke"); }, nullptr,
       psFailed, "handler broke"},
      {"no exception class at all in a data report", [] { throw 42; }, nullptr, psFailed,
       SUnknownWorkerFailure},
      {"out of memory in the preview", nullptr, [] { throw std::bad_alloc(); }, psSuccess, ""},
  };
  for (const TCase& C : Cases) {
    SCOPED_TRACE(C.Name);
    TScratch S;
    TwkDownLoader D(nullptr);
    TRecorder R(D);
    D.SetURL(Peers().Fault().Url("/body?size=200000&ranges=1&lastmod=rfc1123"));
    D.SetLocalFile(S.Path("f.bin"));
    if (C.InData) R.OnBlock = [&C](TwkResourceStateItem*, int) { C.InData(); };
    if (C.InPreview) {
      D.OnDataTextProceed = [&C, &R](TObject*, TStrings*) {
        R.Log("text");
        C.InPreview();
      };
    }
    D.Start(true);
    ASSERT_TRUE(PumpUntil([&] { return R.Completed > 0; }, 30000)) << "the control stays busy";
    EXPECT_FALSE(D.IsBusy());
    EXPECT_EQ(R.Statuses.back(), C.Status);
    EXPECT_EQ(D.GetResourceState().LastStatus(), C.Status);
    if (!C.Error.empty()) {
      ASSERT_FALSE(R.Errors.empty());
      EXPECT_EQ(R.Errors.front(), C.Error);
      EXPECT_NE(ModificationTime(S.Path("f.bin")), 784111777) << "a failed file is not timed as complete";
    }
  }
}

// Only a 200 or a 206 carries the resource: any other final answer fails the
// transfer, and the local file stays as it was.
TEST(DownLoaderFaults, AnswersThatAreNotTheResourceLeaveTheFileAlone) {
  const struct {
    const char* Answer;
    int Code;
  } Cases[] = {
      {"HTTP/1.1 202 Accepted\r\nContent-Length: 4\r\n\r\nwait", 202},
      {"HTTP/1.1 204 No Content\r\n\r\n", 204},
      {"HTTP/1.1 205 Reset Content\r\nContent-Length: 0\r\n\r\n", 205},
      {"HTTP/1.1 302 Found\r\nContent-Length: 5\r\n\r\nmoved", 302},
      {"HTTP/1.1 301 Moved\r\nLocation: \r\nContent-Length: 5\r\n\r\nmoved", 301},
      {"HTTP/1.1 304 Not Modified\r\nContent-Length: 0\r\n\r\n", 304},
  };
  for (const auto& C : Cases) {
    SCOPED_TRACE(C.Code);
    TScratch S;
    const std::string Local = S.Path("kept.bin");
    std::ofstream(Local, std::ios::binary) << "what was there";
    TwkDownLoader D(nullptr);
    TRecorder R(D);
    D.SetTryCount(1);
    D.SetURL(Peers().Fault().Url("/raw?data=" + Percent(C.Answer)));
    D.SetLocalFile(Local);
    ASSERT_TRUE(R.RunAsync());
    EXPECT_EQ(D.GetResourceState().LastStatus(), psFailed);
    ASSERT_EQ(R.Codes.size(), 1u) << D.GetErrors().GetText();
    EXPECT_EQ(R.Codes[0], C.Code);
    EXPECT_EQ(ReadAll(Local), "what was there");
  }
}

namespace {

// Whether File holds Size bytes of version V of a fault server resource (byte i is
// pattern byte i + V).
::testing::AssertionResult HoldsVersion(const std::string& File, int64_t Size, int64_t V) {
  const std::string Data = ReadAll(File);
  if (static_cast<int64_t>(Data.size()) != Size)
    return ::testing::AssertionFailure() << File << " has " << Data.size() << " bytes, not " << Size;
  for (int64_t I = 0; I < Size; ++I)
    if (static_cast<uint8_t>(Data[static_cast<size_t>(I)]) !=
        wk::test::PatternByte(static_cast<uint64_t>(I + V)))
      return ::testing::AssertionFailure() << File << " differs from version " << V << " at byte " << I;
  return ::testing::AssertionSuccess();
}

struct TChangeCase {
  const char* Name;
  const char* Query;  // after "/body?size=20000&ranges=1&key=<Name>"
  TwkProcessStatus Status;
  int64_t Size;  // of the file at the end
  const char* Why;
};

class ResourceChanging : public ::testing::TestWithParam<TChangeCase> {};

}  // namespace

// A resource that changes under the data phase is fetched again, whole, as its new
// version; bytes of two versions never end in one file. One that keeps changing
// fails after a few new starts and leaves no file that looks whole.
TEST_P(ResourceChanging, StartsOverWithTheNewVersion) {
  const TChangeCase& C = GetParam();
  TScratch S;
  // The server counts requests by key: each run has its own.
  static int Runs = 0;
  const std::string Key = std::string("change-") + C.Name + "-" + std::to_string(++Runs);
  TwkDownLoader D(nullptr);
  TRecorder R(D);
  D.SetBatchSize(1000);
  D.SetURL(Peers().Fault().Url("/body?size=20000&ranges=1&key=" + Key + C.Query));
  D.SetLocalFile(S.Path("changing.bin"));
  ASSERT_TRUE(R.RunAsync());
  const std::string Errors = D.GetErrors().GetText();
  EXPECT_EQ(D.GetResourceState().LastStatus(), C.Status) << Errors;
  EXPECT_NE(Errors.find("The resource changed on the server during the download: "), std::string::npos);
  EXPECT_NE(Errors.find(C.Why), std::string::npos) << Errors;
  if (C.Status == psSuccess) {
    EXPECT_EQ(R.Statuses, (std::vector<TwkProcessStatus>{psProcess, psSuccess}))
        << "the new start is not reported as a failure or a stop, and success comes once, at the end: "
        << R.Joined();
    EXPECT_NE(Errors.find(SStartedOver), std::string::npos);
    EXPECT_EQ(D.GetResourceState().Count(), 5);
    EXPECT_TRUE(HoldsVersion(S.Path("changing.bin"), C.Size, 1));
  } else {
    EXPECT_EQ(R.Statuses, (std::vector<TwkProcessStatus>{psProcess, psFailed}));
    EXPECT_NE(Errors.find(Format(SKeptChanging, TwkDownLoadItem::kMaxStartsOver)), std::string::npos);
    EXPECT_EQ(ReadAll(S.Path("changing.bin")), "");
    EXPECT_EQ(D.GetResourceState().Count(), 0) << "no plan is left to resume";
  }
}

INSTANTIATE_TEST_SUITE_P(
    Changes, ResourceChanging,
    ::testing::Values(
        // If-Range names the version; the server sends the whole new one.
        TChangeCase{"etag", "&etag=e&changeafter=1", psSuccess, 20000, "its ETag changed"},
        // A server that takes no notice of If-Range: its part shows the new ETag.
        TChangeCase{"etag_part", "&etag=e&changeafter=1&ignoreifrange=1", psSuccess, 20000,
                    "its ETag changed"},
        TChangeCase{"date", "&lastmod=rfc1123&changeafter=1", psSuccess, 20000, "it was modified"},
        // Nothing but the total of the parts tells the new version.
        TChangeCase{"size", "&grow=5000&changeafter=1", psSuccess, 25000,
                    "its size changed from 20000 to 25000 bytes"},
        TChangeCase{"every_request", "&etag=e&changeeach=1", psFailed, 0, "its ETag changed"}),
    [](const auto& Info) { return std::string(Info.param.Name); });

// A saved plan holds bytes of the version it was made for: when the server names
// another one, the plan and the file's bytes are dropped and the download begins at
// byte 0; the same version resumes.
TEST(DownLoaderFaults, ASavedPlanOfAnotherVersionStartsOver) {
  for (const char* Saved : {"\"old\"", "\"now\""}) {
    SCOPED_TRACE(Saved);
    TScratch S;
    const std::string Local = S.Path("saved.bin");
    std::ofstream(Local, std::ios::binary) << std::string(20000, 'X');
    TwkDownLoader D(nullptr);
    TRecorder R(D);
    D.SetBatchSize(1000);
    D.SetURL(Peers().Fault().Url("/body?size=20000&ranges=1&etag=now"));
    D.SetLocalFile(Local);
    TwkResourceStateList& Plan = D.GetResourceState();
    Plan.SetResourceSize(20000);
    Plan.SetValidators(Saved, "");
    for (int64_t P : {0, 10000}) {
      TwkResourceStateItem* Range = Plan.Add();
      Range->SetResourcePos(P);
      Range->SetBytesToProceed(10000);
      Range->SetBytesProceed(P == 0 ? 10000 : 2000);
    }
    D.Start(false);
    EXPECT_EQ(Plan.LastStatus(), psSuccess) << D.GetErrors().GetText();
    EXPECT_EQ(Plan.GetETag(), "\"now\"");
    const std::string Data = ReadAll(Local);
    if (std::string(Saved) == "\"old\"") {
      EXPECT_EQ(R.Bytes, 20000);
      EXPECT_TRUE(HoldsPattern(Local, 20000));
    } else {
      EXPECT_EQ(R.Bytes, 8000) << "the same version goes on where it stopped";
      EXPECT_EQ(Data.substr(0, 12000), std::string(10000, 'X') + std::string(2000, 'X'));
    }
  }
}
