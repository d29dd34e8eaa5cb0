// The tray messages that tell the user of a failure speak the user's
// language: Chinese on any Chinese system, English everywhere else.
#include "hub/UserNotice.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/TavixRecorder/hub/posted_messages.h"
#include "tests/support/scoped_environment.h"

namespace {

const std::vector<UserNotice> kNotices = {
    UserNotice::RecordingNotStarted,      UserNotice::DiskFullRecordingKept,
    UserNotice::DiskFullNothingRecorded,  UserNotice::WriteFailedNothingRecorded,
    UserNotice::RecordingNotSaved,
    UserNotice::NoRoomToSave,             UserNotice::NoPicture,
    UserNotice::NoSystemSound,            UserNotice::FolderNotWritable,
    UserNotice::RecordingFileLost,        UserNotice::RecordingFileGone,
    UserNotice::FolderNotKeptSettingsReadOnly, UserNotice::FolderNotKeptSettingsDiskFull,
    UserNotice::FolderNotKept,            UserNotice::DiskFullRecordingStopped,
    UserNotice::WriteFailedRecordingStopped, UserNotice::RecordingDriveGone,
    UserNotice::RecordingKeptUnnamed,     UserNotice::RecordingDriveTooSlow,
    UserNotice::LastRecordingDriveFailed, UserNotice::RecordingDriveNotAnswering,
    UserNotice::SaveDriveNotAnswering,    UserNotice::FolderDriveNotAnswering};

bool HasChinese(const std::string& text) {
  // Every CJK ideograph in UTF-8 starts with a byte from 0xE4 to 0xE9.
  for (unsigned char c : text) {
    if (c >= 0xE4 && c <= 0xE9) return true;
  }
  return false;
}

TEST(UserNotice, ChineseForEveryChineseLanguageEnglishOtherwise) {
  for (UserNotice notice : kNotices) {
    const std::string chinese = UserNoticeText(notice, 0x0804);
    EXPECT_TRUE(HasChinese(chinese)) << chinese;
    EXPECT_EQ(UserNoticeText(notice, 0x0404), chinese);  // Taiwan
    EXPECT_EQ(UserNoticeText(notice, 0x0C04), chinese);  // Hong Kong
    const std::string english = UserNoticeText(notice, 0x0409);
    EXPECT_FALSE(HasChinese(english)) << english;
    EXPECT_FALSE(english.empty());
    EXPECT_EQ(UserNoticeText(notice, 0x0809), english);  // Great Britain
    EXPECT_EQ(UserNoticeText(notice, 0x0407), english);  // German: English
    EXPECT_EQ(UserNoticeText(notice, 0), english);       // unknown locale
  }
}

// The save question's line for a recording saved short, in the user's
// language like the notices.
TEST(UserNotice, SavedShortSaysHowMuchWasSavedOfHowMuchRecorded) {
  struct Case {
    std::uint16_t language;
    std::int64_t saved;
    std::int64_t recorded;
    const char* text;
  };
  const std::vector<Case> cases{
      {0x0804, 52, 102, "共录制 102 秒，仅保存了 52 秒。"},
      {0x0404, 0, 3, "共录制 3 秒，仅保存了 0 秒。"},
      {0x0409, 52, 102, "Saved 52 s of the 102 s recorded."},
      {0x0407, 3599, 3600, "Saved 3599 s of the 3600 s recorded."},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(SavedShortText(c.saved, c.recorded, c.language), c.text);
  }
}

TEST(UserNotice, EachNoticeHasItsOwnText) {
  for (std::size_t a = 0; a < kNotices.size(); ++a) {
    for (std::size_t b = a + 1; b < kNotices.size(); ++b) {
      EXPECT_NE(UserNoticeText(kNotices[a], 0x0804), UserNoticeText(kNotices[b], 0x0804));
      EXPECT_NE(UserNoticeText(kNotices[a], 0x0409), UserNoticeText(kNotices[b], 0x0409));
    }
  }
}

// The posted balloon follows the user's locale as the system reports it.
TEST(UserNotice, PostedAsATrayMessageInTheUsersLanguage) {
  savingtest::PostedMessages posted;
  HubPort port(std::make_shared<MvpManager>(), posted.Sink());
  testsupport::ScopedEnvironment locale("LC_ALL", "zh_CN.UTF-8");
  PostUserNotice(port, UserNotice::RecordingNotSaved);
  locale.Set("LC_ALL", "en_US.UTF-8");
  PostUserNotice(port, UserNotice::RecordingNotSaved);
  EXPECT_EQ(posted.Texts(),
            (std::vector<std::string>{
                "21 " + UserNoticeText(UserNotice::RecordingNotSaved, 0x0804),
                "21 " + UserNoticeText(UserNotice::RecordingNotSaved, 0x0409)}));
}

}  // namespace
