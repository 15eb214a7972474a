#include "app/ProgressDelegate.h"

#include <QApplication>
#include <QPainter>

#include "app/AvcListModel.h"

namespace app {

void TProgressDelegate::paint(QPainter* Painter, const QStyleOptionViewItem& Option, const QModelIndex& Index) const {
  const int percent = Index.data(ProgressRole).toInt();
  if (!Index.data(ProgressRole).isValid() || percent < 0) {
    QStyledItemDelegate::paint(Painter, Option, Index);
    return;
  }
  // The row's own background and selection first, then the bar, then the text over it.
  QStyleOptionViewItem option = Option;
  initStyleOption(&option, Index);
  const QString text = option.text;
  option.text.clear();
  const QWidget* widget = option.widget;
  QStyle* style = widget ? widget->style() : QApplication::style();
  style->drawControl(QStyle::CE_ItemViewItem, &option, Painter, widget);

  // The bar keeps its own light ground, so that it reads on a selected row as well.
  const QRect frame = option.rect.adjusted(2, 3, -3, -3);
  QColor fill = option.palette.color(QPalette::Highlight);
  fill.setAlpha(110);
  Painter->save();
  Painter->fillRect(frame, option.palette.color(QPalette::Base));
  Painter->fillRect(QRect(frame.left(), frame.top(), frame.width() * percent / 100, frame.height()), fill);
  Painter->setPen(option.palette.color(QPalette::Mid));
  Painter->drawRect(frame.adjusted(0, 0, -1, -1));
  Painter->setPen(option.palette.color(QPalette::Text));
  Painter->drawText(frame.adjusted(4, 0, 0, 0), Qt::AlignVCenter | Qt::AlignLeft, text);
  Painter->restore();
}

}  // namespace app
