/*
 * Routes message boxes to a replaceable hook, falling back to standard error and an OK answer when
 * none is set, and holds the application title.
 */
#include "framework/wkDialogs.h"

#include <cstdio>
#include <mutex>

namespace {
std::mutex HookLock;
TMessageHook Hook;
std::string Title = "wkdownload";
}  // namespace

TMessageHook SetMessageHook(TMessageHook NewHook) {
  std::lock_guard<std::mutex> G(HookLock);
  TMessageHook Old = std::move(Hook);
  Hook = std::move(NewHook);
  return Old;
}

int ShowMessageBox(const std::string& Text, const std::string& Caption, TMsgDlgType Type) {
  TMessageHook H;
  {
    std::lock_guard<std::mutex> G(HookLock);
    // Copied so that the call runs unlocked; a hook that calls SetMessageHook would otherwise
    // deadlock.
    H = Hook;
  }
  if (H) return H(Text, Caption, Type);
  std::fprintf(stderr, "%s: %s\n", Caption.c_str(), Text.c_str());
  return mrOk;
}

void SetApplicationTitle(const std::string& NewTitle) { Title = NewTitle; }

const std::string& GetApplicationTitle() { return Title; }
