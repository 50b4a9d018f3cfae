#include "platform/wkKernel.h"

#include <cerrno>
#include <cstring>
#include <ctime>

namespace {
thread_local DWORD LastError = 0;
}

DWORD GetLastError() { return LastError; }

void SetLastError(DWORD Code) { LastError = Code; }

void SetLastErrorFromErrno() { LastError = static_cast<DWORD>(errno); }

namespace {

// The Windows-numbered codes this system sets itself. Their numbers are errno values
// too (6 is ENXIO, 87 EUSERS), so strerror would name an unrelated failure.
struct TOwnErrorText {
  DWORD Code;
  const char* Text;
};
constexpr TOwnErrorText OwnErrorTexts[] = {
    {ERROR_INVALID_HANDLE, "The handle is invalid."},
    {ERROR_INVALID_PARAMETER, "The parameter is incorrect."},
    {WAIT_TIMEOUT, "The wait operation timed out."},
    {1223, "The operation was canceled by the user."},  // ERROR_CANCELLED
    {1444, "Invalid thread identifier."},               // ERROR_INVALID_THREAD_ID
};

}  // namespace

std::string SysErrorMessage(DWORD Code) {
  for (const TOwnErrorText& Own : OwnErrorTexts)
    if (Own.Code == Code) return Own.Text;
  if (Code == 0 || Code > 4095) return std::string();
  char Buf[256];
  // The GNU strerror_r returns a pointer that may or may not be Buf.
  const char* Text = strerror_r(static_cast<int>(Code), Buf, sizeof Buf);
  std::string Result = Text != nullptr ? Text : "";
  if (Result.rfind("Unknown error", 0) == 0) return std::string();
  return Result;
}

bool QueryPerformanceCounter(int64_t& Counter) {
  timespec Ts{};
  if (clock_gettime(CLOCK_MONOTONIC, &Ts) != 0) return false;
  Counter = static_cast<int64_t>(Ts.tv_sec) * 1000000000 + Ts.tv_nsec;
  return true;
}

bool QueryPerformanceFrequency(int64_t& Frequency) {
  Frequency = 1000000000;
  return true;
}

uint64_t GetTickCount64() {
  timespec Ts{};
  clock_gettime(CLOCK_MONOTONIC, &Ts);
  return static_cast<uint64_t>(Ts.tv_sec) * 1000 + static_cast<uint64_t>(Ts.tv_nsec) / 1000000;
}

DWORD GetTickCount() { return static_cast<DWORD>(GetTickCount64()); }
