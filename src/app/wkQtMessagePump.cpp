#include "app/wkQtMessagePump.h"

#include <QSocketNotifier>

#include "platform/wkThreadsQueue.h"

TwkQtMessagePump::TwkQtMessagePump(QObject* Parent) : QObject(Parent) {
  const int Fd = GetMessageQueueFd();
  if (Fd < 0) return;
  FNotifier = new QSocketNotifier(Fd, QSocketNotifier::Read, this);
  // Calls queued before the notifier existed keep the descriptor readable, so the
  // first pass of the loop runs them too.
  connect(FNotifier, &QSocketNotifier::activated, this, [this] { Dispatch(); });
}

TwkQtMessagePump::~TwkQtMessagePump() = default;

int TwkQtMessagePump::Dispatch() {
  // Re-entered when a call opens a modal dialog and more calls arrive meanwhile;
  // the queue hands each call out once, so nesting is safe. The notifier stays
  // enabled throughout for that reason.
  return ProcessMessages();
}
