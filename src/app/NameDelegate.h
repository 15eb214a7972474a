#pragma once
// The file-name cells: a long name loses the end of its stem, never its extension (the
// whole path is in the cell's tooltip).
#include <QAbstractItemView>
#include <QFontMetrics>
#include <QString>
#include <QStyledItemDelegate>

namespace app {

// Name as it fits in Width pixels: whole, or its stem cut at the end with "…" and the
// extension kept; a name whose extension alone does not fit is cut at its end.
QString ElideStem(const QFontMetrics& Metrics, const QString& Name, int Width);

class TNameDelegate : public QStyledItemDelegate {
  Q_OBJECT
 public:
  using QStyledItemDelegate::QStyledItemDelegate;
  void paint(QPainter* Painter, const QStyleOptionViewItem& Option, const QModelIndex& Index) const override;
  // The text the cell of Index shows in View as it is now.
  QString ShownText(const QAbstractItemView* View, const QModelIndex& Index) const;

 private:
  static QString Fitted(const QStyleOptionViewItem& Option);
};

}  // namespace app
