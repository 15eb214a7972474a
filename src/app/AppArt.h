#pragma once
// The program's pictures, painted rather than shipped: the icon and the title logo.
#include <QIcon>
#include <QPixmap>

namespace app {

QIcon AppIcon();
QPixmap LogoPixmap();  // the icon and the product title, for the top of the main window

}  // namespace app
