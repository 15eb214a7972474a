/*
 * Holds the conversion list as a vector of rows and shows it to views as a flat table. data reads
 * cell texts through TAvcRec's column indexing and takes captions and alignment from AvcColumns;
 * the other roles follow the row's state, paths and clock. Setters change one row in place and,
 * except SetCompleted and SetTiming, emit dataChanged.
 */
#include "app/AvcListModel.h"

#include <QApplication>
#include <QColor>
#include <QIcon>
#include <QStyle>

#include <algorithm>
#include <cstdint>

namespace app {

// There is one spec per column, in TAvcColumn order, because data and headerData index this array
// by column number. Only the two file-name columns stretch, and their samples are empty because
// long names are elided.
const std::array<TAvcColumnSpec, AvcColumnCount> AvcColumns = {{
    {"Input File", 130, Qt::AlignLeft, "", true},
    {"Total Time", 65, Qt::AlignHCenter, "9:59:59", false},
    {"File Size", 75, Qt::AlignLeft, "999.99 MB", false},
    {"Output File", 140, Qt::AlignLeft, "", true},
    {"Progress", 58, Qt::AlignLeft, "100%", false},
    {"Current Time", 75, Qt::AlignHCenter, "9:59:59", false},
    {"File Size", 70, Qt::AlignLeft, "999.99 MB", false},
}};

// Fixed columns are placed first and their widths are taken from the spare width. With the design
// widths as both Current and Least and Available at 883, the fixed columns take 343, which leaves
// 540: the input name gets 540 × 130 / 270 = 260 and the output name the remaining 280.
TColumnWidths FitColumns(const TColumnWidths& Current, const TColumnWidths& Least, int Available) {
  TColumnWidths widths{};
  int spare = Available, stretchLeast = 0;
  for (int c = 0; c < AvcColumnCount; ++c) {
    if (AvcColumns[c].Stretch) {
      stretchLeast += Least[c];
      continue;
    }
    widths[c] = std::max(Current[c], Least[c]);
    spare -= widths[c];
  }
  // The last stretching column takes the remainder, so that the columns fill the width.
  int shareLeft = spare, leastLeft = stretchLeast;
  for (int c = 0; c < AvcColumnCount; ++c) {
    if (!AvcColumns[c].Stretch) continue;
    const int share = leastLeft > 0 ? int(int64_t(shareLeft) * Least[c] / leastLeft) : 0;
    widths[c] = std::max(share, Least[c]);
    // shareLeft drops by the share, not by the width given, so a column raised to its Least does
    // not shrink the columns after it.
    shareLeft -= share;
    leastLeft -= Least[c];
  }
  return widths;
}

QString& TAvcRec::operator[](int Column) {
  // The cast only removes the const that the delegation added, since *this is not const here.
  return const_cast<QString&>(static_cast<const TAvcRec&>(*this)[Column]);
}

const QString& TAvcRec::operator[](int Column) const {
  // There is no range check: Column must lie in 0..AvcColumnCount-1, which data and SetCell test
  // first.
  const QString* fields[AvcColumnCount] = {&InputFile, &TotalTime,   &FileSize,   &OutputFile,
                                           &Progress,  &CurrentTime, &CurrentSize};
  return *fields[Column];
}

QString StateText(const TAvcRow& Row) {
  switch (Row.State) {
    case TRowState::Waiting: return QStringLiteral("Waiting");
    case TRowState::Converting: return QStringLiteral("Converting");
    case TRowState::Paused: return QStringLiteral("Paused");
    case TRowState::Completed: return QStringLiteral("Completed");
    case TRowState::Stopped:
      // An output deleted by the preferences' switch is reported ahead of any kept part.
      if (Row.OutputDeleted)
        return QStringLiteral("Stopped; its unfinished output was deleted (\"Delete target file when canceled\")");
      return Row.KeptPart.isEmpty() ? QStringLiteral("Stopped")
                                    : QStringLiteral("Stopped; the part converted is kept as ") + Row.KeptPart;
    case TRowState::Failed: return QStringLiteral("Failed: ") + Row.Error;
    case TRowState::NotStarted: return QStringLiteral("Not converted: the list was stopped before it");
  }
  return {};
}

namespace {

// The picture before the input file's name for each state; none while waiting.
QIcon StateIcon(TRowState State) {
  // Indexed by TRowState's value, so the seven entries follow the enum's order; SP_CustomBase
  // marks the states without a picture, Waiting and NotStarted.
  constexpr QStyle::StandardPixmap pictures[] = {QStyle::SP_CustomBase,          QStyle::SP_MediaPlay,
                                                 QStyle::SP_MediaPause,          QStyle::SP_DialogApplyButton,
                                                 QStyle::SP_MediaStop,           QStyle::SP_MessageBoxCritical,
                                                 QStyle::SP_CustomBase};
  const QStyle::StandardPixmap picture = pictures[int(State)];
  // Without an application object there is no style to ask, so no icon is given.
  if (picture == QStyle::SP_CustomBase || !qApp) return {};
  return QApplication::style()->standardIcon(picture);
}

// The percentage of a progress text such as "42%", -1 for none.
int PercentOf(const QString& Progress) {
  // "42%" gives 42 and "150%" gives 100; "%" alone or "n/a" fails the parse or the suffix test and
  // gives -1.
  if (!Progress.endsWith(QLatin1Char('%'))) return -1;
  bool ok = false;
  const int percent = Progress.chopped(1).toInt(&ok);
  return ok ? std::clamp(percent, 0, 100) : -1;
}

}  // namespace

int TAvcListModel::rowCount(const QModelIndex& Parent) const { return Parent.isValid() ? 0 : Count(); }

int TAvcListModel::columnCount(const QModelIndex& Parent) const { return Parent.isValid() ? 0 : AvcColumnCount; }

QVariant TAvcListModel::data(const QModelIndex& Index, int Role) const {
  if (!Index.isValid() || Index.row() >= Count() || Index.column() >= AvcColumnCount) return {};
  if (Role == Qt::DisplayRole) return Rows_[Index.row()].Rec[Index.column()];
  if (Role == Qt::TextAlignmentRole) return QVariant::fromValue(AvcColumns[Index.column()].Alignment | Qt::AlignVCenter);
  const TAvcRow& row = Rows_[Index.row()];
  // For a converting row, the input-name cell's tooltip holds its path, its summary, "Converting"
  // and its timing, each on its own line.
  if (Role == Qt::ToolTipRole) {
    // A file name's tooltip is its full path; every cell tells the row's state and clock.
    QString state = row.State == TRowState::Waiting ? QString() : StateText(row);
    // The clock shows while the row has work ahead; an ended row tells its outcome only.
    const bool ahead = row.State == TRowState::Waiting || row.State == TRowState::Converting ||
                       row.State == TRowState::Paused;
    if (ahead && !row.Timing.isEmpty()) state += (state.isEmpty() ? QString() : QStringLiteral("\n")) + row.Timing;
    const QString* path = Index.column() == colInputFile    ? &row.InputPath
                          : Index.column() == colOutputFile ? &row.OutputPath
                                                            : nullptr;
    if (!path) return state.isEmpty() ? QVariant() : QVariant(state);
    QString tip = *path;
    if (Index.column() == colInputFile && !row.Summary.isEmpty()) tip += QLatin1Char('\n') + row.Summary;
    return state.isEmpty() ? tip : tip + QLatin1Char('\n') + state;
  }
  if (Role == Qt::BackgroundRole && row.State == TRowState::Failed) return QColor(255, 222, 222);
  if (Role == Qt::DecorationRole && Index.column() == colInputFile) return StateIcon(row.State);
  if (Role == ProgressRole && Index.column() == colProgress) return PercentOf(row.Rec.Progress);
  return {};
}

QVariant TAvcListModel::headerData(int Section, Qt::Orientation Orientation, int Role) const {
  if (Orientation != Qt::Horizontal || Section < 0 || Section >= AvcColumnCount) return {};
  if (Role == Qt::DisplayRole) return QString::fromLatin1(AvcColumns[Section].Caption);
  if (Role == Qt::TextAlignmentRole) return QVariant::fromValue(AvcColumns[Section].Alignment | Qt::AlignVCenter);
  return {};
}

void TAvcListModel::AppendRow(const TAvcRow& Row) {
  // Rows are only added at the end, so row i keeps standing for task i.
  beginInsertRows({}, Count(), Count());
  Rows_.append(Row);
  endInsertRows();
}

void TAvcListModel::RemoveRow(int Row) {
  if (Row < 0 || Row >= Count()) return;
  beginRemoveRows({}, Row, Row);
  Rows_.removeAt(Row);
  endRemoveRows();
}

void TAvcListModel::Clear() {
  // One reset notifies views once, instead of once for each removed row.
  beginResetModel();
  Rows_.clear();
  endResetModel();
}

void TAvcListModel::SetCell(int Row, int Column, const QString& Text) {
  if (Row < 0 || Row >= Count() || Column < 0 || Column >= AvcColumnCount) return;
  Rows_[Row].Rec[Column] = Text;
  emit dataChanged(index(Row, Column), index(Row, Column), {Qt::DisplayRole});
}

void TAvcListModel::SetCompleted(int Row) {
  // No dataChanged is emitted, because the flag appears in no role that data returns.
  if (Row >= 0 && Row < Count()) Rows_[Row].Completed = true;
}

void TAvcListModel::SetState(int Row, TRowState State, const QString& Error) {
  if (Row < 0 || Row >= Count()) return;
  Rows_[Row].State = State;
  // The error is replaced even when the new one is empty, so a row leaving Failed loses its old
  // message. The whole row is reported because every cell's tooltip, the tint and the icon follow
  // the state.
  Rows_[Row].Error = Error;
  emit dataChanged(index(Row, 0), index(Row, AvcColumnCount - 1));
}

void TAvcListModel::SetOutputDeleted(int Row) {
  if (Row < 0 || Row >= Count()) return;
  Rows_[Row].OutputDeleted = true;
  emit dataChanged(index(Row, 0), index(Row, AvcColumnCount - 1));
}

void TAvcListModel::SetKeptPart(int Row, const QString& Path) {
  if (Row < 0 || Row >= Count()) return;
  Rows_[Row].KeptPart = Path;
  emit dataChanged(index(Row, 0), index(Row, AvcColumnCount - 1));
}

void TAvcListModel::SetTiming(int Row, const QString& Text) {
  // No signal is emitted: the timing shows only in a tooltip, which reads it when it opens.
  if (Row >= 0 && Row < Count()) Rows_[Row].Timing = Text;
}

const TAvcRow* TAvcListModel::FindRow(int Index) const {
  // The pointer points into Rows_, so an append, a removal or a clear can leave it dangling.
  return Index >= 0 && Index < Count() ? &Rows_[Index] : nullptr;
}

}  // namespace app
