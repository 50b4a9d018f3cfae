// Draws the progress column of the download list: each row's range plan as the
// segmented progress bar draws it (the total bar above, every range at its offset
// below), painted by the bar itself onto an image the size of the cell.
//
// A row is far lower than a window's bar may be, so the bar here gives its ranges
// the larger share of its height (the ranges' strip would otherwise be three pixels
// high, of which the style's outline leaves one in colour).
#pragma once
#include <QImage>
#include <QStyledItemDelegate>
#include <memory>

class TwkProgressBar;
class TwkResourceStateList;
class TwkDownloadTableModel;

class TwkProgressBarDelegate : public QStyledItemDelegate {
  Q_OBJECT

 public:
  // The share of the bar's height the total bar takes, in percent.
  static constexpr int kTotalShare = 40;
  // Room between the cell's edge and the bar.
  static constexpr int kMargin = 3;

  explicit TwkProgressBarDelegate(TwkDownloadTableModel& Model, QObject* Parent = nullptr);
  ~TwkProgressBarDelegate() override;

  void paint(QPainter* Painter, const QStyleOptionViewItem& Option, const QModelIndex& Index) const override;
  QSize sizeHint(const QStyleOptionViewItem& Option, const QModelIndex& Index) const override;

  // Where the bar goes in a cell.
  static QRect BarRect(const QRect& Cell);
  // The bar drawing Plan (none: frame and background only) at Size logical pixels,
  // Ratio device pixels each, over a window of colour Behind.
  QImage Render(TwkResourceStateList* Plan, QSize Size, qreal Ratio, const QColor& Behind) const;
  // The bar that paints the rows, with its settings.
  TwkProgressBar& GetBar() const { return *FBar; }

 private:
  class THost;
  TwkDownloadTableModel& FModel;
  std::unique_ptr<TwkProgressBar> FBar;
  std::unique_ptr<THost> FHost;
};
