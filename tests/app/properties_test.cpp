// The "Properties" view: the facts of generated media in plain words, its one-line
// summary, and the view reading a file off the window's thread.
#include <gtest/gtest.h>

#include <QElapsedTimer>
#include <QAction>
#include <QFileInfo>
#include <QItemSelectionModel>
#include <QTreeView>
#include <QSignalSpy>

#include <vector>

#include "AppTestSupport.h"
#include "app/AvcListModel.h"
#include "app/PropertiesDialog.h"
#include "app/frm_ConvertOptions.h"
#include "app/frm_Main.h"
#include "media/AVProbe.h"
#include "media/MediaLibraries.h"

using namespace app_test;

namespace {

class PropertiesTest : public ::testing::Test {
 protected:
  // The libraries load once for the whole suite; a failure stops every test and reports the
  // loader's error.
  static void SetUpTestSuite() { ASSERT_TRUE(LoadMediaLibraries(media::LibraryFolder(), true)) << MediaLibraryError(); }
};

// The text of a file, or the failure's reason.
QString PropertiesOf(const std::string& Name) {
  TAVProbe probe;
  // The probe's error text is returned in place of the properties, so a failing check prints why
  // the file could not be read.
  if (!probe.LoadFile(Media(Name))) return QString::fromStdString(probe.LastError());
  return app::FilePropertiesText(probe);
}

// The lines of the text's block headed Heading ("Sound track 2"), up to the next block.
QString Block(const QString& Text, const QString& Heading) {
  // The heading must be a whole line between two newlines, so "Sound track 1" does not match
  // inside "Sound track 10"; a heading on the text's first line is never found, because blocks
  // follow the container lines.
  const qsizetype start = Text.indexOf(QStringLiteral("\n") + Heading + QStringLiteral("\n"));
  if (start < 0) return {};
  // The block ends at the next blank line. For example, in "A\n\nVideo track 1\nCodec: X\n\nB",
  // start is the "\n" before "Video" and the result is "Video track 1\nCodec: X".
  const qsizetype end = Text.indexOf(QStringLiteral("\n\n"), start + 1);
  // When no blank line follows, mid takes the rest of the text.
  return Text.mid(start + 1, end < 0 ? -1 : end - start - 1);
}

TEST_F(PropertiesTest, NamesCodecsSizesRatesChannelsLanguagesAndRotation) {
  struct Case {
    const char* File;
    const char* Heading;  // null: the container lines before the first block
    std::vector<const char*> Lines;
  } cases[] = {
      {"clip.mp4", nullptr, {"Container: MP4", "Duration: 0:00:02"}},
      {"clip.mp4", "Video track 1",
       {"Codec: H.264 (High)", "Picture size: 320 x 240", "Frame rate: 25 frames per second", "Rotation: none"}},
      {"clip.mp4", "Sound track 1", {"Codec: AAC", "Channels: stereo", "Sample rate: 48 kHz"}},
      {"multi.mkv", nullptr, {"Container: Matroska", "Duration: 0:00:02"}},
      {"multi.mkv", "Video track 1", {"Codec: MPEG-4 Part 2", "Picture size: 320 x 240"}},
      {"multi.mkv", "Sound track 1", {"Codec: AAC", "Channels: stereo", "Language: English (eng)"}},
      {"multi.mkv", "Sound track 2", {"Codec: AAC", "Sample rate: 48 kHz", "Language: French (fre)"}},
      {"multi.mkv", "Subtitles 1", {"Codec: SubRip (SRT)", "Language: English (eng)"}},
      {"rotated.mp4", "Video track 1", {"Codec: H.264", "Picture size: 320 x 180", "Rotation: 90° clockwise"}},
      {"audio_only.wav", nullptr, {"Container: WAV", "Duration: 0:00:02"}},
      {"audio_only.wav", "Sound track 1",
       {"Codec: PCM 16-bit", "Channels: stereo", "Sample rate: 44.1 kHz", "Language: not given"}},
      {"u8_mono.wav", "Sound track 1", {"Codec: PCM 8-bit", "Channels: mono", "Sample rate: 11.025 kHz"}},
      {"clip.mpg", nullptr, {"Container: MPEG program stream"}},
      {"clip.mpg", "Video track 1", {"Codec: MPEG-2", "Picture size: 352 x 288"}},
      {"cover.mp3", "Cover picture", {"Codec: Motion JPEG", "Picture size: 96 x 96"}},
      {"cover.mp3", "Sound track 1", {"Channels: stereo", "Sample rate: 44.1 kHz"}},
  };
  for (const Case& c : cases) {
    const QString text = PropertiesOf(c.File);
    // A null heading takes the container lines, meaning everything before the first blank line.
    const QString part = c.Heading ? Block(text, QString::fromLatin1(c.Heading)) : text.section(QStringLiteral("\n\n"), 0, 0);
    // ASSERT stops at the first file that lacks its block and prints the whole text, because the
    // line checks that follow would all fail anyway.
    ASSERT_FALSE(part.isEmpty()) << c.File << " has no " << (c.Heading ? c.Heading : "head") << " in\n" << text.toStdString();
    for (const char* line : c.Lines)
      EXPECT_TRUE(part.contains(QString::fromUtf8(line))) << c.File << ": no \"" << line << "\" in\n" << text.toStdString();
  }

  // Only the tracks the file has; the size on disk is the file's byte count.
  const QString wav = PropertiesOf("audio_only.wav");
  EXPECT_FALSE(wav.contains(QStringLiteral("Video track"))) << wav.toStdString();
  EXPECT_FALSE(wav.contains(QStringLiteral("Subtitles"))) << wav.toStdString();
  // The expected byte count comes from QFileInfo, so the check holds whatever size the generated
  // file has.
  const QString bytes = QStringLiteral("(%1 bytes)").arg(QFileInfo(QString::fromStdString(Media("multi.mkv"))).size());
  EXPECT_TRUE(PropertiesOf("multi.mkv").contains(QStringLiteral("Size on disk: ")) &&
              PropertiesOf("multi.mkv").contains(bytes))
      << PropertiesOf("multi.mkv").toStdString();
  // multi.mkv has two sound tracks, and Block returns an empty string for a heading that is not
  // there.
  EXPECT_FALSE(Block(PropertiesOf("multi.mkv"), QStringLiteral("Sound track 3")).size() > 0);
}

TEST_F(PropertiesTest, SummaryIsOneLineOfContainerDurationSizeAndCodecs) {
  TAVProbe probe;
  ASSERT_TRUE(probe.LoadFile(Media("clip.mp4"))) << probe.LastError();
  EXPECT_EQ(app::FileSummaryText(probe), QStringLiteral("MP4 · 0:00:02 · 320 x 240 · H.264, AAC"));
  ASSERT_TRUE(probe.LoadFile(Media("multi.mkv"))) << probe.LastError();
  EXPECT_EQ(app::FileSummaryText(probe), QStringLiteral("Matroska · 0:00:02 · 320 x 240 · MPEG-4 Part 2, AAC"));
  // Once the probe is closed, both texts are empty rather than holding stale facts.
  probe.Close();
  EXPECT_TRUE(app::FileSummaryText(probe).isEmpty());
  EXPECT_TRUE(app::FilePropertiesText(probe).isEmpty());
}

TEST_F(PropertiesTest, TheInputsTooltipCarriesTheSummaryAndTheOutputsDoesNot) {
  app::TAvcListModel model;
  app::TAvcRow row;
  row.InputPath = QStringLiteral("/videos/a.mp4");
  row.OutputPath = QStringLiteral("/out/a.avi");
  row.Summary = QStringLiteral("MP4 · 0:00:02 · 320 x 240 · H.264, AAC");
  model.AppendRow(row);
  // A failed row's message, "broken", is checked below to appear in the input's tooltip after the
  // path and summary.
  model.SetState(0, app::TRowState::Failed, QStringLiteral("broken"));
  const QString input = model.data(model.index(0, app::colInputFile), Qt::ToolTipRole).toString();
  const QString output = model.data(model.index(0, app::colOutputFile), Qt::ToolTipRole).toString();
  // The order is path, newline, summary, newline; the summary is not in the output column's
  // tooltip.
  EXPECT_TRUE(input.startsWith(row.InputPath + QLatin1Char('\n') + row.Summary + QLatin1Char('\n'))) << input.toStdString();
  EXPECT_TRUE(input.contains(QStringLiteral("broken"))) << input.toStdString();
  EXPECT_FALSE(output.contains(row.Summary)) << output.toStdString();
}

TEST_F(PropertiesTest, TheViewReadsTheFileOffTheWindowsThreadAndNamesARefusedFile) {
  // One readable file and two the probe refuses: a directory and a file with a garbage header. The
  // refused ones must name the reason or the file.
  for (const auto& [name, expected] : std::vector<std::pair<std::string, QString>>{
           {"multi.mkv", QStringLiteral("Subtitles 1")},
           {"hostile/dir.avi", QStringLiteral("is a directory")},
           {"hostile/garbage_header.mkv", QStringLiteral("garbage_header.mkv")}}) {
    app::TPropertiesDialog dialog(nullptr, QString::fromStdString(Media(name)));
    // The spy is attached after the constructor, so the test relies on Loaded coming later from
    // the event loop; wait runs that loop for up to 30 s.
    QSignalSpy loaded(&dialog, &app::TPropertiesDialog::Loaded);
    ASSERT_TRUE(loaded.wait(30000)) << name;
    EXPECT_TRUE(dialog.Text().contains(expected)) << name << ":\n" << dialog.Text().toStdString();
    // A refused file shows only its reason, with none of the properties lines.
    if (name != "multi.mkv") {
      EXPECT_FALSE(dialog.Text().contains(QStringLiteral("Container:"))) << name;
    }
  }
}

TEST_F(PropertiesTest, TheListsPropertiesEntryShowsTheSelectedRowsFile) {
  TProgramFolder folder;
  // The static flag is cleared before building the window and again after destroying it, so this
  // test neither sees nor leaves a value set elsewhere.
  TfrmMain::ExitRequested = false;
  auto window = std::make_unique<TfrmMain>(folder.Q());
  const std::string source = folder.Source("multi.mkv");
  // Replacing the file chooser and the options dialog, which reports itself accepted, lets the add
  // action run without anyone at the keyboard.
  window->ChooseInputFile = [&] { return QString::fromStdString(source); };
  window->ExecConvertOptions = [](TfrmConvertOptions&) { return true; };
  window->actAdd->trigger();
  // Adding finishes later, so the test waits for it before counting rows.
  ASSERT_TRUE(WaitUntil([&] { return !window->Adding(); }));
  ASSERT_EQ(window->List().Count(), 1);

  // The list's context menu holds it.
  EXPECT_EQ(window->vt->contextMenuPolicy(), Qt::ActionsContextMenu);
  QAction* properties = nullptr;
  for (QAction* action : window->vt->actions())
    if (action->objectName() == QLatin1String("actProperties")) properties = action;
  ASSERT_NE(properties, nullptr);
  properties->trigger();  // nothing selected: nothing opens
  // findChild searches the window's children, where an opened dialog would be found.
  EXPECT_EQ(window->findChild<app::TPropertiesDialog*>(), nullptr);

  // The whole first row is selected, as a click in the list would select it.
  window->vt->selectionModel()->select(window->List().index(0, 0),
                                       QItemSelectionModel::Select | QItemSelectionModel::Rows);
  properties->trigger();
  auto* dialog = window->findChild<app::TPropertiesDialog*>();
  ASSERT_NE(dialog, nullptr);
  // The text is read off the window's thread, so the test waits until the last block, Subtitles 1,
  // has arrived.
  ASSERT_TRUE(WaitUntil([&] { return dialog->Text().contains(QStringLiteral("Subtitles 1")); }))
      << dialog->Text().toStdString();
  EXPECT_TRUE(dialog->Text().contains(QStringLiteral("Language: French (fre)")));
  // Destroying the window also destroys the dialog, which findChild found among its children.
  window.reset();
  TfrmMain::ExitRequested = false;
}

}  // namespace
