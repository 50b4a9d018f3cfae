/*
 * Shows the manager's downloads as a flat Qt table, one row per entry, with row numbers equal to
 * the manager's indexes. No cell text is stored here: each request reads the entry afresh. Inserts
 * and removals pass straight on to the views, while changes collect as row numbers in a set until
 * a timer or a removal flushes them. The model takes over the manager's row callbacks for its
 * lifetime, so the manager must outlive it.
 */
#include "app/wkDownloadTableModel.h"

#include "app/wkDownloadManager.h"
#include "app/wkDownloadText.h"

TwkDownloadTableModel::TwkDownloadTableModel(TwkDownloadManager& Manager, QObject* Parent)
    : QAbstractTableModel(Parent), FManager(Manager) {
  FTimer.setSingleShot(true);
  FTimer.setInterval(kUpdateMs);
  connect(&FTimer, &QTimer::timeout, this, &TwkDownloadTableModel::Flush);
  FManager.OnBeginInsert = [this](int First, int Last) { beginInsertRows(QModelIndex(), First, Last); };
  FManager.OnEndInsert = [this] { endInsertRows(); };
  FManager.OnBeginRemove = [this](int Row) {
    // Rows below move up: what was held back for them is sent now.
    Flush();
    beginRemoveRows(QModelIndex(), Row, Row);
  };
  FManager.OnEndRemove = [this] { endRemoveRows(); };
  FManager.OnChanged = [this](int Row) {
    FChanged.insert(Row);
    // A running timer is left alone, since restarting it at every block would put the update off
    // while data keeps coming. Ten changes to row 3 within one interval give one signal.
    if (!FTimer.isActive()) FTimer.start();
  };
}

TwkDownloadTableModel::~TwkDownloadTableModel() {
  // The callbacks capture this model, so a later call from the manager would reach a destroyed
  // object.
  FManager.OnBeginInsert = nullptr;
  FManager.OnEndInsert = nullptr;
  FManager.OnBeginRemove = nullptr;
  FManager.OnEndRemove = nullptr;
  FManager.OnChanged = nullptr;
}

void TwkDownloadTableModel::Flush() {
  FTimer.stop();
  std::set<int> Rows;
  // Emptying the set first lets a change reported while the signals go out wait for the next flush
  // instead of altering the set being walked.
  Rows.swap(FChanged);
  for (int Row : Rows)
    if (Row < rowCount()) emit dataChanged(index(Row, 0), index(Row, cnCount - 1));
}

int TwkDownloadTableModel::rowCount(const QModelIndex& Parent) const {
  // A valid parent is a cell, and cells have no children in a table.
  return Parent.isValid() ? 0 : FManager.Count();
}

int TwkDownloadTableModel::columnCount(const QModelIndex& Parent) const {
  return Parent.isValid() ? 0 : cnCount;
}

Qt::ItemFlags TwkDownloadTableModel::flags(const QModelIndex& Index) const {
  return Index.isValid() ? Qt::ItemIsEnabled | Qt::ItemIsSelectable : Qt::NoItemFlags;
}

// Gives null for a row outside the list. The plan belongs to the entry, so fetch it anew rather
// than keep the pointer across a removal.
TwkResourceStateList* TwkDownloadTableModel::PlanAt(int Row) const {
  if (Row < 0 || Row >= FManager.Count()) return nullptr;
  return FManager.Entry(Row).GetPlan();
}

// Does not check Row itself; data() does so before calling.
QVariant TwkDownloadTableModel::Text(int Row, int Column) const {
  TwkDownloadEntry& E = FManager.Entry(Row);
  switch (Column) {
    case cnName:
      return QString::fromStdString(E.GetName());
    case cnSize:
      return QString::fromStdString(E.GetSize() > 0 ? FormatByteSize(E.GetSize()) : "");
    case cnPercent: {
      const int P = PercentOf(E.GetDone(), E.GetSize());
      // A negative percentage leaves the cell blank.
      return P < 0 ? QString() : QString::number(P) + "%";
    }
    case cnSpeed:
      return QString::fromStdString(FormatSpeed(E.GetSpeed()));
    case cnTimeLeft:
      return QString::fromStdString(FormatTimeLeft(E.GetSecondsLeft()));
    case cnStatus:
      return QString::fromStdString(E.GetStatusText());
    // The progress column ends here, without text.
    default:
      return QVariant();
  }
}

QVariant TwkDownloadTableModel::data(const QModelIndex& Index, int Role) const {
  if (!Index.isValid() || Index.row() >= FManager.Count()) return QVariant();
  const int Row = Index.row(), Column = Index.column();
  switch (Role) {
    case Qt::DisplayRole:
      return Text(Row, Column);
    case Qt::ToolTipRole: {
      TwkDownloadEntry& E = FManager.Entry(Row);
      if (Column == cnStatus && !E.GetErrorText().empty()) return QString::fromStdString(E.GetErrorText());
      if (Column == cnName) return QString::fromStdString(E.GetRecord().URL);
      return QVariant();
    }
    case Qt::TextAlignmentRole:
      if (Column == cnSize || Column == cnPercent || Column == cnSpeed || Column == cnTimeLeft)
        return QVariant(Qt::AlignRight | Qt::AlignVCenter);
      return QVariant(Qt::AlignLeft | Qt::AlignVCenter);
    case Qt::AccessibleTextRole:
      // The progress column has no display text, so its percentage is given as words instead.
      if (Column == cnProgress) {
        TwkDownloadEntry& E = FManager.Entry(Row);
        const int P = PercentOf(E.GetDone(), E.GetSize());
        return P < 0 ? QString() : QString::number(P) + "%";
      }
      return Text(Row, Column);
    default:
      return QVariant();
  }
}

QVariant TwkDownloadTableModel::headerData(int Section, Qt::Orientation Orientation, int Role) const {
  if (Orientation != Qt::Horizontal || Role != Qt::DisplayRole) return QVariant();
  // The order must follow the column numbers, which index this array.
  static const char* const Names[cnCount] = {"Name", "Size", "Progress", "%", "Speed", "Time left", "Status"};
  return Section >= 0 && Section < cnCount ? QString(Names[Section]) : QVariant();
}
