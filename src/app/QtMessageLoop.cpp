/*
 * Hops to this object's thread with a queued call, then starts a one-shot timer there that runs
 * Callback.
 */
#include "app/QtMessageLoop.h"

#include <QTimer>

void TQtMessageLoop::PostDelayed(int Milliseconds, std::function<void()> Callback) {
  QMetaObject::invokeMethod(
      this, [this, Milliseconds, Callback = std::move(Callback)] { QTimer::singleShot(Milliseconds, this, Callback); },
      Qt::QueuedConnection);
}
