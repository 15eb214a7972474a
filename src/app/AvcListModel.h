#pragma once
// The conversion list: one row per task of the component, row i standing for task i.
#include <QAbstractTableModel>
#include <QString>
#include <QVector>

#include <array>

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

// A row and the full paths of its task, which the end-of-conversion switches act on.
struct TAvcRow {
  TAvcRec Rec;
  QString InputPath;
  QString OutputPath;
  bool Completed = false;  // the task ran to its end
};

struct TAvcColumnSpec {
  const char* Caption;
  int Width;
  Qt::Alignment Alignment;
};
extern const std::array<TAvcColumnSpec, AvcColumnCount> AvcColumns;

class TAvcListModel : public QAbstractTableModel {
  Q_OBJECT
 public:
  using QAbstractTableModel::QAbstractTableModel;

  int rowCount(const QModelIndex& Parent = {}) const override;
  int columnCount(const QModelIndex& Parent = {}) const override;
  QVariant data(const QModelIndex& Index, int Role) const override;
  QVariant headerData(int Section, Qt::Orientation Orientation, int Role) const override;

  void AppendRow(const TAvcRow& Row);
  void RemoveRow(int Row);
  void Clear();
  // Sets one cell, or does nothing for a row that does not exist.
  void SetCell(int Row, int Column, const QString& Text);
  void SetCompleted(int Row);

  // The row of task Index; nullptr for a negative or unknown index.
  const TAvcRow* FindRow(int Index) const;
  int Count() const { return int(Rows_.size()); }

 private:
  QVector<TAvcRow> Rows_;
};

}  // namespace app
