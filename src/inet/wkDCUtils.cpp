#include "inet/wkDCUtils.h"

#include <vector>

#include "inet/wkWinInetErrors.h"
#include "platform/wkKernel.h"

const char* const SRequestTimeout = "Request timeout";
const char* const SUnknownErrorCode = "Unknown error, code = %d";
const char* const SAdditionalInfo = "Additional info";
const char* const SHttpAccessError = "HTTP resource access error occured, code = %d";
const char* const SStatusCode = "Status Code";
const char* const SOperationInProgress = "Operation is in progress";

TwkResourceInfo::TwkResourceInfo() : FDate(Now()) {}

void TwkResourceInfo::Assign(const TwkResourceInfo* Source) {
  if (Source == nullptr) {
    *this = TwkResourceInfo();
    FDate = 0;
    return;
  }
  FSize = Source->FSize;
  FName = Source->FName;
  FDate = Source->FDate;
  FContentType = Source->FContentType;
  FStatusCode = Source->FStatusCode;
  FRandomAccess = Source->GetAllowsRandomAccess();
  FContentDisposition = Source->FContentDisposition;
  FCompressed = Source->FCompressed;
  FStatusText = Source->FStatusText;
  FETag = Source->FETag;
  FLastModified = Source->FLastModified;
  FIfRange = Source->FIfRange;
}

EwkInternetError EwkInternetError::CreateFromLastError() {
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
    if (C > ' ' && C != '.') break;
    Text.pop_back();
  }
  return Text;
}

// The server's last response text of this thread, empty when there is none.
std::string LastResponseText() {
  DWORD Error = 0, Length = 0;
  InternetGetLastResponseInfoA(&Error, nullptr, &Length);
  if (Length == 0) return std::string();
  std::vector<char> Buf(Length);
  if (!InternetGetLastResponseInfoA(&Error, Buf.data(), &Length)) return std::string();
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
      if (!Text.empty()) Text += std::string("; ") + SAdditionalInfo + ": ";
      Text += Response;
    }
  }
  SetLastError(Saved);
  if (Text.empty()) Text = Format(SUnknownErrorCode, static_cast<int>(Code));
  return Text;
}
