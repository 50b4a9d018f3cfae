// Lets the Qt event loop run the calls that worker threads send to the GUI thread
// (the synchronized events of the downloads). The thread's message queue makes its
// wake-up descriptor readable when a call arrives; a socket notifier on it runs
// the queue from whichever Qt loop is running: the application's, or the nested
// loop of a modal dialog, also when that dialog was opened by a call the pump
// itself is running.
#pragma once
#include <QObject>

class QSocketNotifier;

class TwkQtMessagePump : public QObject {
  Q_OBJECT

 public:
  // Serves the calling thread's queue (made here if need be): create it on the
  // thread that runs the Qt loop, before workers send to that thread.
  explicit TwkQtMessagePump(QObject* Parent = nullptr);
  ~TwkQtMessagePump() override;

  // False only when the thread could not have a queue (it is ending).
  bool GetActive() const { return FNotifier != nullptr; }
  // Runs what is queued now; the notifier calls it. Returns how many calls ran.
  int Dispatch();

 private:
  QSocketNotifier* FNotifier = nullptr;
};
