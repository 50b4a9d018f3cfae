// A Qt widget that gives a windowless graphic control (the progress bar) its
// window: the control paints on an image the size of the widget, and the widget
// shows that image. The widget's geometry is the control's: moving or resizing
// the widget sets the control's bounds and repaints it.
#pragma once
#include <QWidget>
#include <memory>

#include "framework/wkControls.h"
#include "progress/qt/wkQtCanvas.h"

class TwkQtBarWidget : public QWidget, public TControlParent {
  Q_OBJECT

 public:
  explicit TwkQtBarWidget(QWidget* Parent = nullptr);
  ~TwkQtBarWidget() override;

  // Hosts Control (not owned; null detaches the current one): becomes its parent
  // and takes its position and size as the widget's geometry. A control destroyed
  // while hosted detaches itself.
  void SetControl(TGraphicControl* Control);
  TGraphicControl* GetControl() const { return FControl; }

  // TControlParent
  bool HandleAllocated() const override;
  TCanvas* GetControlCanvas() override;
  void ControlPainted() override;

  QSize sizeHint() const override;

 protected:
  void paintEvent(QPaintEvent* Event) override;
  void resizeEvent(QResizeEvent* Event) override;
  void moveEvent(QMoveEvent* Event) override;
  void changeEvent(QEvent* Event) override;

 private:
  class TWatcher;
  void Detach();
  void SyncBounds();
  QColor ParentColor() const;
  TGraphicControl* FControl = nullptr;
  std::unique_ptr<TWatcher> FWatcher;
  std::unique_ptr<TwkQtCanvas> FCanvas;
  // The image no longer shows the control as it is (new size, new control).
  bool FStale = true;
  bool FPainting = false;
};
