/*
 * Ties the download manager to the screen: user actions become calls on the manager by row number,
 * and the manager's events and a one-second timer bring the actions, details pane, status line and
 * tray up to date. The selection of the list decides which rows an action works on. URLs from the
 * clipboard, a drop or the dialog all end in AddUrls. FNote is the one shared message slot of the
 * status line, so a later note replaces an earlier one. The manager must outlive the model and the
 * view, and is closed once, either by the close event or by the destructor.
 */
#include "app/wkDownloadWindow.h"

#include <QAction>
#include <QApplication>
#include <QClipboard>
#include <QCloseEvent>
#include <QDBusConnection>
#include <QDBusInterface>
#include <QDesktopServices>
#include <QDir>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QFileInfo>
#include <QHeaderView>
#include <QInputDialog>
#include <QLabel>
#include <QMenu>
#include <QMessageBox>
#include <QMimeData>
#include <QPainter>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QSplitter>
#include <QStatusBar>
#include <QSystemTrayIcon>
#include <QTableView>
#include <QToolBar>
#include <QUrl>
#include <cstdlib>
#include <set>

#include "app/wkAddUrlsDialog.h"
#include "app/wkDownloadManager.h"
#include "app/wkDownloadTableModel.h"
#include "app/wkDownloadText.h"
#include "app/wkProgressBarDelegate.h"
#include "app/wkSettingsDialog.h"
#include "platform/wkKernel.h"

namespace {

QIcon ThemeIcon(const char* Name, QStyle::StandardPixmap Fallback) {
  // The style's own icon stands in when the desktop theme has none of that name.
  return QIcon::fromTheme(Name, QApplication::style()->standardIcon(Fallback));
}

// The URLs a drop or a paste carries: its links, else the URLs of its text.
std::vector<std::string> UrlsOf(const QMimeData& Data) {
  std::string Text;
  // Fully encoded links carry no blanks, which IsDownloadUrl would refuse. The newline after each
  // link makes it a line of its own for UrlsInText.
  if (Data.hasUrls())
    for (const QUrl& U : Data.urls()) Text += U.toString(QUrl::FullyEncoded).toStdString() + "\n";
  // The text counts only when there are no links at all; links of other schemes are dropped by
  // UrlsInText and do not bring the text into play.
  if (Text.empty() && Data.hasText()) Text = Data.text().toStdString();
  return UrlsInText(Text);
}

QString Plural(int N, const char* One, const char* Many) {
  return QString("%1 %2").arg(N).arg(N == 1 ? One : Many);
}

}  // namespace

// Draws the picture once per size instead of scaling one pixmap, so that small icons stay sharp.
// All coordinates are on a grid of 64 and multiplied by S: at size 32, S is 0.5 and the 56 wide
// bar becomes 28 pixels.
QIcon WkDownloadIcon() {
  QIcon Icon;
  for (int Size : {16, 22, 32, 48, 64, 128, 256}) {
    QPixmap P(Size, Size);
    P.fill(Qt::transparent);
    QPainter G(&P);
    G.setRenderHint(QPainter::Antialiasing);
    const qreal S = Size / 64.0;
    // A bar of three ranges at the foot, an arrow coming down into it.
    G.setPen(Qt::NoPen);
    G.setBrush(QColor(40, 44, 52));
    G.drawRoundedRect(QRectF(4 * S, 44 * S, 56 * S, 16 * S), 3 * S, 3 * S);
    const QColor Ranges[] = {QColor(46, 160, 67), QColor(46, 160, 67), QColor(52, 120, 246)};
    const qreal Starts[] = {7, 26, 45}, Lengths[] = {17, 17, 8};
    for (int I = 0; I < 3; ++I) {
      G.setBrush(Ranges[I]);
      G.drawRect(QRectF(Starts[I] * S, 47 * S, Lengths[I] * S, 10 * S));
    }
    G.setBrush(QColor(52, 120, 246));
    const QPointF Arrow[] = {{24 * S, 4 * S},  {40 * S, 4 * S},  {40 * S, 22 * S}, {52 * S, 22 * S},
                             {32 * S, 40 * S}, {12 * S, 22 * S}, {24 * S, 22 * S}};
    G.drawPolygon(Arrow, 7);
    // The painter must let go of the pixmap before the icon takes a copy of it.
    G.end();
    Icon.addPixmap(P);
  }
  return Icon;
}

// Builds the window in an order the parts depend on: the settings, then the manager, then the
// model that refers to the manager, then the actions, which the layout puts into the toolbar and
// the list. The modal steps are set first as plain function objects, so a caller can replace them
// after construction.
TwkDownloadWindow::TwkDownloadWindow(const std::string& StateFolder, const std::string& SettingsPath,
                                     QWidget* Parent)
    : QMainWindow(Parent), FSettingsPath(SettingsPath) {
  setObjectName("DownloadWindow");
  setWindowTitle("wkdownload");
  setWindowIcon(WkDownloadIcon());
  setAcceptDrops(true);
  ExecDialog = [](QDialog& D) { return D.exec(); };
  AskRemove = [this](int Count) {
    QMessageBox Box(QMessageBox::Question, "Remove downloads",
                    Count == 1 ? QString("Remove this download from the list?")
                               : QString("Remove these %1 downloads from the list?").arg(Count),
                    QMessageBox::Cancel, this);
    QPushButton* Keep = Box.addButton("Remove, &keep the files", QMessageBox::AcceptRole);
    QPushButton* Delete = Box.addButton("Remove and &delete the files", QMessageBox::DestructiveRole);
    // Enter takes the choice that leaves the files on disk.
    Box.setDefaultButton(Keep);
    Box.exec();
    // Anything but the two added buttons, such as Escape or closing the box, counts as cancel.
    return Box.clickedButton() == Keep     ? rcKeepFiles
           : Box.clickedButton() == Delete ? rcDeleteFiles
                                           : rcCancel;
  };
  AskProxyPassword = [this](const QString& User, QString& Password) {
    bool Ok = false;
    Password =
        QInputDialog::getText(this, "Proxy password", QString("Password of %1 at the proxy:").arg(User),
                              QLineEdit::Password, QString(), &Ok);
    // Password is overwritten even when the user cancels; only the returned flag tells whether it
    // counts.
    return Ok;
  };

  FSettings.Load(SettingsPath);
  FManager = std::make_unique<TwkDownloadManager>(StateFolder);
  FModel = new TwkDownloadTableModel(*FManager, this);
  CreateActions();
  CreateLayout();
  std::string Warning;
  // Settings and proxy are in force before Open brings in the stored list.
  FManager->Apply(FSettings, ChooseProxy(FSettings, std::getenv, Warning));
  if (!Warning.empty()) FNote = QString::fromStdString(Warning);
  FOpenProblems = FManager->Open();
  // A problem with the stored list takes the place of a proxy warning; the full list of problems
  // stays in FOpenProblems.
  if (!FOpenProblems.empty()) FNote = QString::fromStdString(FOpenProblems.front());
  // Hooked up after Open, so the window hears of nothing that happens while the list is being
  // opened.
  FManager->OnFinished = [this](int Row, TwkDownloadOutcome Outcome) { Finished(Row, Outcome); };
  FManager->OnActivityChanged = [this] { UpdateTray(); };

  FTicker.setInterval(1000);
  connect(&FTicker, &QTimer::timeout, this, &TwkDownloadWindow::Tick);
  FTicker.start();
  if (QSystemTrayIcon::isSystemTrayAvailable()) {
    // Created hidden; UpdateTray and Notify show it when needed. Without a system tray FTray stays
    // null, which the other methods test for.
    FTray = new QSystemTrayIcon(WkDownloadIcon(), this);
    connect(FTray, &QSystemTrayIcon::activated, this, [this] {
      showNormal();
      raise();
      activateWindow();
    });
    connect(FTray, &QSystemTrayIcon::messageClicked, this, [this] {
      // Empty until a first download has completed in this session.
      if (!FLastFolder.isEmpty()) QDesktopServices::openUrl(QUrl::fromLocalFile(FLastFolder));
    });
  }
  UpdateActions();
  UpdateStatusLine();
  resize(920, 480);
}

// Takes the parts down by hand, because the members, FManager among them, are destroyed before
// QWidget deletes its children. Left to that order, the model would hold a reference to a manager
// already gone.
TwkDownloadWindow::~TwkDownloadWindow() {
  FTicker.stop();
  // closeEvent has done this already when the window was closed by the user.
  if (!FClosed) FManager->Close();
  // The two callbacks reach widgets through this, so they are cleared before the widgets go.
  FManager->OnFinished = nullptr;
  FManager->OnActivityChanged = nullptr;
  // The view and the model go before the manager whose rows they show.
  delete lvDownloads;
  lvDownloads = nullptr;
  delete FModel;
  FModel = nullptr;
  FManager.reset();
}

void TwkDownloadWindow::CreateActions() {
  // Name becomes the object name, by which an action can be found. The & in Text marks the menu
  // letter and is taken out for the tooltip.
  auto Make = [this](const char* Name, const char* Text, const QIcon& Icon, const QKeySequence& Key,
                     void (TwkDownloadWindow::*Slot)()) {
    auto* A = new QAction(Icon, Text, this);
    A->setObjectName(Name);
    A->setShortcut(Key);
    A->setToolTip(QString(Text).remove('&') + " (" + Key.toString(QKeySequence::NativeText) + ")");
    connect(A, &QAction::triggered, this, Slot);
    // Belonging to the window makes the shortcut work even for actions that are not on the
    // toolbar, such as actPaste and actOpenFile.
    addAction(A);
    return A;
  };
  actAdd = Make("actAdd", "&Add", ThemeIcon("list-add", QStyle::SP_FileDialogNewFolder), QKeySequence::New,
                &TwkDownloadWindow::AddClicked);
  actStart = Make("actStart", "&Start", ThemeIcon("media-playback-start", QStyle::SP_MediaPlay),
                  QKeySequence(Qt::CTRL | Qt::Key_R), &TwkDownloadWindow::StartSelected);
  actPause = Make("actPause", "&Pause", ThemeIcon("media-playback-pause", QStyle::SP_MediaPause),
                  QKeySequence(Qt::CTRL | Qt::Key_P), &TwkDownloadWindow::PauseSelected);
  actRemove = Make("actRemove", "&Remove", ThemeIcon("list-remove", QStyle::SP_TrashIcon),
                   QKeySequence::Delete, &TwkDownloadWindow::RemoveSelected);
  actOpenFolder = Make("actOpenFolder", "Open &folder", ThemeIcon("folder-open", QStyle::SP_DirOpenIcon),
                       QKeySequence(Qt::CTRL | Qt::Key_O), &TwkDownloadWindow::OpenFolderOfCurrent);
  actOpenFile = Make("actOpenFile", "&Open file", ThemeIcon("document-open", QStyle::SP_FileIcon),
                     QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_O), &TwkDownloadWindow::OpenFileOfCurrent);
  actSettings =
      Make("actSettings", "Se&ttings", ThemeIcon("preferences-system", QStyle::SP_FileDialogDetailedView),
           QKeySequence::Preferences, &TwkDownloadWindow::SettingsClicked);
  // Some platforms define no standard key for the preferences, which leaves the shortcut empty.
  if (actSettings->shortcut().isEmpty()) actSettings->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_Comma));
  actPaste = Make("actPaste", "&Paste URLs", ThemeIcon("edit-paste", QStyle::SP_DialogOpenButton),
                  QKeySequence::Paste, &TwkDownloadWindow::PasteUrls);
}

// Builds the toolbar, the list above the details pane, and the status label. The model must be set
// on the view before the signals are connected, because setModel creates the selection model they
// come from.
void TwkDownloadWindow::CreateLayout() {
  auto* Bar = addToolBar("Downloads");
  Bar->setObjectName("tbMain");
  Bar->setMovable(false);
  Bar->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
  for (QAction* A : {actAdd, actStart, actPause, actRemove, actOpenFolder, actSettings}) Bar->addAction(A);

  auto* Split = new QSplitter(Qt::Vertical, this);
  Split->setObjectName("splMain");
  lvDownloads = new QTableView(Split);
  lvDownloads->setObjectName("lvDownloads");
  lvDownloads->setModel(FModel);
  // Owned by the view, so it is deleted together with it in the destructor.
  FDelegate = new TwkProgressBarDelegate(*FModel, lvDownloads);
  lvDownloads->setItemDelegateForColumn(TwkDownloadTableModel::cnProgress, FDelegate);
  lvDownloads->setSelectionBehavior(QAbstractItemView::SelectRows);
  lvDownloads->setSelectionMode(QAbstractItemView::ExtendedSelection);
  lvDownloads->setEditTriggers(QAbstractItemView::NoEditTriggers);
  lvDownloads->setShowGrid(false);
  lvDownloads->setAlternatingRowColors(true);
  lvDownloads->setWordWrap(false);
  lvDownloads->setTextElideMode(Qt::ElideMiddle);
  // The context menu is made of the view's own actions, which are those added in the next line, in
  // that order.
  lvDownloads->setContextMenuPolicy(Qt::ActionsContextMenu);
  for (QAction* A : {actStart, actPause, actOpenFile, actOpenFolder, actRemove}) lvDownloads->addAction(A);
  lvDownloads->verticalHeader()->hide();
  // Rows as high as the text needs plus room for the bar's two strips.
  const int RowHeight = fontMetrics().height() + 2 * TwkProgressBarDelegate::kMargin + 8;
  lvDownloads->verticalHeader()->setSectionResizeMode(QHeaderView::Fixed);
  lvDownloads->verticalHeader()->setDefaultSectionSize(RowHeight);
  QHeaderView* H = lvDownloads->horizontalHeader();
  H->setSectionResizeMode(QHeaderView::Interactive);
  // The status column takes whatever width the others leave, so it gets no width below.
  H->setSectionResizeMode(TwkDownloadTableModel::cnStatus, QHeaderView::Stretch);
  H->setMinimumSectionSize(40);
  // Widths are counted in digits, so the columns grow with the font: at 8 pixels a digit, the name
  // column starts at 192 pixels.
  const int Digit = fontMetrics().horizontalAdvance('0');
  lvDownloads->setColumnWidth(TwkDownloadTableModel::cnName, 24 * Digit);
  lvDownloads->setColumnWidth(TwkDownloadTableModel::cnSize, 10 * Digit);
  lvDownloads->setColumnWidth(TwkDownloadTableModel::cnProgress, 22 * Digit);
  lvDownloads->setColumnWidth(TwkDownloadTableModel::cnPercent, 6 * Digit);
  lvDownloads->setColumnWidth(TwkDownloadTableModel::cnSpeed, 11 * Digit);
  lvDownloads->setColumnWidth(TwkDownloadTableModel::cnTimeLeft, 11 * Digit);
  connect(lvDownloads, &QTableView::activated, this, [this] { OpenFileOfCurrent(); });
  connect(lvDownloads->selectionModel(), &QItemSelectionModel::selectionChanged, this, [this] {
    UpdateActions();
    UpdateDetails();
  });
  // The current row can move without a change of the selection, for example with Ctrl and an arrow
  // key. With several rows selected it decides what the details show; the actions depend on the
  // selection alone.
  connect(lvDownloads->selectionModel(), &QItemSelectionModel::currentChanged, this,
          [this] { UpdateDetails(); });
  // The counts of the status line follow the rows, not only the once-a-second tick.
  connect(FModel, &QAbstractItemModel::dataChanged, this, [this] {
    UpdateActions();
    UpdateDetails();
    UpdateStatusLine();
  });

  memDetails = new QPlainTextEdit(Split);
  memDetails->setObjectName("memDetails");
  memDetails->setReadOnly(true);
  memDetails->setPlaceholderText("Select a download to see its details and errors here.");
  Split->addWidget(lvDownloads);
  Split->addWidget(memDetails);
  // The list gets four parts of extra height for each one of the details pane.
  Split->setStretchFactor(0, 4);
  Split->setStretchFactor(1, 1);
  setCentralWidget(Split);
  lblStatus = new QLabel(this);
  lblStatus->setObjectName("lblStatus");
  statusBar()->addWidget(lblStatus, 1);
  lvDownloads->setFocus();
}

// Gives the selected rows without duplicates and in ascending order, which the set provides.
// RemoveSelected relies on that order.
std::vector<int> TwkDownloadWindow::SelectedRows() const {
  std::set<int> Rows;
  for (const QModelIndex& I : lvDownloads->selectionModel()->selectedRows()) Rows.insert(I.row());
  return std::vector<int>(Rows.begin(), Rows.end());
}

// Picks the one row for the details and the open actions. A single selected row wins; otherwise
// the view's current row counts, even when it is not selected. With rows 2 and 5 selected and 5
// current the answer is 5. It is -1 when there is neither a current nor a selected row.
int TwkDownloadWindow::CurrentRow() const {
  const std::vector<int> Rows = SelectedRows();
  if (Rows.size() == 1) return Rows.front();
  const QModelIndex Current = lvDownloads->currentIndex();
  return Current.isValid() ? Current.row() : Rows.empty() ? -1 : Rows.front();
}

void TwkDownloadWindow::AddUrls(const std::vector<std::string>& URLs) {
  AddUrls(URLs, FSettings.StartWhenAdded);
}

void TwkDownloadWindow::AddUrls(const std::vector<std::string>& URLs, bool Start) {
  // Asked before the manager starts anything, so that the first connection already has the
  // password.
  if (Start) EnsureProxyPassword();
  std::vector<std::string> Refused;
  const int Added = FManager->Add(URLs, Start, Refused);
  // Only the first refused entry fits the status line; when none was refused, the old note is
  // cleared.
  FNote = Refused.empty() ? QString() : QString::fromStdString(Refused.front());
  if (Added > 0) {
    // Selects the last row of the list and scrolls down to it, which also refreshes actions and
    // details through the selection signal.
    lvDownloads->selectRow(FManager->Count() - 1);
    lvDownloads->scrollToBottom();
  }
  UpdateStatusLine();
}

void TwkDownloadWindow::AddClicked() {
  TwkAddUrlsDialog Dialog(QApplication::clipboard()->text(), FSettings.StartWhenAdded, this);
  // The dialog starts with the clipboard's text and the stored start setting, but its own answer
  // decides for these URLs.
  if (ExecDialog(Dialog) != QDialog::Accepted) return;
  AddUrls(Dialog.Urls(), Dialog.StartNow());
}

void TwkDownloadWindow::PasteUrls() {
  const QMimeData* Data = QApplication::clipboard()->mimeData();
  if (Data == nullptr) return;
  const std::vector<std::string> URLs = UrlsOf(*Data);
  if (URLs.empty()) {
    // Unlike a drop without URLs, which is ignored, a key press gets an answer.
    FNote = "The clipboard holds no http, https or ftp URL";
    UpdateStatusLine();
    return;
  }
  AddUrls(URLs);
}

void TwkDownloadWindow::StartSelected() {
  // Cancelling the question does not stop the start; the rows are started all the same.
  EnsureProxyPassword();
  for (int Row : SelectedRows()) FManager->Start(Row);
  UpdateActions();
}

void TwkDownloadWindow::PauseSelected() {
  for (int Row : SelectedRows()) FManager->Pause(Row);
  UpdateActions();
}

void TwkDownloadWindow::RemoveSelected() {
  std::vector<int> Rows = SelectedRows();
  if (Rows.empty()) return;
  const TwkRemoveChoice Choice = AskRemove(static_cast<int>(Rows.size()));
  if (Choice == rcCancel) return;
  // From the bottom up, so that the rows above keep their numbers.
  for (auto It = Rows.rbegin(); It != Rows.rend(); ++It) FManager->Remove(*It, Choice == rcDeleteFiles);
  UpdateActions();
  UpdateDetails();
  UpdateStatusLine();
}

void TwkDownloadWindow::OpenFolderOfCurrent() {
  const int Row = CurrentRow();
  if (Row < 0) return;
  const TwkDownloadEntry& E = FManager->Entry(Row);
  const std::string File = E.GetItem()->GetLocalFile();
  // Before the file has a name, the folder kept in the download's record is opened instead.
  const QString Folder = File.empty() ? QString::fromStdString(E.GetRecord().Folder)
                                      : QFileInfo(QString::fromStdString(File)).absolutePath();
  if (!Folder.isEmpty()) QDesktopServices::openUrl(QUrl::fromLocalFile(Folder));
}

void TwkDownloadWindow::OpenFileOfCurrent() {
  const int Row = CurrentRow();
  if (Row < 0) return;
  const TwkDownloadEntry& E = FManager->Entry(Row);
  // Only a whole file: a partial one would open as a damaged document.
  if (!E.IsFinished()) return;
  QDesktopServices::openUrl(QUrl::fromLocalFile(QString::fromStdString(E.GetItem()->GetLocalFile())));
}

// Works out the text the settings dialog shows for the proxy of the environment, whatever mode is
// in force: a copy of the settings is switched to that mode, and FSettings stays as it is. A
// warning takes the place of the proxies. Host "cache", port 3128, source "S" and FTP host "ftp"
// with port 2121 give "cache:3128 (S), FTP: ftp:2121".
QString TwkDownloadWindow::EnvironmentProxyText() const {
  TwkAppSettings FromEnvironment = FSettings;
  FromEnvironment.ProxyMode = pmEnvironment;
  std::string Warning;
  const TwkProxyChoice P = ChooseProxy(FromEnvironment, std::getenv, Warning);
  if (!Warning.empty()) return QString::fromStdString(Warning);
  if (!P.Use) return QString();
  QString Text = P.Host.empty() ? QString()
                                : QString("%1:%2 (%3)")
                                      .arg(QString::fromStdString(P.Host))
                                      .arg(P.Port)
                                      .arg(QString::fromStdString(P.Source));
  if (!P.FtpHost.empty())
    Text += QString("%1FTP: %2:%3")
                .arg(Text.isEmpty() ? "" : ", ")
                .arg(QString::fromStdString(P.FtpHost))
                .arg(P.FtpPort);
  return Text;
}

void TwkDownloadWindow::SettingsClicked() {
  TwkSettingsDialog Dialog(FSettings, EnvironmentProxyText(), this);
  if (ExecDialog(Dialog) != QDialog::Accepted) return;
  ApplySettings(Dialog.Settings());
}

// Puts the settings in force before saving them, so they hold for this session even if the file
// cannot be written. A failed save is told in preference to a proxy warning, and an old note is
// cleared when there is neither.
void TwkDownloadWindow::ApplySettings(const TwkAppSettings& Settings) {
  FSettings = Settings;
  std::string Warning;
  FManager->Apply(FSettings, ChooseProxy(FSettings, std::getenv, Warning));
  const std::string Error = FSettings.Save(FSettingsPath);
  FNote = !Error.empty() ? QString::fromStdString("The settings were not saved: " + Error)
                         : QString::fromStdString(Warning);
  UpdateStatusLine();
}

void TwkDownloadWindow::EnsureProxyPassword() {
  // Only a manual proxy that has a user name but no password needs the question.
  if (FSettings.ProxyMode != pmManual || FSettings.ProxyUser.empty() || !FSettings.ProxyPassword.empty())
    return;
  QString Password;
  if (!AskProxyPassword(QString::fromStdString(FSettings.ProxyUser), Password)) return;
  // Going through ApplySettings hands the password to the manager too, not just to FSettings. From
  // then on the check above returns early.
  TwkAppSettings S = FSettings;
  S.ProxyPassword = Password.toStdString();
  ApplySettings(S);
}

void TwkDownloadWindow::Tick() {
  // The manager has no clock of its own here; this once-a-second call passes it the time.
  FManager->Tick(static_cast<int64_t>(GetTickCount64()));
  UpdateStatusLine();
  UpdateTray();
}

// One fitting row is enough to enable Start or Pause, so a mixed selection enables both.
void TwkDownloadWindow::UpdateActions() {
  bool CanStart = false, CanPause = false, CanOpen = false;
  const std::vector<int> Rows = SelectedRows();
  for (int Row : Rows) {
    const TwkDownloadEntry& E = FManager->Entry(Row);
    CanStart |= !E.IsActive() && !E.IsFinished();
    CanPause |= E.IsActive();
    CanOpen |= E.IsFinished();
  }
  actStart->setEnabled(CanStart);
  actPause->setEnabled(CanPause);
  actRemove->setEnabled(!Rows.empty());
  actOpenFolder->setEnabled(!Rows.empty());
  // CurrentRow is certain to mean the selected row only when exactly one is selected.
  actOpenFile->setEnabled(CanOpen && Rows.size() == 1);
}

void TwkDownloadWindow::UpdateDetails() {
  const int Row = CurrentRow();
  // The row comes from the view, so it is checked against the manager's count before Entry is
  // asked.
  if (Row < 0 || Row >= FManager->Count()) {
    memDetails->clear();
    return;
  }
  TwkDownloadEntry& E = FManager->Entry(Row);
  QStringList Lines;
  Lines << "URL: " + QString::fromStdString(E.GetRecord().URL);
  const std::string File = E.GetItem()->GetLocalFile();
  Lines << "File: " +
               (File.empty() ? QString("(named when the server answers)") : QString::fromStdString(File));
  const int64_t Size = E.GetSize();
  Lines << "Size: " + (Size > 0 ? QString::fromStdString(FormatByteSize(Size)) : QString("unknown")) +
               ", received " + QString::fromStdString(FormatByteSize(E.GetDone()));
  // A download in one piece gets no line about ranges.
  if (TwkResourceStateList* Plan = E.GetPlan(); Plan != nullptr && Plan->Count() > 1)
    Lines << QString("Ranges: %1").arg(Plan->Count());
  Lines << "Status: " + QString::fromStdString(E.GetStatusText());
  const std::string Errors = E.GetErrorText();
  if (!Errors.empty())
    Lines << ""
          << "Errors:" << QString::fromStdString(Errors).trimmed();
  const QString Text = Lines.join('\n');
  // Setting the text anew would throw away the reader's scroll position and selection, and this
  // runs at every change of the model's data.
  if (memDetails->toPlainText() != Text) memDetails->setPlainText(Text);
}

// Counts all entries afresh on each call, adding each comparison as 0 or 1. Zero counts are left
// out, giving for example "3 downloads, 1 running, 1 queued, 2.50 MiB/s".
void TwkDownloadWindow::UpdateStatusLine() {
  int Running = 0, Queued = 0, Failed = 0;
  double Speed = 0;
  for (int I = 0; I < FManager->Count(); ++I) {
    TwkDownloadEntry& E = FManager->Entry(I);
    const TwkEntryState S = E.GetState();
    // A download being paused still counts as running.
    Running += S == esConnecting || S == esDownloading || S == esRetrying || S == esPausing;
    Queued += S == esQueued;
    Failed += S == esFailed;
    Speed += E.GetSpeed();
  }
  QStringList Parts;
  Parts << Plural(FManager->Count(), "download", "downloads");
  if (Running > 0) Parts << QString("%1 running").arg(Running);
  if (Queued > 0) Parts << QString("%1 queued").arg(Queued);
  if (Failed > 0) Parts << QString("%1 failed").arg(Failed);
  if (Speed > 0) Parts << QString::fromStdString(FormatSpeed(Speed));
  QString Text = Parts.join(", ");
  // A failure to store the list hides FNote for as long as it lasts; the note itself is kept.
  if (!FManager->GetStoreError().empty())
    Text += " - cannot store the list: " + QString::fromStdString(FManager->GetStoreError());
  else if (!FNote.isEmpty())
    Text += " - " + FNote;
  lblStatus->setText(Text);
}

// Shows the icon only while the manager is active. PercentOf gives -1 when the total is unknown,
// and then no figures are shown; 50 MiB of 200 MiB reads "wkdownload: 25% of 200 MiB".
void TwkDownloadWindow::UpdateTray() {
  if (FTray == nullptr) return;
  if (!FManager->IsActive()) {
    FTray->hide();
    return;
  }
  int64_t Done = 0, Total = 0;
  FManager->ActiveProgress(Done, Total);
  const int Percent = PercentOf(Done, Total);
  FTray->setToolTip(
      Percent < 0
          ? QString("wkdownload: downloading")
          : QString("wkdownload: %1% of %2").arg(Percent).arg(QString::fromStdString(FormatByteSize(Total))));
  FTray->show();
}

// Called through the manager's OnFinished. Completion with warnings counts as complete; other
// outcomes are told as a failure, with the entry's status text as the reason.
void TwkDownloadWindow::Finished(int Row, TwkDownloadOutcome Outcome) {
  if (Row < 0 || Row >= FManager->Count()) return;
  TwkDownloadEntry& E = FManager->Entry(Row);
  const QString Name = QString::fromStdString(E.GetName());
  const QString File = QString::fromStdString(E.GetItem()->GetLocalFile());
  if (Outcome == doCompleted || Outcome == doWarnings) {
    // Set before Notify, so that a click on the message opens this download's folder.
    FLastFolder = QFileInfo(File).absolutePath();
    if (FSettings.NotifyWhenDone)
      Notify("Download complete",
             Outcome == doWarnings ? Name + " is complete, with warnings" : Name + " is complete");
    if (FSettings.OpenFolderWhenDone) QDesktopServices::openUrl(QUrl::fromLocalFile(FLastFolder));
  } else if (FSettings.NotifyWhenDone) {
    Notify("Download failed", Name + ": " + QString::fromStdString(E.GetStatusText()));
  }
  UpdateStatusLine();
}

// Records the notice, then tries three ways in turn: the tray, the desktop's notification service,
// and at last the status line.
void TwkDownloadWindow::Notify(const QString& Title, const QString& Text) {
  FNotices << Title + ": " + Text;
  if (FNotices.size() > 100) FNotices.removeFirst();
  if (FTray != nullptr && QSystemTrayIcon::supportsMessages()) {
    // A message needs a visible icon; UpdateTray hides it again once nothing is active.
    FTray->show();
    FTray->showMessage(Title, Text, windowIcon());
    return;
  }
  // The desktop's notification service, when a session bus has one.
  QDBusConnection Bus = QDBusConnection::sessionBus();
  if (Bus.isConnected()) {
    QDBusInterface Service("org.freedesktop.Notifications", "/org/freedesktop/Notifications",
                           "org.freedesktop.Notifications", Bus);
    if (Service.isValid()) {
      // The call does not wait for an answer, so a slow service cannot freeze the window. 0u must
      // be unsigned to match the method's signature and means a new notice; -1 leaves the display
      // time to the service.
      Service.asyncCall("Notify", QString("wkdownload"), 0u, QString("wkdownload"), Title, Text,
                        QStringList(), QVariantMap(), -1);
      return;
    }
  }
  // Finished refreshes the status line after Notify, which brings this note on screen.
  FNote = FNotices.last();
}

void TwkDownloadWindow::closeEvent(QCloseEvent* Event) {
  // Nothing is lost: what runs stops, and every download comes back at the next start.
  FTicker.stop();
  // The ticker is stopped first, so no Tick reaches a closed manager. FClosed then keeps the
  // destructor from closing it again.
  FManager->Close();
  FClosed = true;
  if (FTray != nullptr) FTray->hide();
  Event->accept();
}

void TwkDownloadWindow::dragEnterEvent(QDragEnterEvent* Event) {
  // Qt delivers a drop only after the drag was accepted here, so drags without a usable URL are
  // turned away at once.
  if (Event->mimeData() != nullptr && !UrlsOf(*Event->mimeData()).empty()) Event->acceptProposedAction();
}

void TwkDownloadWindow::dropEvent(QDropEvent* Event) {
  if (Event->mimeData() == nullptr) return;
  const std::vector<std::string> URLs = UrlsOf(*Event->mimeData());
  if (URLs.empty()) return;
  Event->acceptProposedAction();
  // A drop has no start choice of its own; the stored setting decides.
  AddUrls(URLs);
}
