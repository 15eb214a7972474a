// The conversion-options dialog with the newer profiles: headings that cannot be chosen,
// the quality slider in place of the video bit rate, and a profile whose encoder the
// loaded libraries lack shown disabled with the reason.
#include <gtest/gtest.h>

#include <QComboBox>
#include <QLabel>
#include <QPushButton>
#include <QSlider>
#include <QStandardItemModel>

#include "AppTestSupport.h"
#include "app/frm_ConvertOptions.h"
#include "media/MediaLibraries.h"

using namespace app_test;

namespace {

// An old profile, a constant-quality one under a heading, and one whose sound encoder
// Debian's libraries do not build (AMR-NB).
const char* kSettings = R"([Options]
FormatNum=3
OutputFormat=0

[VideoFormat0]
Title=MP4 Video
VideoFormat=mp4
AudioFormat=aac
FileType=.mp4
Edit=1
FrameSize=Same as source file
VideoBitrate=1200
Framerate=Same as source file
AudioBitrate=128
SampleBitrate=44100
Channels=1

[VideoFormat1]
Title=H.264 Constant Quality
VideoFormat=h264
AudioFormat=aac
FileType=.mp4
Edit=1
Group=Today's video
FrameSize=Up to 1280 x 720
VideoBitrate=
Quality=23
Framerate=Same as source file
AudioBitrate=128
SampleBitrate=48000
Channels=1

[VideoFormat2]
Title=Phone Sound
VideoFormat=h263
AudioFormat=amr
FileType=.3gp
Edit=1
Group=Today's video
FrameSize=176 x 144
VideoBitrate=190
Framerate=15
AudioBitrate=32
SampleBitrate=8000
Channels=0
)";

class ProfilesDialog : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(LoadMediaLibraries(media::LibraryFolder(), true)) << MediaLibraryError();
    // The settings file is written before the dialog is built, so the dialog reads these three
    // profiles; trunc drops whatever an earlier test left in the folder.
    std::ofstream(Folder.Path + "/Tessavid.ini", std::ios::trunc) << kSettings;
    Dialog = std::make_unique<TfrmConvertOptions>(nullptr, QString::fromStdString(Folder.Path));
  }
  // Matches by prefix after trimming the row's text, so a row that carries a suffix such as
  // "(unavailable)" is still found by its title; returns -1 when no row matches.
  int RowOf(const QString& Text) const {
    for (int row = 0; row < Dialog->cbxVideoFormat->count(); ++row)
      if (Dialog->cbxVideoFormat->itemText(row).trimmed().startsWith(Text)) return row;
    return -1;
  }
  // Reads the row's item through the combo's model, taken to be a QStandardItemModel, to check its
  // enabled and selectable flags and its tooltip.
  const QStandardItem* Item(int Row) const {
    return qobject_cast<QStandardItemModel*>(Dialog->cbxVideoFormat->model())->item(Row);
  }

  TProgramFolder Folder;
  std::unique_ptr<TfrmConvertOptions> Dialog;
};

TEST_F(ProfilesDialog, ShowsTheQualitySliderInPlaceOfTheBitRate) {
  // The two profiles with Group=Today's video share a single heading row, so 3 profiles give 4
  // rows.
  ASSERT_EQ(Dialog->cbxVideoFormat->count(), 4);  // three profiles and one heading
  const int heading = RowOf("Today's video");
  // The heading follows the ungrouped MP4 Video at row 0 and comes before its two profiles.
  ASSERT_EQ(heading, 1);
  EXPECT_FALSE(Item(heading)->isEnabled());
  EXPECT_FALSE(Item(heading)->isSelectable());

  // OutputFormat=0 selects MP4 Video, which has a bit rate, so the bit-rate box shows and the
  // slider does not; isVisibleTo is used because the dialog itself is never shown.
  EXPECT_FALSE(Dialog->sldQuality->isVisibleTo(Dialog.get()));
  EXPECT_TRUE(Dialog->cbxVideoBitrate->isVisibleTo(Dialog.get()));

  Dialog->cbxVideoFormat->setCurrentIndex(RowOf("H.264 Constant Quality"));
  // The combo row is 2 but the profile is 1: the profile index skips the heading row.
  EXPECT_EQ(Dialog->Model().Profile(), 1);
  EXPECT_TRUE(Dialog->sldQuality->isVisibleTo(Dialog.get()));
  EXPECT_FALSE(Dialog->cbxVideoBitrate->isVisibleTo(Dialog.get()));
  EXPECT_EQ(Dialog->sldQuality->minimum(), 0);
  EXPECT_EQ(Dialog->sldQuality->maximum(), 51);
  // The slider starts at the profile's Quality=23.
  EXPECT_EQ(Dialog->sldQuality->value(), 23);
  Dialog->sldQuality->setValue(30);
  EXPECT_EQ(Dialog->lblQualityValue->text(), "30");
  TOutputOptions out;
  Dialog->BuildOutputOptions(out);
  // A quality profile gives no bit rate (-1), and VideoFormat=h264 becomes the libx264 encoder.
  EXPECT_EQ(out.VideoQuality, 30);
  EXPECT_EQ(out.VideoBitrate, -1);
  EXPECT_EQ(out.VideoCodec, "libx264");
  Dialog->SaveSettings();
  // Saving writes the slider's value back into that profile's Quality key.
  EXPECT_EQ(Folder.Settings().ReadString("VideoFormat1", "Quality", ""), "30");
}

TEST_F(ProfilesDialog, DisablesAProfileWhoseEncoderIsMissingAndSaysWhy) {
  // The test needs the AMR-NB encoder to be missing, so it skips when these libraries have one.
  if (lib::avcodec_find_encoder_by_name("libopencore_amrnb")) GTEST_SKIP() << "these libraries have AMR-NB";
  const int row = RowOf("Phone Sound");
  ASSERT_GE(row, 0);
  EXPECT_FALSE(Item(row)->isEnabled());
  EXPECT_TRUE(Dialog->cbxVideoFormat->itemText(row).endsWith("(unavailable)"));
  EXPECT_NE(Item(row)->toolTip().indexOf("no libopencore_amrnb encoder"), -1) << Item(row)->toolTip().toStdString();
  // While a usable profile is selected, the broken one is only listed: the note stays hidden and
  // OK stays enabled.
  EXPECT_FALSE(Dialog->lblProfileNote->isVisibleTo(Dialog.get()));
  EXPECT_TRUE(Dialog->btnOK->isEnabled());

  // Stored as the selected profile, it is shown with the reason and cannot be accepted.
  Folder.Settings().WriteInteger("Options", "OutputFormat", 2);
  // The dialog is rebuilt so that it reads OutputFormat=2 when it is constructed.
  Dialog = std::make_unique<TfrmConvertOptions>(nullptr, QString::fromStdString(Folder.Path));
  EXPECT_TRUE(Dialog->lblProfileNote->isVisibleTo(Dialog.get()));
  EXPECT_NE(Dialog->lblProfileNote->text().indexOf("no libopencore_amrnb encoder"), -1);
  EXPECT_FALSE(Dialog->btnOK->isEnabled());
}

}  // namespace
