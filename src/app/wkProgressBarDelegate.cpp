/*
 * Paints a progress cell by letting the item style draw the cell without its text and then laying
 * an image of the bar over it. One bar and one host serve all rows: Render gives the host a fresh
 * canvas and the bar its bounds and plan, paints, then takes canvas and plan away again. Since
 * const methods change this shared state, one rendering must end before the next begins.
 */
#include "app/wkProgressBarDelegate.h"

#include <QApplication>
#include <QPainter>
#include <exception>

#include "app/wkDownloadTableModel.h"
#include "progress/qt/wkQtCanvas.h"
#include "progress/wkProgressBar.h"

// Lends the bar an image of the size it is to paint.
class TwkProgressBarDelegate::THost : public TControlParent {
 public:
  bool HandleAllocated() const override { return true; }
  TCanvas* GetControlCanvas() override { return Canvas.get(); }
  std::unique_ptr<TwkQtCanvas> Canvas;
};

TwkProgressBarDelegate::TwkProgressBarDelegate(TwkDownloadTableModel& Model, QObject* Parent)
    : QStyledItemDelegate(Parent),
      FModel(Model),
      FBar(std::make_unique<TwkProgressBar>(nullptr)),
      FHost(std::make_unique<THost>()) {
  FBar->SetProgressSplit(kTotalShare);
  FBar->SetParent(FHost.get());
}

// FHost is declared after FBar and so is destroyed first; the bar has to let go of it before that.
TwkProgressBarDelegate::~TwkProgressBarDelegate() { FBar->SetParent(nullptr); }

// A cell of 100 by 26 leaves a bar of 94 by 20. A cell of 6 pixels or less either way leaves an
// empty size, for which Render returns a null image and paint draws no bar.
QRect TwkProgressBarDelegate::BarRect(const QRect& Cell) {
  return Cell.adjusted(kMargin, kMargin, -kMargin, -kMargin);
}

QImage TwkProgressBarDelegate::Render(TwkResourceStateList* Plan, QSize Size, qreal Ratio,
                                      const QColor& Behind) const {
  if (Size.isEmpty()) return QImage();
  FHost->Canvas = std::make_unique<TwkQtCanvas>(Size.width(), Size.height(), Ratio);
  FHost->Canvas->SetParentColor(Behind);
  FBar->SetBounds(0, 0, Size.width(), Size.height());
  FBar->OnPaint = [Plan](TObject*, TwkResourceStateList*& State) { State = Plan; };
  try {
    // A standard exception ends here, so the cleanup below still runs and the canvas is returned
    // with whatever was drawn before it.
    FBar->Paint();
  } catch (const std::exception& E) {
    qWarning("Painting a progress bar failed: %s", E.what());
  }
  FBar->OnPaint = nullptr;
  QImage Image = FHost->Canvas->GetImage();
  FHost->Canvas.reset();
  return Image;
}

void TwkProgressBarDelegate::paint(QPainter* Painter, const QStyleOptionViewItem& Option,
                                   const QModelIndex& Index) const {
  QStyleOptionViewItem O = Option;
  initStyleOption(&O, Index);
  O.text.clear();
  QStyle* Style = O.widget != nullptr ? O.widget->style() : QApplication::style();
  // The cell's own background and selection, then the bar over them.
  Style->drawControl(QStyle::CE_ItemViewItem, &O, Painter, O.widget);
  const QRect Bar = BarRect(O.rect);
  const bool Selected = (O.state & QStyle::State_Selected) != 0;
  const bool Alternate = (O.features & QStyleOptionViewItem::Alternate) != 0;
  // Selection goes before alternation: a selected alternate row takes Highlight.
  const QColor Behind = O.palette.color(Selected    ? QPalette::Highlight
                                        : Alternate ? QPalette::AlternateBase
                                                    : QPalette::Base);
  const qreal Ratio = Painter->device() != nullptr ? Painter->device()->devicePixelRatioF() : 1.0;
  const QImage Image = Render(FModel.PlanAt(Index.row()), Bar.size(), Ratio, Behind);
  if (!Image.isNull()) Painter->drawImage(Bar.topLeft(), Image);
}

QSize TwkProgressBarDelegate::sizeHint(const QStyleOptionViewItem& Option, const QModelIndex& Index) const {
  QSize S = QStyledItemDelegate::sizeHint(Option, Index);
  // Wide enough to tell ranges apart, high enough for both strips to show colour.
  return QSize(std::max(S.width(), 160), std::max(S.height(), Option.fontMetrics.height() + 2 * kMargin + 4));
}
