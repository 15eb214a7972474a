#pragma once
// The program's pictures, painted rather than shipped: the icon, the title logo and the
// pictures of the run actions.
#include <QIcon>
#include <QPixmap>

#include "app/ActionState.h"

namespace app {

QIcon AppIcon();
QPixmap LogoPixmap();  // the icon and the product title, for the top of the main window

// A run action's picture: a white sign on a coloured disc, and the same sign on a pale
// grey disc while the action is disabled, so that the two states cannot be mistaken.
QIcon RunActionIcon(TRunAction Action);

}  // namespace app
