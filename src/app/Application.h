#pragma once
// The application object and its error handler: an error raised in the program's own
// handlers goes to one handler (a message box of the main window) instead of ending the
// program.
#include <QApplication>

#include <exception>
#include <functional>

class TApplication : public QApplication {
  Q_OBJECT
 public:
  TApplication(int& Argc, char** Argv);
  // The last resort, for errors raised from event handlers.
  bool notify(QObject* Receiver, QEvent* Event) override;

  // Set by the main window; without one, the error's text goes to the standard error.
  std::function<void(const std::exception&)> OnError;
};

namespace app {

// Hands Error to the application's error handler.
void ReportError(const std::exception& Error);

// Runs Work, reporting what it raises. Slots of the program run their work this way:
// the toolkit's own frames are not built to let errors pass through them.
void Guarded(const std::function<void()>& Work);

// A slot for connect() that runs F guarded, whatever the signal's arguments.
template <class F>
auto GuardedSlot(F Work) {
  return [Work = std::move(Work)](auto&&...) { Guarded(Work); };
}

}  // namespace app
