/*
 * Describes remote resources and turns failure codes into readable texts and error kinds. An
 * exception's text is built first, and its kind is then derived from the code; for an FTP extended
 * error the kind comes from the reply digits inside that text. The last error and the last server
 * response belong to the calling thread, so an exception has to be made on the thread whose call
 * failed, before another call replaces them.
 */
#include "inet/wkDCUtils.h"

#include <cctype>
#include <vector>

#include "inet/wkWinInetErrors.h"
#include "platform/wkKernel.h"

const char* const SRequestTimeout = "Request timeout";
const char* const SUnknownErrorCode = "Unknown error, code = %d";
// Also a parsing mark: GetErrorText writes it before the server's response, and FtpReplyCode
// searches for it followed by ": ".
const char* const SAdditionalInfo = "Additional info";
const char* const SHttpAccessError = "HTTP resource access error occured, code = %d";
const char* const SStatusCode = "Status Code";
const char* const SOperationInProgress = "Operation is in progress";

TwkResourceInfo::TwkResourceInfo() : FDate(Now()) {}

void TwkResourceInfo::Assign(const TwkResourceInfo* Source) {
  if (Source == nullptr) {
    *this = TwkResourceInfo();
    // The constructor stamps the current time, so a cleared object needs its date reset
    // separately.
    FDate = 0;
    return;
  }
  FSize = Source->FSize;
  FName = Source->FName;
  FDate = Source->FDate;
  FContentType = Source->FContentType;
  FStatusCode = Source->FStatusCode;
  // This takes the derived answer, not the raw flag: a source with size 0 and the flag set gives
  // false, and setting a size on the copy later does not bring it back.
  FRandomAccess = Source->GetAllowsRandomAccess();
  FContentDisposition = Source->FContentDisposition;
  FCompressed = Source->FCompressed;
  FStatusText = Source->FStatusText;
  FETag = Source->FETag;
  FLastModified = Source->FLastModified;
  FIfRange = Source->FIfRange;
}

namespace {

// The reply code of the FTP server's last reply named in an extended error's text
// ("...; Additional info: 550 No such file"), 0 when there is none. A multi-line
// reply ends in the line that carries its code.
int FtpReplyCode(const std::string& Message) {
  const std::string Mark = std::string(SAdditionalInfo) + ": ";
  const size_t At = Message.find(Mark);
  if (At == std::string::npos) return 0;
  int Code = 0;
  // Each line that starts with three digits replaces the code found before, so the last one
  // counts: "230-Welcome\n530 Login incorrect" gives 230, then 530.
  for (size_t Line = At + Mark.size(); Line < Message.size();) {
    // The length test comes first to keep the three reads in bounds. The casts are needed because
    // isdigit is undefined for negative char values.
    if (Line + 3 <= Message.size() && isdigit(static_cast<unsigned char>(Message[Line])) &&
        isdigit(static_cast<unsigned char>(Message[Line + 1])) &&
        isdigit(static_cast<unsigned char>(Message[Line + 2])))
      Code = (Message[Line] - '0') * 100 + (Message[Line + 1] - '0') * 10 + (Message[Line + 2] - '0');
    const size_t End = Message.find('\n', Line);
    if (End == std::string::npos) break;
    Line = End + 1;
  }
  return Code;
}

TwkErrorKind FtpReplyKind(int Reply) {
  // These two must be tested before the 5xx range, which would otherwise report a refused login as
  // ekRequestRefused.
  if (Reply == 530 || Reply == 532) return ekLoginRefused;
  if (Reply >= 400 && Reply < 500) return ekServerError;  // "try again later"
  if (Reply >= 500 && Reply < 600) return ekRequestRefused;
  // Reached with 0, when the text held no reply code, and with replies below 400.
  return ekOther;
}

}  // namespace

TwkErrorKind ErrorKindOfStatus(int32_t Status) {
  if (Status == 0) return ekNone;
  if (Status == 401 || Status == 407) return ekLoginRefused;
  // A request that took too long, or came too often, may well pass later.
  if (Status == 408 || Status == 429) return ekServerError;
  // The codes picked out above are in this range too, so the order matters: 404 arrives here,
  // while 401 and 429 have already returned.
  if (Status >= 400 && Status < 500) return ekRequestRefused;
  if (Status >= 500 && Status < 600) return ekServerError;
  // An answer that is not the resource (204, 304, a redirect that was not followed).
  return ekProtocol;
}

TwkErrorKind ErrorKindOfCode(int32_t Code, const std::string& Message) {
  // The cast matches the unsigned error constants; a negative code becomes a very large number.
  switch (static_cast<DWORD>(Code)) {
    case 0:
      return ekNone;
    case kTimeoutErrorCode:
    case ERROR_INTERNET_TIMEOUT:
      return ekTimeout;
    case ERROR_INTERNET_CANNOT_CONNECT:
    case ERROR_INTERNET_CONNECTION_ABORTED:
    case ERROR_INTERNET_CONNECTION_RESET:
    case ERROR_HTTP_INVALID_SERVER_RESPONSE:
    // A failed secure channel counts as a connection failure; ekCertificate is kept for the codes
    // that concern certificates themselves.
    case ERROR_INTERNET_SECURITY_CHANNEL_ERROR:
    case ERROR_INTERNET_DISCONNECTED:
    case ERROR_INTERNET_SERVER_UNREACHABLE:
    case ERROR_INTERNET_PROXY_SERVER_UNREACHABLE:
    case ERROR_FTP_DROPPED:
      return ekConnection;
    case ERROR_INTERNET_NAME_NOT_RESOLVED:
      return ekNameNotResolved;
    case ERROR_INTERNET_SEC_CERT_DATE_INVALID:
    case ERROR_INTERNET_SEC_CERT_CN_INVALID:
    case ERROR_INTERNET_INVALID_CA:
    case ERROR_INTERNET_CLIENT_AUTH_CERT_NEEDED:
    case ERROR_INTERNET_CLIENT_AUTH_NOT_SETUP:
    case ERROR_INTERNET_SEC_CERT_ERRORS:
    case ERROR_INTERNET_SEC_CERT_NO_REV:
    case ERROR_INTERNET_SEC_CERT_REV_FAILED:
    case ERROR_INTERNET_SEC_INVALID_CERT:
    case ERROR_INTERNET_SEC_CERT_REVOKED:
      return ekCertificate;
    case ERROR_INTERNET_INCORRECT_USER_NAME:
    case ERROR_INTERNET_INCORRECT_PASSWORD:
    case ERROR_INTERNET_LOGIN_FAILURE:
      return ekLoginRefused;
    case ERROR_INTERNET_INVALID_URL:
    case ERROR_INTERNET_UNRECOGNIZED_SCHEME:
    case ERROR_INTERNET_HTTPS_TO_HTTP_ON_REDIR:
    case ERROR_INTERNET_REDIRECT_SCHEME_CHANGE:
    case ERROR_HTTP_REDIRECT_FAILED:
    case ERROR_INTERNET_DECODING_FAILED:
      return ekProtocol;
    case ERROR_INTERNET_EXTENDED_ERROR:
      // The one case where the text decides: "...; Additional info: 530 Login incorrect" gives
      // ekLoginRefused, and a text without the mark gives ekOther.
      return FtpReplyKind(FtpReplyCode(Message));
    default:
      return ekOther;
  }
}

EwkInternetError EwkInternetError::CreateFromLastError() {
  // The code is read before anything else runs, as building the text makes further calls that
  // could replace it.
  DWORD Code = GetLastError();
  return EwkInternetError(GetErrorText(Code), static_cast<int32_t>(Code));
}

namespace {

// The system's (errno) text, else our own WinInet table's.
std::string TableText(uint32_t Code) {
  std::string Text = SysErrorMessage(Code);
  if (Text.empty()) Text = GetWinInetErrorText(Code);
  // Messages end without control characters, blanks or periods.
  while (!Text.empty()) {
    unsigned char C = static_cast<unsigned char>(Text.back());
    // Taken as unsigned, the bytes of a UTF-8 character lie above the blank and stay. "Access
    // denied.\r\n" loses its last three characters.
    if (C > ' ' && C != '.') break;
    Text.pop_back();
  }
  return Text;
}

// The server's last response text of this thread, empty when there is none.
std::string LastResponseText() {
  DWORD Error = 0, Length = 0;
  // The first call has no buffer and only learns the length; the second fetches the text.
  InternetGetLastResponseInfoA(&Error, nullptr, &Length);
  if (Length == 0) return std::string();
  std::vector<char> Buf(Length);
  if (!InternetGetLastResponseInfoA(&Error, Buf.data(), &Length)) return std::string();
  // The text is cut at the first zero byte, so neither a terminator nor unused buffer space gets
  // into the string.
  size_t N = 0;
  while (N < Buf.size() && Buf[N] != '\0') ++N;
  return std::string(Buf.data(), N);
}

}  // namespace

std::string EwkInternetError::GetErrorText(uint32_t Code) {
  // Keep the thread's last error: looking up the response text may change it.
  DWORD Saved = GetLastError();
  std::string Text = TableText(Code);
  if (Code == ERROR_INTERNET_EXTENDED_ERROR) {
    std::string Response = LastResponseText();
    if (!Response.empty()) {
      // The mark is written only after a leading text; with none, the response stands alone.
      if (!Text.empty()) Text += std::string("; ") + SAdditionalInfo + ": ";
      Text += Response;
    }
  }
  SetLastError(Saved);
  // The number is shown only when the system, the table and the server's response all gave
  // nothing.
  if (Text.empty()) Text = Format(SUnknownErrorCode, static_cast<int>(Code));
  return Text;
}
