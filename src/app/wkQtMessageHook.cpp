#include "app/wkQtMessageHook.h"

#include <QMessageBox>
#include <cstdio>

#include "platform/wkThreadsQueue.h"

namespace {

QMessageBox::Icon IconOf(TMsgDlgType Type) {
  switch (Type) {
    case mtWarning:
      return QMessageBox::Warning;
    case mtError:
      return QMessageBox::Critical;
    case mtConfirmation:
      return QMessageBox::Question;
    case mtInformation:
    default:
      return QMessageBox::Information;
  }
}

}  // namespace

int ShowQtMessageBox(const std::string& Text, const std::string& Caption, TMsgDlgType Type) {
  QMessageBox Box(IconOf(Type), QString::fromStdString(Caption), QString::fromStdString(Text),
                  QMessageBox::Ok, nullptr);
  // No owner: the box must not depend on a window that may be closing, and it
  // blocks the whole application as a modal box of its own.
  Box.setWindowModality(Qt::ApplicationModal);
  Box.exec();
  return mrOk;
}

TwkQtMessageHook::TwkQtMessageHook() : FGuiThreadId(GetCurrentThreadId()) {
  // The queue must exist before another thread forwards a box to this one.
  EnsureMessageQueue();
  // The hook holds the thread id, not this object: a worker may still be inside a
  // copy of the hook when the object goes.
  FPrevious =
      SetMessageHook([Gui = FGuiThreadId](const std::string& Text, const std::string& Caption,
                                          TMsgDlgType Type) { return Show(Gui, Text, Caption, Type); });
}

TwkQtMessageHook::~TwkQtMessageHook() { SetMessageHook(std::move(FPrevious)); }

int TwkQtMessageHook::Show(DWORD GuiThreadId, const std::string& Text, const std::string& Caption,
                           TMsgDlgType Type) {
  if (GetCurrentThreadId() == GuiThreadId) return ShowQtMessageBox(Text, Caption, Type);
  // Widgets live on the GUI thread only. A sent call runs there in the Qt loop
  // (through the message pump) and in the GUI thread's dispatching waits alike.
  int Result = mrOk;
  if (!SendThreadCall(GuiThreadId, [&] { Result = ShowQtMessageBox(Text, Caption, Type); }))
    std::fprintf(stderr, "%s: %s\n", Caption.c_str(), Text.c_str());
  return Result;
}
