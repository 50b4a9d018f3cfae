// The WinInet functions the system calls, under their own names and with their own
// handle model, flags, option numbers and error codes, implemented over libcurl.
//
// Handles: InternetOpenA gives a root handle; InternetConnectA a connect handle under
// it; HttpOpenRequestA, FtpOpenFileA and FtpFindFirstFileA handles under a connect
// handle. Closing a handle closes its children too. Closing a root handle from any
// thread makes a call blocked under it return FALSE with
// ERROR_INTERNET_OPERATION_CANCELLED. Every failure sets the thread's last error
// (GetLastError) to the code a Windows program would see.
//
// Calls are synchronous. One thread at a time works under one root handle: a second
// thread calling under the same root waits until the first call has returned.
// Status callbacks run on the thread that made the call.
#pragma once
#include <cstdint>
#include <functional>
#include <string>

#include "inet/wkWinInetErrors.h"
#include "platform/wkKernel.h"

using HINTERNET = void*;
using DWORD_PTR = uintptr_t;
using LONG = int32_t;
using INTERNET_PORT = uint16_t;
using HWND = void*;

// OpenSSL's types, for the client certificate.
struct x509_st;
struct evp_pkey_st;

// ---------------------------------------------------------------------------------
// Numbers

enum : DWORD {
  // InternetOpenA access types
  INTERNET_OPEN_TYPE_PRECONFIG = 0,
  INTERNET_OPEN_TYPE_DIRECT = 1,
  INTERNET_OPEN_TYPE_PROXY = 3,

  // InternetConnectA services
  INTERNET_SERVICE_FTP = 1,
  INTERNET_SERVICE_HTTP = 3,

  // Request, connect and file flags
  INTERNET_FLAG_RELOAD = 0x80000000,
  INTERNET_FLAG_RAW_DATA = 0x40000000,
  INTERNET_FLAG_EXISTING_CONNECT = 0x20000000,
  INTERNET_FLAG_ASYNC = 0x10000000,
  INTERNET_FLAG_PASSIVE = 0x08000000,
  INTERNET_FLAG_NO_CACHE_WRITE = 0x04000000,
  INTERNET_FLAG_SECURE = 0x00800000,
  INTERNET_FLAG_KEEP_CONNECTION = 0x00400000,
  INTERNET_FLAG_NO_AUTO_REDIRECT = 0x00200000,
  INTERNET_FLAG_NO_COOKIES = 0x00080000,
  INTERNET_FLAG_NO_AUTH = 0x00040000,
  INTERNET_FLAG_IGNORE_REDIRECT_TO_HTTP = 0x00008000,  // a redirect may leave https
  INTERNET_FLAG_IGNORE_CERT_DATE_INVALID = 0x00002000,
  INTERNET_FLAG_IGNORE_CERT_CN_INVALID = 0x00001000,
  INTERNET_FLAG_PRAGMA_NOCACHE = 0x00000100,
  INTERNET_FLAG_NO_UI = 0x00000200,
  INTERNET_FLAG_TRANSFER_ASCII = 0x00000001,
  INTERNET_FLAG_TRANSFER_BINARY = 0x00000002,
  FTP_TRANSFER_TYPE_ASCII = 0x00000001,
  FTP_TRANSFER_TYPE_BINARY = 0x00000002,

  // InternetReadFileExA flags
  IRF_ASYNC = 0x00000001,
  IRF_SYNC = 0x00000004,
  IRF_NO_WAIT = 0x00000008,

  // FtpOpenFileA access
  GENERIC_READ = 0x80000000,
  GENERIC_WRITE = 0x40000000,

  // HttpAddRequestHeadersA modifiers
  HTTP_ADDREQ_INDEX_MASK = 0x0000FFFF,
  HTTP_ADDREQ_FLAGS_MASK = 0xFFFF0000,
  HTTP_ADDREQ_FLAG_ADD_IF_NEW = 0x10000000,
  HTTP_ADDREQ_FLAG_ADD = 0x20000000,
  HTTP_ADDREQ_FLAG_COALESCE_WITH_COMMA = 0x40000000,
  HTTP_ADDREQ_FLAG_COALESCE_WITH_SEMICOLON = 0x01000000,
  HTTP_ADDREQ_FLAG_COALESCE = HTTP_ADDREQ_FLAG_COALESCE_WITH_COMMA,
  HTTP_ADDREQ_FLAG_REPLACE = 0x80000000,

  // HttpQueryInfoA levels (low 16 bits) and modifiers (high bits)
  HTTP_QUERY_MIME_VERSION = 0,
  HTTP_QUERY_CONTENT_TYPE = 1,
  HTTP_QUERY_CONTENT_TRANSFER_ENCODING = 2,
  HTTP_QUERY_CONTENT_LENGTH = 5,
  HTTP_QUERY_CONTENT_LANGUAGE = 6,
  HTTP_QUERY_DATE = 9,
  HTTP_QUERY_EXPIRES = 10,
  HTTP_QUERY_LAST_MODIFIED = 11,
  HTTP_QUERY_PRAGMA = 17,
  HTTP_QUERY_VERSION = 18,
  HTTP_QUERY_STATUS_CODE = 19,
  HTTP_QUERY_STATUS_TEXT = 20,
  HTTP_QUERY_RAW_HEADERS = 21,
  HTTP_QUERY_RAW_HEADERS_CRLF = 22,
  HTTP_QUERY_CONNECTION = 23,
  HTTP_QUERY_ACCEPT = 24,
  HTTP_QUERY_ACCEPT_ENCODING = 26,
  HTTP_QUERY_AUTHORIZATION = 28,
  HTTP_QUERY_CONTENT_ENCODING = 29,
  HTTP_QUERY_LOCATION = 33,
  HTTP_QUERY_REFERER = 35,
  HTTP_QUERY_SERVER = 37,
  HTTP_QUERY_USER_AGENT = 39,
  HTTP_QUERY_WWW_AUTHENTICATE = 40,
  HTTP_QUERY_PROXY_AUTHENTICATE = 41,
  HTTP_QUERY_ACCEPT_RANGES = 42,
  HTTP_QUERY_SET_COOKIE = 43,
  HTTP_QUERY_COOKIE = 44,
  HTTP_QUERY_REQUEST_METHOD = 45,
  HTTP_QUERY_CONTENT_DISPOSITION = 47,
  HTTP_QUERY_AGE = 48,
  HTTP_QUERY_CACHE_CONTROL = 49,
  HTTP_QUERY_CONTENT_LOCATION = 51,
  HTTP_QUERY_CONTENT_RANGE = 53,
  HTTP_QUERY_ETAG = 54,
  HTTP_QUERY_HOST = 55,
  HTTP_QUERY_PROXY_AUTHORIZATION = 61,
  HTTP_QUERY_RANGE = 62,
  HTTP_QUERY_TRANSFER_ENCODING = 63,
  HTTP_QUERY_VARY = 65,
  HTTP_QUERY_VIA = 66,
  HTTP_QUERY_PROXY_CONNECTION = 69,
  HTTP_QUERY_CUSTOM = 65535,
  HTTP_QUERY_MODIFIER_FLAGS_MASK = 0xF8000000,
  HTTP_QUERY_HEADER_MASK = 0x0000FFFF,
  HTTP_QUERY_FLAG_REQUEST_HEADERS = 0x80000000,
  HTTP_QUERY_FLAG_SYSTEMTIME = 0x40000000,
  HTTP_QUERY_FLAG_NUMBER = 0x20000000,
  HTTP_QUERY_FLAG_COALESCE = 0x10000000,
  HTTP_QUERY_FLAG_NUMBER64 = 0x08000000,

  // InternetQueryOptionA / InternetSetOptionA
  INTERNET_OPTION_CALLBACK = 1,
  INTERNET_OPTION_CONNECT_TIMEOUT = 2,  // milliseconds, DWORD
  INTERNET_OPTION_CONNECT_RETRIES = 3,
  INTERNET_OPTION_SEND_TIMEOUT = 5,     // milliseconds, DWORD
  INTERNET_OPTION_RECEIVE_TIMEOUT = 6,  // milliseconds, DWORD
  INTERNET_OPTION_DATA_SEND_TIMEOUT = 7,
  INTERNET_OPTION_DATA_RECEIVE_TIMEOUT = 8,
  INTERNET_OPTION_HANDLE_TYPE = 9,
  INTERNET_OPTION_READ_BUFFER_SIZE = 12,
  INTERNET_OPTION_PARENT_HANDLE = 21,
  INTERNET_OPTION_REQUEST_FLAGS = 23,
  INTERNET_OPTION_USERNAME = 28,
  INTERNET_OPTION_PASSWORD = 29,
  INTERNET_OPTION_SECURITY_FLAGS = 31,
  INTERNET_OPTION_URL = 34,
  INTERNET_OPTION_USER_AGENT = 41,
  INTERNET_OPTION_PROXY_USERNAME = 43,
  INTERNET_OPTION_PROXY_PASSWORD = 44,
  INTERNET_OPTION_CONTEXT_VALUE = 45,
  INTERNET_OPTION_HTTP_DECODING = 65,
  // 73 and 74 (null handle only) are kept and reported, not enforced: every root
  // handle has connections of its own and serves one call at a time, so the
  // workers, one root each, are what bounds the connections to a server.
  INTERNET_OPTION_MAX_CONNS_PER_SERVER = 73,
  INTERNET_OPTION_MAX_CONNS_PER_1_0_SERVER = 74,
  INTERNET_OPTION_CLIENT_CERT_CONTEXT = 84,
  // Ours, not WinInet's: a PEM file of certificate authorities trusted in addition to
  // the system's (a zero-terminated path; an empty one removes it). Set on the null
  // handle it applies to every root handle opened afterwards; on a handle, to that
  // handle and the handles opened under it afterwards.
  INTERNET_OPTION_WK_TRUSTED_CA_FILE = 0x7F000001,
  // Ours: the addresses a root handle's connections use (DWORD: 0 any, 4 IPv4 only,
  // 6 IPv6 only), for the handles opened under it afterwards.
  INTERNET_OPTION_WK_ADDRESS_FAMILY = 0x7F000002,
  // Ours, root handles only: the cookie jar its HTTP requests share (a pointer to a
  // std::shared_ptr<TwkCookieJar>, length its size; an empty one removes it). A
  // request opened under a root without a jar keeps its own cookies, across its
  // redirects; INTERNET_FLAG_NO_COOKIES on a request keeps it from any.
  INTERNET_OPTION_WK_COOKIE_JAR = 0x7F000003,
  // Ours, root handles only: the sink of trace lines for every call under it (a
  // pointer to a std::shared_ptr<TwkTraceSink>, length its size; an empty one
  // removes it).
  INTERNET_OPTION_WK_TRACE = 0x7F000004,

  // INTERNET_OPTION_HANDLE_TYPE values
  INTERNET_HANDLE_TYPE_INTERNET = 1,
  INTERNET_HANDLE_TYPE_CONNECT_FTP = 2,
  INTERNET_HANDLE_TYPE_CONNECT_HTTP = 4,
  INTERNET_HANDLE_TYPE_FTP_FIND = 5,
  INTERNET_HANDLE_TYPE_FTP_FILE = 7,
  INTERNET_HANDLE_TYPE_HTTP_REQUEST = 13,

  // INTERNET_OPTION_SECURITY_FLAGS: each IGNORE flag relaxes exactly its check
  SECURITY_FLAG_SECURE = 0x00000001,
  SECURITY_FLAG_IGNORE_REVOCATION = 0x00000080,
  SECURITY_FLAG_IGNORE_UNKNOWN_CA = 0x00000100,
  SECURITY_FLAG_IGNORE_WRONG_USAGE = 0x00000200,
  SECURITY_FLAG_IGNORE_CERT_CN_INVALID = 0x00001000,
  SECURITY_FLAG_IGNORE_CERT_DATE_INVALID = 0x00002000,
  SECURITY_FLAG_IGNORE_REDIRECT_TO_HTTPS = 0x00004000,
  // A redirect from https to http fails with 12040 unless this flag (or the request
  // flag of the same value) is set.
  SECURITY_FLAG_IGNORE_REDIRECT_TO_HTTP = 0x00008000,

  // Status callback numbers
  INTERNET_STATUS_RESOLVING_NAME = 10,        // information: the host name
  INTERNET_STATUS_NAME_RESOLVED = 11,         // information: the address as text
  INTERNET_STATUS_CONNECTING_TO_SERVER = 20,  // information: the address as text
  INTERNET_STATUS_CONNECTED_TO_SERVER = 21,   // information: the address as text
  INTERNET_STATUS_SENDING_REQUEST = 30,
  INTERNET_STATUS_REQUEST_SENT = 31,  // information: DWORD bytes sent
  INTERNET_STATUS_RECEIVING_RESPONSE = 40,
  INTERNET_STATUS_RESPONSE_RECEIVED = 41,  // information: DWORD bytes received
  INTERNET_STATUS_CLOSING_CONNECTION = 50,
  INTERNET_STATUS_CONNECTION_CLOSED = 51,
  INTERNET_STATUS_HANDLE_CREATED = 60,
  INTERNET_STATUS_HANDLE_CLOSING = 70,  // information: the HINTERNET closed
  INTERNET_STATUS_REQUEST_COMPLETE = 100,
  INTERNET_STATUS_REDIRECT = 110,  // information: the new URL

  // InternetSetFilePointer
  FILE_BEGIN = 0,
  FILE_CURRENT = 1,
  FILE_END = 2,
  INVALID_SET_FILE_POINTER = 0xFFFFFFFF,

  // InternetErrorDlg
  FLAGS_ERROR_UI_FILTER_FOR_ERRORS = 0x01,
  FLAGS_ERROR_UI_FLAGS_CHANGE_OPTIONS = 0x02,
  FLAGS_ERROR_UI_FLAGS_GENERATE_DATA = 0x04,
  FLAGS_ERROR_UI_FLAGS_NO_UI = 0x08,
  ERROR_CANCELLED = 1223,

  // Find data
  MAX_PATH = 260,
  FILE_ATTRIBUTE_DIRECTORY = 0x10,
  FILE_ATTRIBUTE_NORMAL = 0x80,
};

constexpr INTERNET_PORT INTERNET_INVALID_PORT_NUMBER = 0;
constexpr INTERNET_PORT INTERNET_DEFAULT_FTP_PORT = 21;
constexpr INTERNET_PORT INTERNET_DEFAULT_HTTP_PORT = 80;
constexpr INTERNET_PORT INTERNET_DEFAULT_HTTPS_PORT = 443;

// ---------------------------------------------------------------------------------
// Structures

// 100-nanosecond intervals since 1601-01-01 UTC, split in two halves (wkFiles'
// TFileTime as one number).
struct FILETIME {
  DWORD dwLowDateTime;
  DWORD dwHighDateTime;
};

struct WIN32_FIND_DATAA {
  DWORD dwFileAttributes;
  FILETIME ftCreationTime;
  FILETIME ftLastAccessTime;
  FILETIME ftLastWriteTime;
  DWORD nFileSizeHigh;
  DWORD nFileSizeLow;
  DWORD dwReserved0;
  DWORD dwReserved1;
  char cFileName[MAX_PATH];
  char cAlternateFileName[14];
};
using LPWIN32_FIND_DATAA = WIN32_FIND_DATAA*;

// What option 84 (INTERNET_OPTION_CLIENT_CERT_CONTEXT) takes in place of a CryptoAPI
// certificate context: a pointer to this record with length
// sizeof(TwkClientCertContext), or length 0 for "no certificate". The layer takes
// its own references to both objects; the caller keeps ownership of its own.
struct TwkClientCertContext {
  x509_st* Certificate;
  evp_pkey_st* PrivateKey;
};

// Receives what goes over the wire under a root handle, one line at a time, on the
// thread that made the call: "> " before each line of a request head (HTTP) or an
// FTP command, "< " before each line of an answer's head or an FTP reply, "* "
// before a note of the layer's own (a connection made, a redirect followed).
// Credentials are never in them: the values of Authorization, Proxy-Authorization
// and Cookie, the cookie values of Set-Cookie, an FTP password and the password of a
// URL are masked.
using TwkTraceSink = std::function<void(const std::string& Line)>;

// Called with the handle the notification is about, that handle's context value,
// the status number, and the status information (see the numbers above) with its
// length. Runs on the thread that made the call which caused it.
using INTERNET_STATUS_CALLBACK = void (*)(HINTERNET hInternet, DWORD_PTR dwContext, DWORD dwInternetStatus,
                                          void* lpvStatusInformation, DWORD dwStatusInformationLength);
#define INTERNET_INVALID_STATUS_CALLBACK (reinterpret_cast<INTERNET_STATUS_CALLBACK>(-1))

// ---------------------------------------------------------------------------------
// Functions

// Root handle. Proxy (access type 3) is a list separated by blanks or ";" of
// "scheme=host:port" entries or a "host:port" used for every scheme; ProxyBypass a
// list of host names (a leading "*." matches sub-domains, "<local>" plain names).
HINTERNET InternetOpenA(const char* lpszAgent, DWORD dwAccessType, const char* lpszProxy,
                        const char* lpszProxyBypass, DWORD dwFlags);

// Connect handle. HTTP: no network traffic yet. FTP: connects and logs in (user
// "anonymous" when none is given); INTERNET_FLAG_PASSIVE selects passive transfers.
HINTERNET InternetConnectA(HINTERNET hInternet, const char* lpszServerName, INTERNET_PORT nServerPort,
                           const char* lpszUserName, const char* lpszPassword, DWORD dwService, DWORD dwFlags,
                           DWORD_PTR dwContext);

// Request handle; nothing is sent until HttpSendRequestA. A null verb is "GET".
HINTERNET HttpOpenRequestA(HINTERNET hConnect, const char* lpszVerb, const char* lpszObjectName,
                           const char* lpszVersion, const char* lpszReferrer, const char** lplpszAcceptTypes,
                           DWORD dwFlags, DWORD_PTR dwContext);

// Header lines separated by CRLF; a length of (DWORD)-1 means zero-terminated.
BOOL HttpAddRequestHeadersA(HINTERNET hRequest, const char* lpszHeaders, DWORD dwHeadersLength,
                            DWORD dwModifiers);

// Sends the request and returns once the status and headers of the final response
// have arrived (redirects followed, authentication challenges answered when
// credentials are set). The body is then read with InternetReadFile. Sending again
// on the same handle discards what is left of the previous response.
BOOL HttpSendRequestA(HINTERNET hRequest, const char* lpszHeaders, DWORD dwHeadersLength, void* lpOptional,
                      DWORD dwOptionalLength);

// WinInet's two-step form: too small a buffer (or none) fails with
// ERROR_INSUFFICIENT_BUFFER and the size needed in *lpdwBufferLength.
BOOL HttpQueryInfoA(HINTERNET hRequest, DWORD dwInfoLevel, void* lpBuffer, DWORD* lpdwBufferLength,
                    DWORD* lpdwIndex);

// Reads exactly dwNumberOfBytesToRead bytes unless the data ends first; 0 bytes read
// with TRUE at the end. The body is passed on as the server sent it (not decoded).
BOOL InternetReadFile(HINTERNET hFile, void* lpBuffer, DWORD dwNumberOfBytesToRead,
                      DWORD* lpdwNumberOfBytesRead);

// The buffer of InternetReadFileExA: lpvBuffer and dwBufferLength in, the length
// read in dwBufferLength out; the header fields are not used.
struct INTERNET_BUFFERSA {
  DWORD dwStructSize;  // sizeof(INTERNET_BUFFERSA)
  INTERNET_BUFFERSA* Next;
  const char* lpcszHeader;
  DWORD dwHeadersLength;
  DWORD dwHeadersTotal;
  void* lpvBuffer;
  DWORD dwBufferLength;
  DWORD dwBufferTotal;
  DWORD dwOffsetLow;
  DWORD dwOffsetHigh;
};

// InternetReadFile's read with flags. IRF_SYNC alone reads as InternetReadFile.
// IRF_NO_WAIT waits for data only while none has arrived: the call returns as soon
// as some bytes are there, with as many as have arrived (up to dwBufferLength), so a
// slow link delivers its bytes as they come and a full buffer is never waited for.
// It still blocks (every call of this layer is synchronous): 0 bytes with TRUE is
// the end of the data, as for InternetReadFile.
// IRF_ASYNC never waits: it returns what has arrived by now (one round of the
// transfer's work, without waiting for the network), or FALSE with
// ERROR_IO_PENDING when nothing has, or when another call holds the handle's
// connection at that moment; the caller then reads again, waiting.
BOOL InternetReadFileExA(HINTERNET hFile, INTERNET_BUFFERSA* lpBuffersOut, DWORD dwFlags,
                         DWORD_PTR dwContext);

BOOL InternetQueryOptionA(HINTERNET hInternet, DWORD dwOption, void* lpBuffer, DWORD* lpdwBufferLength);
BOOL InternetSetOptionA(HINTERNET hInternet, DWORD dwOption, void* lpBuffer, DWORD dwBufferLength);

// FILE_END succeeds only when the response shows that the server serves byte ranges
// (Accept-Ranges: bytes, or a 206); the result is then the low 32 bits of the body's
// length (0 when unknown). The read position is not moved.
DWORD InternetSetFilePointer(HINTERNET hFile, LONG lDistanceToMove, LONG* lpDistanceToMoveHigh,
                             DWORD dwMoveMethod, DWORD_PTR dwContext);

// There is no dialog here: returns what the installed handler returns, or
// ERROR_CANCELLED when none is installed.
DWORD InternetErrorDlg(HWND hWnd, HINTERNET hRequest, DWORD dwError, DWORD dwFlags, void** lppvData);
using TwkInternetErrorDlgHandler = DWORD (*)(HWND hWnd, HINTERNET hRequest, DWORD dwError, DWORD dwFlags,
                                             void** lppvData);
// Installs the handler (null removes it); returns the previous one.
TwkInternetErrorDlgHandler SetInternetErrorDlgHandler(TwkInternetErrorDlgHandler Handler);

// FTP file handle for reading (GENERIC_READ only): returns once the server has
// started the transfer. The data is read with InternetReadFile.
HINTERNET FtpOpenFileA(HINTERNET hConnect, const char* lpszFileName, DWORD dwAccess, DWORD dwFlags,
                       DWORD_PTR dwContext);

// Only "REST n" (a restart offset, n decimal) is taken, with fExpectResponse FALSE
// and no command handle: the next FtpOpenFileA on the connection asks the server to
// start the file at byte n, and its data begins there. A server that refuses the
// offset makes that open fail. Any other command fails with
// ERROR_INTERNET_INVALID_OPERATION.
BOOL FtpCommandA(HINTERNET hConnect, BOOL fExpectResponse, DWORD dwFlags, const char* lpszCommand,
                 DWORD_PTR dwContext, HINTERNET* phFtpCommand);

// The size the server reported for the opened file (SIZE), low 32 bits returned,
// high 32 bits in *lpdwFileSizeHigh. When the server reported none: 0 (high part 0)
// with the last error ERROR_INTERNET_ITEM_NOT_FOUND, so that no caller takes a
// made-up size for the file's.
DWORD FtpGetFileSize(HINTERNET hFile, DWORD* lpdwFileSizeHigh);

// Find handle for one remote file: its name, size (SIZE) and last-write time
// (MDTM, UTC) in *lpFindFileData. A missing file fails with ERROR_NO_MORE_FILES.
HINTERNET FtpFindFirstFileA(HINTERNET hConnect, const char* lpszSearchFile, LPWIN32_FIND_DATAA lpFindFileData,
                            DWORD dwFlags, DWORD_PTR dwContext);

// InternetGetLastResponseInfoA is declared in wkWinInetErrors.h: the last reply of an
// FTP server on this thread.

// Installs the callback on a handle; handles opened under it afterwards inherit it.
// Returns the previous callback, or INTERNET_INVALID_STATUS_CALLBACK on failure.
INTERNET_STATUS_CALLBACK InternetSetStatusCallback(HINTERNET hInternet,
                                                   INTERNET_STATUS_CALLBACK lpfnInternetCallback);

// Closes the handle and every handle opened under it; may be called from any
// thread. A call blocked under a closed handle returns
// ERROR_INTERNET_OPERATION_CANCELLED promptly.
BOOL InternetCloseHandle(HINTERNET hInternet);
