// FTP against pyftpdlib: logging in, a file's size, its time and its bytes, in
// passive and active mode, and the server's replies.
#include <string>

#include "inet_peer_util.h"

using namespace inettest;

namespace {

// FILETIME counts 100 ns ticks from 1601; this is its value at the start of 1970.
constexpr int64_t kUnixEpochTicks = 116444736000000000LL;

int64_t UnixTimeOf(const FILETIME& T) {
  // The high half is widened before the shift, since shifting a 32-bit value by 32 is undefined.
  // For example, 131444736000000000 ticks less the epoch, divided by ten million, give 1500000000
  // seconds.
  int64_t Ticks = (static_cast<int64_t>(T.dwHighDateTime) << 32) | T.dwLowDateTime;
  return (Ticks - kUnixEpochTicks) / 10000000;
}

// Null user and password ask for an anonymous login, and a zero flag means active mode. The caller
// owns the handle; a refused connection shows as an owner that tests false.
THandleOwner ConnectFtp(HINTERNET Root, bool Passive, bool Anonymous) {
  return THandleOwner(InternetConnectA(Root, "127.0.0.1", Peers().Ftp().Port(),
                                       Anonymous ? nullptr : wk::test::kUser,
                                       Anonymous ? nullptr : wk::test::kPassword, INTERNET_SERVICE_FTP,
                                       Passive ? DWORD(INTERNET_FLAG_PASSIVE) : DWORD(0), 0));
}

std::string LastResponse() {
  DWORD Error = 0, Length = 0;
  // Asks for the length first. When there is a response this sets the thread's last error to
  // ERROR_INSUFFICIENT_BUFFER, so callers read GetLastError before calling LastResponse.
  InternetGetLastResponseInfoA(&Error, nullptr, &Length);
  std::string Text(Length, '\0');
  if (!InternetGetLastResponseInfoA(&Error, Text.data(), &Length)) return "";
  // Length now excludes the terminator, so this drops the extra character the text was sized for.
  Text.resize(Length);
  return Text;
}

}  // namespace

TEST(FtpPeers, SizeTimeAndBodyInBothModesForUserAndAnonymous) {
  // The odd 17 bytes keep the size from being a multiple of the 8192-byte reads: 384 full pieces,
  // then a short last one.
  const uint64_t Size = 3 * 1024 * 1024 + 17;
  std::string Name = Peers().CreateFile("ftp-file.bin", Size);
  const time_t Time = 1500000000;  // 2017-07-14 02:40:00 UTC
  Peers().SetFileTime(Name, Time);
  THandleOwner Root = OpenRoot();
  auto Count = [](const std::string& Text, const char* What) {
    size_t N = 0;
    for (size_t P = Text.find(What); P != std::string::npos; P = Text.find(What, P + 1)) ++N;
    return N;
  };
  for (bool Passive : {true, false}) {
    // The log keeps growing across rounds, so only the increase counts. Either command of a pair
    // will do: EPSV or PASV for passive, EPRT or PORT for active.
    size_t PassiveBefore = Count(Peers().Ftp().Log(), "<- EPSV") + Count(Peers().Ftp().Log(), "<- PASV");
    size_t ActiveBefore = Count(Peers().Ftp().Log(), "<- EPRT") + Count(Peers().Ftp().Log(), "<- PORT");
    for (bool Anonymous : {false, true}) {
      SCOPED_TRACE(std::string(Passive ? "passive" : "active") + (Anonymous ? ", anonymous" : ", user"));
      // Declared before Find and File so that it is destroyed after them, closing the connection
      // last.
      THandleOwner Connect = ConnectFtp(Root, Passive, Anonymous);
      ASSERT_TRUE(Connect) << GetLastError() << " " << LastResponse();

      WIN32_FIND_DATAA Data;
      THandleOwner Find(FtpFindFirstFileA(Connect, ("/" + Name).c_str(), &Data, INTERNET_FLAG_RELOAD, 0));
      ASSERT_TRUE(Find) << GetLastError() << " " << LastResponse();
      EXPECT_EQ(Data.nFileSizeLow, static_cast<DWORD>(Size));
      EXPECT_EQ(Data.nFileSizeHigh, 0u);
      EXPECT_EQ(UnixTimeOf(Data.ftLastWriteTime), Time);
      EXPECT_EQ(std::string(Data.cFileName), Name);

      THandleOwner File(
          FtpOpenFileA(Connect, ("/" + Name).c_str(), GENERIC_READ, FTP_TRANSFER_TYPE_BINARY, 0));
      ASSERT_TRUE(File) << GetLastError() << " " << LastResponse();
      // A nonzero start proves that the call itself writes the zero.
      DWORD High = 99;
      EXPECT_EQ(FtpGetFileSize(File, &High), static_cast<DWORD>(Size));
      EXPECT_EQ(High, 0u);
      TBody B = ReadAll(File, 8192);
      EXPECT_EQ(B.Error, 0u);
      EXPECT_EQ(B.ShortReads, 0);
      ASSERT_EQ(B.Data.size(), Size);
      EXPECT_TRUE(B.Data == Pattern(0, Size));
    }
    // The data connections went the way the flag asked for.
    std::string Log = Peers().Ftp().Log();
    size_t PassiveNow = Count(Log, "<- EPSV") + Count(Log, "<- PASV");
    size_t ActiveNow = Count(Log, "<- EPRT") + Count(Log, "<- PORT");
    // Both counts are checked against the flag, so a silent fallback to the other mode fails as
    // well.
    EXPECT_EQ(PassiveNow > PassiveBefore, Passive);
    EXPECT_EQ(ActiveNow > ActiveBefore, !Passive);
  }
}

TEST(FtpPeers, AMissingFileAndABadLoginFailWithTheServersReply) {
  THandleOwner Root = OpenRoot();
  THandleOwner Connect = ConnectFtp(Root, true, false);
  ASSERT_TRUE(Connect);
  WIN32_FIND_DATAA Data;
  // A listing without a match ends as "no more files", while opening the same path below fails
  // with the server's own 550 reply.
  EXPECT_EQ(FtpFindFirstFileA(Connect, "/no-such-file.bin", &Data, 0, 0), nullptr);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_NO_MORE_FILES));
  EXPECT_EQ(FtpOpenFileA(Connect, "/no-such-file.bin", GENERIC_READ, FTP_TRANSFER_TYPE_BINARY, 0), nullptr);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INTERNET_EXTENDED_ERROR));
  EXPECT_EQ(LastResponse().rfind("550", 0), 0u) << LastResponse();
  // The connection still works after the failures.
  std::string Name = Peers().CreateFile("ftp-small.bin", 1000);
  THandleOwner File(FtpOpenFileA(Connect, ("/" + Name).c_str(), GENERIC_READ, FTP_TRANSFER_TYPE_BINARY, 0));
  ASSERT_TRUE(File) << GetLastError() << " " << LastResponse();
  EXPECT_TRUE(ReadAll(File).Data == Pattern(0, 1000));

  // The login takes place inside this call, so a wrong password yields no handle. The error is the
  // login code rather than the extended one, yet the 530 reply can still be read.
  THandleOwner Bad(InternetConnectA(Root, "127.0.0.1", Peers().Ftp().Port(), wk::test::kUser, "wrong",
                                    INTERNET_SERVICE_FTP, INTERNET_FLAG_PASSIVE, 0));
  EXPECT_FALSE(Bad);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INTERNET_LOGIN_FAILURE));
  EXPECT_EQ(LastResponse().rfind("530", 0), 0u) << LastResponse();
}

TEST(FtpPeers, SizesBeyond4GiBKeepTheirHighPart) {
  // 5 GiB is 4 GiB plus 1 GiB, so the high part is 1 and the low part 1073741947; dropping the
  // high part would show as about 1 GiB.
  const uint64_t Size = (5ull << 30) + 123;
  std::string Name = Peers().CreateFile("ftp-five-gib.bin", Size, wk::test::TFileFill::Sparse);
  THandleOwner Root = OpenRoot();
  THandleOwner Connect = ConnectFtp(Root, true, false);
  ASSERT_TRUE(Connect);
  WIN32_FIND_DATAA Data;
  THandleOwner Find(FtpFindFirstFileA(Connect, ("/" + Name).c_str(), &Data, 0, 0));
  ASSERT_TRUE(Find) << GetLastError();
  EXPECT_EQ((static_cast<uint64_t>(Data.nFileSizeHigh) << 32) | Data.nFileSizeLow, Size);
  THandleOwner File(FtpOpenFileA(Connect, ("/" + Name).c_str(), GENERIC_READ, FTP_TRANSFER_TYPE_BINARY, 0));
  ASSERT_TRUE(File) << GetLastError();
  DWORD High = 0;
  DWORD Low = FtpGetFileSize(File, &High);
  EXPECT_EQ((static_cast<uint64_t>(High) << 32) | Low, Size);
  // The first bytes, then closing with the rest unread.
  std::string Head(4096, '\0');
  DWORD Got = 0;
  ASSERT_TRUE(InternetReadFile(File, Head.data(), 4096, &Got));
  EXPECT_EQ(Got, 4096u);
  EXPECT_TRUE(Head == Pattern(0, 4096));
  int64_t Start = wk::test::NowMs();
  // The file is closed before its connection, in the middle of the transfer. The limit of 200 ms
  // leaves no time to drain the remaining gigabytes.
  File.Reset();
  Connect.Reset();
  EXPECT_LT(wk::test::NowMs() - Start, 200);
}

TEST(FtpPeers, NamesWithBlanksPercentsAndUtf8InASubfolder) {
  THandleOwner Root = OpenRoot();
  THandleOwner Connect = ConnectFtp(Root, true, true);
  ASSERT_TRUE(Connect);
  // Paths are taken literally: decoding "%25" would look for "100% #1.bin", and treating "#" as
  // the start of a fragment would cut the name short. The last name holds UTF-8 bytes.
  for (const char* Name : {"sub dir/a file.bin", "sub dir/100%25 #1.bin", "sub dir/\xc3\xa9t\xc3\xa9.bin"}) {
    Peers().CreateFile(Name, 777);
    std::string Path = std::string("/") + Name;
    WIN32_FIND_DATAA Data;
    THandleOwner Find(FtpFindFirstFileA(Connect, Path.c_str(), &Data, 0, 0));
    ASSERT_TRUE(Find) << Name << ": " << GetLastError() << " " << LastResponse();
    EXPECT_EQ(Data.nFileSizeLow, 777u) << Name;
    // The listing gives the bare name, so the 8 characters of "sub dir/" are removed before
    // comparing.
    EXPECT_EQ(std::string(Data.cFileName), std::string(Name).substr(8)) << Name;
    THandleOwner File(FtpOpenFileA(Connect, Path.c_str(), GENERIC_READ, FTP_TRANSFER_TYPE_BINARY, 0));
    ASSERT_TRUE(File) << Name << ": " << GetLastError() << " " << LastResponse();
    EXPECT_TRUE(ReadAll(File).Data == Pattern(0, 777)) << Name;
  }
}
