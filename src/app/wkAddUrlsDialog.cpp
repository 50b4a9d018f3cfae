/*
 * Collects URLs to download from the user. UrlsInText picks the URLs out of the clipboard text to
 * fill the box, and reads the box again on every change, so the count, the Add button and the
 * result of Urls agree on what counts as a URL.
 */
#include "app/wkAddUrlsDialog.h"

#include <QCheckBox>
#include <QDialogButtonBox>
#include <QLabel>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QVBoxLayout>

#include "app/wkDownloadText.h"

TwkAddUrlsDialog::TwkAddUrlsDialog(const QString& ClipboardText, bool Start, QWidget* Parent)
    : QDialog(Parent) {
  setObjectName("AddUrlsDialog");
  setWindowTitle("Add downloads");
  auto* Layout = new QVBoxLayout(this);
  auto* Prompt = new QLabel("&URLs to download, one a line (http, https or ftp):", this);
  edtUrls = new QPlainTextEdit(this);
  edtUrls->setObjectName("edtUrls");
  edtUrls->setTabChangesFocus(true);
  edtUrls->setLineWrapMode(QPlainTextEdit::NoWrap);
  Prompt->setBuddy(edtUrls);
  lblCount = new QLabel(this);
  lblCount->setObjectName("lblCount");
  chkStart = new QCheckBox("&Start the downloads now", this);
  chkStart->setObjectName("chkStart");
  chkStart->setChecked(Start);
  Buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, this);
  Buttons->button(QDialogButtonBox::Ok)->setText("&Add");
  Layout->addWidget(Prompt);
  Layout->addWidget(edtUrls, 1);
  Layout->addWidget(lblCount);
  Layout->addWidget(chkStart);
  Layout->addWidget(Buttons);
  connect(Buttons, &QDialogButtonBox::accepted, this, &QDialog::accept);
  connect(Buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
  connect(edtUrls, &QPlainTextEdit::textChanged, this, &TwkAddUrlsDialog::UpdateCount);

  // Text around the URLs is dropped here, and a clipboard without any URL leaves the box empty.
  const std::vector<std::string> FromClipboard = UrlsInText(ClipboardText.toStdString());
  QStringList Lines;
  for (const std::string& U : FromClipboard) Lines << QString::fromStdString(U);
  edtUrls->setPlainText(Lines.join('\n'));
  // With everything selected, the first paste or keystroke replaces the prefilled URLs.
  edtUrls->selectAll();
  // Brings the label and the Add button in line with the prefilled text, whether or not filling
  // the box signalled a change.
  UpdateCount();
  resize(560, 300);
}

std::vector<std::string> TwkAddUrlsDialog::Urls() const {
  return UrlsInText(edtUrls->toPlainText().toStdString());
}

bool TwkAddUrlsDialog::StartNow() const { return chkStart->isChecked(); }

void TwkAddUrlsDialog::UpdateCount() {
  const size_t N = Urls().size();
  lblCount->setText(N == 1 ? QString("1 URL") : QString("%1 URLs").arg(N));
  // Add works only while at least one URL is recognised, so the dialog's button cannot accept an
  // empty list.
  Buttons->button(QDialogButtonBox::Ok)->setEnabled(N > 0);
}
