#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QApplication>
#include <QEventLoop>
#include <QMessageBox>
#include <QPointer>
#include <QTimer>
#include <atomic>
#include <functional>
#include <memory>

#include "framework/wkThread.h"
#include "inet/wkSyncUtils.h"
#include "platform/wkThreadsQueue.h"
#include "app/wkQtMessageHook.h"
#include "app/wkQtMessagePump.h"

namespace {

// What a worker's synchronized event does: runs Call on the GUI thread and waits.
void SendToGui(DWORD Gui, const std::function<void()>& Call) { ASSERT_TRUE(SendThreadCall(Gui, Call)); }

// A worker with its body given as a function.
class TWorker : public TThread {
 public:
  explicit TWorker(std::function<void()> Body) : FBody(std::move(Body)) { Start(); }
  ~TWorker() override { TerminateAndWait(); }

 protected:
  void Execute() override { FBody(); }

 private:
  std::function<void()> FBody;
};

// Runs a handler for each message box that appears, once it is on screen.
class TBoxWatcher : public QObject {
 public:
  explicit TBoxWatcher(std::function<void(QMessageBox*)> OnShown) : FOnShown(std::move(OnShown)) {
    qApp->installEventFilter(this);
  }
  ~TBoxWatcher() override { qApp->removeEventFilter(this); }

 protected:
  bool eventFilter(QObject* Object, QEvent* Event) override {
    if (Event->type() == QEvent::Show)
      if (auto* Box = qobject_cast<QMessageBox*>(Object)) FOnShown(Box);
    return false;
  }

 private:
  std::function<void(QMessageBox*)> FOnShown;
};

// Presses a box's OK button from a timer, once the current event is done.
void CloseSoon(QMessageBox* Box) {
  if (Box == nullptr) return;
  QPointer<QMessageBox> Guarded(Box);
  QTimer::singleShot(0, Box, [Guarded] {
    if (Guarded) Guarded->button(QMessageBox::Ok)->click();
  });
}

// Nothing here waits on time, but a broken pump would hang the test: after this
// long the loops give up and the test fails instead.
constexpr int kGiveUpMs = 20000;

struct QtMessagePumpTest : ::testing::Test {
  TwkQtMessagePump Pump;
  TwkQtMessageHook Hook;
  std::unique_ptr<TWorker> Worker, Second;
  bool GaveUp = false;

  void TearDown() override { Join(); }
  // Waits for the workers, running what they send meanwhile: after a failure a
  // sender may still wait for its call.
  void Join() {
    if (Worker) Worker->WaitFor();
    if (Second) Second->WaitFor();
    Worker.reset();
    Second.reset();
  }
  // Runs the Qt loop until code on this thread calls Loop.quit().
  QEventLoop Loop;
  void RunLoop() {
    QTimer::singleShot(kGiveUpMs, &Loop, [this] {
      GaveUp = true;
      Loop.quit();
    });
    Loop.exec();
  }
};

}  // namespace

TEST_F(QtMessagePumpTest, QtLoopRunsTheCallsWorkersSend) {
  ASSERT_TRUE(Pump.GetActive());
  const DWORD Gui = GetCurrentThreadId();
  bool Ran = false;
  std::atomic<bool> Returned{false};
  DWORD RanOn = 0;
  Worker = std::make_unique<TWorker>([&] {
    SendToGui(Gui, [&] {
      Ran = true;
      RanOn = GetCurrentThreadId();
      Loop.quit();
    });
    Returned = true;
  });
  RunLoop();
  EXPECT_FALSE(GaveUp);
  EXPECT_TRUE(Ran);
  EXPECT_EQ(RanOn, GetCurrentThreadId());
  Join();
  EXPECT_TRUE(Returned) << "the sender goes on once its call has run";
}

// The road of a worker's event: a synchronizer made on the GUI thread runs the
// handler in the Qt loop, an exception the handler raises goes back to the worker,
// and the release the worker posts when it drops the synchronizer is handled by
// the Qt loop too (the manager's record of the GUI thread goes).
TEST_F(QtMessagePumpTest, SynchronizedEventsAndReleasesRunInTheQtLoop) {
  TwkSynchronizerManager& Manager = TwkSynchronizerManager::Instance();
  const DWORD Gui = GetCurrentThreadId();
  auto* Sync = new TwkThreadSynchronizer;
  ASSERT_EQ(Manager.GetUseCount(Gui), 1);
  int Handled = 0;
  std::atomic<bool> ErrorReturned{false};
  Worker = std::make_unique<TWorker>([&] {
    Sync->Synchronize([&] { ++Handled; });
    try {
      Sync->Synchronize([&] {
        ++Handled;
        throw Exception("handler failed");
      });
    } catch (const Exception& E) {
      ErrorReturned = std::string(E.what()) == "handler failed";
    }
    delete Sync;  // posts the release to the GUI thread
    SendToGui(Gui, [&] { Loop.quit(); });
  });
  RunLoop();
  EXPECT_FALSE(GaveUp);
  EXPECT_EQ(Handled, 2);
  Join();
  EXPECT_TRUE(ErrorReturned) << "the handler's exception reached the worker";
  // The release was posted before the last call was sent; both ran in this loop.
  EXPECT_EQ(Manager.GetUseCount(Gui), -1) << "the record went with the release";
}

// A box is open (asked for by the GUI thread itself, or by a worker whose box the
// hook moves to the GUI thread); meanwhile another worker's sent call must run in
// the box's own loop. The box closes from a timer the call starts.
TEST_F(QtMessagePumpTest, SentCallsRunWhileAMessageBoxIsOpen) {
  for (bool AskedByWorker : {false, true}) {
    SCOPED_TRACE(AskedByWorker ? "box asked for by a worker" : "box asked for by the GUI thread");
    const DWORD Gui = GetCurrentThreadId();
    QPointer<QMessageBox> Shown;
    bool OwnerNull = false, OkOnly = false, Ran = false, RanInsideBox = false;
    int Result = mrNone;
    TBoxWatcher Watcher([&](QMessageBox* Box) {
      Shown = Box;
      OwnerNull = Box->parentWidget() == nullptr;
      OkOnly = Box->standardButtons() == QMessageBox::Ok;
      if (GaveUp) {  // cleaning up after a failure
        CloseSoon(Box);
        return;
      }
      // The box is up: now a worker sends.
      Second = std::make_unique<TWorker>([&] {
        SendToGui(Gui, [&] {
          Ran = true;
          RanInsideBox = QApplication::activeModalWidget() == Shown.data();
          CloseSoon(Shown);
        });
      });
    });
    QTimer GiveUp;
    GiveUp.setSingleShot(true);
    QObject::connect(&GiveUp, &QTimer::timeout, [&] {
      GaveUp = true;
      if (Shown) Shown->button(QMessageBox::Ok)->click();
    });
    GiveUp.start(kGiveUpMs);
    if (AskedByWorker) {
      Worker = std::make_unique<TWorker>([&] {
        int R = ShowMessageBox("Downloading is in progress", "Busy", mtWarning);
        SendToGui(Gui, [&] {
          Result = R;
          Loop.quit();
        });
      });
      RunLoop();
    } else {
      Result = ShowMessageBox("Downloading is in progress", "Busy", mtWarning);
    }
    EXPECT_FALSE(GaveUp);
    EXPECT_TRUE(Ran);
    EXPECT_TRUE(RanInsideBox) << "the call ran while the box was open";
    EXPECT_EQ(Result, mrOk);
    EXPECT_TRUE(OwnerNull);
    EXPECT_TRUE(OkOnly);
    Join();
  }
}

TEST_F(QtMessagePumpTest, BoxShowsCaptionTextAndTheIconOfItsType) {
  struct Case {
    TMsgDlgType Type;
    QMessageBox::Icon Icon;
  } Cases[] = {{mtInformation, QMessageBox::Information},
               {mtWarning, QMessageBox::Warning},
               {mtError, QMessageBox::Critical},
               {mtConfirmation, QMessageBox::Question}};
  for (const Case& C : Cases) {
    QString Title, Text;
    QMessageBox::Icon Icon = QMessageBox::NoIcon;
    TBoxWatcher Watcher([&](QMessageBox* Box) {
      Title = Box->windowTitle();
      Text = Box->text();
      Icon = Box->icon();
      CloseSoon(Box);
    });
    EXPECT_EQ(ShowMessageBox("Datei \xC3\xBC"
                             "bertragen",
                             "wkdownload", C.Type),
              mrOk);
    EXPECT_EQ(Title, QString("wkdownload"));
    EXPECT_EQ(Text, QString::fromUtf8("Datei \xC3\xBC"
                                      "bertragen"))
        << "UTF-8 text";
    EXPECT_EQ(Icon, C.Icon) << C.Type;
  }
}
