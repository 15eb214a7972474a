/*
 * Draws file-name cells so that a name too wide for its cell is shortened at the end of its stem
 * while its extension stays. ElideStem does the fitting from font metrics and a pixel width, and
 * Fitted finds that width from the style's text rectangle less a margin on each side. Both paint
 * and ShownText go through Fitted, so the text read back for a cell is the text drawn. ShownText
 * builds the style option from the view itself, since it is called outside painting.
 */
#include "app/NameDelegate.h"

#include <QApplication>
#include <QStyle>

namespace app {

namespace {
constexpr int LongestExtension = 12;  // a "suffix" longer than this is part of the name
}

QString ElideStem(const QFontMetrics& Metrics, const QString& Name, int Width) {
  if (Metrics.horizontalAdvance(Name) <= Width) return Name;
  const qsizetype dot = Name.lastIndexOf(QLatin1Char('.'));
  // A dot at index 0 is not an extension, so ".hidden" is all stem; "movie.mp4" has its dot at 5
  // and size 9, so the 4 characters ".mp4" count as its extension.
  const bool hasExtension = dot > 0 && Name.size() - dot <= LongestExtension;
  const QString extension = hasExtension ? Name.mid(dot) : QString();
  const int stemWidth = Width - Metrics.horizontalAdvance(extension);
  // When the room left for the stem cannot hold an ellipsis and one character, the whole name is
  // cut at its end instead.
  if (!hasExtension || stemWidth < Metrics.horizontalAdvance(QStringLiteral("\u2026x")))
    return Metrics.elidedText(Name, Qt::ElideRight, Width);
  return Metrics.elidedText(Name.left(dot), Qt::ElideRight, stemWidth) + extension;
}

QString TNameDelegate::Fitted(const QStyleOptionViewItem& Option) {
  const QWidget* widget = Option.widget;
  QStyle* style = widget ? widget->style() : QApplication::style();
  // The style draws the text inside a margin on each side of its rectangle.
  const int margin = style->pixelMetric(QStyle::PM_FocusFrameHMargin, nullptr, widget) + 1;
  const QRect text = style->subElementRect(QStyle::SE_ItemViewItemText, &Option, widget);
  return ElideStem(Option.fontMetrics, Option.text, text.width() - 2 * margin);
}

QString TNameDelegate::ShownText(const QAbstractItemView* View, const QModelIndex& Index) const {
  QStyleOptionViewItem option;
  option.initFrom(View);
  option.widget = View;
  option.rect = View->visualRect(Index);
  const int icon = View->style()->pixelMetric(QStyle::PM_SmallIconSize, nullptr, View);
  // Without a valid icon size on the view, the style's small-icon size is used, so the text
  // rectangle still leaves room for an icon.
  option.decorationSize = View->iconSize().isValid() ? View->iconSize() : QSize(icon, icon);
  initStyleOption(&option, Index);
  return Fitted(option);
}

void TNameDelegate::paint(QPainter* Painter, const QStyleOptionViewItem& Option, const QModelIndex& Index) const {
  QStyleOptionViewItem option = Option;
  initStyleOption(&option, Index);
  option.text = Fitted(option);
  const QWidget* widget = option.widget;
  QStyle* style = widget ? widget->style() : QApplication::style();
  style->drawControl(QStyle::CE_ItemViewItem, &option, Painter, widget);
}

}  // namespace app
