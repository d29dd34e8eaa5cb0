/*
 * Picks the user-facing text for each notice and posts it to the view. The notice is looked up in
 * a table of Chinese and English pairs, and one of the pair is chosen from the language
 * identifier's primary-language bits. SavedShortText builds its line from two counts rather than
 * from the table. PostUserNotice asks the machine for the user's default language on each call,
 * turns the UTF-8 text into a QString, posts it as the tray-icon message and logs it.
 */
#include "hub/UserNotice.h"

#include <QString>

#include "platform/log/logging.h"
#include "platform/machine/machine.h"

namespace {

// Keeps the low 10 bits of the identifier, where the primary language sits, so every sublanguage
// of one language compares equal.
constexpr std::uint16_t kPrimaryLanguageMask = 0x03FF;
constexpr std::uint16_t kChinese = 0x0004;

// Both members point at string literals, so a NoticeTexts returned by value stays valid for the
// whole run.
struct NoticeTexts {
  const char* chinese;
  const char* english;
};

// Each enumerator has its own case returning both texts. A new UserNotice needs a case here, or it
// gets the empty pair below.
NoticeTexts TextsOf(UserNotice notice) {
  switch (notice) {
    case UserNotice::RecordingNotStarted:
      return {"录制未能开始，请稍后重试。", "The recording could not be started. Please try again."};
    case UserNotice::FolderNotWritable:
      return {"录制文件夹无法写入，请选择其他文件夹。",
              "The recordings folder cannot be written; please choose another folder."};
    case UserNotice::LastRecordingDriveFailed:
      return {"上次录制时录制文件所在的磁盘出现故障，请选择录制文件夹。",
              "The drive of the last recording's file failed; please choose a recordings "
              "folder."};
    case UserNotice::FolderDriveNotAnswering:
      return {"录制文件夹所在的磁盘没有响应，录制未开始，请选择录制文件夹。",
              "The drive of the recordings folder does not answer; nothing is recorded. Please "
              "choose a recordings folder."};
    case UserNotice::DiskFullRecordingKept:
      return {"硬盘已满，录制已停止；已录制的内容已保留，下次启动时可保存。",
              "The disk is full; the recording stopped. What was recorded is kept and offered "
              "at the next start."};
    case UserNotice::DiskFullNothingRecorded:
      return {"硬盘已满，录制已停止；尚未录下任何内容。",
              "The disk is full; the recording stopped. Nothing had been recorded yet."};
    case UserNotice::DiskFullRecordingStopped:
      return {"硬盘已满，录制已停止。", "The disk is full; the recording stopped."};
    case UserNotice::WriteFailedNothingRecorded:
      return {"录制文件所在的磁盘无法写入，录制已停止；录制文件中没有可保存的内容。",
              "The drive of the recording's file could not be written; the recording stopped. "
              "Its file held nothing that could be saved."};
    case UserNotice::WriteFailedRecordingStopped:
      return {"录制文件所在的磁盘无法写入，录制已停止；下次启动时将提供磁盘上找到的录制内容。",
              "The drive of the recording's file could not be written; the recording stopped. "
              "What is found of the recording on it is offered at the next start."};
    case UserNotice::RecordingDriveGone:
      return {"录制文件所在的磁盘已断开，录制已停止。",
              "The drive of the recording's file is gone; the recording stopped."};
    case UserNotice::RecordingDriveNotAnswering:
      return {"录制文件所在的磁盘没有响应，录制已停止；磁盘恢复后将提供已写入磁盘的录制内容。",
              "The drive of the recording's file does not answer; the recording stopped. What "
              "reached the drive is offered once it is back."};
    case UserNotice::RecordingDriveTooSlow:
      return {"录制文件所在的磁盘写入太慢，无法录制，录制已停止。",
              "The drive of the recording's file is too slow for recording; the recording "
              "stopped."};
    case UserNotice::RecordingFileLost:
      return {"录制文件已被删除或移出录制文件夹，录制已停止。",
              "The recording's file was deleted or moved out of the recordings folder; the "
              "recording stopped."};
    case UserNotice::RecordingFileGone:
      return {"录制文件已被删除或移出录制文件夹，录制内容无法保存。",
              "The recording's file was deleted or moved out of the recordings folder; the "
              "recording could not be saved."};
    case UserNotice::RecordingNotSaved:
      return {"录制内容保存失败，录制文件仍保留在录制文件夹中。",
              "The recording could not be saved; its file stays in the recordings folder."};
    case UserNotice::NoRoomToSave:
      return {"硬盘空间不足，无法保存录制内容；请清理硬盘，下次启动时可再次保存。",
              "Not enough disk space to save the recording. Free some space; the recording is "
              "offered again at the next start."};
    case UserNotice::RecordingKeptUnnamed:
      return {"录制内容已转换，但无法命名为 MP4 文件；它保留在录制文件夹中，文件名以“.mp4.part”结尾，"
              "改为“.mp4”即可播放。",
              "The recording was converted, but its MP4 file could not be named; it is kept in "
              "the recordings folder under a name ending in \".mp4.part\" and plays once "
              "renamed to \".mp4\"."};
    case UserNotice::SaveDriveNotAnswering:
      return {"录制文件所在的磁盘没有响应，录制内容未能保存；磁盘恢复后，下次启动时将再次提供。",
              "The drive of the recording's file does not answer; the recording could not be "
              "saved. It is offered again at the next start once the drive is back."};
    case UserNotice::NoPicture:
      return {"无法获取屏幕画面，录制内容暂时没有画面。",
              "The screen cannot be captured; the recording has no picture for now."};
    case UserNotice::NoSystemSound:
      return {"无法录制电脑声音，录制内容暂时没有电脑声音。",
              "The computer's sound cannot be recorded; the recording has no computer sound for now."};
    case UserNotice::FolderNotKeptSettingsReadOnly:
      return {"设置文件夹无法写入；您选择的录制文件夹本次可以使用，但下次启动时不会保留。",
              "The settings folder cannot be written to; the recordings folder you chose is "
              "used for now but not kept for the next start."};
    case UserNotice::FolderNotKeptSettingsDiskFull:
      return {"设置所在的硬盘已满；您选择的录制文件夹本次可以使用，但下次启动时不会保留。",
              "The disk of the settings is full; the recordings folder you chose is used for "
              "now but not kept for the next start."};
    case UserNotice::FolderNotKept:
      return {"设置无法写入；您选择的录制文件夹本次可以使用，但下次启动时不会保留。",
              "The settings could not be written; the recordings folder you chose is used for "
              "now but not kept for the next start."};
  }
  // Reached only when the value matches none of the listed enumerators. The caller then gets an
  // empty text rather than a failure.
  return {"", ""};
}

// Worked example: 0x0804 & 0x03FF gives 0x0004, which is Chinese. 0x0404 also gives 0x0004. 0x0409
// gives 0x0009, so it falls to English.
bool IsChinese(std::uint16_t languageId) {
  return (languageId & kPrimaryLanguageMask) == kChinese;
}

}  // namespace

std::string UserNoticeText(UserNotice notice, std::uint16_t languageId) {
  const NoticeTexts texts = TextsOf(notice);
  // Any language other than Chinese gets the English text. The chosen literal is copied into the
  // returned string.
  return IsChinese(languageId) ? texts.chinese : texts.english;
}

// Nothing is checked or clamped, so a saved count above the recorded one or a negative count is
// printed as given. For example, 42 and 60 give "Saved 42 s of the 60 s recorded."
std::string SavedShortText(std::int64_t savedSeconds, std::int64_t recordedSeconds,
                           std::uint16_t languageId) {
  const std::string saved = std::to_string(savedSeconds);
  const std::string recorded = std::to_string(recordedSeconds);
  if (IsChinese(languageId)) {
    // The Chinese line names the recorded total before the saved part; the English line takes the
    // opposite order.
    return "共录制 " + recorded + " 秒，仅保存了 " + saved + " 秒。";
  }
  return "Saved " + saved + " s of the " + recorded + " s recorded.";
}

void PostUserNotice(const HubPort& port, UserNotice notice) {
  // The language is read anew for every notice, so a change of the user's default language shows
  // at the next notice.
  const std::string text = UserNoticeText(notice, platform::machine::UserDefaultLanguageId());
  // Every text here is UTF-8, so it is decoded as such. It passes through c_str, which means it
  // would end at the first NUL byte.
  port.Post(Model_View_ShowTrayIconMsg, mvp::any(QString::fromUtf8(text.c_str())));
  // The same text that was posted is logged, in the chosen language.
  TLOG(1) << "AsyncEmit:MvpType::Model_View_ShowTrayIconMsg | argument:" << text;
}
