// The settings dialog: where downloads go and how many ranges and downloads run at
// once, retries, the proxy (the environment's, none, or one with a login), the
// certificate checks to relax and an extra authority to trust, and what happens
// when a download is done. The proxy password is kept for the session only.
#pragma once
#include <QDialog>

#include "app/wkAppSettings.h"

class QCheckBox;
class QComboBox;
class QLabel;
class QLineEdit;
class QRadioButton;
class QSpinBox;
class QTabWidget;

class TwkSettingsDialog : public QDialog {
  Q_OBJECT

 public:
  // EnvironmentProxy: what the environment's proxy is, as shown beside its choice.
  TwkSettingsDialog(const TwkAppSettings& Settings, const QString& EnvironmentProxy,
                    QWidget* Parent = nullptr);

  // The settings as the dialog holds them.
  TwkAppSettings Settings() const;

  QTabWidget* Tabs;
  QLineEdit* edtFolder;
  QSpinBox* spnRanges;
  QSpinBox* spnAtOnce;
  QSpinBox* spnSpeedLimit;
  QCheckBox* chkStartWhenAdded;
  QSpinBox* spnAttempts;
  QSpinBox* spnRetryPause;
  QSpinBox* spnTimeOut;
  QRadioButton* rbProxyEnvironment;
  QRadioButton* rbProxyNone;
  QRadioButton* rbProxyManual;
  QLineEdit* edtProxyHost;
  QSpinBox* spnProxyPort;
  QLineEdit* edtProxyUser;
  QLineEdit* edtProxyPassword;
  QCheckBox* chkIgnore[icPolicy + 1];
  QLineEdit* edtCaFile;
  QCheckBox* chkNotify;
  QCheckBox* chkOpenFolder;

 private:
  QWidget* DownloadsPage();
  QWidget* NetworkPage(const QString& EnvironmentProxy);
  QWidget* CertificatesPage();
  void UpdateProxyFields();
  TwkAppSettings FSettings;
};
