// What is known about a remote resource, and the exception of every internet and
// HTTP failure with its error-text lookup.
#pragma once
#include <cstdint>
#include <string>

#include "framework/wkSysUtils.h"

// Texts of this unit, shown to the user as they stand.
extern const char* const SRequestTimeout;       // "Request timeout"
extern const char* const SUnknownErrorCode;     // "Unknown error, code = %d"
extern const char* const SAdditionalInfo;       // "Additional info"
extern const char* const SHttpAccessError;      // "HTTP resource access error occured, code = %d"
extern const char* const SStatusCode;           // "Status Code"
extern const char* const SOperationInProgress;  // "Operation is in progress"

// The error code of a time-out (the wait's WAIT_TIMEOUT).
constexpr int32_t kTimeoutErrorCode = 258;

class TwkResourceInfo : public TObject {
 public:
  // Size 0, Date the current local date-time, everything else empty.
  TwkResourceInfo();

  // Copies every field of Source, except that RandomAccess takes Source's
  // AllowsRandomAccess (a copy of an info without a size never allows random
  // access). With no Source every field is cleared, Date to 0.
  virtual void Assign(const TwkResourceInfo* Source);

  int64_t GetSize() const { return FSize; }
  const std::string& GetName() const { return FName; }
  TDateTime GetDate() const { return FDate; }
  const std::string& GetContentType() const { return FContentType; }
  int32_t GetStatusCode() const { return FStatusCode; }
  bool GetRandomAccess() const { return FRandomAccess; }
  const std::string& GetContentDisposition() const { return FContentDisposition; }
  bool GetCompressed() const { return FCompressed; }
  const std::string& GetStatusText() const { return FStatusText; }
  // The validators of the version described, as the server wrote them (ETag with its
  // quotes and a "W/" of a weak tag; Last-Modified as the date text); empty when the
  // server sent none. Parts of one version fetched later must carry the same ones.
  const std::string& GetETag() const { return FETag; }
  const std::string& GetLastModified() const { return FLastModified; }
  // The validator a range request names this version by in If-Range: a strong ETag,
  // or without any ETag a date the server can hold to (a second or more before the
  // answer); empty when there is none. A weak one would never match.
  const std::string& GetIfRange() const { return FIfRange; }
  // True only with a known size and range support.
  bool GetAllowsRandomAccess() const { return FSize > 0 && FRandomAccess; }

  void SetSize(int64_t Value) { FSize = Value; }
  void SetName(const std::string& Value) { FName = Value; }
  void SetDate(TDateTime Value) { FDate = Value; }
  void SetContentType(const std::string& Value) { FContentType = Value; }
  void SetContentDisposition(const std::string& Value) { FContentDisposition = Value; }
  void SetCompressed(bool Value) { FCompressed = Value; }
  void SetAllowsRandomAccess(bool Value) { FRandomAccess = Value; }
  void SetStatus(int32_t Code, const std::string& Text) {
    FStatusCode = Code;
    FStatusText = Text;
  }
  void SetValidators(const std::string& ETag, const std::string& LastModified, const std::string& IfRange) {
    FETag = ETag;
    FLastModified = LastModified;
    FIfRange = IfRange;
  }

 private:
  int64_t FSize = 0;
  std::string FName;
  TDateTime FDate = 0;
  std::string FContentType;
  int32_t FStatusCode = 0;
  bool FRandomAccess = false;
  std::string FContentDisposition;
  bool FCompressed = false;
  std::string FStatusText;
  std::string FETag;
  std::string FLastModified;
  std::string FIfRange;
};

// The kind of a failure with a WinInet or system error code; Message is its text,
// which for an FTP server's extended error holds the server's reply.
TwkErrorKind ErrorKindOfCode(int32_t Code, const std::string& Message);
// The kind of a final HTTP status the server answered with (0: no error).
TwkErrorKind ErrorKindOfStatus(int32_t Status);

class EwkInternetError : public Exception {
 public:
  // Code is a WinInet or system error code; its kind follows from it.
  EwkInternetError(std::string Message, int32_t Code)
      : Exception(std::move(Message)), ErrorCode(Code), Kind(ErrorKindOfCode(Code, this->Message())) {}
  // A code of another kind, such as an HTTP status.
  EwkInternetError(std::string Message, int32_t Code, TwkErrorKind AKind)
      : Exception(std::move(Message)), ErrorCode(Code), Kind(AKind) {}
  // The calling thread's last error with its text.
  static EwkInternetError CreateFromLastError();
  // The readable text of a system or WinInet error code (see the .cpp for the rules).
  static std::string GetErrorText(uint32_t Code);
  int32_t ErrorCode;
  TwkErrorKind Kind;
};

class EwkTimeoutInternetError : public EwkInternetError {
 public:
  using EwkInternetError::EwkInternetError;
  EwkTimeoutInternetError() : EwkInternetError(SRequestTimeout, kTimeoutErrorCode) {}
};
