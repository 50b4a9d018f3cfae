/*
 * Turns internet error codes into sentences for the user, and keeps the last response's number and
 * text for each thread. The two parts are independent: the first searches a constant table, the
 * second is a pair of thread-local values replaced together and read back through
 * InternetGetLastResponseInfoA. Because the pair is thread-local, it must be read on the thread
 * that stored it; another thread sees its own values. Reading does not clear the pair, so a caller
 * can ask for the length first and fetch the text with a second call.
 */
#include "inet/wkWinInetErrors.h"

#include <cstring>

namespace {

// Text points at a string literal, so nothing has to be freed and the whole table can be a
// compile-time constant.
struct TMessage {
  DWORD Code;
  const char* Text;
};

// Texts say what happened in the user's terms; they are shown as they stand.
constexpr TMessage kMessages[] = {
    {ERROR_INTERNET_OUT_OF_HANDLES, "No more internet handles could be created."},
    {ERROR_INTERNET_TIMEOUT, "The operation timed out."},
    {ERROR_INTERNET_EXTENDED_ERROR, "The server returned extended information."},
    {ERROR_INTERNET_INTERNAL_ERROR, "An internal error occurred in the internet layer."},
    {ERROR_INTERNET_INVALID_URL, "The URL is invalid."},
    {ERROR_INTERNET_UNRECOGNIZED_SCHEME, "The URL scheme could not be recognized, or is not supported."},
    {ERROR_INTERNET_NAME_NOT_RESOLVED, "The server name or address could not be resolved."},
    {ERROR_INTERNET_PROTOCOL_NOT_FOUND, "A protocol with the required capabilities was not found."},
    {ERROR_INTERNET_INVALID_OPTION, "The option value is invalid."},
    {ERROR_INTERNET_BAD_OPTION_LENGTH, "The length of the option is incorrect for the option type."},
    {ERROR_INTERNET_OPTION_NOT_SETTABLE, "The option value cannot be set."},
    {ERROR_INTERNET_SHUTDOWN, "The internet layer is shutting down."},
    {ERROR_INTERNET_INCORRECT_USER_NAME, "The server rejected the user name."},
    {ERROR_INTERNET_INCORRECT_PASSWORD, "The server rejected the password."},
    {ERROR_INTERNET_LOGIN_FAILURE, "The login request was denied."},
    {ERROR_INTERNET_INVALID_OPERATION, "The requested operation is invalid."},
    {ERROR_INTERNET_OPERATION_CANCELLED, "The operation was cancelled."},
    {ERROR_INTERNET_INCORRECT_HANDLE_TYPE, "The handle is of the wrong type for the requested operation."},
    {ERROR_INTERNET_INCORRECT_HANDLE_STATE,
     "The operation cannot be done because the handle is in the wrong state."},
    {ERROR_INTERNET_NOT_PROXY_REQUEST, "The request cannot be made through a proxy."},
    {ERROR_INTERNET_ITEM_NOT_FOUND, "The requested item could not be found."},
    {ERROR_INTERNET_CANNOT_CONNECT, "A connection with the server could not be established."},
    {ERROR_INTERNET_CONNECTION_ABORTED, "The connection with the server was terminated abnormally."},
    {ERROR_INTERNET_CONNECTION_RESET, "The connection with the server was reset."},
    {ERROR_INTERNET_FORCE_RETRY, "The request must be sent again."},
    {ERROR_INTERNET_INVALID_PROXY_REQUEST, "The request to the proxy was invalid."},
    {ERROR_INTERNET_HANDLE_EXISTS, "The request failed because the handle already exists."},
    {ERROR_INTERNET_SEC_CERT_DATE_INVALID,
     "The server's security certificate has expired or is not yet valid."},
    {ERROR_INTERNET_SEC_CERT_CN_INVALID,
     "The server's security certificate was issued for another host name."},
    {ERROR_INTERNET_HTTP_TO_HTTPS_ON_REDIR,
     "The request was redirected from a plain to a secure connection."},
    {ERROR_INTERNET_HTTPS_TO_HTTP_ON_REDIR,
     "The request was redirected from a secure to a plain connection."},
    {ERROR_INTERNET_CLIENT_AUTH_CERT_NEEDED, "The server requires a client certificate."},
    {ERROR_INTERNET_INVALID_CA,
     "The server's security certificate was issued by an unknown or untrusted authority."},
    {ERROR_INTERNET_CLIENT_AUTH_NOT_SETUP, "Client authorization is not set up on this computer."},
    {ERROR_INTERNET_REDIRECT_SCHEME_CHANGE, "The request was redirected to another scheme."},
    {ERROR_INTERNET_SEC_CERT_ERRORS, "The server's security certificate contains errors."},
    {ERROR_INTERNET_SEC_CERT_NO_REV,
     "The revocation status of the server's security certificate could not be checked."},
    {ERROR_INTERNET_SEC_CERT_REV_FAILED, "The revocation check of the server's security certificate failed."},
    {ERROR_FTP_TRANSFER_IN_PROGRESS, "The FTP operation cannot be done because a transfer is in progress."},
    {ERROR_FTP_DROPPED, "The FTP operation was not completed because the session was aborted."},
    {ERROR_FTP_NO_PASSIVE_MODE, "The FTP server does not support passive mode."},
    {ERROR_HTTP_HEADER_NOT_FOUND, "The requested header could not be found."},
    {ERROR_HTTP_DOWNLEVEL_SERVER, "The server did not return any headers."},
    {ERROR_HTTP_INVALID_SERVER_RESPONSE, "The server response could not be parsed."},
    {ERROR_HTTP_INVALID_HEADER, "The supplied header is invalid."},
    {ERROR_HTTP_INVALID_QUERY_REQUEST, "The request for header information is invalid."},
    {ERROR_HTTP_HEADER_ALREADY_EXISTS, "The header could not be added because it already exists."},
    {ERROR_HTTP_REDIRECT_FAILED,
     "The redirection failed, because the scheme changed or all attempts failed."},
    {ERROR_INTERNET_SECURITY_CHANNEL_ERROR, "A secure connection with the server could not be established."},
    {ERROR_HTTP_NOT_REDIRECTED, "The request was not redirected."},
    {ERROR_INTERNET_DISCONNECTED, "The network connection has been lost."},
    {ERROR_INTERNET_SERVER_UNREACHABLE, "The server cannot be reached."},
    {ERROR_INTERNET_PROXY_SERVER_UNREACHABLE, "The proxy server cannot be reached."},
    {ERROR_INTERNET_SEC_INVALID_CERT, "The server's security certificate is invalid."},
    {ERROR_INTERNET_SEC_CERT_REVOKED, "The server's security certificate has been revoked."},
    {ERROR_INTERNET_NOT_INITIALIZED, "The internet layer has not been initialized."},
    {ERROR_INTERNET_DECODING_FAILED, "The content of the response could not be decoded."},
};

// A thread that has stored nothing yet reads error 0 and an empty text.
thread_local DWORD LastResponseError = 0;
thread_local std::string LastResponseText;

}  // namespace

// A plain search from the top, which is enough for a table used only when something has failed. A
// code without an entry gives an empty string, so the caller has to supply a text of its own in
// that case.
std::string GetWinInetErrorText(DWORD Code) {
  for (const TMessage& M : kMessages)
    if (M.Code == Code) return M.Text;
  return std::string();
}

// Both values are replaced in one call, so that a number is not left beside the text of an earlier
// response.
void SetLastResponseInfo(DWORD Error, const std::string& Text) {
  LastResponseError = Error;
  LastResponseText = Text;
}

// After this, InternetGetLastResponseInfoA succeeds with error 0 and length 0.
void ClearLastResponseInfo() { SetLastResponseInfo(0, std::string()); }

// BufferLength goes in as the size of the buffer with room for the closing zero. It comes back
// without the zero on success, and with it when the buffer is too small. For a text of 6
// characters, a buffer of 6 fails and reports 7; a buffer of 7 succeeds and reports 6.
BOOL InternetGetLastResponseInfoA(DWORD* Error, char* Buffer, DWORD* BufferLength) {
  // The length is both read and written below, so nothing can be done without it.
  if (BufferLength == nullptr) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  // Stored before the size is checked, so a call that only asks for the length already learns the
  // number.
  if (Error != nullptr) *Error = LastResponseError;
  DWORD Needed = static_cast<DWORD>(LastResponseText.size());
  // An empty text is a success even with no buffer at all, so callers need not treat it as a
  // buffer that is too small. The closing zero is written only where there is room for it.
  if (Needed == 0) {
    if (Buffer != nullptr && *BufferLength > 0) Buffer[0] = '\0';
    *BufferLength = 0;
    return TRUE;
  }
  // The test order matters little to the result: a null buffer is handled like one that is too
  // small, which makes it the way to ask for the length.
  if (Buffer == nullptr || *BufferLength < Needed + 1) {
    *BufferLength = Needed + 1;
    SetLastError(ERROR_INSUFFICIENT_BUFFER);
    return FALSE;
  }
  // Copies by count, so a zero byte inside the text would not cut it short; the closing zero is
  // therefore added separately.
  std::memcpy(Buffer, LastResponseText.data(), Needed);
  Buffer[Needed] = '\0';
  *BufferLength = Needed;
  return TRUE;
}
