/*
 * Builds a window with a clickable picture banner above an empty panel that derived windows fill.
 * The constructor nests the layouts, a column holding the banner and the panel and a row inside
 * the banner, and gives the three pictures one shared click handler. A click travels from the
 * mouse release through OnClick to imLogoLeftClick, which asks the virtual GetSupportUrl at that
 * moment, so a derived override decides the address.
 */
#include "app/DemoBaseFormUnit.h"

#include <QDesktopServices>
#include <QFrame>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QMouseEvent>
#include <QScreen>
#include <QUrl>
#include <QVBoxLayout>

namespace {

constexpr int kLogoHeight = 78;

// The pictures are built into the program (images/*.png).
TwkImage* MakeImage(QWidget* Parent, const char* Name, const char* Resource) {
  auto* Image = new TwkImage(Parent);
  Image->setObjectName(Name);
  Image->setPixmap(QPixmap(Resource));
  Image->setCursor(Qt::PointingHandCursor);
  return Image;
}

}  // namespace

void TwkImage::mouseReleaseEvent(QMouseEvent* Event) {
  // The test below checks OnClick last because calling an empty std::function throws; a picture
  // without a handler just ignores clicks.
  QLabel::mouseReleaseEvent(Event);
  // A click is a press and a release of the left button over the picture.
  if (Event->button() == Qt::LeftButton && rect().contains(Event->position().toPoint()) && OnClick) OnClick();
}

TwkDemoBaseForm::TwkDemoBaseForm(QWidget* Parent) : QWidget(Parent) {
  resize(639 - kFormFrameWidth, 480 - kFormFrameHeight);
  // Button face behind everything, as dialogs have.
  setBackgroundRole(QPalette::Window);
  setAutoFillBackground(true);
  QFont Font("Tahoma");
  Font.setPixelSize(11);
  setFont(Font);

  auto* Column = new QVBoxLayout(this);
  Column->setContentsMargins(0, 0, 0, 0);
  Column->setSpacing(0);
  pnlLogo = new QFrame(this);
  pnlLogo->setObjectName("pnlLogo");
  pnlLogo->setFrameShape(QFrame::NoFrame);
  pnlLogo->setFixedHeight(kLogoHeight);
  Column->addWidget(pnlLogo);
  pnlMain = new QFrame(this);
  pnlMain->setObjectName("pnlMain");
  pnlMain->setFrameShape(QFrame::NoFrame);
  // The stretch gives this panel all the height the banner leaves: 441 - 78 = 363 at the initial
  // size.
  Column->addWidget(pnlMain, 1);

  auto* Row = new QHBoxLayout(pnlLogo);
  Row->setContentsMargins(0, 0, 0, 0);
  Row->setSpacing(0);
  imLogoLeft = MakeImage(pnlLogo, "imLogoLeft", ":/images/logo_left.png");
  imLogoLeft->setFixedSize(406, kLogoHeight);
  imLogoMiggle = MakeImage(pnlLogo, "imLogoMiggle", ":/images/logo_middle.png");
  imLogoMiggle->setScaledContents(true);
  imLogoMiggle->setMinimumWidth(0);
  // Ignored keeps the pixmap's own width out of the layout, so this part can shrink to what is
  // left: 631 - 406 - 209 = 16 pixels at first.
  imLogoMiggle->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Fixed);
  imLogoMiggle->setFixedHeight(kLogoHeight);
  imLogoRight = MakeImage(pnlLogo, "imLogoRight", ":/images/logo_right.png");
  imLogoRight->setFixedSize(209, kLogoHeight);
  Row->addWidget(imLogoLeft);
  Row->addWidget(imLogoMiggle, 1);
  Row->addWidget(imLogoRight);
  for (TwkImage* Image : {imLogoLeft, imLogoMiggle, imLogoRight})
    Image->OnClick = [this] { imLogoLeftClick(); };

  // Centred on the screen.
  if (QScreen* Screen = QGuiApplication::primaryScreen()) {
    const QRect Free = Screen->availableGeometry();
    // move() places the frame's corner, so the frame is added back: the corner lies 639 / 2 = 319
    // left of and 480 / 2 = 240 above the centre. A derived constructor that resizes must place
    // itself again.
    move(Free.center() - QPoint((width() + kFormFrameWidth) / 2, (height() + kFormFrameHeight) / 2));
  }
}

std::string TwkDemoBaseForm::GetSupportUrl() const { return "https://example.org/wkdownload/support"; }

void TwkDemoBaseForm::imLogoLeftClick() {
  QDesktopServices::openUrl(QUrl(QString::fromStdString(GetSupportUrl())));
}
