// Kernel services the system's units expect: the thread's last error code and the
// system's message texts, the performance counter and the tick count.
#pragma once
#include <cstdint>
#include <string>

using DWORD = uint32_t;
using BOOL = int;
#ifndef TRUE
#define TRUE 1
#define FALSE 0
#endif

// Common Windows error codes the units test for; other codes are errno values or
// the WinInet codes (12xxx) of the internet layer.
enum : DWORD {
  ERROR_SUCCESS = 0,
  ERROR_FILE_NOT_FOUND = 2,
  ERROR_ACCESS_DENIED = 5,
  ERROR_INVALID_HANDLE = 6,
  ERROR_NOT_ENOUGH_MEMORY = 8,
  ERROR_INVALID_PARAMETER = 87,
  ERROR_INSUFFICIENT_BUFFER = 122,
  ERROR_NO_MORE_FILES = 18,
  WAIT_TIMEOUT = 258,
  ERROR_IO_PENDING = 997,
};

// The calling thread's last error (thread-local, as on Windows).
DWORD GetLastError();
void SetLastError(DWORD Code);
// Sets the last error from the current errno.
void SetLastErrorFromErrno();

// The system's text for an error code: the Windows text for the Windows-numbered
// codes this system sets itself (ERROR_INVALID_HANDLE, ERROR_INVALID_PARAMETER,
// WAIT_TIMEOUT, ERROR_CANCELLED, ERROR_INVALID_THREAD_ID), strerror for errno values;
// empty when the system has none.
std::string SysErrorMessage(DWORD Code);

// Monotonic high-resolution counter in nanoseconds; the frequency is therefore 1e9.
bool QueryPerformanceCounter(int64_t& Counter);
bool QueryPerformanceFrequency(int64_t& Frequency);
// Milliseconds since an arbitrary start, wrapping at 2^32 like the Windows tick count.
DWORD GetTickCount();
uint64_t GetTickCount64();
