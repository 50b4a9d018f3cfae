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
#include "app/wkStateFile.h"
#include "framework/wkTypes.h"
#include "progress/wkProgressBar.h"

class QLabel;
class QLineEdit;
class QPushButton;
class TwkQtBarWidget;

// The downloader as the window drives it: the single-resource downloader of the
// download components plugs in here. It reports its URL and local file changes
// through OnChanged and the overall status through OnStatusChanged, both on the
// GUI thread.
class TwkFormDownLoader : public TwkDownloadStateHost {
 public:
  // Raises "Operation is in progress" while a download runs.
  virtual void Start(bool Async) = 0;
  virtual void Stop() = 0;
  virtual bool GetIsBusy() const = 0;
  // Every recorded error message of the last transfer, a line each.
  virtual std::string GetErrorsText() const = 0;

  TNotifyEvent OnChanged;
  std::function<void(TObject* Sender, TwkProcessStatus Status)> OnStatusChanged;
};

// The design-time settings of the window's downloader.
extern const char* const SDesignURL;        // a small public test image
extern const char* const SDesignFileName;   // "testimage.jpg", in the download folder
extern const char* const SDesignAgent;      // the components' default user agent
std::string DesignLocalFolder();            // the user's download folder
std::string DesignLocalFile();              // DesignLocalFolder()/SDesignFileName

extern const char* const SFormCaption;      // "Resuming of the downloading - Sample"
extern const char* const SDemoHint;         // the text above the edits
extern const char* const SDownloadCompleted;
extern const char* const SDownloadWarnings; // "Process completed with some warnings"
extern const char* const SDownloadStopped;  // "Process stopped"
extern const char* const SDownloadBusy;     // "Downloading is in progress"

// The box a status calls for: false for none (psProcess, psUnknown).
bool StatusMessage(TwkProcessStatus Status, const std::string& ErrorsText, std::string& Text,
                   std::string& Caption);

class TForm1 : public TwkDemoBaseForm {
 public:
  explicit TForm1(QWidget* Parent = nullptr);
  ~TForm1() override;

  // Binds the downloader (not owned: it outlives the binding; null unbinds). The
  // window takes over its OnChanged and OnStatusChanged and shows its URL and
  // local file at once; the bar draws its range plan.
  void SetDownLoader(TwkFormDownLoader* Value);
  TwkFormDownLoader* GetDownLoader() const { return DownLoader; }

  QLabel* Label3;
  QLabel* Label1;
  QLineEdit* edtURL;
  QLabel* Label2;
  QLineEdit* edtFileName;
  QPushButton* btnStart;
  QPushButton* btnStop;
  // The bar and the widget that gives it its place on the window.
  std::unique_ptr<TwkProgressBar> wkProgressBar1;
  TwkQtBarWidget* wkProgressBar1Host;

  void btnStartClick();
  void btnStopClick();
  void edtURLChange();
  void edtFileNameChange();
  void DownLoaderChanged(TObject* Sender);
  void DownLoaderStatusChanged(TObject* Sender, TwkProcessStatus Status);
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
  TwkFormDownLoader* DownLoader = nullptr;
  std::string FStateFilePath;
  bool FUpdating = false;
  bool FShown = false;
};
