#include "progress/qt/wkQtBarWidget.h"

#include <QEvent>
#include <QPainter>
#include <exception>

// Learns of the hosted control's destruction through the framework's free
// notification, so that the widget never paints a control that is gone.
class TwkQtBarWidget::TWatcher : public TComponent {
 public:
  explicit TWatcher(TwkQtBarWidget* Widget) : TComponent(nullptr), FWidget(Widget) {}

 protected:
  void Notification(TComponent* AComponent, TOperation Operation) override {
    TComponent::Notification(AComponent, Operation);
    if (Operation == opRemove && AComponent == FWidget->FControl) FWidget->FControl = nullptr;
  }

 private:
  TwkQtBarWidget* FWidget;
};

TwkQtBarWidget::TwkQtBarWidget(QWidget* Parent)
    : QWidget(Parent), FWatcher(std::make_unique<TWatcher>(this)) {
  // The image is drawn over whatever lies behind it, as a windowless control is.
  setAttribute(Qt::WA_OpaquePaintEvent, false);
}

TwkQtBarWidget::~TwkQtBarWidget() { Detach(); }

void TwkQtBarWidget::Detach() {
  if (FControl == nullptr) return;
  if (FControl->GetParent() == this) FControl->SetParent(nullptr);
  FWatcher->RemoveFreeNotification(FControl);
  FControl = nullptr;
}

void TwkQtBarWidget::SetControl(TGraphicControl* Control) {
  if (Control == FControl) return;
  Detach();
  FControl = Control;
  FStale = true;
  if (FControl != nullptr) {
    FWatcher->FreeNotification(FControl);
    FControl->SetParent(this);
    setGeometry(FControl->GetLeft(), FControl->GetTop(), FControl->GetWidth(), FControl->GetHeight());
    SyncBounds();
  }
  update();
}

bool TwkQtBarWidget::HandleAllocated() const { return testAttribute(Qt::WA_WState_Created); }

QColor TwkQtBarWidget::ParentColor() const {
  const QWidget* Behind = parentWidget() != nullptr ? parentWidget() : this;
  return Behind->palette().color(Behind->backgroundRole());
}

TCanvas* TwkQtBarWidget::GetControlCanvas() {
  const qreal Ratio = devicePixelRatioF();
  if (!FCanvas || FCanvas->GetWidth() != width() || FCanvas->GetHeight() != height() ||
      FCanvas->GetImage().devicePixelRatio() != Ratio)
    FCanvas = std::make_unique<TwkQtCanvas>(width(), height(), Ratio);
  FCanvas->SetParentColor(ParentColor());
  return FCanvas.get();
}

void TwkQtBarWidget::ControlPainted() {
  FStale = false;
  // Inside paintEvent the image is about to be shown; asking again would loop.
  if (!FPainting) update();
}

void TwkQtBarWidget::SyncBounds() {
  if (FControl == nullptr) return;
  FControl->SetBounds(x(), y(), width(), height());
}

void TwkQtBarWidget::paintEvent(QPaintEvent*) {
  if (FControl == nullptr) return;
  // A hidden control shows nothing, not its last image (it paints only while it
  // is being designed).
  if (!FControl->GetVisible() && !FControl->IsDesigning()) {
    FStale = true;
    return;
  }
  const bool SizeChanged = !FCanvas || FCanvas->GetWidth() != width() || FCanvas->GetHeight() != height();
  if (FStale || SizeChanged) {
    FPainting = true;
    // Nothing may leave an event handler through Qt: a drawing hook that raises
    // costs this frame (the last image stays), not the program.
    try {
      FControl->Paint();
    } catch (const std::exception& E) {
      qWarning("Painting the bar failed: %s", E.what());
    }
    FPainting = false;
  }
  if (!FCanvas) return;
  QPainter P(this);
  P.drawImage(QPoint(0, 0), FCanvas->GetImage());
}

void TwkQtBarWidget::resizeEvent(QResizeEvent* Event) {
  QWidget::resizeEvent(Event);
  SyncBounds();
  FStale = true;
}

void TwkQtBarWidget::moveEvent(QMoveEvent* Event) {
  QWidget::moveEvent(Event);
  SyncBounds();
}

void TwkQtBarWidget::changeEvent(QEvent* Event) {
  QWidget::changeEvent(Event);
  // A new palette or style changes what the parts look like.
  if (Event->type() == QEvent::PaletteChange || Event->type() == QEvent::StyleChange) {
    FStale = true;
    update();
  }
}

QSize TwkQtBarWidget::sizeHint() const {
  return FControl != nullptr ? QSize(FControl->GetWidth(), FControl->GetHeight()) : QWidget::sizeHint();
}
