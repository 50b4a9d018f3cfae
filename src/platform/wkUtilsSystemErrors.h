// The system's last error and its message text, as the units report them.
#pragma once
#include <string>

#include "platform/wkKernel.h"

DWORD GetLastSystemError();
// The system's message for Code, trimmed of blanks and control characters, at most
// 256 characters.
std::string GetSystemErrorText(DWORD Code);
