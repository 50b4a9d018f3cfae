/*
 * Checks, within the process and without a server, the internet layer's error texts, its stored
 * server response, its error objects, the resource record's assignment and the sorting of failures
 * into kinds. The text tests plant state with SetLastResponseInfo and SetLastError, then read it
 * back through the calls under test. That state belongs to the thread and would carry over into a
 * later test, so they clear the response again. The kind tests run tables of codes and expected
 * kinds.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <thread>

#include "inet/wkDCUtils.h"
#include "inet/wkWinInetErrors.h"
#include "platform/wkKernel.h"

TEST(ErrorText, TablesTrimmedExtendedInfoAndUnknownCodes) {
  // A response left on this thread would be appended to the extended error's text and fail the
  // last row.
  ClearLastResponseInfo();
  struct Case {
    uint32_t Code;
    const char* Expected;
  } Cases[] = {
      {ERROR_INTERNET_TIMEOUT, "The operation timed out"},  // the period goes
      {ERROR_INTERNET_OPERATION_CANCELLED, "The operation was cancelled"},
      {2, "No such file or directory"},  // the system's own table comes first
      {99999, "Unknown error, code = 99999"},
      {12999, "Unknown error, code = 12999"},
      {ERROR_INTERNET_EXTENDED_ERROR, "The server returned extended information"},  // no response text
  };
  for (const Case& C : Cases) EXPECT_EQ(EwkInternetError::GetErrorText(C.Code), C.Expected) << C.Code;
}

TEST(ErrorText, ExtendedErrorAppendsTheServersLastResponse) {
  // The reply's CR LF is expected back unchanged: the response is appended verbatim, whereas a
  // table text loses its final period.
  SetLastResponseInfo(550, "550 /x: No such file or directory.\r\n");
  SetLastError(12345);
  EXPECT_EQ(
      EwkInternetError::GetErrorText(ERROR_INTERNET_EXTENDED_ERROR),
      "The server returned extended information; Additional info: 550 /x: No such file or directory.\r\n");
  EXPECT_EQ(GetLastError(), 12345u) << "the lookup keeps the thread's last error";
  // Other codes never add the response text.
  EXPECT_EQ(EwkInternetError::GetErrorText(ERROR_INTERNET_TIMEOUT), "The operation timed out");
  ClearLastResponseInfo();
}

TEST(ErrorText, LastResponseInfoFollowsTheLengthProtocolPerThread) {
  SetLastResponseInfo(0, "230 Login OK");
  DWORD Error = 0, Length = 0;
  // With no buffer the call fails but reports the room needed: 12 characters and the terminator
  // make 13.
  EXPECT_FALSE(InternetGetLastResponseInfoA(&Error, nullptr, &Length));
  EXPECT_EQ(Length, 13u);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INSUFFICIENT_BUFFER));
  char Buf[13];
  // Length still holds 13, exactly the size of Buf; success rewrites it to 12, without the
  // terminator.
  EXPECT_TRUE(InternetGetLastResponseInfoA(&Error, Buf, &Length));
  EXPECT_STREQ(Buf, "230 Login OK");
  EXPECT_EQ(Length, 12u);
  // Tells a thread body that never stored a result from one that found no response.
  std::string Seen = "unset";
  std::thread([&] {
    DWORD E = 0, L = 0;
    InternetGetLastResponseInfoA(&E, nullptr, &L);
    Seen = L == 0 ? "" : "leaked";
  }).join();
  EXPECT_EQ(Seen, "");
  ClearLastResponseInfo();
}

TEST(InternetError, FromLastErrorAndTimeout) {
  SetLastError(ERROR_INTERNET_NAME_NOT_RESOLVED);
  // Takes its code from the thread's last error, so no call that might change it may come between.
  EwkInternetError E = EwkInternetError::CreateFromLastError();
  EXPECT_EQ(E.ErrorCode, 12007);
  EXPECT_EQ(E.Message(), "The server name or address could not be resolved");
  EwkTimeoutInternetError T;
  EXPECT_EQ(T.ErrorCode, 258);
  EXPECT_EQ(T.Message(), "Request timeout");
  // Going through the base pointer makes this a run-time check: code holding only an Exception can
  // still find the internet error.
  EXPECT_NE(dynamic_cast<const EwkInternetError*>(static_cast<const Exception*>(&T)), nullptr);
}

TEST(ResourceInfo, AssignCopiesOnlyUsableRandomAccessAndNoneClears) {
  TwkResourceInfo Fresh;
  // Dates count in days, so 1.0 / 86400 is one second and the tolerance is five.
  EXPECT_NEAR(Fresh.GetDate(), Now(), 1.0 / 86400 * 5);
  TwkResourceInfo Source;
  Source.SetName("/a/b.bin");
  Source.SetContentType("application/octet-stream");
  Source.SetContentDisposition("attachment; filename=b.bin");
  Source.SetCompressed(true);
  Source.SetStatus(206, "Partial Content");
  Source.SetDate(40000.5);
  Source.SetAllowsRandomAccess(true);  // but no size
  TwkResourceInfo Copy;
  Copy.Assign(&Source);
  EXPECT_FALSE(Copy.GetRandomAccess());
  // With a size present, a missing size no longer explains a false result; only what Assign stored
  // does.
  Copy.SetSize(100);
  EXPECT_FALSE(Copy.GetAllowsRandomAccess()) << "the raw flag itself was copied as false";
  EXPECT_EQ(Copy.GetName(), "/a/b.bin");
  EXPECT_EQ(Copy.GetStatusCode(), 206);
  EXPECT_EQ(Copy.GetStatusText(), "Partial Content");
  EXPECT_TRUE(Copy.GetCompressed());
  EXPECT_EQ(Copy.GetDate(), 40000.5);
  Source.SetSize(10);
  Copy.Assign(&Source);
  EXPECT_TRUE(Copy.GetAllowsRandomAccess());
  // Null resets the record, and the date becomes 0, not the current time a fresh record gets.
  Copy.Assign(nullptr);
  EXPECT_EQ(Copy.GetDate(), 0.0);
  EXPECT_EQ(Copy.GetSize(), 0);
  EXPECT_EQ(Copy.GetName(), "");
  EXPECT_FALSE(Copy.GetCompressed());
  EXPECT_EQ(Copy.GetStatusCode(), 0);
}

// Which failures another attempt may mend: the kind follows from the code, and for
// an FTP server's extended error from the reply it names (its last line).
TEST(ErrorKind, OfCodesStatusesAndFtpReplies) {
  // Message decides only the extended error rows: 550 is a refused request, 530 a refused login,
  // 421 a server error, and text without a reply gives ekOther.
  struct Case {
    int32_t Code;
    const char* Message;
    TwkErrorKind Kind;
  } Codes[] = {
      {0, "", ekNone},
      {kTimeoutErrorCode, "Request timeout", ekTimeout},
      {ERROR_INTERNET_TIMEOUT, "", ekTimeout},
      {ERROR_INTERNET_CANNOT_CONNECT, "", ekConnection},
      {ERROR_INTERNET_CONNECTION_RESET, "", ekConnection},
      {ERROR_HTTP_INVALID_SERVER_RESPONSE, "The data ended 10 bytes before the end of the range",
       ekConnection},
      {ERROR_INTERNET_NAME_NOT_RESOLVED, "", ekNameNotResolved},
      {ERROR_INTERNET_INVALID_CA, "", ekCertificate},
      {ERROR_INTERNET_SEC_CERT_DATE_INVALID, "", ekCertificate},
      {ERROR_INTERNET_LOGIN_FAILURE, "", ekLoginRefused},
      {ERROR_HTTP_REDIRECT_FAILED, "", ekProtocol},
      {ERROR_INTERNET_HTTPS_TO_HTTP_ON_REDIR, "", ekProtocol},
      {ERROR_INTERNET_INTERNAL_ERROR, "", ekOther},
      // A code below 600 is no HTTP status here.
      {404, "", ekOther},
      {ERROR_INTERNET_EXTENDED_ERROR, "x; Additional info: 550 No such file.\r\n", ekRequestRefused},
      {ERROR_INTERNET_EXTENDED_ERROR, "x; Additional info: 530 Login incorrect.\r\n", ekLoginRefused},
      {ERROR_INTERNET_EXTENDED_ERROR, "x; Additional info: 421-Too many\r\n421 users, try later\r\n",
       ekServerError},
      {ERROR_INTERNET_EXTENDED_ERROR, "The server returned extended information", ekOther},
  };
  for (const Case& C : Codes)
    EXPECT_EQ(ErrorKindOfCode(C.Code, C.Message), C.Kind) << C.Code << " " << C.Message;
  EXPECT_EQ(EwkTimeoutInternetError().Kind, ekTimeout);
  EXPECT_EQ(EwkInternetError("x", ERROR_INTERNET_NAME_NOT_RESOLVED).Kind, ekNameNotResolved);

  // As a status, 404 is a refused request, though as an error code above it is ekOther. 408 and
  // 429 count as server errors, so they stay open to another attempt.
  struct Status {
    int32_t Code;
    TwkErrorKind Kind;
  } Statuses[] = {{0, ekNone},           {304, ekProtocol},       {400, ekRequestRefused},
                  {401, ekLoginRefused}, {403, ekRequestRefused}, {404, ekRequestRefused},
                  {407, ekLoginRefused}, {408, ekServerError},    {416, ekRequestRefused},
                  {429, ekServerError},  {500, ekServerError},    {503, ekServerError}};
  for (const Status& S : Statuses) EXPECT_EQ(ErrorKindOfStatus(S.Code), S.Kind) << S.Code;
  // A final kind is one that another attempt would not mend; a new kind belongs in one of these
  // two loops.
  for (TwkErrorKind K :
       {ekRequestRefused, ekLoginRefused, ekNameNotResolved, ekCertificate, ekProtocol, ekLocalFile})
    EXPECT_TRUE(IsFinalErrorKind(K)) << int(K);
  for (TwkErrorKind K : {ekNone, ekOther, ekTimeout, ekConnection, ekServerError})
    EXPECT_FALSE(IsFinalErrorKind(K)) << int(K);
}
