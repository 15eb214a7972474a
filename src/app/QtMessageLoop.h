#pragma once
// The component's message loop on Qt's: callbacks run on the thread of this object
// (the user-interface thread), from a one-shot timer.
#include <QObject>

#include "component/MessageLoop.h"

class TQtMessageLoop : public QObject, public IMessageLoop {
  Q_OBJECT
 public:
  using QObject::QObject;
  // Any thread may post: the timer itself is started on this object's thread, since a
  // thread without a Qt event loop cannot own one. Callbacks pending when this object is
  // destroyed are dropped.
  void PostDelayed(int Milliseconds, std::function<void()> Callback) override;
};
