#pragma once
// The progress cell: a bar behind its percentage text.
#include <QStyledItemDelegate>

namespace app {

class TProgressDelegate : public QStyledItemDelegate {
  Q_OBJECT
 public:
  using QStyledItemDelegate::QStyledItemDelegate;
  void paint(QPainter* Painter, const QStyleOptionViewItem& Option, const QModelIndex& Index) const override;
};

}  // namespace app
