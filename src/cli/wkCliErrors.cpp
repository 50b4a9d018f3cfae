/*
 * Turns the messages and codes of failed transfers into lines for the user, paired with exit
 * codes. DescribeError tries its readings in a fixed order: an HTTP status whose text matches, a
 * local file error known by the start of its message, a WinInet code, and last the message as it
 * came. DescribeErrors puts a list through it and drops repeated lines, ShortErrorReason gives one
 * reason without the URL, and FailureCode picks one exit code from the results. The wording
 * depends on the context passed in (URL, file, proxy, login); nothing is kept between calls.
 */
#include "cli/wkCliErrors.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <set>

#include "engine/wkDC.h"
#include "engine/wkStreams.h"
#include "framework/wkSysUtils.h"
#include "inet/wkDCUtils.h"
#include "inet/wkWinInetErrors.h"

namespace {

struct TReason {
  int Status;
  const char* Phrase;
};

// RFC 9110's phrases, and the few others servers commonly send.
constexpr TReason kReasons[] = {
    {300, "Multiple Choices"},
    {301, "Moved Permanently"},
    {302, "Found"},
    {303, "See Other"},
    {304, "Not Modified"},
    {305, "Use Proxy"},
    {307, "Temporary Redirect"},
    {308, "Permanent Redirect"},
    {200, "OK"},
    {201, "Created"},
    {202, "Accepted"},
    {203, "Non-Authoritative Information"},
    {204, "No Content"},
    {205, "Reset Content"},
    {206, "Partial Content"},
    {400, "Bad Request"},
    {401, "Unauthorized"},
    {402, "Payment Required"},
    {403, "Forbidden"},
    {404, "Not Found"},
    {405, "Method Not Allowed"},
    {406, "Not Acceptable"},
    {407, "Proxy Authentication Required"},
    {408, "Request Timeout"},
    {409, "Conflict"},
    {410, "Gone"},
    {411, "Length Required"},
    {412, "Precondition Failed"},
    {413, "Content Too Large"},
    {414, "URI Too Long"},
    {415, "Unsupported Media Type"},
    {416, "Range Not Satisfiable"},
    {417, "Expectation Failed"},
    {421, "Misdirected Request"},
    {422, "Unprocessable Content"},
    {425, "Too Early"},
    {426, "Upgrade Required"},
    {428, "Precondition Required"},
    {429, "Too Many Requests"},
    {431, "Request Header Fields Too Large"},
    {451, "Unavailable For Legal Reasons"},
    {500, "Internal Server Error"},
    {501, "Not Implemented"},
    {502, "Bad Gateway"},
    {503, "Service Unavailable"},
    {504, "Gateway Timeout"},
    {505, "HTTP Version Not Supported"},
    {507, "Insufficient Storage"},
    {511, "Network Authentication Required"},
};

// The system error a stream text carries: "PREFIX<number> (<text>)" as the download
// file's stream writes it, or "<prefix><text>" as the framework's streams do. The
// reason is the system's text; Errno the number where the text has one.
bool StreamReason(const std::string& Message, const std::string& Prefix, std::string& Reason) {
  // A message shorter than the prefix does not match either, so the substr below stays in range.
  if (Message.compare(0, Prefix.size(), Prefix) != 0) return false;
  std::string Rest = Message.substr(Prefix.size());
  char* End = nullptr;
  const long N = std::strtol(Rest.c_str(), &End, 10);
  // strtol moves End only when it has read a number. For "28 (No space left on device)" the text
  // between the brackets becomes the reason; for a bare "28" the system's text for that number is
  // used.
  if (End != Rest.c_str()) {
    const size_t Open = Rest.find(" (");
    Reason = Open != std::string::npos && Rest.back() == ')'
                 ? Rest.substr(Open + 2, Rest.size() - Open - 3)
                 : std::string(std::strerror(static_cast<int>(N)));
  } else {
    Reason = Trim(Rest);
  }
  // Reached when the message ends right after the prefix, as a bare "Stream write error" does.
  if (Reason.empty()) Reason = "input/output error";
  return true;
}

// "Cannot create file "NAME". reason": the name and the reason.
bool QuotedFileReason(const std::string& Message, const std::string& Prefix, std::string& File,
                      std::string& Reason) {
  if (Message.compare(0, Prefix.size(), Prefix) != 0) return false;
  // The last quote, full stop and blank are taken as the end of the name, so a file name that
  // holds the same three characters is not cut short. 'Cannot create file "a.bin". Permission
  // denied' gives the name a.bin and the reason "Permission denied".
  const size_t Close = Message.rfind("\". ");
  // A match inside the prefix would make the length of the name negative, so it counts as no
  // match.
  if (Close == std::string::npos || Close < Prefix.size()) return false;
  File = Message.substr(Prefix.size(), Close - Prefix.size());
  Reason = Message.substr(Close + 3);
  return true;
}

// Recognises file errors by the beginning of the message alone and sets Line only when it returns
// true. The stream errors carry no file name, so the context's is used; the quoted ones bring
// their own.
bool LocalFileError(const std::string& Message, const TwkCliErrorContext& C, std::string& Line) {
  const std::string File = C.LocalFile.empty() ? std::string("the output file") : C.LocalFile;
  std::string Reason, Named;
  if (StreamReason(Message, SFileCreateError, Reason)) {
    Line = "cannot create " + File + ": " + Reason;
  } else if (StreamReason(Message, SFileOpenError, Reason)) {
    Line = "cannot open " + File + ": " + Reason;
  } else if (StreamReason(Message, SCreateFileMappingError, Reason) ||
             StreamReason(Message, SMapViewOfFileError, Reason) ||
             StreamReason(Message, "Stream size error: ", Reason) ||
             StreamReason(Message, "Stream flush error: ", Reason) ||
             StreamReason(Message, "Stream write error", Reason)) {
    // Size, flush, mapping and write failures share one wording: for the user they mean that the
    // data could not be put into the file.
    Line = "cannot write " + File + ": " + Reason;
  } else if (QuotedFileReason(Message, "Cannot create file \"", Named, Reason)) {
    Line = "cannot create " + Named + ": " + Reason;
  } else if (QuotedFileReason(Message, "Cannot open file \"", Named, Reason)) {
    Line = "cannot open " + Named + ": " + Reason;
  } else {
    return false;
  }
  return true;
}

// The FTP reply that an extended error carries ("550 /x is not retrievable."), "" when none.
std::string ServerReply(const std::string& Message) {
  // The tag may stand anywhere in the message; what follows it, trimmed, is the server's own text.
  // A tag with nothing behind it gives "" just like a missing one.
  const std::string Tag = std::string(SAdditionalInfo) + ": ";
  const size_t At = Message.find(Tag);
  return At == std::string::npos ? std::string() : Trim(Message.substr(At + Tag.size()));
}

// Whole seconds are written without a fraction: 30000 gives "30 s", 1500 gives "1.5 s".
std::string Seconds(int Ms) {
  char B[32];
  if (Ms % 1000 == 0)
    std::snprintf(B, sizeof B, "%d s", Ms / 1000);
  else
    std::snprintf(B, sizeof B, "%.1f s", Ms / 1000.0);
  return B;
}

// ": URL" after a text, when the context names one.
std::string On(const TwkCliErrorContext& C) { return C.ShowUrl && !C.URL.empty() ? ": " + C.URL : ""; }
// "URL: " before a text, the same way.
std::string Prefix(const TwkCliErrorContext& C) { return C.ShowUrl && !C.URL.empty() ? C.URL + ": " : ""; }

// A status without a known phrase stays a bare number, with no blank after it.
std::string StatusText(int Status) {
  const std::string Phrase = HttpReasonPhrase(Status);
  return std::to_string(Status) + (Phrase.empty() ? std::string() : " " + Phrase);
}

TwkCliError HttpStatusError(int Status, const TwkCliErrorContext& C) {
  const std::string Said = StatusText(Status);
  // Whether a user name was given decides the advice: with one the login was refused, without one
  // the line points to --user.
  if (Status == 401)
    return {ecLogin, C.HasUser ? "the server refused the login (" + Said + ")" + On(C)
                               : Said + On(C) + " (the server wants a login: give --user)"};
  if (Status == 407) {
    // A 407 can arrive when the context names no proxy; the line then gives just the status and
    // the URL, as there is no proxy to blame.
    if (C.Proxy.empty()) return {ecLogin, Said + On(C)};
    return {ecLogin, C.HasProxyUser
                         ? "proxy " + C.Proxy + " refused the login (" + Said + ")"
                         : "proxy " + C.Proxy + " wants a login (" + Said + "): give --proxy-user"};
  }
  return {ecHttpStatus, Said + On(C)};
}

// The words for a WinInet code; false for a code wkget has none for.
bool InternetError(DWORD Code, const std::string& Message, const TwkCliErrorContext& C, TwkCliError& E) {
  const std::string Host = UrlHostForMessage(C.URL);
  // With a proxy, the connection is made to it and not to the host, so messages about a refused,
  // broken or reset connection name Peer. Host stays the name for certificates and logins. Both
  // may still include a port.
  const std::string Peer = C.Proxy.empty() ? Host : "proxy " + C.Proxy;
  const std::string Cert = "the certificate of " + Host;
  switch (Code) {
    case ERROR_INTERNET_NAME_NOT_RESOLVED: {
      // The name that was looked up is the proxy's when there is one. "example.org:8080" is cut to
      // "example.org", while "[::1]" ends in a bracket and is kept whole, since its colons belong
      // to the address.
      std::string Name = C.Proxy.empty() ? Host : C.Proxy;
      // The port is no part of the name that was not found.
      if (const size_t Colon = Name.rfind(':'); Colon != std::string::npos && Name.back() != ']')
        Name.resize(Colon);
      E = {ecNetwork, (C.Proxy.empty() ? "host " : "proxy host ") + Name + " not found (DNS)"};
      return true;
    }
    case ERROR_INTERNET_CANNOT_CONNECT:
      E = {ecNetwork, Peer + " refused the connection or cannot be reached"};
      return true;
    case ERROR_INTERNET_TIMEOUT:
    case kTimeoutErrorCode:
      // The time is mentioned only when a limit is set. With a proxy and a limit of 30000 ms the
      // line reads "no answer from HOST through proxy PROXY within 30 s (--timeout)".
      E = {ecNetwork, "no answer from " + Host + (C.Proxy.empty() ? "" : " through proxy " + C.Proxy) +
                          (C.TimeOutMs > 0 ? " within " + Seconds(C.TimeOutMs) + " (--timeout)" : "")};
      return true;
    case ERROR_INTERNET_CONNECTION_ABORTED:
    case ERROR_FTP_DROPPED:
      E = {ecNetwork, "the connection to " + Peer + " broke off"};
      return true;
    case ERROR_INTERNET_CONNECTION_RESET:
      E = {ecNetwork, Peer + " reset the connection"};
      return true;
    case ERROR_INTERNET_DISCONNECTED:
    case ERROR_INTERNET_SERVER_UNREACHABLE:
      E = {ecNetwork, Host + " cannot be reached"};
      return true;
    case ERROR_INTERNET_PROXY_SERVER_UNREACHABLE:
      E = {ecNetwork,
           (C.Proxy.empty() ? std::string("the proxy") : "proxy " + C.Proxy) + " cannot be reached"};
      return true;
    case ERROR_HTTP_INVALID_SERVER_RESPONSE:
    case ERROR_HTTP_INVALID_HEADER:
      E = {ecNetwork, Peer + " sent an answer that is not valid HTTP" + On(C)};
      return true;
    case ERROR_NOT_ENOUGH_MEMORY:
      // What the transport reports for a header line longer than it reads.
      E = {ecNetwork, Peer + " sent a header too large to read (or memory ran out)" + On(C)};
      return true;
    case ERROR_FTP_NO_PASSIVE_MODE:
      E = {ecNetwork, Host + " does not offer a passive FTP connection"};
      return true;
    case ERROR_INTERNET_INVALID_URL:
    case ERROR_INTERNET_UNRECOGNIZED_SCHEME:
      // Counted as a usage error and not as a network one, because the fault lies in what was
      // typed.
      E = {ecUsage, "the URL is not valid" + On(C)};
      return true;
    // The certificate messages name the option that accepts the problem where there is one to
    // offer. Those for a certificate that is invalid in general or has been revoked name none.
    case ERROR_INTERNET_SEC_CERT_DATE_INVALID:
      E = {ecTls, Cert + " has expired or is not valid yet (--ignore-cert-date accepts it)"};
      return true;
    case ERROR_INTERNET_SEC_CERT_CN_INVALID:
      E = {ecTls, Cert + " is for another host name (--ignore-cert-name accepts it)"};
      return true;
    case ERROR_INTERNET_INVALID_CA:
      E = {ecTls, Cert +
                      " is from an unknown or untrusted issuer (--ca-certificate trusts a private CA, "
                      "--ignore-cert-authority accepts it)"};
      return true;
    case ERROR_INTERNET_SEC_CERT_ERRORS:
    case ERROR_INTERNET_SEC_INVALID_CERT:
      E = {ecTls, Cert + " is not valid"};
      return true;
    case ERROR_INTERNET_SEC_CERT_NO_REV:
      E = {ecTls, "the revocation of " + Cert + " cannot be checked (--ignore-cert-revocation accepts it)"};
      return true;
    case ERROR_INTERNET_SEC_CERT_REV_FAILED:
      E = {ecTls, "the revocation check of " + Cert + " failed (--ignore-cert-revocation accepts it)"};
      return true;
    case ERROR_INTERNET_SEC_CERT_REVOKED:
      E = {ecTls, Cert + " has been revoked"};
      return true;
    case ERROR_INTERNET_SECURITY_CHANNEL_ERROR:
      E = {ecTls, "the TLS connection with " + Peer + " failed"};
      return true;
    case ERROR_INTERNET_CLIENT_AUTH_CERT_NEEDED:
    case ERROR_INTERNET_CLIENT_AUTH_NOT_SETUP:
      E = {ecTls, Host + " wants a client certificate"};
      return true;
    case ERROR_INTERNET_HTTPS_TO_HTTP_ON_REDIR:
      E = {ecTls,
           Prefix(C) +
               std::string(
                   "redirected from a secure to a plain connection (--allow-https-to-http follows it)")};
      return true;
    case ERROR_INTERNET_INCORRECT_USER_NAME:
      E = {ecLogin, Host + " rejected the user name"};
      return true;
    case ERROR_INTERNET_INCORRECT_PASSWORD:
      E = {ecLogin, Host + " rejected the password"};
      return true;
    case ERROR_INTERNET_LOGIN_FAILURE:
      // Same distinction as for status 401: advice to give --user makes sense only when no user
      // name was given.
      E = {ecLogin, C.HasUser ? Host + " refused the login" : Host + " wants a login: give --user"};
      return true;
    case ERROR_INTERNET_EXTENDED_ERROR: {
      const std::string Reply = ServerReply(Message);
      // Without a reply text there is nothing to add, and false lets DescribeError show the
      // original message. The test also protects Reply[0] below. "530" has to be compared before
      // the first digit is, or a refused login would be reported as a refused file: "550 /x is not
      // retrievable." gives ecHttpStatus, "530 ..." gives ecLogin.
      if (Reply.empty()) return false;
      // FTP replies: 530 is "not logged in"; any other 4xx or 5xx refuses the file.
      if (Reply.compare(0, 3, "530") == 0)
        E = {ecLogin, Host + " refused the login: " + Reply};
      else if (Reply[0] == '4' || Reply[0] == '5')
        E = {ecHttpStatus, Prefix(C) + "the server said: " + Reply};
      else
        E = {ecFailure, Prefix(C) + "the server said: " + Reply};
      return true;
    }
    default:
      // E is left untouched, and the caller falls back to the message itself.
      return false;
  }
}

}  // namespace

// Searches the table from the start, so its entries need no order. An unknown status gives "",
// which StatusText takes as "no phrase".
std::string HttpReasonPhrase(int Status) {
  for (const TReason& R : kReasons)
    if (R.Status == Status) return R.Phrase;
  return "";
}

std::string UrlHostForMessage(const std::string& URL) {
  const size_t Sep = URL.find("://");
  const size_t Start = Sep == std::string::npos ? 0 : Sep + 3;
  const size_t End = URL.find_first_of("/?#", Start);
  std::string Authority = URL.substr(Start, End == std::string::npos ? std::string::npos : End - Start);
  // The last "@" is the separator, so a password that contains an unescaped "@" does not leak into
  // the host.
  if (const size_t At = Authority.rfind('@'); At != std::string::npos) Authority = Authority.substr(At + 1);
  return Authority;
}

TwkCliError DescribeError(const TwkCliTransferError& Error, const TwkCliErrorContext& Context) {
  const std::string& M = Error.Message;
  // The status errors carry the status as their code; the texts tell them apart
  // from codes of other kinds in the same numeric range (258 is also a time-out).
  if (Error.Code >= 100 && Error.Code <= 999) {
    // The number alone is not enough: 404 goes to HttpStatusError only when the message is exactly
    // the status text for 404. A 258 with another message passes both comparisons and reaches the
    // WinInet codes below.
    if (M == Format(SHttpAccessError, static_cast<int>(Error.Code)))
      return HttpStatusError(Error.Code, Context);
    if (M == Format(SNotTheResource, static_cast<int>(Error.Code)))
      return {ecHttpStatus, "the answer " + StatusText(Error.Code) + " holds no file" + On(Context)};
  }
  TwkCliError E;
  std::string Line;
  // The text is tried before the code, so a message that begins like a file error is reported as
  // one whatever number came with it.
  if (LocalFileError(M, Context, Line)) return {ecLocalFile, Line};
  // Code 0 skips the lookup, since it identifies no error; such a message is shown in its own
  // words.
  if (Error.Code != 0 && InternetError(static_cast<DWORD>(Error.Code), M, Context, E)) return E;
  // The components' own words, with the URL they are about.
  return {ecFailure, Prefix(Context) + M};
}

std::vector<TwkCliError> DescribeErrors(const std::vector<TwkCliTransferError>& Errors,
                                        const TwkCliErrorContext& Context) {
  std::vector<TwkCliError> Lines;
  // Holds the finished lines and not the raw messages, so different errors that end in the same
  // words are shown once. The first one stays, with its exit code, and the order of the list is
  // kept.
  std::set<std::string> Seen;
  for (const TwkCliTransferError& Error : Errors) {
    TwkCliError E = DescribeError(Error, Context);
    // A line of its own for each, with no line break inside (a lone CR is shown
    // as the control character it is).
    std::string Line;
    // "a\r\nb" becomes "a b": the CR in front of a line feed is skipped and the line feed turns
    // into a blank.
    for (size_t I = 0; I < E.Line.size(); ++I) {
      if (E.Line[I] == '\r' && I + 1 < E.Line.size() && E.Line[I + 1] == '\n') continue;
      Line += E.Line[I] == '\n' ? ' ' : E.Line[I];
    }
    // Trimmed after the replacement, because a line break at the end has just become a blank, and
    // before the comparison, so that such a blank does not make two equal lines differ.
    E.Line = Trim(Line);
    if (Seen.insert(E.Line).second) Lines.push_back(E);
  }
  return Lines;
}

std::string ShortErrorReason(const TwkCliTransferError& Error, const TwkCliErrorContext& Context) {
  TwkCliErrorContext C = Context;
  // Set on a copy, so the caller's context keeps its setting. It empties what On and Prefix add;
  // host and proxy names still appear in the text.
  C.ShowUrl = false;
  // A status says it best by itself: "503 Service Unavailable".
  if (Error.Code >= 100 && Error.Code <= 999 &&
      Error.Message == Format(SHttpAccessError, static_cast<int>(Error.Code)))
    return StatusText(Error.Code);
  return DescribeError(Error, C).Line;
}

// Searches from the end for a code more telling than ecFailure, so a later error outweighs an
// earlier one: ecLogin, ecNetwork, ecFailure gives ecNetwork. An empty list, or one of ecFailure
// alone, gives ecFailure.
TwkCliExitCode FailureCode(const std::vector<TwkCliError>& Errors) {
  for (auto It = Errors.rbegin(); It != Errors.rend(); ++It)
    if (It->Code != ecFailure) return It->Code;
  return ecFailure;
}
