// The conversion-options dialog over the profiles model, and the preferences dialog
// with the options dialog embedded, on settings files of the test's own.
#include <gtest/gtest.h>

#include <QCheckBox>
#include <QSpinBox>
#include <QComboBox>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QTabWidget>
#include <QTest>

#include "AppTestSupport.h"
#include "app/frm_ConvertOptions.h"
#include "app/frm_Options.h"
#include "profiles/IniFile.h"

using namespace app_test;

namespace {

// Four profiles: an editable MP4, a fixed PSP, an SVCD and one whose frame size is not
// an item of its list.
const char* kSettings = R"([Options]
FormatNum=4
OutputFormat=1
OverwriteExistFile=0
RecentOutputFolder=/srv/videos/
ConvertToSamePath=1

[VideoFormat0]
Title=MP4 Video
VideoFormat=mp4
AudioFormat=aac
FileType=.mp4
Edit=1
FrameSize=176 x 144
VideoBitrate=1200
Framerate=25
AudioBitrate=128
SampleBitrate=44100
Channels=1

[VideoFormat1]
Title=PSP Video
VideoFormat=mp4
AudioFormat=aac
FileType=.psp
Edit=0
FrameSize=368 x 208
VideoBitrate=512
Framerate=Same as source file
AudioBitrate=96
SampleBitrate=24000
Channels=1

[VideoFormat2]
Title=SVCD Video
VideoFormat=mpg2
AudioFormat=
FileType=.svcd
Edit=0
FrameSize=Same as source file
VideoBitrate=2376
Framerate=Same as source file
AudioBitrate=224
SampleBitrate=44100
Channels=1

[VideoFormat3]
Title=Broken
FileType=.mp4
FrameSize=999 x 1
VideoBitrate=1200
Framerate=25
AudioBitrate=128
SampleBitrate=44100
)";

// The factory file holds values for VideoFormat0 only, so the restore buttons can be checked only
// on the MP4 profile; Channels=0 here shows as "Mono", while Channels=1 in the settings shows as
// "Stereo".
const char* kFactory = R"([VideoFormat0]
FrameSize=320 x 240
VideoBitrate=768
Framerate=30
AudioBitrate=96
SampleBitrate=48000
Channels=0
)";

// Each test gets a program folder of its own, and every hook that would reach the desktop or the
// disk is replaced by a lambda the test steers through the fields below.
class DialogTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // These overwrite the shipped copies the folder made, so the dialog reads only the four
    // profiles above.
    Folder.Write("Tessavid.ini", kSettings);
    Folder.Write("VideoFormat.dat", kFactory);
  }

  // Builds a dialog on the folder and swaps its message box, folder browser, disc check and
  // existence check for recorders. The source /v/in/clip.avi does not exist, so every output name
  // comes from the FileExists hook alone.
  std::unique_ptr<TfrmConvertOptions> NewDialog() {
    auto d = std::make_unique<TfrmConvertOptions>(nullptr, Folder.Q());
    d->ShowMessage = Messages.Recorder();
    // Records the browser's title and starting folder, then acts as Cancel while Chosen is empty;
    // otherwise it writes Chosen into the out-parameter, as a picked folder would.
    d->ChooseFolder = [this](const QString& Title, QString& Folder) {
      Browsed.push_back({Title, Folder});
      if (Chosen.isEmpty()) return false;
      Folder = Chosen;
      return true;
    };
    // Only the exact strings listed count as a disc or as an existing file, so a missing or extra
    // trailing slash changes the answer.
    d->IsOpticalDrive = [this](const QString& F) { return OpticalFolders.contains(F); };
    d->FileExists = [this](const std::string& F) { return Existing.contains(QString::fromStdString(F)); };
    d->SetSource({"/v/in/clip.avi", ""});
    return d;
  }

  static QString Text(QComboBox* Box) { return Box->currentText(); }

  TProgramFolder Folder;
  TMessages Messages;
  // Tests set Chosen, OpticalFolders and Existing before a click; Browsed keeps one entry per
  // browser call, including cancelled ones.
  QString Chosen;
  QStringList OpticalFolders, Existing;
  std::vector<std::pair<QString, QString>> Browsed;
};

TEST_F(DialogTest, ShowsTheStoredProfileWithItsValuesAndEditRule) {
  auto d = NewDialog();
  EXPECT_EQ(d->windowTitle(), "Please select output format");
  // OutputFormat=1 in the settings preselects index 1, the PSP profile.
  ASSERT_EQ(d->cbxVideoFormat->count(), 4);
  EXPECT_EQ(d->cbxVideoFormat->itemText(2), "SVCD Video");
  EXPECT_EQ(d->cbxVideoFormat->currentIndex(), 1);
  EXPECT_EQ(d->cbxFrameSize->count(), 15);
  EXPECT_EQ(d->cbxChannels->count(), 2);
  EXPECT_EQ(Text(d->cbxFrameSize), "368 x 208");
  EXPECT_EQ(Text(d->cbxSampleBitrate), "24000");
  EXPECT_EQ(Text(d->cbxChannels), "Stereo");
  // PSP has Edit=0, so every list but the video bit rate is locked.
  for (QComboBox* fixed : {d->cbxFrameSize, d->cbxFramerate, d->cbxAudioBitrate, d->cbxSampleBitrate, d->cbxChannels})
    EXPECT_FALSE(fixed->isEnabled()) << fixed->objectName().toStdString();
  EXPECT_TRUE(d->cbxVideoBitrate->isEnabled()) << "the video bit rate can always be changed";

  // Choosing a profile reloads all lists from its section; Edit=1 unlocks them.
  d->cbxVideoFormat->setCurrentIndex(0);  // the user picks the MP4 profile
  EXPECT_EQ(Text(d->cbxFrameSize), "176 x 144");
  EXPECT_EQ(Text(d->cbxFramerate), "25");
  EXPECT_TRUE(d->cbxFrameSize->isEnabled());

  // "999 x 1" is not in the frame-size list, so that list shows no item, while Framerate=25 still
  // matches an item and is shown.
  d->cbxVideoFormat->setCurrentIndex(3);  // a stored text that is not an item
  EXPECT_EQ(d->cbxFrameSize->currentIndex(), -1);
  EXPECT_EQ(Text(d->cbxFramerate), "25");
}

TEST_F(DialogTest, BuildsTheRecordsOfEachProfileWithTheOutputName) {
  auto d = NewDialog();
  TInputOptions in;
  d->BuildInputOptions(in);
  EXPECT_EQ(in.FileName, "/v/in/clip.avi");
  EXPECT_EQ(in.FileFormat, "");

  TOutputOptions out;
  // The name is the source's base name plus "_(new)_psp", in the source's folder. "368 x 208"
  // loses its spaces, and 512 kbit/s is stored as 512000.
  d->BuildOutputOptions(out);  // PSP, beside the source
  EXPECT_EQ(out.FileName, "/v/in/clip_(new)_psp.mp4");
  EXPECT_EQ(out.FileFormat, "psp");
  EXPECT_EQ(out.FrameSize, "368x208");
  EXPECT_EQ(out.FrameRate, "15000/1001");
  EXPECT_EQ(out.AudioSampleRate, 24000);
  EXPECT_EQ(out.VideoBitrate, 512000);
  EXPECT_EQ(out.Timestamp, 0.0);

  // The SVCD profile's "Same as source file" frame size gives an empty FrameSize, and its output
  // name gets the "_svcd_auto.mpg" ending.
  d->cbxVideoFormat->setCurrentIndex(2);
  d->BuildOutputOptions(out);
  EXPECT_EQ(out.FileName, "/v/in/clip_(new)_svcd_auto.mpg");
  EXPECT_EQ(out.Target, 2);
  EXPECT_EQ(out.TargetNorm, 0);
  EXPECT_EQ(out.TargetFallbackNorm, 1);
  EXPECT_EQ(out.FrameSize, "") << "same as source";

  // The user's changes in the lists apply to this task.
  d->cbxVideoFormat->setCurrentIndex(0);
  // The lists' current texts override the stored profile: 48 becomes 48000, and channel item 0
  // (Mono) becomes 1 channel.
  d->cbxAudioBitrate->setCurrentText(QStringLiteral("48"));
  d->cbxChannels->setCurrentIndex(0);
  d->cbxFrameSize->setCurrentText(QStringLiteral("320 x 240"));
  // Both "clip_(new)" names are taken, so naming moves on to the first free number, _2.
  Existing = {QStringLiteral("/v/in/clip_(new).mp4"), QStringLiteral("/v/in/clip_(new_1).mp4")};
  d->BuildOutputOptions(out);
  EXPECT_EQ(out.FileName, "/v/in/clip_(new_2).mp4");
  EXPECT_EQ(out.AudioBitrate, 48000);
  EXPECT_EQ(out.AudioChannels, 1);
  EXPECT_EQ(out.FrameSize, "320x240");
  EXPECT_EQ(out.FrameRate, "25");
  EXPECT_EQ(out.VideoCodec, "mpeg4");
  // With overwrite on, the first candidate is used even though it exists.
  d->chkOverwrite->setChecked(true);
  d->BuildOutputOptions(out);
  EXPECT_EQ(out.FileName, "/v/in/clip_(new).mp4");

  d->cbxVideoFormat->setCurrentIndex(3);
  // The frame size shows no item here, so building the options throws instead of producing a
  // record.
  EXPECT_THROW(d->BuildOutputOptions(out), profiles::EListIndexError);
}

// Each restore button resets only its own group from VideoFormat.dat and keeps the other group's
// edits.
TEST_F(DialogTest, RestoreDefaultSettingsBringsBackTheFactoryValuesOfOneGroup) {
  auto d = NewDialog();
  d->cbxVideoFormat->setCurrentIndex(0);
  d->cbxFrameSize->setCurrentText(QStringLiteral("640 x 480"));
  d->cbxAudioBitrate->setCurrentText(QStringLiteral("320"));
  d->btnRestoreVideo->click();
  EXPECT_EQ(Text(d->cbxFrameSize), "320 x 240");
  EXPECT_EQ(Text(d->cbxVideoBitrate), "768");
  EXPECT_EQ(Text(d->cbxFramerate), "30");
  EXPECT_EQ(Text(d->cbxAudioBitrate), "320") << "the audio group is left as it was";
  d->btnRestoreAudio->click();
  EXPECT_EQ(Text(d->cbxAudioBitrate), "96");
  EXPECT_EQ(Text(d->cbxSampleBitrate), "48000");
  EXPECT_EQ(Text(d->cbxChannels), "Mono");
  TOutputOptions out;
  // The restored texts are what the record takes: 96 becomes 96000.
  d->BuildOutputOptions(out);
  EXPECT_EQ(out.AudioBitrate, 96000);
  EXPECT_EQ(out.FrameSize, "320x240");
}

TEST_F(DialogTest, TheOutputFolderChoiceAndTheFolderBrowser) {
  auto d = NewDialog();
  // ConvertToSamePath=1 checks this radio button, shows the fixed text in the field and disables
  // both the field and the browse button.
  EXPECT_TRUE(d->rbtConvertToSamePath->isChecked());
  EXPECT_EQ(d->edtOutPath->text(), "Same as source file");
  EXPECT_FALSE(d->btnOutPath->isEnabled());
  EXPECT_FALSE(d->edtOutPath->isEnabled());

  // Switching to a folder puts RecentOutputFolder from the settings into the field.
  d->rbtConvertToPath->click();
  EXPECT_EQ(d->edtOutPath->text(), "/srv/videos/") << "the stored recent folder";
  EXPECT_TRUE(d->btnOutPath->isEnabled());

  // Cancelled: nothing changes. Chosen on a disc: refused with a message.
  d->btnOutPath->click();
  // The first click above was cancelled; this one picks a disc folder. It is refused with one
  // message, and the field keeps its text.
  Chosen = QStringLiteral("/media/cdrom/");
  OpticalFolders = {Chosen};
  d->btnOutPath->click();
  ASSERT_EQ(Browsed.size(), 2u);
  EXPECT_EQ(Browsed[0].first, "Select Output Folder");
  // The browser starts at the field's current text.
  EXPECT_EQ(Browsed[0].second, "/srv/videos/");
  ASSERT_EQ(Messages.All.size(), 1u);
  EXPECT_EQ(Messages.All[0].Text, "Output folder cannot be located in CD-ROM.");
  EXPECT_EQ(Messages.All[0].Icon, QMessageBox::Information);
  EXPECT_EQ(Messages.All[0].Caption, "Tessavid");
  EXPECT_EQ(d->edtOutPath->text(), "/srv/videos/");

  // A folder that is not on a disc is taken, and the next output name is built inside it.
  Chosen = QStringLiteral("/home/u/out/");
  d->btnOutPath->click();
  EXPECT_EQ(d->edtOutPath->text(), "/home/u/out/");
  TOutputOptions out;
  d->BuildOutputOptions(out);
  EXPECT_EQ(out.FileName, "/home/u/out/clip_(new)_psp.mp4");

  d->rbtConvertToSamePath->click();
  EXPECT_EQ(d->edtOutPath->text(), "Same as source file");
  d->rbtConvertToPath->click();
  // Switching back and forth must leave the same-folder state, with browse disabled again.
  d->rbtConvertToSamePath->click();
  // With the same folder the browser would start in the source's folder.
  EXPECT_FALSE(d->btnOutPath->isEnabled());
}

// The source sits on a disc, so the same-folder choice would write there. The disc list names the
// folder without a slash, which matches the source's folder.
TEST_F(DialogTest, OkStaysOpenWhileTheOutputWouldGoToADisc) {
  auto d = NewDialog();
  d->SetSource({"/media/cdrom/clip.avi", ""});
  OpticalFolders = {QStringLiteral("/media/cdrom")};
  // open() shows the dialog without a nested loop, so the click returns and the test can check
  // that the dialog stayed open.
  d->open();
  d->btnOK->click();
  ASSERT_EQ(Messages.All.size(), 1u);
  EXPECT_EQ(Messages.All[0].Text, "Input folder is located in CD-ROM, please select output folder.");
  EXPECT_TRUE(d->isVisible());
  EXPECT_NE(d->result(), QDialog::Accepted);

  d->rbtConvertToPath->click();
  // The test's own folder is not listed as a disc, so OK now accepts and adds no message.
  Chosen = Folder.Q() + "/";  // no disc
  d->btnOutPath->click();
  d->btnOK->click();
  EXPECT_EQ(d->result(), QDialog::Accepted);
  EXPECT_EQ(Messages.All.size(), 1u);
}

// A typed folder is taken when it exists and takes files; anything else keeps the dialog
// open with a sentence naming it.
TEST_F(DialogTest, ATypedOutputFolderIsCheckedBeforeOk) {
  // A real regular file and a path never created give the "not a folder" and "does not exist"
  // cases.
  Folder.Write("a-file", "x");
  const QString file = QString::fromStdString(Folder.File("a-file"));
  const QString missing = Folder.Q() + "/missing";
  struct Case {
    QString Typed, Message;
  } refused[] = {
      {"", "Please type or choose an output folder."},
      {"out/videos", "The output folder out/videos is not a full path: please type it from the root (/)."},
      {missing, "The output folder " + missing + " does not exist."},
      {file, "The output folder " + file + " is not a folder."},
  };
  auto d = NewDialog();
  d->open();
  d->rbtConvertToPath->click();
  for (const Case& c : refused) {
    // Selecting all and then typing replaces the field's text; the empty case clears the selection
    // with Delete instead.
    d->edtOutPath->selectAll();
    d->edtOutPath->setFocus();
    if (c.Typed.isEmpty())
      QTest::keyClick(d->edtOutPath, Qt::Key_Delete);
    else
      QTest::keyClicks(d->edtOutPath, c.Typed);
    d->btnOK->click();
    EXPECT_TRUE(d->isVisible()) << c.Typed.toStdString();
    ASSERT_FALSE(Messages.All.empty());
    EXPECT_EQ(Messages.All.back().Text, c.Message);
  }
  // Each refusal adds exactly one message, so no case was reported twice.
  EXPECT_EQ(Messages.All.size(), std::size(refused));

  // A valid absolute folder followed by Return in the field accepts the dialog like OK.
  d->edtOutPath->selectAll();
  QTest::keyClicks(d->edtOutPath, Folder.Q() + "/");
  QTest::keyClick(d->edtOutPath, Qt::Key_Return);
  EXPECT_EQ(d->result(), QDialog::Accepted) << "Enter in the field is OK";
  TOutputOptions out;
  d->BuildOutputOptions(out);
  EXPECT_EQ(out.FileName, Folder.File("clip_(new)_psp.mp4"));
}

// After "..." the focus is on it: Enter must not open the picker again.
TEST_F(DialogTest, EnterAfterChoosingAFolderIsOk) {
  auto d = NewDialog();
  d->show();
  d->rbtConvertToPath->click();
  Chosen = Folder.Q() + "/";
  // The browse button keeps the focus after a choice; Return on it must reach OK, so Browsed stays
  // at one call.
  d->btnOutPath->setFocus();
  d->btnOutPath->click();
  ASSERT_EQ(Browsed.size(), 1u);
  QTest::keyClick(d->btnOutPath, Qt::Key_Return);
  EXPECT_EQ(Browsed.size(), 1u);
  EXPECT_EQ(d->result(), QDialog::Accepted);
}

// ---- preferences ----

class PreferencesTest : public DialogTest {
 protected:
  // Reads the merged settings afresh each time, so it sees whatever the last save wrote.
  bool Stored(const char* Key) const {
    return Folder.Settings().ReadBool("Options", Key, false);
  }
};

// ShowPreferences hands the dialog to the callback, which drives it and returns the result; shown
// checks that the callback ran once.
TEST_F(PreferencesTest, OkApplyAndCancelSaveByTheirRules) {
  int shown = 0;
  ShowPreferences(nullptr, Folder.Q(), [&](TfrmOptions& Dialog) {
    ++shown;
    EXPECT_EQ(Dialog.windowTitle(), "Options");
    EXPECT_EQ(Dialog.PageControl->currentIndex(), 0);
    EXPECT_EQ(Dialog.PageControl->tabText(1), "Advanced");
    for (QCheckBox* box : Dialog.Boxes) EXPECT_FALSE(box->isChecked()) << "no keys stored: all off";
    EXPECT_EQ(Dialog.Boxes[1]->text(), "Delete &source file after finish conversion");

    // The embedded dialog sits in the General page without its buttons.
    auto* general = Dialog.tsGeneral->findChild<TfrmConvertOptions*>();
    EXPECT_NE(general, nullptr);
    // Returning early avoids using a null page after the failed expectation.
    if (!general) return 0;
    EXPECT_TRUE(general->isVisibleTo(&Dialog));
    EXPECT_FALSE(general->btnOK->isVisibleTo(&Dialog));
    EXPECT_FALSE(general->btnHelp->isVisibleTo(&Dialog));

    EXPECT_EQ(Dialog.seConversionsAtOnce->value(), 1) << "one at a time unless set";
    // Apply saves both halves and stays open.
    Dialog.seConversionsAtOnce->setValue(2);
    Dialog.Boxes[0]->setChecked(true);
    Dialog.Boxes[3]->setChecked(true);
    general->cbxVideoFormat->setCurrentIndex(0);
    general->cbxFrameSize->setCurrentText(QStringLiteral("640 x 480"));
    general->chkOverwrite->setChecked(true);
    Dialog.btnApply->click();
    // Apply writes both the check boxes and the embedded page's profile, but does not accept the
    // dialog.
    EXPECT_FALSE(Dialog.result() == QDialog::Accepted);
    EXPECT_TRUE(Stored("DelFileWhenCanceled"));
    EXPECT_TRUE(Stored("ShunDownWhenDone"));
    EXPECT_EQ(Folder.Settings().ReadInteger("Options", "ConversionsAtOnce", -1), 2);

    // Changes after Apply are dropped by Cancel.
    Dialog.Boxes[0]->setChecked(false);
    Dialog.Boxes[2]->setChecked(true);
    // Cancel discards only the edits made after Apply.
    Dialog.btnCancel->click();
    return Dialog.result();
  });
  EXPECT_EQ(shown, 1);
  EXPECT_TRUE(Stored("DelFileWhenCanceled")) << "what Apply saved stays";
  EXPECT_FALSE(Stored("OpenFolderWhenDone"));
  const profiles::TIniFile ini = Folder.Settings();
  EXPECT_EQ(ini.ReadString("VideoFormat0", "FrameSize", ""), "640 x 480");
  // Choosing index 0 on the embedded page was saved as the stored output format.
  EXPECT_EQ(ini.ReadInteger("Options", "OutputFormat", -1), 0);
  EXPECT_EQ(ini.ReadInteger("Options", "OverwriteExistFile", -1), 1);
  EXPECT_EQ(ini.ReadInteger("Options", "ConvertToSamePath", -1), 1);

  // The next Add preselects what was stored.
  auto d = NewDialog();
  // A new conversion dialog reads the saved choices back as its preselection.
  EXPECT_EQ(d->cbxVideoFormat->currentIndex(), 0);
  EXPECT_EQ(Text(d->cbxFrameSize), "640 x 480");
  EXPECT_TRUE(d->chkOverwrite->isChecked());

  // OK saves and closes; the boxes show what is stored.
  ShowPreferences(nullptr, Folder.Q(), [&](TfrmOptions& Dialog) {
    EXPECT_TRUE(Dialog.Boxes[0]->isChecked());
    EXPECT_TRUE(Dialog.Boxes[3]->isChecked());
    EXPECT_EQ(Dialog.seConversionsAtOnce->value(), 2);
    // A second session starts from what the first stored; OK both saves and accepts.
    Dialog.Boxes[3]->setChecked(false);
    Dialog.Boxes[1]->setChecked(true);
    auto* general = Dialog.tsGeneral->findChild<TfrmConvertOptions*>();
    general->rbtConvertToPath->click();
    Dialog.btnOK->click();
    EXPECT_EQ(Dialog.result(), QDialog::Accepted);
    return Dialog.result();
  });
  EXPECT_FALSE(Stored("ShunDownWhenDone"));
  EXPECT_TRUE(Stored("DeleteSourceWhenDone"));
  EXPECT_EQ(ini.ReadInteger("Options", "ConvertToSamePath", -1), 0);
  // The folder field's text is stored as it is: the first Apply stored the same-folder text.
  EXPECT_EQ(ini.ReadString("Options", "RecentOutputFolder", ""), "Same as source file");
}

// With the program folder's write bits removed, saving must go to config/Tessavid under
// XDG_CONFIG_HOME. The folder's destructor adds the owner bits back before removing it.
TEST_F(PreferencesTest, SavedInTheUsersFolderWhenTheProgramFolderIsReadOnly) {
  const std::string shipped = Folder.Read("Tessavid.ini");
  fs::permissions(Folder.Path, fs::perms::owner_write | fs::perms::group_write | fs::perms::others_write,
                  fs::perm_options::remove);
  ShowPreferences(nullptr, Folder.Q(), [&](TfrmOptions& Dialog) {
    Dialog.Boxes[2]->setChecked(true);
    // The stored output format is 1, so this edit lands in the VideoFormat1 section.
    Dialog.tsGeneral->findChild<TfrmConvertOptions*>()->cbxFrameSize->setCurrentText(QStringLiteral("640 x 480"));
    Dialog.btnOK->click();
    EXPECT_EQ(Dialog.result(), QDialog::Accepted);
    return Dialog.result();
  });
  EXPECT_EQ(Folder.Read("Tessavid.ini"), shipped) << "the shipped file is only read";
  const profiles::TIniFile user(Folder.UserSettingsFile());
  ASSERT_TRUE(fs::exists(Folder.UserSettingsFile()));
  EXPECT_TRUE(user.ReadBool("Options", "OpenFolderWhenDone", false));
  EXPECT_EQ(user.ReadString("VideoFormat1", "FrameSize", ""), "640 x 480");
  const std::string own = Folder.Read("config/Tessavid/Tessavid.ini");
  // The user's file holds only changed keys, so unchanged titles still come from the program's
  // file.
  EXPECT_EQ(own.find("Title="), std::string::npos) << "only what the user changed:\n" << own;
  EXPECT_EQ(Folder.Settings().ReadString("VideoFormat0", "Title", ""), "MP4 Video") << "the rest comes from the program";
  // The user's configuration folder is created without any group permissions.
  EXPECT_EQ(fs::status(Folder.Path + "/config/Tessavid").permissions() & fs::perms::group_all, fs::perms::none);

  // The user's copy is read first from now on: the preferences and the next Add see it.
  ShowPreferences(nullptr, Folder.Q(), [&](TfrmOptions& Dialog) {
    EXPECT_TRUE(Dialog.Boxes[2]->isChecked());
    return 0;
  });
  EXPECT_EQ(Text(NewDialog()->cbxFrameSize), "640 x 480");
}

// Escape pressed inside the embedded page must reach the outer dialog; the page itself stays
// visible inside it.
TEST_F(PreferencesTest, EscapeInTheEmbeddedPageClosesThePreferencesNotThePanel) {
  ShowPreferences(nullptr, Folder.Q(), [&](TfrmOptions& Dialog) {
    Dialog.show();
    auto* general = Dialog.tsGeneral->findChild<TfrmConvertOptions*>();
    QTest::keyClick(general->cbxVideoBitrate, Qt::Key_Escape);
    EXPECT_TRUE(general->isVisibleTo(&Dialog));
    EXPECT_FALSE(Dialog.isVisible()) << "Escape cancels the preferences";
    return Dialog.result();
  });
}

}  // namespace
