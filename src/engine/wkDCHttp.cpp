// The HTTP request exchange of the workers: open the request, add the headers, send
// it while recovering from certificate problems and server hints, answer 401 and
// 407 with credentials, read the status and the raw headers, and turn the headers
// into resource information.
#include <memory>

#include "engine/wkDC.h"
#include "framework/wkClassesStrings.h"
#include "http/wkHttpAuth.h"
#include "http/wkHttpHeader.h"
#include "inet/wkWinInet.h"
#include "text/wkUtilsDates.h"

namespace {

constexpr int kMaxSendCycles = 4;
constexpr int kMaxForcedRetries = 9;

// A text query in WinInet's two steps: the size, then the text. False when either
// step fails.
bool QueryText(HINTERNET Request, DWORD Level, std::string& Text) {
  Text.clear();
  DWORD Length = 0;
  if (HttpQueryInfoA(Request, Level, nullptr, &Length, nullptr)) return true;
  if (GetLastError() != ERROR_INSUFFICIENT_BUFFER || Length == 0) return false;
  std::string Buffer(Length + 1, '\0');
  if (!HttpQueryInfoA(Request, Level, Buffer.data(), &Length, nullptr)) return false;
  Buffer.resize(std::min<size_t>(Length, Buffer.size()));
  const size_t Zero = Buffer.find('\0');
  if (Zero != std::string::npos) Buffer.resize(Zero);
  Text = std::move(Buffer);
  return true;
}

// A header date, or 0 when there is none or the parser cannot read it. A date is
// only a nicety of the download, so an unreadable one must not end it.
TDateTime ReadHeaderDate(const std::string& Text) {
  if (Text.empty()) return 0;
  try {
    return ParseHttpDate(Text);
  } catch (const EConvertError&) {
    return 0;
  }
}

// What a later range request of this version sends in If-Range (RFC 9110, 13.1.5):
// a strong ETag; a date only without any ETag, and only when it lies a second or
// more before the answer (a server treats a younger one as weak and sends the whole
// resource each time).
std::string IfRangeValidator(const std::string& ETag, const std::string& LastModified, TDateTime Modified,
                             TDateTime Answered) {
  if (!ETag.empty()) return ETag.rfind("W/", 0) == 0 ? std::string() : ETag;
  constexpr double kSecond = 1.0 / 86400;
  if (LastModified.empty() || Modified <= 0 || Answered <= 0 || Answered - Modified < kSecond * 0.999)
    return std::string();
  return LastModified;
}

}  // namespace

DWORD TwkCustomThreader::GetRequestFlags() const {
  DWORD Flags = INTERNET_FLAG_RELOAD;
  if (FKeepConnection) Flags |= INTERNET_FLAG_KEEP_CONNECTION;
  if (FURLParser.UrlType() == utHttps) Flags |= INTERNET_FLAG_SECURE;
  return Flags;
}

std::unique_ptr<TwkHttpOpenRequestAction> TwkCustomThreader::OpenRequest(TwkConnectAction* ConnectAction,
                                                                         const std::string& Verb) {
  auto Request = std::make_unique<TwkHttpOpenRequestAction>(
      GetConnection(), ConnectAction->GetInternetHandle(), ConnectAction->GetResourceHandle(), Verb,
      FURLParser.GetRequestUri(), std::string(), std::string(), std::vector<std::string>(),
      GetRequestFlags());
  Request->Fire(GetTimeOut(FTimeOut));
  return Request;
}

void TwkCustomThreader::AddRequestHeaders(TwkHttpOpenRequestAction* RequestAction) {
  HINTERNET Request = RequestAction->GetResourceHandle();
  if (FRequestHeaders.Count() > 0) {
    std::string Block;
    for (int I = 0; I < FRequestHeaders.Count(); ++I) {
      if (I > 0) Block += "\r\n";
      Block += FRequestHeaders[I];
    }
    Block = Trim(Block);
    HttpAddRequestHeadersA(Request, Block.c_str(), static_cast<DWORD>(Block.size()),
                           HTTP_ADDREQ_FLAG_ADD_IF_NEW);
  }
  if (FAllowCompression) {
    static const char kAcceptGzip[] = "Accept-Encoding: gzip";
    HttpAddRequestHeadersA(Request, kAcceptGzip, sizeof(kAcceptGzip) - 1, HTTP_ADDREQ_FLAG_ADD_IF_NEW);
    DWORD Decoding = 0xFFFFFFFF;
    InternetSetOptionA(Request, INTERNET_OPTION_HTTP_DECODING, &Decoding, sizeof(Decoding));
  }
  if (FHttpProxySettings.GetAuthorizationType() == atBasic &&
      (!FHttpProxySettings.GetUserName().empty() || !FHttpProxySettings.GetPassword().empty())) {
    TStringList Challenges;
    Challenges.Add("Basic");
    bool NeedsNewConnection = false;
    std::string Value;
    if (TwkHttpAuthorization::Authorize(FURLParser, std::string(), FHttpProxySettings.GetUserName(),
                                        FHttpProxySettings.GetPassword(), Challenges, this,
                                        NeedsNewConnection, Value)) {
      const std::string Line = "Proxy-Authorization: " + Value;
      HttpAddRequestHeadersA(Request, Line.c_str(), static_cast<DWORD>(Line.size()),
                             HTTP_ADDREQ_FLAG_ADD_IF_NEW);
    }
  }
}

void TwkCustomThreader::SendRequest(TwkHttpOpenRequestAction* RequestAction) {
  HINTERNET Request = RequestAction->GetResourceHandle();
  for (int Cycle = 1;; ++Cycle) {
    {
      TwkHttpSendRequestAction Send(GetConnection(), RequestAction->GetInternetHandle(), Request,
                                    std::string(), nullptr, 0);
      try {
        SendWithRecovery(RequestAction, &Send);
      } catch (...) {
        // A message names the host that failed, which a redirect may have changed.
        NoteRequestUrl(Request);
        throw;
      }
      NoteRequestUrl(Request);
    }
    try {
      ReadStatus(RequestAction);
      return;
    } catch (const EwkInternetError&) {
      if (FLastStatusCode == 401) {
        if (FUseInternetErrorDialog) {
          HandleSendError(RequestAction, 0);
        } else {
          if (Cycle >= kMaxSendCycles) throw;
          // The layer answers the server's challenge itself once it has credentials.
          if (!FURLParser.UserName.empty())
            InternetSetOptionA(Request, INTERNET_OPTION_USERNAME, FURLParser.UserName.data(),
                               static_cast<DWORD>(FURLParser.UserName.size()));
          if (!FURLParser.Password.empty())
            InternetSetOptionA(Request, INTERNET_OPTION_PASSWORD, FURLParser.Password.data(),
                               static_cast<DWORD>(FURLParser.Password.size()));
        }
      } else if (FLastStatusCode == 407) {
        if (FUseInternetErrorDialog) {
          HandleSendError(RequestAction, 0);
        } else if (FHttpProxySettings.GetAuthorizationType() == atAutoDetect) {
          const std::string& User = FHttpProxySettings.GetUserName();
          const std::string& Password = FHttpProxySettings.GetPassword();
          if (!User.empty())
            InternetSetOptionA(Request, INTERNET_OPTION_PROXY_USERNAME, const_cast<char*>(User.data()),
                               static_cast<DWORD>(User.size()));
          if (!Password.empty())
            InternetSetOptionA(Request, INTERNET_OPTION_PROXY_PASSWORD, const_cast<char*>(Password.data()),
                               static_cast<DWORD>(Password.size()));
        } else {
          throw;
        }
      } else {
        throw;
      }
      if (GetTerminated()) return;
      if (Cycle >= kMaxSendCycles) throw;
    }
  }
}

void TwkCustomThreader::SendWithRecovery(TwkHttpOpenRequestAction* RequestAction,
                                         TwkHttpSendRequestAction* SendAction) {
  int32_t LastCode = 0;
  int ForceRetries = 0;
  for (;;) {
    try {
      SendAction->Fire(GetTimeOut(FTimeOut));
      return;
    } catch (const EwkTimeoutInternetError&) {
      throw;
    } catch (const EwkInternetError& E) {
      if (E.ErrorCode == static_cast<int32_t>(ERROR_INTERNET_FORCE_RETRY)) {
        if (++ForceRetries > kMaxForcedRetries) throw;
        continue;
      }
      ForceRetries = 0;
      // One recovery per code: the same failure after it is final.
      if (E.ErrorCode == LastCode) throw;
      LastCode = E.ErrorCode;
      if (!HandleSendError(RequestAction, static_cast<DWORD>(E.ErrorCode))) throw;
    }
  }
}

bool TwkCustomThreader::HandleSendError(TwkHttpOpenRequestAction* RequestAction, DWORD Code) {
  if (FUseInternetErrorDialog) {
    const DWORD Flags = FLAGS_ERROR_UI_FILTER_FOR_ERRORS | FLAGS_ERROR_UI_FLAGS_CHANGE_OPTIONS |
                        FLAGS_ERROR_UI_FLAGS_GENERATE_DATA;
    return InternetErrorDlg(nullptr, RequestAction->GetResourceHandle(), Code, Flags, nullptr) !=
           ERROR_CANCELLED;
  }
  switch (Code) {
    case ERROR_INTERNET_SEC_CERT_DATE_INVALID:
    case ERROR_INTERNET_SEC_CERT_CN_INVALID:
    case ERROR_INTERNET_INVALID_CA:
      ApplyCertificateFlags(RequestAction);
      return true;
    case ERROR_INTERNET_CLIENT_AUTH_CERT_NEEDED:
      ProvideClientCertificate(RequestAction);
      return true;
    case ERROR_INTERNET_HTTPS_TO_HTTP_ON_REDIR:
      // Sent again only when the user lets the transfer leave https.
      if (!HasCertificateFlag(FCertificateFlags, cfIgnoreRedirectToHttp)) return false;
      ApplyCertificateFlags(RequestAction);
      return true;
    default:
      return false;
  }
}

void TwkCustomThreader::ApplyCertificateFlags(TwkHttpOpenRequestAction* RequestAction) {
  // Also for an http URL: a certificate error there comes from a redirect to https,
  // whose certificate the user's flags cover as well.
  HINTERNET Request = RequestAction->GetResourceHandle();
  DWORD Flags = 0;
  DWORD Length = sizeof(Flags);
  if (!InternetQueryOptionA(Request, INTERNET_OPTION_SECURITY_FLAGS, &Flags, &Length))
    throw EwkInternetError::CreateFromLastError();
  if (HasCertificateFlag(FCertificateFlags, cfIgnoreCommonNameInvalid))
    Flags |= SECURITY_FLAG_IGNORE_CERT_CN_INVALID;
  if (HasCertificateFlag(FCertificateFlags, cfIgnoreDateInvalid))
    Flags |= SECURITY_FLAG_IGNORE_CERT_DATE_INVALID;
  if (HasCertificateFlag(FCertificateFlags, cfIgnoreUnknownAuthority))
    Flags |= SECURITY_FLAG_IGNORE_UNKNOWN_CA;
  if (HasCertificateFlag(FCertificateFlags, cfIgnoreRevocation)) Flags |= SECURITY_FLAG_IGNORE_REVOCATION;
  if (HasCertificateFlag(FCertificateFlags, cfIgnoreWrongUsage)) Flags |= SECURITY_FLAG_IGNORE_WRONG_USAGE;
  if (HasCertificateFlag(FCertificateFlags, cfIgnoreRedirectToHttp))
    Flags |= SECURITY_FLAG_IGNORE_REDIRECT_TO_HTTP;
  if (!InternetSetOptionA(Request, INTERNET_OPTION_SECURITY_FLAGS, &Flags, sizeof(Flags)))
    throw EwkInternetError::CreateFromLastError();
}

void TwkCustomThreader::ProvideClientCertificate(TwkHttpOpenRequestAction* RequestAction) {
  FCertificate = nullptr;
  FCertificateHandled = false;
  if (OnGetCertificate) {
    TwkCertificateList Extra(true);
    Synchronize([this, &Extra] { OnGetCertificate(this, FCertificate, &Extra, FCertificateHandled); });
  }
  if (!FCertificateHandled) return;
  HINTERNET Request = RequestAction->GetResourceHandle();
  BOOL Ok;
  if (FCertificate != nullptr) {
    TwkClientCertContext Context{FCertificate->GetCertificateContext(), FCertificate->GetPrivateKey()};
    Ok = InternetSetOptionA(Request, INTERNET_OPTION_CLIENT_CERT_CONTEXT, &Context, sizeof(Context));
  } else {
    Ok = InternetSetOptionA(Request, INTERNET_OPTION_CLIENT_CERT_CONTEXT, nullptr, 0);
  }
  if (!Ok) throw EwkInternetError::CreateFromLastError();
}

void TwkCustomThreader::ReadStatus(TwkHttpOpenRequestAction* RequestAction) {
  HINTERNET Request = RequestAction->GetResourceHandle();
  std::string Raw;
  FResponseHeader.Clear();
  if (QueryText(Request, HTTP_QUERY_RAW_HEADERS_CRLF, Raw) && !Raw.empty()) {
    FResponseHeader.SetText(Raw);
    // The blank line that ends the head is no header line.
    while (FResponseHeader.Count() > 0 && Trim(FResponseHeader[FResponseHeader.Count() - 1]).empty())
      FResponseHeader.Delete(FResponseHeader.Count() - 1);
  }

  FLastStatusCode = 0;
  FLastStatusText.clear();
  FRetryAfterMs = -1;
  DWORD Code = 0;
  DWORD Length = sizeof(Code);
  if (!HttpQueryInfoA(Request, HTTP_QUERY_STATUS_CODE | HTTP_QUERY_FLAG_NUMBER, &Code, &Length, nullptr)) {
    ReportError(std::string(), SStatusCode, 0);
    return;
  }
  FLastStatusCode = static_cast<int32_t>(Code);
  ++FStatusesRead;
  std::string Text;
  QueryText(Request, HTTP_QUERY_STATUS_TEXT, Text);
  FLastStatusText = Text;
  UpdateResourceInfo(
      [Code, &Text](TwkResourceInfo& Info) { Info.SetStatus(static_cast<int32_t>(Code), Text); });
  const int32_t Status = static_cast<int32_t>(Code);
  if (Code >= 400) {
    ReadRetryAfter();
    throw EwkInternetError(Format(SHttpAccessError, static_cast<int>(Code)), Status,
                           ErrorKindOfStatus(Status));
  }
  // Only these carry the resource. Any other final answer (202, 204, 205, 304, a
  // redirect that could not be followed) holds none of its bytes: taken, it would
  // give an empty or a wrong file.
  if (Code != 200 && Code != 206)
    throw EwkInternetError(Format(SNotTheResource, static_cast<int>(Code)), Status,
                           ErrorKindOfStatus(Status));
}

void TwkCustomThreader::ReadRetryAfter() {
  TwkHttpResponseHeader Header;
  Header.ParseHeader(FResponseHeader);
  const std::string Value = Header.GetRetryAfter();
  if (Value.empty()) return;
  TDateTime Answered = ReadHeaderDate(Header.GetDate());
  if (Answered <= 0) Answered = Now();
  FRetryAfterMs = ParseRetryAfter(Value, Answered);
}

void TwkCustomThreader::CheckPartForWholeRequest(TwkHttpOpenRequestAction* RequestAction, bool Whole) {
  if (FLastStatusCode != 206) return;
  std::string Text;
  QueryText(RequestAction->GetResourceHandle(), HTTP_QUERY_CONTENT_RANGE, Text);
  int64_t First = 0, Last = 0, Total = -1;
  const bool Parsed = ParseContentRange(Text, First, Last, Total);
  // The body is the resource only when the part is all of it; the size can be
  // learned from a known total alone.
  const bool Fits = Parsed && Total > 0 && (!Whole || (First == 0 && Last == Total - 1));
  if (!Fits) throw EwkRangeError(Format(SPartForWholeRequest, Text.c_str()));
}

void TwkCustomThreader::ParseHeaders(TwkHttpOpenRequestAction* RequestAction) {
  TwkHttpResponseHeader Header;
  Header.ParseHeader(FResponseHeader);
  int64_t Length = 0;
  try {
    Length = StrToInt64(Trim(Header.GetContentLength()));
  } catch (const EConvertError&) {
    Length = 0;
  }
  // A part tells the resource's size in its Content-Range; its own length is only
  // that of the part.
  if (FLastStatusCode == 206) {
    int64_t First = 0, Last = 0, Total = -1;
    Length = ParseContentRange(Header.GetContentRange(), First, Last, Total) && Total > 0 ? Total : 0;
  }
  // Asked of the layer here, on this thread; the answer is used only when a size is
  // known by then. The low half of a size whose 32 low bits are all ones reads as
  // the failure value, so only the last error tells a failure.
  DWORD High = 0;
  SetLastError(ERROR_SUCCESS);
  const DWORD Low = InternetSetFilePointer(RequestAction->GetResourceHandle(), 0,
                                           reinterpret_cast<LONG*>(&High), FILE_END, 0);
  const bool Positionable = Low != INVALID_SET_FILE_POINTER || GetLastError() == ERROR_SUCCESS;
  // A date the parser cannot read is skipped: Last-Modified first, then Date.
  const TDateTime Modified = ReadHeaderDate(Header.GetLastModified());
  const TDateTime Answered = ReadHeaderDate(Header.GetDate());
  const TDateTime Date = Modified > 0 ? Modified : Answered;
  const bool HasDateField = !Header.GetLastModified().empty() || !Header.GetDate().empty();
  // A part proves that the server serves them.
  const bool AcceptsRanges = SameText(Trim(Header.GetAcceptRanges()), "bytes") || FLastStatusCode == 206;

  const std::string ContentType = Header.GetContentType();
  const std::string Disposition = Header.GetContentDisposition();
  const bool Gzip = LowerCase(Header.GetContentEncoding()).find("gzip") != std::string::npos;
  const std::string ETag = Trim(Header.GetETag());
  const std::string LastModified = Trim(Header.GetLastModified());
  const std::string IfRange = IfRangeValidator(ETag, LastModified, Modified, Answered);

  // A field that sets something brings an information into being; the resets and
  // the range support apply only to one that exists by then. One update, so that a
  // shared information changes at once.
  bool Exists = GetResourceInfo() != nullptr;
  const bool Creates =
      Length > 0 || HasDateField || !ContentType.empty() || !Disposition.empty() || Gzip || !ETag.empty();
  if (!Exists && !Creates) return;
  UpdateResourceInfo([&](TwkResourceInfo& I) {
    if (Length > 0) {
      I.SetSize(Length);
      Exists = true;
    }
    if (HasDateField) {
      if (Date > 0) I.SetDate(Date);
      Exists = true;
    } else if (Exists && !AcceptsRanges) {
      I.SetSize(0);
    }
    if (!ContentType.empty()) {
      I.SetContentType(ContentType);
      Exists = true;
    } else if (Exists) {
      I.SetSize(0);
    }
    if (!Disposition.empty()) I.SetContentDisposition(Disposition);
    I.SetValidators(ETag, LastModified, IfRange);
    if (Gzip) I.SetCompressed(true);
    if (Positionable && I.GetSize() > 0) I.SetAllowsRandomAccess(true);
  });
}
