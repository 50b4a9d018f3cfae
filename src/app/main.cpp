#include "app/main.h"

#include <QCloseEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPainter>
#include <QPushButton>
#include <QShowEvent>
#include <QStyle>
#include <exception>

#include "framework/wkDialogs.h"
#include "platform/wkFiles.h"
#include "progress/qt/wkQtBarWidget.h"
#include "state/wkStateFile.h"

const char* const SDesignURL = "https://upload.wikimedia.org/wikipedia/commons/a/a9/Example.jpg";
const char* const SDesignFileName = "testimage.jpg";
const char* const SDesignAgent = "Mozilla/4.0 (compatible; Tesmir Internet Suite)";

const char* const SFormCaption = "Resuming of the downloading - Sample";
const char* const SDemoHint =
    "This Demo demonstrates how to store and then load the downloading state. Please try to start the "
    "downloading and then stop it before the process has completed.";
const char* const SDownloadCompleted =
    "The downloading is completed, there are no reasons to store the downloading info.";
const char* const SDownloadWarnings = "Process completed with some warnings";
const char* const SDownloadStopped = "Process stopped";
const char* const SDownloadBusy = "Downloading is in progress";

std::string DesignLocalFolder() { return GetDownloadDir(); }

std::string DesignLocalFile() {
  std::string Folder = DesignLocalFolder();
  if (!Folder.empty() && Folder.back() != '/') Folder += '/';
  return Folder + SDesignFileName;
}

bool StatusMessage(TwkProcessStatus Status, const std::string& ErrorsText, std::string& Text,
                   std::string& Caption) {
  Caption = "Message";
  switch (Status) {
    case psSuccess:
      Text = SDownloadCompleted;
      return true;
    case psFailed:
      Text = ErrorsText;
      Caption = "Error";
      return true;
    case psErrors:
      Text = SDownloadWarnings;
      return true;
    case psTerminated:
      Text = SDownloadStopped;
      return true;
    default:
      return false;
  }
}

namespace {

// The state file's view of the window's downloader.
class TStateHost : public TwkDownloadStateHost {
 public:
  explicit TStateHost(TwkDownLoader& D) : FD(D) {}
  std::string GetURL() const override { return FD.GetURL(); }
  void SetURL(const std::string& Value) override { FD.SetURL(Value); }
  std::string GetLocalFile() const override { return FD.GetLocalFile(); }
  void SetLocalFile(const std::string& Value) override { FD.SetLocalFile(Value); }
  TwkResourceStateList& GetResourceState() override { return FD.GetResourceState(); }

 private:
  TwkDownLoader& FD;
};

// A caption in the size the form gives it. The desktop's font may be wider than the
// one the form was laid out with; a caption that does not fit then ends in "..."
// (and shows whole as its tool tip) rather than running into the control beside it.
class TElidedLabel : public QLabel {
 public:
  using QLabel::QLabel;

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter P(this);
    const QRect R = contentsRect();
    const QString Shown = fontMetrics().elidedText(text(), Qt::ElideRight, R.width());
    style()->drawItemText(&P, R, static_cast<int>(alignment()), palette(), isEnabled(), Shown,
                          foregroundRole());
  }
  void resizeEvent(QResizeEvent* Event) override {
    QLabel::resizeEvent(Event);
    UpdateToolTip();
  }
  void changeEvent(QEvent* Event) override {
    QLabel::changeEvent(Event);
    if (Event->type() == QEvent::FontChange) UpdateToolTip();
  }

 private:
  void UpdateToolTip() {
    const bool Fits = fontMetrics().horizontalAdvance(text()) <= contentsRect().width();
    setToolTip(Fits ? QString() : text());
  }
};

// Positions and sizes in the main panel, as the form places them.
QLabel* MakeLabel(QWidget* Parent, const char* Name, const char* Caption, QRect Place) {
  auto* L = new TElidedLabel(QString::fromUtf8(Caption), Parent);
  L->setObjectName(Name);
  L->setGeometry(Place);
  return L;
}

QLineEdit* MakeEdit(QWidget* Parent, const char* Name, int Left, int Top) {
  auto* E = new QLineEdit(Parent);
  E->setObjectName(Name);
  E->setGeometry(Left, Top, 548, 21);
  return E;
}

QPushButton* MakeButton(QWidget* Parent, const char* Name, const char* Caption, int Left, int Top) {
  auto* B = new QPushButton(QString::fromUtf8(Caption), Parent);
  B->setObjectName(Name);
  B->setGeometry(Left, Top, 75, 25);
  return B;
}

}  // namespace

TForm1::TForm1(QWidget* Parent) : TwkDemoBaseForm(Parent) {
  setObjectName("Form1");
  setWindowTitle(QString::fromUtf8(SFormCaption));
  resize(639 - kFormFrameWidth, 298 - kFormFrameHeight);  // the main panel is 181 high
  move(247, 55);

  Label3 = new QLabel(QString::fromUtf8(SDemoHint), pnlMain);
  Label3->setObjectName("Label3");
  Label3->setGeometry(14, 10, 587, 33);
  Label3->setWordWrap(true);
  Label3->setAlignment(Qt::AlignLeft | Qt::AlignTop);
  QPalette Navy = Label3->palette();
  Navy.setColor(QPalette::WindowText, QColor(0, 0, 128));
  Label3->setPalette(Navy);
  Label1 = MakeLabel(pnlMain, "Label1", "URL", QRect(12, 59, 22, 13));
  edtURL = MakeEdit(pnlMain, "edtURL", 64, 54);
  Label2 = MakeLabel(pnlMain, "Label2", "File Name", QRect(11, 84, 47, 13));
  edtFileName = MakeEdit(pnlMain, "edtFileName", 64, 82);
  btnStart = MakeButton(pnlMain, "btnStart", "Start", 454, 114);
  btnStop = MakeButton(pnlMain, "btnStop", "Stop", 536, 114);
  // Tab order: URL, file name, Start, Stop.
  setTabOrder(edtURL, edtFileName);
  setTabOrder(edtFileName, btnStart);
  setTabOrder(btnStart, btnStop);

  // The bar keeps its defaults (the first themed scheme) at 599 x 16.
  wkProgressBar1 = std::make_unique<TwkProgressBarDC>(nullptr);
  wkProgressBar1->SetName("wkProgressBar1");
  wkProgressBar1->SetBounds(12, 152, 599, 16);
  wkProgressBar1Host = new TwkQtBarWidget(pnlMain);
  wkProgressBar1Host->setObjectName("wkProgressBar1");
  wkProgressBar1Host->SetControl(wkProgressBar1.get());
  CreateDownLoader();

  QObject::connect(btnStart, &QPushButton::clicked, this, [this] { Guarded([this] { btnStartClick(); }); });
  QObject::connect(btnStop, &QPushButton::clicked, this, [this] { Guarded([this] { btnStopClick(); }); });
  QObject::connect(edtURL, &QLineEdit::textChanged, this, [this] { Guarded([this] { edtURLChange(); }); });
  QObject::connect(edtFileName, &QLineEdit::textChanged, this,
                   [this] { Guarded([this] { edtFileNameChange(); }); });
}

// The downloader as the window's stored form makes it: settings and handlers are
// read first, then the downloader is told it has been loaded and fires OnChanged,
// which fills the edits.
void TForm1::CreateDownLoader() {
  DownLoader = std::make_unique<TwkDownLoader>(nullptr);
  DownLoader->SetName("DownLoader");
  DownLoader->BeginLoading();
  DownLoader->SetInternetAgent(SDesignAgent);
  DownLoader->SetURL(SDesignURL);
  DownLoader->SetLocalFile(DesignLocalFile());
  DownLoader->SetLocalFolder(DesignLocalFolder());
  // Reads of up to 1 MiB: measured on 512 MiB from 127.0.0.1, a fifth of the CPU
  // time of 8 KiB reads and the least wall time. Ranges still split down to the
  // design's 8 KiB, so a small file gets as many connections as before.
  DownLoader->SetBatchSize(kWindowBatchSize);
  DownLoader->SetMinRangeSize(kWindowMinRangeSize);
  DownLoader->OnStatusChanged = [this](TObject* Sender, TwkProcessStatus S) {
    DownLoaderStatusChanged(Sender, S);
  };
  DownLoader->OnChanged = [this](TObject* Sender) { DownLoaderChanged(Sender); };
  DownLoader->OnProcessCompleted = [this](TObject* Sender) { DownLoaderProcessCompleted(Sender); };
  wkProgressBar1->SetInternetControl(DownLoader.get());
  DownLoader->EndLoading();
}

TForm1::~TForm1() {
  // A downloader still busy is stopped and awaited as it goes; its last reports
  // must not reach a window that is half gone, nor the bar a widget that is.
  DownLoader->OnStatusChanged = nullptr;
  DownLoader->OnChanged = nullptr;
  DownLoader->OnProcessCompleted = nullptr;
  wkProgressBar1Host->SetControl(nullptr);
  DownLoader.reset();
  wkProgressBar1.reset();
}

void TForm1::Guarded(const std::function<void()>& Handler) {
  // Nothing may leave a handler through Qt's event loop; the framework shows it.
  try {
    Handler();
  } catch (const std::exception& E) {
    ShowMessageBox(E.what(), GetApplicationTitle(), mtError);
  }
}

void TForm1::btnStartClick() {
  // A start refused because a transfer runs leaves that transfer's record alone.
  const bool Shown = FOutcomeShown;
  FOutcomeShown = false;
  try {
    DownLoader->Start(true);
  } catch (...) {
    FOutcomeShown = Shown;
    throw;
  }
}

void TForm1::btnStopClick() { DownLoader->Stop(); }

void TForm1::edtURLChange() {
  if (!FUpdating) DownLoader->SetURL(edtURL->text().toStdString());
}

void TForm1::edtFileNameChange() {
  if (!FUpdating) DownLoader->SetLocalFile(edtFileName->text().toStdString());
}

void TForm1::DownLoaderChanged(TObject*) {
  struct TFlag {
    bool& F;
    explicit TFlag(bool& Flag) : F(Flag) { F = true; }
    ~TFlag() { F = false; }
  } Updating(FUpdating);
  // Only when they differ: setting a line edit's text moves its cursor to the end,
  // which would get in the way of typing in the middle.
  const QString URL = QString::fromStdString(DownLoader->GetURL());
  if (edtURL->text() != URL) edtURL->setText(URL);
  const QString File = QString::fromStdString(DownLoader->GetLocalFile());
  if (edtFileName->text() != File) edtFileName->setText(File);
}

void TForm1::DownLoaderStatusChanged(TObject*, TwkProcessStatus Status) {
  std::string Text, Caption;
  if (!StatusMessage(Status, DownLoader->GetErrors().GetText(), Text, Caption)) return;
  FOutcomeShown = true;
  ShowMessageBox(Text, Caption, Status == psFailed ? mtError : mtInformation);
}

void TForm1::DownLoaderProcessCompleted(TObject*) {
  const bool Shown = FOutcomeShown;
  FOutcomeShown = false;
  if (Shown || DownLoader->GetErrors().Count() == 0) return;
  std::string Text, Caption;
  StatusMessage(psFailed, DownLoader->GetErrors().GetText(), Text, Caption);
  ShowMessageBox(Text, Caption, mtError);
}

std::string TForm1::StateFilePath() const { return TwkDownloadStateFile::DefaultPath(); }

void TForm1::FormShow() {
  FStateFilePath = StateFilePath();
  // The loaded plan reaches the bar through the downloader's reports.
  TStateHost Host(*DownLoader);
  TwkDownloadStateFile(FStateFilePath).Load(Host);
}

void TForm1::FormCloseQuery(bool& CanClose) {
  CanClose = !DownLoader->IsBusy();
  if (!CanClose) ShowMessageBox(SDownloadBusy, GetApplicationTitle(), mtInformation);
}

void TForm1::FormClose() {
  TwkDownloadStateFile File(FStateFilePath);
  TStateHost Host(*DownLoader);
  switch (DownLoader->GetResourceState().LastStatus()) {
    case psSuccess:
      File.Delete(Host);
      break;
    case psUnknown:
      break;  // nothing started, or a state just loaded: the file stays
    default:
      File.Store(Host);
      break;
  }
}

void TForm1::showEvent(QShowEvent* Event) {
  TwkDemoBaseForm::showEvent(Event);
  // Once, when the window first appears (not when the desktop uncovers it).
  if (FShown || Event->spontaneous()) return;
  FShown = true;
  Guarded([this] { FormShow(); });
}

void TForm1::closeEvent(QCloseEvent* Event) {
  bool CanClose = true;
  Guarded([&] { FormCloseQuery(CanClose); });
  if (!CanClose) {
    Event->ignore();
    return;
  }
  // A state that cannot be written keeps the window open: closing would lose it.
  bool Closed = false;
  Guarded([&] {
    FormClose();
    Closed = true;
  });
  if (Closed)
    Event->accept();
  else
    Event->ignore();
}
