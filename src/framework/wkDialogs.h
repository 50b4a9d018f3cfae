// Message boxes. Components and the state file never talk to a window system: they
// call ShowMessageBox, which goes to the hook the front end installs (the Qt window
// shows a real box, the command-line program prints, tests record the call).
#pragma once
#include <functional>
#include <string>

enum TMsgDlgType { mtInformation, mtWarning, mtError, mtConfirmation };

// Answer codes, as the message box returns them.
enum : int { mrNone = 0, mrOk = 1, mrCancel = 2, mrYes = 6, mrNo = 7 };

using TMessageHook =
    std::function<int(const std::string& Text, const std::string& Caption, TMsgDlgType Type)>;

// Installs Hook (an empty function restores the default) and returns the previous one.
TMessageHook SetMessageHook(TMessageHook Hook);
// Shows a modal OK box; without a hook the text is written to standard error.
int ShowMessageBox(const std::string& Text, const std::string& Caption, TMsgDlgType Type);
// The application's title used as the caption of its boxes.
void SetApplicationTitle(const std::string& Title);
const std::string& GetApplicationTitle();
