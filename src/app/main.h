// The main window of the program: a URL and a local file name, Start and Stop, a
// segmented progress bar of the download's ranges, and the download's state kept
// in a state file while the window is closed: loaded when the window is shown,
// stored (or, after a completed download, deleted) when it closes.
#pragma once
#include <QWidget>
#include <functional>
#include <memory>
#include <string>

#include "app/DemoBaseFormUnit.h"
#include "components/wkDownLoader.h"
#include "framework/wkTypes.h"
#include "progress/wkProgressBarDC.h"

class QLabel;
class QLineEdit;
class QPushButton;
class TwkQtBarWidget;

// The design-time settings of the window's downloader.
extern const char* const SDesignURL;           // a small public test image
extern const char* const SDesignFileName;      // "testimage.jpg", in the download folder
extern const char* const SDesignAgent;         // the components' default user agent
std::string DesignLocalFolder();               // the user's download folder
std::string DesignLocalFile();                 // DesignLocalFolder()/SDesignFileName
constexpr int kWindowBatchSize = 1024 * 1024;  // the largest read
constexpr int64_t kWindowMinRangeSize = 8192;  // the smallest range worth a connection

extern const char* const SFormCaption;  // "Resuming of the downloading - Sample"
extern const char* const SDemoHint;     // the text above the edits
extern const char* const SDownloadCompleted;
extern const char* const SDownloadWarnings;  // "Process completed with some warnings"
extern const char* const SDownloadStopped;   // "Process stopped"
extern const char* const SDownloadBusy;      // "Downloading is in progress"

// The box a status calls for: false for none (psProcess, psUnknown).
bool StatusMessage(TwkProcessStatus Status, const std::string& ErrorsText, std::string& Text,
                   std::string& Caption);

class TForm1 : public TwkDemoBaseForm {
 public:
  explicit TForm1(QWidget* Parent = nullptr);
  ~TForm1() override;

  QLabel* Label3;
  QLabel* Label1;
  QLineEdit* edtURL;
  QLabel* Label2;
  QLineEdit* edtFileName;
  QPushButton* btnStart;
  QPushButton* btnStop;
  // The bar, bound to the downloader, and the widget that gives it its place on
  // the window.
  std::unique_ptr<TwkProgressBarDC> wkProgressBar1;
  TwkQtBarWidget* wkProgressBar1Host;
  // Created with the window, with its design-time settings.
  std::unique_ptr<TwkDownLoader> DownLoader;

  void btnStartClick();
  void btnStopClick();
  void edtURLChange();
  void edtFileNameChange();
  void DownLoaderChanged(TObject* Sender);
  void DownLoaderStatusChanged(TObject* Sender, TwkProcessStatus Status);
  // A transfer that ended with errors but without a status box (one that failed in
  // its information phase reports no psFailed) shows its errors here.
  void DownLoaderProcessCompleted(TObject* Sender);
  void FormShow();
  void FormCloseQuery(bool& CanClose);
  void FormClose();

  const std::string& GetStateFilePath() const { return FStateFilePath; }

 protected:
  // Where FormShow puts the state file: settings.ini beside the program.
  virtual std::string StateFilePath() const;
  void showEvent(QShowEvent* Event) override;
  void closeEvent(QCloseEvent* Event) override;

 private:
  // Runs a handler; an exception leaves it as the application's error box.
  void Guarded(const std::function<void()>& Handler);
  void CreateDownLoader();
  std::string FStateFilePath;
  bool FUpdating = false;
  bool FShown = false;
  // Whether the running transfer has shown the box of a final status.
  bool FOutcomeShown = false;
};
