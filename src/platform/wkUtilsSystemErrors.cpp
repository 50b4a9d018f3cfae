/*
 * Reads the last error code and turns codes into trimmed message text.
 */
#include "platform/wkUtilsSystemErrors.h"

namespace {

// Without the cast, bytes from 0x80 up could be negative and count as blanks.
bool IsBlankOrControl(char C) { return static_cast<unsigned char>(C) <= ' '; }

}  // namespace

DWORD GetLastSystemError() { return GetLastError(); }

std::string GetSystemErrorText(DWORD Code) {
  std::string Text = SysErrorMessage(Code);
  if (Text.size() > 256) Text.resize(256);
  size_t B = 0, E = Text.size();
  while (B < E && IsBlankOrControl(Text[B])) ++B;
  while (E > B && IsBlankOrControl(Text[E - 1])) --E;
  return Text.substr(B, E - B);
}
