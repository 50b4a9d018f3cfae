// The dialog that adds downloads: URLs one a line, prefilled with the clipboard's
// when it holds any, and whether to start them at once.
#pragma once
#include <QDialog>
#include <string>
#include <vector>

class QCheckBox;
class QDialogButtonBox;
class QLabel;
class QPlainTextEdit;

class TwkAddUrlsDialog : public QDialog {
  Q_OBJECT

 public:
  // ClipboardText: what the clipboard holds (its URLs fill the box).
  TwkAddUrlsDialog(const QString& ClipboardText, bool Start, QWidget* Parent = nullptr);

  std::vector<std::string> Urls() const;
  bool StartNow() const;

  QPlainTextEdit* edtUrls;
  QCheckBox* chkStart;
  QLabel* lblCount;
  QDialogButtonBox* Buttons;

 private:
  void UpdateCount();
};
