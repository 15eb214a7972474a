#pragma once
// The conversion list: one row per task of the component, row i standing for task i.
#include <QAbstractTableModel>
#include <QString>
#include <QVector>

#include <array>
#include <cstdint>

#include "component/Converter.h"

namespace app {

enum TAvcColumn {
  colInputFile,
  colTotalTime,
  colFileSize,
  colOutputFile,
  colProgress,
  colCurrentTime,
  colCurrentSize,
  AvcColumnCount
};

// The texts of one row, in column order.
struct TAvcRec {
  QString InputFile, TotalTime, FileSize, OutputFile, Progress, CurrentTime, CurrentSize;
  QString& operator[](int Column);
  const QString& operator[](int Column) const;
};

// Where a row's task stands.
enum class TRowState { Waiting, Converting, Paused, Completed, Stopped, Failed, NotStarted };

// A row and the full paths of its task, which the end-of-conversion switches act on.
struct TAvcRow {
  TAvcRec Rec;
  QString InputPath;
  QString OutputPath;
  bool Completed = false;  // the task ran to its end
  TRowState State = TRowState::Waiting;
  QString Error;               // why a failed task failed
  bool OutputDeleted = false;  // a stopped task's unfinished output, deleted by the preferences' switch
  QString KeptPart;            // the unfinished output a stopped or failed task left, when kept
  int64_t DurationMs = 0;      // of the input, 0 when unknown
  int64_t InputSize = 0;
  QString Timing;  // its elapsed time, speed and time left, for its tooltip
  QString Summary;  // the input's container, duration, picture size and codecs, for its tooltip
  bool HasPicture = true;    // a row of sound alone offers no preview
  TFileIdentity InputFile;   // the source as it was added: the end's switches act on it alone
};

// The sentence a row's tooltip gives for its state: "Failed: <error>", "Stopped; ...".
QString StateText(const TAvcRow& Row);

// The progress cell's percentage for its bar, -1 without one.
inline constexpr int ProgressRole = Qt::UserRole + 1;

struct TAvcColumnSpec {
  const char* Caption;
  int Width;  // the design width, the least the column gets
  Qt::Alignment Alignment;
  const char* Sample;  // the widest text the column usually holds; file names are elided
  bool Stretch;        // shares the list's spare width
};
extern const std::array<TAvcColumnSpec, AvcColumnCount> AvcColumns;

using TColumnWidths = std::array<int, AvcColumnCount>;

// The widths of the list's columns for a viewport Available pixels wide. A fixed column
// keeps its Current width, but never less than its Least; the stretching columns share
// what is left in proportion to their Least widths, each getting at least its Least.
// When that does not fit, the list scrolls sideways.
TColumnWidths FitColumns(const TColumnWidths& Current, const TColumnWidths& Least, int Available);

class TAvcListModel : public QAbstractTableModel {
  Q_OBJECT
 public:
  using QAbstractTableModel::QAbstractTableModel;

  int rowCount(const QModelIndex& Parent = {}) const override;
  int columnCount(const QModelIndex& Parent = {}) const override;
  // The cells' texts and alignment; a file name's tooltip is its full path.
  QVariant data(const QModelIndex& Index, int Role) const override;
  QVariant headerData(int Section, Qt::Orientation Orientation, int Role) const override;

  void AppendRow(const TAvcRow& Row);
  void RemoveRow(int Row);
  void Clear();
  // Sets one cell, or does nothing for a row that does not exist.
  void SetCell(int Row, int Column, const QString& Text);
  void SetCompleted(int Row);
  void SetState(int Row, TRowState State, const QString& Error = {});
  void SetOutputDeleted(int Row);
  void SetKeptPart(int Row, const QString& Path);
  // The row's clock for its tooltip, read when the tooltip shows.
  void SetTiming(int Row, const QString& Text);

  // The row of task Index; nullptr for a negative or unknown index.
  const TAvcRow* FindRow(int Index) const;
  int Count() const { return int(Rows_.size()); }

 private:
  QVector<TAvcRow> Rows_;
};

}  // namespace app
