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

  const QRect frame = option.rect.adjusted(2, 3, -3, -3);
  QColor fill = option.palette.color(QPalette::Highlight);
  fill.setAlpha(option.state & QStyle::State_Selected ? 150 : 90);
  Painter->save();
  Painter->setPen(option.palette.color(QPalette::Mid));
  Painter->drawRect(frame);
  Painter->fillRect(QRect(frame.left() + 1, frame.top() + 1, (frame.width() - 1) * percent / 100, frame.height() - 1),
                    fill);
  Painter->setPen(option.palette.color(option.state & QStyle::State_Selected ? QPalette::HighlightedText
                                                                               : QPalette::Text));
  Painter->drawText(frame.adjusted(4, 0, 0, 0), Qt::AlignVCenter | Qt::AlignLeft, text);
  Painter->restore();
}

}  // namespace app
