/*
 * Builds a dialog of three tabs from a copy of the settings and turns its widgets back into
 * settings on request. The constructor has each page create its widgets and fill them from
 * FSettings, then sets the proxy fields to match the chosen mode. FSettings keeps the values the
 * dialog opened with, and Settings uses it both as the base of its result and to see whether a
 * rounded time was changed. Nothing is stored or applied here, so the caller has to read Settings
 * once the dialog is accepted.
 */
#include "app/wkSettingsDialog.h"

#include <QCheckBox>
#include <QDialogButtonBox>
#include <QFileDialog>
#include <QFormLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QSpinBox>
#include <QTabWidget>
#include <QVBoxLayout>

namespace {

// A value outside the range is shown at the nearest limit, and Settings then returns that limit: a
// TryCount of 0 appears as 1 and comes back as 1 even if nobody touches the box. Low must not be
// above High, as std::clamp requires.
QSpinBox* NewSpin(QWidget* Parent, const char* Name, int Low, int High, int Value, const char* Suffix = "") {
  auto* S = new QSpinBox(Parent);
  S->setObjectName(Name);
  S->setRange(Low, High);
  S->setValue(std::clamp(Value, Low, High));
  S->setSuffix(Suffix);
  return S;
}

// A line edit with a button beside it that picks a folder (or a file) for it.
QWidget* WithBrowse(QWidget* Parent, QLineEdit* Edit, bool Folder, const QString& Title) {
  auto* Box = new QWidget(Parent);
  auto* Row = new QHBoxLayout(Box);
  Row->setContentsMargins(0, 0, 0, 0);
  auto* Browse = new QPushButton("Browse...", Box);
  // Adding the edit to the row makes Box its parent, whatever parent it was created with. Edit and
  // button therefore go together, and the connection below, which has Box as its context, does not
  // outlive the pointers it captures.
  Row->addWidget(Edit, 1);
  Row->addWidget(Browse);
  QObject::connect(Browse, &QPushButton::clicked, Box, [Box, Edit, Folder, Title] {
    const QString Chosen =
        Folder ? QFileDialog::getExistingDirectory(Box, Title, Edit->text())
               : QFileDialog::getOpenFileName(Box, Title, Edit->text(),
                                              "Certificates (*.pem *.crt *.cer);;All files (*)");
    // A cancelled picker returns an empty string, which must not wipe the path already entered.
    if (!Chosen.isEmpty()) Edit->setText(Chosen);
  });
  return Box;
}

}  // namespace

TwkSettingsDialog::TwkSettingsDialog(const TwkAppSettings& Settings, const QString& EnvironmentProxy,
                                     QWidget* Parent)
    : QDialog(Parent), FSettings(Settings) {
  setObjectName("SettingsDialog");
  setWindowTitle("Settings");
  auto* Layout = new QVBoxLayout(this);
  // The widget members are plain pointers into a tree owned by Qt's parents: the dialog deletes
  // them, so none may be deleted separately or used after it has gone.
  Tabs = new QTabWidget(this);
  Tabs->addTab(DownloadsPage(), "&Downloads");
  Tabs->addTab(NetworkPage(EnvironmentProxy), "&Network");
  Tabs->addTab(CertificatesPage(), "&Certificates");
  auto* Buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, this);
  Layout->addWidget(Tabs, 1);
  Layout->addWidget(Buttons);
  connect(Buttons, &QDialogButtonBox::accepted, this, &QDialog::accept);
  connect(Buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
  // Called by hand once, because the radio buttons are connected only after their first choice is
  // set, and that choice therefore never reaches the slot.
  UpdateProxyFields();
}

QWidget* TwkSettingsDialog::DownloadsPage() {
  auto* Page = new QWidget(this);
  auto* Form = new QFormLayout(Page);
  // Shows the effective folder, which need not be the text in DownloadFolder. Settings writes the
  // edit's text to DownloadFolder, so the folder shown here is what an unedited dialog returns.
  edtFolder = new QLineEdit(QString::fromStdString(FSettings.EffectiveDownloadFolder()), Page);
  edtFolder->setObjectName("edtFolder");
  Form->addRow("Download &folder:", WithBrowse(Page, edtFolder, true, "Download folder"));
  spnRanges = NewSpin(Page, "spnRanges", TwkAppSettings::kMinRanges, TwkAppSettings::kMaxRanges,
                      FSettings.RangesPerFile);
  spnRanges->setToolTip("Each file is fetched in this many parts at once, each over its own connection");
  Form->addRow("&Ranges per file:", spnRanges);
  spnAtOnce = NewSpin(Page, "spnAtOnce", TwkAppSettings::kMinAtOnce, TwkAppSettings::kMaxAtOnce,
                      FSettings.DownloadsAtOnce);
  spnAtOnce->setToolTip("More downloads wait in the queue until one of these ends");
  Form->addRow("Downloads &at once:", spnAtOnce);
  spnSpeedLimit =
      NewSpin(Page, "spnSpeedLimit", 0, TwkAppSettings::kMaxSpeedLimitKiB, FSettings.SpeedLimitKiB, " KiB/s");
  // Qt shows this text in place of the number at the minimum of the range, so it stands for 0, and
  // Settings returns 0 for it. Raising the minimum would move the text to another value.
  spnSpeedLimit->setSpecialValueText("no limit");
  spnSpeedLimit->setSingleStep(64);
  spnSpeedLimit->setToolTip(
      "All downloads together stay below this speed; it applies to running ones at once");
  Form->addRow("Speed &limit:", spnSpeedLimit);
  chkStartWhenAdded = new QCheckBox("&Start downloads when they are added", Page);
  chkStartWhenAdded->setObjectName("chkStartWhenAdded");
  chkStartWhenAdded->setChecked(FSettings.StartWhenAdded);
  Form->addRow(chkStartWhenAdded);
  chkNotify = new QCheckBox("&Tell me when a download is done", Page);
  chkNotify->setObjectName("chkNotify");
  chkNotify->setChecked(FSettings.NotifyWhenDone);
  Form->addRow(chkNotify);
  chkOpenFolder = new QCheckBox("&Open the folder of a completed download", Page);
  chkOpenFolder->setObjectName("chkOpenFolder");
  chkOpenFolder->setChecked(FSettings.OpenFolderWhenDone);
  Form->addRow(chkOpenFolder);
  return Page;
}

QWidget* TwkSettingsDialog::NetworkPage(const QString& EnvironmentProxy) {
  auto* Page = new QWidget(this);
  auto* Layout = new QVBoxLayout(Page);
  auto* Retries = new QGroupBox("Retries", Page);
  auto* RetryForm = new QFormLayout(Retries);
  spnAttempts = NewSpin(Retries, "spnAttempts", 1, 100, FSettings.TryCount);
  RetryForm->addRow("Attempts per &range:", spnAttempts);
  // Milliseconds are rounded up to whole seconds: 1500 gives 2499 / 1000 = 2, and 300 gives 1299 /
  // 1000 = 1 instead of 0. Settings repeats this formula to find out whether the box was changed,
  // so both places must be altered together, here and for the time-out below.
  spnRetryPause = NewSpin(Retries, "spnRetryPause", 1, 3600, (FSettings.RetryPauseMs + 999) / 1000, " s");
  RetryForm->addRow("&Pause before another attempt:", spnRetryPause);
  spnTimeOut = NewSpin(Retries, "spnTimeOut", 1, 3600, (FSettings.TimeOutMs + 999) / 1000, " s");
  RetryForm->addRow("&Give up on a silent server after:", spnTimeOut);
  Layout->addWidget(Retries);

  auto* Proxy = new QGroupBox("Proxy", Page);
  auto* ProxyLayout = new QFormLayout(Proxy);
  // The three radio buttons exclude one another only because they share the parent Proxy; there is
  // no button group. Giving one of them a row widget as its parent, as the host edit has, would
  // let two be checked at once.
  rbProxyEnvironment = new QRadioButton("From the &environment", Proxy);
  rbProxyEnvironment->setObjectName("rbProxyEnvironment");
  auto* EnvironmentText =
      new QLabel(EnvironmentProxy.isEmpty() ? QString("(none set)") : EnvironmentProxy, Proxy);
  EnvironmentText->setObjectName("lblEnvironmentProxy");
  EnvironmentText->setWordWrap(true);
  ProxyLayout->addRow(rbProxyEnvironment, EnvironmentText);
  rbProxyNone = new QRadioButton("&No proxy", Proxy);
  rbProxyNone->setObjectName("rbProxyNone");
  ProxyLayout->addRow(rbProxyNone);
  rbProxyManual = new QRadioButton("&This proxy:", Proxy);
  rbProxyManual->setObjectName("rbProxyManual");
  auto* HostRow = new QWidget(Proxy);
  auto* HostLayout = new QHBoxLayout(HostRow);
  HostLayout->setContentsMargins(0, 0, 0, 0);
  edtProxyHost = new QLineEdit(QString::fromStdString(FSettings.ProxyHost), HostRow);
  edtProxyHost->setObjectName("edtProxyHost");
  edtProxyHost->setPlaceholderText("host");
  spnProxyPort = NewSpin(HostRow, "spnProxyPort", 1, 65535, FSettings.ProxyPort);
  HostLayout->addWidget(edtProxyHost, 1);
  HostLayout->addWidget(new QLabel("Port:", HostRow));
  HostLayout->addWidget(spnProxyPort);
  ProxyLayout->addRow(rbProxyManual, HostRow);
  edtProxyUser = new QLineEdit(QString::fromStdString(FSettings.ProxyUser), Proxy);
  edtProxyUser->setObjectName("edtProxyUser");
  ProxyLayout->addRow("&User:", edtProxyUser);
  edtProxyPassword = new QLineEdit(QString::fromStdString(FSettings.ProxyPassword), Proxy);
  edtProxyPassword->setObjectName("edtProxyPassword");
  edtProxyPassword->setEchoMode(QLineEdit::Password);
  edtProxyPassword->setToolTip("Kept until the program ends, never written to disk");
  ProxyLayout->addRow("Pass&word:", edtProxyPassword);
  auto* PasswordNote = new QLabel("The password is not saved: it is asked for again after a restart.", Proxy);
  PasswordNote->setWordWrap(true);
  ProxyLayout->addRow(PasswordNote);
  (FSettings.ProxyMode == pmNone     ? rbProxyNone
   : FSettings.ProxyMode == pmManual ? rbProxyManual
                                     : rbProxyEnvironment)
      ->setChecked(true);
  // Any mode other than pmNone and pmManual has checked the environment button above. A switch
  // makes two buttons emit toggled, so the slot runs twice; that does no harm, as it reads the
  // current state instead of the signal's argument.
  for (QRadioButton* B : {rbProxyEnvironment, rbProxyNone, rbProxyManual})
    connect(B, &QRadioButton::toggled, this, &TwkSettingsDialog::UpdateProxyFields);
  Layout->addWidget(Proxy);
  Layout->addStretch(1);
  return Page;
}

QWidget* TwkSettingsDialog::CertificatesPage() {
  auto* Page = new QWidget(this);
  auto* Layout = new QVBoxLayout(Page);
  auto* Intro = new QLabel(
      "Certificates are checked in full by default. Turn a check off only for a server you know:", Page);
  Intro->setWordWrap(true);
  Layout->addWidget(Intro);
  // A text's position is the TwkIgnoredCheck value it describes, because the loop below and
  // Settings both cast the index to that type. Reordering the texts alone would make a box switch
  // off a different check from the one it names.
  static const char* const Texts[icPolicy + 1] = {
      "Accept a certificate for another host &name",   "Accept an &expired or not yet valid certificate",
      "Accept a certificate of an &unknown authority", "Do not check for &revocation",
      "Accept a certificate made for another &use",    "Accept certificate &policy errors",
  };
  for (int I = 0; I <= icPolicy; ++I) {
    chkIgnore[I] = new QCheckBox(Texts[I], Page);
    chkIgnore[I]->setObjectName(QString("chkIgnore%1").arg(I));
    // A ticked box means that the check is skipped, so with no bits set all boxes are clear.
    chkIgnore[I]->setChecked((FSettings.IgnoredChecks & IgnoredCheck(static_cast<TwkIgnoredCheck>(I))) != 0);
    Layout->addWidget(chkIgnore[I]);
  }
  auto* CaForm = new QFormLayout();
  edtCaFile = new QLineEdit(QString::fromStdString(FSettings.CaFile), Page);
  edtCaFile->setObjectName("edtCaFile");
  edtCaFile->setPlaceholderText("PEM file of an authority to trust beside the system's");
  CaForm->addRow("Also &trust:", WithBrowse(Page, edtCaFile, false, "Certificate authority"));
  Layout->addLayout(CaForm);
  Layout->addStretch(1);
  return Page;
}

// Disabled fields keep their contents, and Settings reads them whatever the mode is. Host and
// login thus survive a change to another mode and back.
void TwkSettingsDialog::UpdateProxyFields() {
  const bool Manual = rbProxyManual->isChecked();
  for (QWidget* W :
       std::initializer_list<QWidget*>{edtProxyHost, spnProxyPort, edtProxyUser, edtProxyPassword})
    W->setEnabled(Manual);
}

TwkAppSettings TwkSettingsDialog::Settings() const {
  // Starting from the copy lets a setting that has no widget here pass through unchanged.
  TwkAppSettings S = FSettings;
  S.DownloadFolder = edtFolder->text().trimmed().toStdString();
  S.RangesPerFile = spnRanges->value();
  S.DownloadsAtOnce = spnAtOnce->value();
  S.SpeedLimitKiB = spnSpeedLimit->value();
  S.StartWhenAdded = chkStartWhenAdded->isChecked();
  S.TryCount = spnAttempts->value();
  // Seconds in the dialog; a stored value below a second stays as it was.
  if (spnRetryPause->value() != (FSettings.RetryPauseMs + 999) / 1000)
    S.RetryPauseMs = spnRetryPause->value() * 1000;
  // A stored 1500 is shown as 2 and stays 1500 while the box says 2; choosing 3 stores 3000.
  // Without the comparison, merely accepting the dialog would turn 1500 into 2000.
  if (spnTimeOut->value() != (FSettings.TimeOutMs + 999) / 1000) S.TimeOutMs = spnTimeOut->value() * 1000;
  S.ProxyMode = rbProxyNone->isChecked() ? pmNone : rbProxyManual->isChecked() ? pmManual : pmEnvironment;
  S.ProxyHost = edtProxyHost->text().trimmed().toStdString();
  S.ProxyPort = spnProxyPort->value();
  // User name and password are taken exactly as typed, since a space may belong to them; host and
  // paths are trimmed.
  S.ProxyUser = edtProxyUser->text().toStdString();
  S.ProxyPassword = edtProxyPassword->text().toStdString();
  // The mask is built anew from the boxes, so that clearing a box removes its bit. A bit that has
  // no box is dropped as well.
  S.IgnoredChecks = 0;
  for (int I = 0; I <= icPolicy; ++I)
    if (chkIgnore[I]->isChecked()) S.IgnoredChecks |= IgnoredCheck(static_cast<TwkIgnoredCheck>(I));
  S.CaFile = edtCaFile->text().trimmed().toStdString();
  S.NotifyWhenDone = chkNotify->isChecked();
  S.OpenFolderWhenDone = chkOpenFolder->isChecked();
  return S;
}
