/*
 * Catches standard exceptions raised during event dispatch or inside Guarded and passes each to
 * ReportError, which uses the TApplication's OnError or else standard error.
 */
#include "app/Application.h"

#include <cstdio>

TApplication::TApplication(int& Argc, char** Argv) : QApplication(Argc, Argv) {}

bool TApplication::notify(QObject* Receiver, QEvent* Event) {
  try {
    return QApplication::notify(Receiver, Event);
  } catch (const std::exception& error) {
    app::ReportError(error);
  }
  // An event whose handler raised counts as unhandled.
  return false;
}

namespace app {

void ReportError(const std::exception& Error) {
  auto* application = qobject_cast<TApplication*>(QCoreApplication::instance());
  if (application && application->OnError)
    application->OnError(Error);
  else
    std::fprintf(stderr, "%s\n", Error.what());
}

void Guarded(const std::function<void()>& Work) {
  try {
    Work();
  } catch (const std::exception& error) {
    ReportError(error);
  }
}

}  // namespace app
