// Message boxes of the Qt window: the framework's message hook shows a modal
// QMessageBox with no owner, an OK button only, the given caption and the icon of
// the message's type. A box asked for on another thread is shown on the GUI
// thread, the asking thread waiting for it.
#pragma once
#include <string>

#include "framework/wkDialogs.h"
#include "platform/wkThreads.h"

// The box itself; on the GUI thread only. Returns mrOk.
int ShowQtMessageBox(const std::string& Text, const std::string& Caption, TMsgDlgType Type);

// Installs the hook while it lives, bound to the calling (GUI) thread, and puts
// back the previous hook when it goes.
class TwkQtMessageHook {
 public:
  TwkQtMessageHook();
  ~TwkQtMessageHook();
  TwkQtMessageHook(const TwkQtMessageHook&) = delete;
  TwkQtMessageHook& operator=(const TwkQtMessageHook&) = delete;

  DWORD GetGuiThreadId() const { return FGuiThreadId; }

 private:
  static int Show(DWORD GuiThreadId, const std::string& Text, const std::string& Caption, TMsgDlgType Type);
  DWORD FGuiThreadId;
  TMessageHook FPrevious;
};
