#pragma once
// The "Properties" view of a listed file: its facts in plain words (container, length,
// codecs by their common names, picture, sound and subtitle tracks), read from the probe.
#include <QDialog>
#include <QString>

#include <thread>

class TCustomAVProbe;
class TCustomConverter;
class QPlainTextEdit;

namespace app {

// One "name: value" line for each fact, a block for each stream; empty when the probe
// has nothing loaded.
QString FilePropertiesText(const TCustomAVProbe& Probe);
// One line for a tooltip: container, duration, picture size and codecs.
QString FileSummaryText(const TCustomAVProbe& Probe);
// Opens FileName and gives its properties text, or the plain sentence why it cannot.
// Does file I/O: call it off the window's thread.
QString ProbeFileProperties(const QString& FileName);

// Shows the properties of a file; the probe runs on a thread of its own so that a slow
// file never freezes the window.
class TPropertiesDialog : public QDialog {
  Q_OBJECT
 public:
  TPropertiesDialog(QWidget* Parent, const QString& FileName);
  ~TPropertiesDialog() override;
  QString Text() const;

 signals:
  void Loaded();

 private:
  QPlainTextEdit* Text_ = nullptr;
  std::thread Worker_;
};

// Opens the properties of task Index of the list; nothing for an index outside it.
void OpenTaskProperties(QWidget* Parent, const TCustomConverter& Converter, int Index);

}  // namespace app
