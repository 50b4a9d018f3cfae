// The download list as a Qt table: one row per download of the manager, columns
// name, size, progress (drawn by the bar delegate), percent, speed, time left and
// status. The manager reports a change at every block received; the model passes
// them on to the views at most every UpdateMs, for the rows that changed.
#pragma once
#include <QAbstractTableModel>
#include <QTimer>
#include <set>

class TwkDownloadManager;
class TwkResourceStateList;

class TwkDownloadTableModel : public QAbstractTableModel {
  Q_OBJECT

 public:
  enum TColumn { cnName, cnSize, cnProgress, cnPercent, cnSpeed, cnTimeLeft, cnStatus, cnCount };
  static constexpr int kUpdateMs = 200;

  // Follows Manager's rows (it takes the manager's row events).
  explicit TwkDownloadTableModel(TwkDownloadManager& Manager, QObject* Parent = nullptr);
  ~TwkDownloadTableModel() override;

  int rowCount(const QModelIndex& Parent = QModelIndex()) const override;
  int columnCount(const QModelIndex& Parent = QModelIndex()) const override;
  QVariant data(const QModelIndex& Index, int Role = Qt::DisplayRole) const override;
  QVariant headerData(int Section, Qt::Orientation Orientation, int Role = Qt::DisplayRole) const override;
  Qt::ItemFlags flags(const QModelIndex& Index) const override;

  // The plan the progress bar of Row draws (none for a row that has none).
  TwkResourceStateList* PlanAt(int Row) const;
  TwkDownloadManager& GetManager() const { return FManager; }
  // Passes the changes held back to the views now.
  void Flush();

 private:
  QVariant Text(int Row, int Column) const;
  TwkDownloadManager& FManager;
  std::set<int> FChanged;
  QTimer FTimer;
};
