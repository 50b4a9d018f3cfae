// The download manager's main window: a toolbar (Add, Start, Pause, Remove, Open
// folder, Settings), the list of downloads with a segmented progress bar in every
// row, a details pane with the selected download's errors, a status line, and a
// tray icon with the overall progress while downloads run (where the desktop has a
// tray). URLs arrive through the Add dialog, Ctrl+V on the list, links or URL text
// dropped on the window, the command line and other copies of the program.
// Closing the window stops what runs and keeps every download for the next start.
#pragma once
#include <QMainWindow>
#include <QStringList>
#include <QTimer>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "app/wkAppSettings.h"
#include "app/wkDownloadListFile.h"

class QAction;
class QDialog;
class QLabel;
class QPlainTextEdit;
class QSplitter;
class QSystemTrayIcon;
class QTableView;
class TwkDownloadManager;
class TwkDownloadTableModel;
class TwkProgressBarDelegate;

// What to do with the files of downloads being removed.
enum TwkRemoveChoice : uint8_t { rcCancel, rcKeepFiles, rcDeleteFiles };

class TwkDownloadWindow : public QMainWindow {
  Q_OBJECT

 public:
  // StateFolder: the list and the plans; SettingsPath: the settings file.
  TwkDownloadWindow(const std::string& StateFolder, const std::string& SettingsPath,
                    QWidget* Parent = nullptr);
  ~TwkDownloadWindow() override;

  // Adds URLs (those that are none are told in the status line); started when the
  // settings say so.
  void AddUrls(const std::vector<std::string>& URLs);
  void AddUrls(const std::vector<std::string>& URLs, bool Start);
  // The toolbar's actions, on the selected rows.
  void AddClicked();
  void StartSelected();
  void PauseSelected();
  void RemoveSelected();
  void OpenFolderOfCurrent();
  void OpenFileOfCurrent();
  void SettingsClicked();
  // Ctrl+V: the clipboard's URLs.
  void PasteUrls();
  // Puts new settings in force and stores them.
  void ApplySettings(const TwkAppSettings& Settings);

  TwkDownloadManager& GetManager() const { return *FManager; }
  TwkDownloadTableModel& GetModel() const { return *FModel; }
  TwkProgressBarDelegate& GetDelegate() const { return *FDelegate; }
  const TwkAppSettings& GetSettings() const { return FSettings; }
  // What could not be read of the stored list at the start.
  const std::vector<std::string>& GetOpenProblems() const { return FOpenProblems; }
  // The texts of the desktop notifications so far, the latest last (also when no
  // notification service exists); the last hundred are kept.
  const QStringList& GetNotices() const { return FNotices; }

  // Modal steps, replaceable (the tests answer them): running a dialog, asking what
  // to do with removed files, asking for the proxy password.
  std::function<int(QDialog& Dialog)> ExecDialog;
  std::function<TwkRemoveChoice(int Count)> AskRemove;
  std::function<bool(const QString& User, QString& Password)> AskProxyPassword;

  QTableView* lvDownloads;
  QPlainTextEdit* memDetails;
  QLabel* lblStatus;
  QAction* actAdd;
  QAction* actStart;
  QAction* actPause;
  QAction* actRemove;
  QAction* actOpenFolder;
  QAction* actOpenFile;
  QAction* actSettings;
  QAction* actPaste;

 protected:
  void closeEvent(QCloseEvent* Event) override;
  void dragEnterEvent(QDragEnterEvent* Event) override;
  void dropEvent(QDropEvent* Event) override;

 private:
  void CreateActions();
  void CreateLayout();
  void Tick();
  std::vector<int> SelectedRows() const;
  int CurrentRow() const;
  void UpdateActions();
  void UpdateDetails();
  void UpdateStatusLine();
  void UpdateTray();
  void Finished(int Row, TwkDownloadOutcome Outcome);
  void Notify(const QString& Title, const QString& Text);
  // The proxy password of a manual proxy with a user, asked once a session.
  void EnsureProxyPassword();
  QString EnvironmentProxyText() const;

  std::string FSettingsPath;
  TwkAppSettings FSettings;
  std::unique_ptr<TwkDownloadManager> FManager;
  TwkDownloadTableModel* FModel = nullptr;
  TwkProgressBarDelegate* FDelegate = nullptr;
  QSystemTrayIcon* FTray = nullptr;
  QTimer FTicker;
  std::vector<std::string> FOpenProblems;
  QStringList FNotices;
  QString FLastFolder;  // the folder of the download last completed
  QString FNote;        // what the status line tells besides the counts
  bool FClosed = false;
};

// The program's icon, drawn (a down arrow over a segmented bar).
QIcon WkDownloadIcon();
