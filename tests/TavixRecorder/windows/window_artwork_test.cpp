/*
 * Checks the window pictures after LoadWindowArtwork has run. Every listed resource path must
 * load, match its stated width and height, and contain more than one colour. A few buttons must
 * also have a pressed picture that differs from the resting one.
 */
#include <gtest/gtest.h>

#include <string>

#include <QImage>
#include <QString>

#include "windows/WindowArtwork.h"

namespace {

struct PictureCase {
  const char* path;
  int width;
  int height;
};

TEST(WindowArtworkTest, EveryPictureLoadsAtItsSize) {
  LoadWindowArtwork();
  // Each case joins one of these folder prefixes with its file name to form the full resource
  // path.
  const std::string tip = ":/TavixRecorder/PicResources/TavixRecorder/";
  const std::string saving = ":/PicResources/ProcessMoiveAnimation/";
  const std::string chooser = ":/PicResources/SelectMicrophone/";
  const std::string timer = ":/PicResources/RecordingTimer/";
  const struct {
    std::string folder;
    PictureCase picture;
  } cases[] = {
      {tip, {"bg_title.png", 560, 60}},          {tip, {"bg_body.png", 560, 48}},
      {tip, {"btn_left.png", 186, 60}},          {tip, {"btn_left_pressed.png", 186, 60}},
      {tip, {"btn_right.png", 186, 60}},         {tip, {"btn_right_pressed.png", 186, 60}},
      {tip, {"btn_mid.png", 188, 60}},           {tip, {"btn_mid_pressed.png", 188, 60}},
      {tip, {"btn_single.png", 560, 60}},        {tip, {"btn_single_pressed.png", 560, 60}},
      {tip, {"diskwarning.png", 88, 88}},        {tip, {"diskfull.png", 88, 88}},
      {tip, {"NoMicrophone.png", 88, 88}},       {tip, {"num_1.png", 64, 92}},
      {tip, {"num_2.png", 64, 92}},              {tip, {"num_3.png", 64, 92}},
      {tip, {"appicon32.png", 32, 32}},          {saving, {"bg_title.png", 560, 60}},
      {saving, {"bg_body.png", 560, 48}},        {saving, {"bg_btn.png", 560, 60}},
      {saving, {"loading01.png", 96, 96}},       {saving, {"loading02.png", 96, 96}},
      {saving, {"loading03.png", 96, 96}},       {saving, {"loading04.png", 96, 96}},
      {saving, {"loading05.png", 96, 96}},       {saving, {"loading06.png", 96, 96}},
      {chooser, {"bg_title.png", 602, 82}},      {chooser, {"bg_body.png", 602, 50}},
      {chooser, {"btn_left.png", 189, 62}},      {chooser, {"btn_left_pressed.png", 189, 62}},
      {chooser, {"btn_right.png", 189, 62}},     {chooser, {"btn_right_pressed.png", 189, 62}},
      {chooser, {"MicrophoneSmall.png", 24, 34}}, {chooser, {"SelectDisable.png", 24, 24}},
      {chooser, {"SelectEnable.png", 24, 24}},   {timer, {"time_bg.png", 240, 60}},
      {timer, {"btn_stop.png", 56, 56}},         {timer, {"btn_stop_Pressed.png", 56, 56}},
  };
  for (const auto& c : cases) {
    const std::string path = c.folder + c.picture.path;
    SCOPED_TRACE(path);
    // A path starting with ":/" is read from Qt's resources, and the image is null when the path
    // is missing or cannot be decoded.
    const QImage image(QString::fromStdString(path));
    ASSERT_FALSE(image.isNull());
    EXPECT_EQ(image.width(), c.picture.width);
    EXPECT_EQ(image.height(), c.picture.height);
    // Something is drawn: not one flat colour.
    bool drawn = false;
    // Compares each pixel with the top-left one and stops at the first difference, so a one-colour
    // picture is scanned in full and fails.
    for (int y = 0; y < image.height() && !drawn; ++y) {
      for (int x = 0; x < image.width() && !drawn; ++x) drawn = image.pixel(x, y) != image.pixel(0, 0);
    }
    EXPECT_TRUE(drawn);
  }
}

TEST(WindowArtworkTest, PressedButtonsDifferFromTheirRestingForm) {
  LoadWindowArtwork();
  for (const char* name : {":/TavixRecorder/PicResources/TavixRecorder/btn_left",
                           ":/TavixRecorder/PicResources/TavixRecorder/btn_single",
                           ":/PicResources/SelectMicrophone/btn_right",
                           ":/PicResources/RecordingTimer/btn_stop"}) {
    const QString base = QString::fromLatin1(name);
    // Only the timer's stop button uses a capital "_Pressed" suffix, matching the table in the
    // test above.
    const QString pressedSuffix = base.endsWith("btn_stop") ? "_Pressed.png" : "_pressed.png";
    // Two null images compare equal, so the check fails if neither file loads, but it still passes
    // when only one of them is missing.
    EXPECT_NE(QImage(base + ".png"), QImage(base + pressedSuffix)) << name;
  }
}

}  // namespace
