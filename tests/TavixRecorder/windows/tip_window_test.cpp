/*
 * Tests the main tip window, which shows one tip state at a time with a picture, one or two text
 * lines and up to four buttons. Each test sends a state through the hub and waits in ShowState
 * until it is laid out. It then clicks or closes and compares the sorted messages the recorder
 * caught, leaving out the test's own tip-state lines. The folder question is answered by a
 * scripted prompt and folder opening is caught in opened_; both are installed before the window is
 * built and removed after it. Table tests call TearDown and SetUp to start over for each case.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <QDir>
#include <QFile>
#include <QLabel>
#include <QPushButton>

#include "hub/FreeToStartGate.h"
#include "hub/UserNotice.h"
#include "platform/fs/paths.h"
#include "platform/machine/machine.h"
#include "platform/ui/folder_opener.h"
#include "platform/ui/folder_prompt.h"
#include "settings/Tools.h"
#include "tests/TavixRecorder/windows/window_test_support.h"
#include "tests/support/child_process.h"
#include "tests/support/machine_folders.h"
#include "tests/support/scoped_environment.h"
#include "windows/TavixRecorder.h"

namespace {

using namespace std::chrono_literals;
using windowtest::HubRecorder;
using windowtest::PumpFor;
using windowtest::PumpUntil;

// Answers the folder question from a script; once the script is used up it
// answers with a folder that can take the recordings, so no test can loop
// for ever.
struct PromptScript {
  // Answers are given in asking order. An empty optional and an empty string are both answers
  // after which the window asks again.
  std::vector<std::optional<QString>> answers;
  // Counts every Ask, including those answered by the fallback folder.
  int asked = 0;
  // Runs inside each Ask before the answer is returned, so a test can act or look while the
  // question is open.
  std::function<void()> duringQuestion;
};

class ScriptedPrompt : public platform::ui::FolderPrompt {
 public:
  explicit ScriptedPrompt(std::shared_ptr<PromptScript> script) : script_(std::move(script)) {}
  std::optional<QString> Ask() override {
    // The index is taken before the hook runs, so the count already includes this question while
    // the hook looks at it.
    const int index = script_->asked++;
    if (script_->duringQuestion) script_->duringQuestion();
    if (index < static_cast<int>(script_->answers.size())) return script_->answers[index];
    // Once the script is used up, the system temp folder is the answer.
    return QDir::tempPath();
  }

 private:
  // Shared with the test, so answers and counts stay readable whatever becomes of the prompt
  // object.
  std::shared_ptr<PromptScript> script_;
};

class TipWindowTest : public windowtest::WindowFixture<TavixRecorder> {
 protected:
  // Installed before the window exists, so the window uses the scripted prompt and the recording
  // opener from its start.
  void BeforeWindow() override {
    script_ = std::make_shared<PromptScript>();
    platform::ui::SetFolderPromptFactoryForTesting([script = script_](const QString&) {
      return std::make_unique<ScriptedPrompt>(script);
    });
    // The opener is called off the GUI thread, hence the mutex around opened_. It always reports
    // success.
    platform::ui::SetFolderOpenerForTesting([this](const std::string& folder) {
      std::lock_guard<std::mutex> lock(openedMutex_);
      opened_.push_back(folder);
      return true;
    });
  }

  void AfterWindow() override {
    // Cleared after each window so that the next fixture starts with neither installed.
    platform::ui::SetFolderPromptFactoryForTesting(nullptr);
    platform::ui::SetFolderOpenerForTesting(nullptr);
  }

  template <class T>
  T* Child(const char* name) {
    T* child = window_->findChild<T*>(QString::fromLatin1(name));
    EXPECT_NE(child, nullptr) << name;
    return child;
  }

  // Sends the state as a model does and waits for the window to show it.
  void ShowState(int state) {
    hub_->_presenter->AsyncEmit(Model_View_ShowRecorderTipWindow,
                                static_cast<TavixRecorderTipsStates>(state));
    // Checking the state as well as visibility makes a second ShowState wait for the new layout
    // while the window is already open.
    ASSERT_TRUE(PumpUntil([&] {
      return window_->isVisible() && window_->CurrentTipsState() == state;
    }));
  }

  // Waits until `count` messages other than the test's own tip states were
  // received, then a little longer to catch any extra one.
  std::vector<std::string> WindowMessages(std::size_t count) {
    auto fromWindow = [&] {
      std::vector<std::string> lines;
      for (const std::string& line : recorder_->Sorted()) {
        // An rfind at position 0 matches only at the start of the line, so this drops lines that
        // begin with "7 ".
        if (line.rfind("7 ", 0) != 0) lines.push_back(line);
      }
      return lines;
    };
    PumpUntil([&] { return fromWindow().size() >= count; }, 5s);
    PumpFor(50ms);
    return fromWindow();
  }

  std::shared_ptr<PromptScript> script_;
  std::mutex openedMutex_;
  std::vector<std::string> opened_;
};

// Sorts the expected lines so they can be compared with the recorder's sorted lines.
std::vector<std::string> SortedLines(std::vector<std::string> lines) {
  std::sort(lines.begin(), lines.end());
  return lines;
}

TEST_F(TipWindowTest, FormHasItsNamesSizeFlagsAndPlace) {
  EXPECT_EQ(window_->objectName(), "TavixRecorderClass");
  EXPECT_EQ(window_->windowTitle(), "TavixRecorder");
  EXPECT_EQ(window_->size(), QSize(560, 300));
  // Equal minimum and maximum sizes keep the window's size fixed.
  EXPECT_EQ(window_->minimumSize(), window_->maximumSize());
  EXPECT_TRUE(window_->windowFlags() & Qt::Tool);
  EXPECT_TRUE(window_->windowFlags() & Qt::FramelessWindowHint);
  EXPECT_TRUE(window_->windowFlags() & Qt::WindowStaysOnTopHint);
  EXPECT_TRUE(window_->testAttribute(Qt::WA_TranslucentBackground));
  // The window sits 40 in from the right and bottom edges, at (1320, 740).
  EXPECT_EQ(window_->pos(), QPoint(1920 - 40 - 560, 1080 - 40 - 300));
  EXPECT_FALSE(window_->isVisible());
  // The background starts 20 down and ends at 240, where the button strip starts.
  EXPECT_EQ(Child<QWidget>("widget_bg")->geometry(), QRect(0, 20, 560, 220));
  EXPECT_EQ(Child<QLabel>("label_titlepic")->geometry(), QRect(0, 0, 560, 60));
}

// One button's object name, its expected caption and its geometry.
struct ButtonLayout {
  const char* name;
  const char* caption;  // nullptr: hidden (0, 0, 0, 0)
  QRect geometry;
};

// What one state should show. onLayout holds the messages the state sends when laid out, besides
// the show report added for every case.
struct LayoutCase {
  int state;
  const char* picture;  // "" when hidden
  QRect pictureRect;
  const char* line1;    // "" when hidden
  QRect line1Rect;
  const char* line2;
  QRect line2Rect;
  std::vector<ButtonLayout> buttons;
  std::vector<std::string> onLayout;
};

// Buttons fill the 60-high strip from y 240, either as halves of 280 or as a single button of 560.
const QRect kHalfLeft(0, 240, 280, 60);
const QRect kHalfRight(280, 240, 280, 60);
const QRect kSingle(0, 240, 560, 60);
const QRect kPic(236, 20, 88, 88);

// Two buttons side by side; the middle and independent buttons are expected to be hidden with an
// empty rectangle.
std::vector<ButtonLayout> Half(const char* left, const char* right) {
  return {{"pushButton_lefebutton", left, kHalfLeft},
          {"pushButton_rightbutton", right, kHalfRight},
          {"pushButton_middlebutton", nullptr, QRect()},
          {"pushButton_Independent", nullptr, QRect()}};
}

// Only the independent button is shown, at full width.
std::vector<ButtonLayout> Single(const char* caption) {
  return {{"pushButton_lefebutton", nullptr, QRect()},
          {"pushButton_rightbutton", nullptr, QRect()},
          {"pushButton_middlebutton", nullptr, QRect()},
          {"pushButton_Independent", caption, kSingle}};
}

TEST_F(TipWindowTest, EveryStateLaysOutItsPictureTextsAndButtons) {
  // The layout message shared by states 2, 3 and 6.
  const std::string notice = "209 nullptr";
  const LayoutCase cases[] = {
      {1, "", {}, "", {}, "检测到非正常关闭，是否继续录制？", {89, 89, 391, 31}, Half("继续", "取消"), {}},
      {2, "diskwarning.png", kPic, "硬盘容量偏低，无法长时间录制，", {101, 129, 367, 31},
       "建议清理后重试", {101, 160, 367, 31},
       {{"pushButton_lefebutton", "清理", {0, 240, 186, 60}},
        {"pushButton_middlebutton", "继续", {186, 240, 188, 60}},
        {"pushButton_rightbutton", "取消", {374, 240, 186, 60}},
        {"pushButton_Independent", nullptr, QRect()}},
       {notice}},
      {3, "diskfull.png", kPic, "硬盘空间已满，无法录制，请清理后重试。", {52, 129, 464, 31}, "", {},
       Half("清理", "取消"), {notice}},
      {4, "NoMicrophone.png", kPic, "未检测到麦克风设备，确认是否继续", {89, 129, 391, 31}, "", {},
       Half("继续", "取消"), {}},
      {5, "num_3.png", {250, 9, 64, 92}, "准备开始", {235, 149, 98, 31}, "", {}, Single("取消录制"), {}},
      {6, "diskwarning.png", kPic, "硬盘容量偏低，无法长时间录制，", {101, 129, 367, 31},
       "请保存并清理后继续", {101, 160, 367, 31}, Half("结束", "取消"), {notice}},
      {8, "NoMicrophone.png", kPic, "检测到麦克风设备断开连接，是否继续？", {89, 129, 450, 31}, "", {},
       Half("继续", "取消"), {}},
      {9, "", {}, "", {}, "录制结束，是否保存录制内容？", {125, 89, 391, 31}, Half("保存", "取消"), {}},
      {10, "", {}, "", {}, "录制内容保存成功！", {162, 89, 391, 31}, Half("打开文件夹", "完成"),
       {"210 nullptr"}},
      {11, "", {}, "", {}, "连接MCU失败！", {200, 149, 200, 31}, Single("关闭窗口"), {}},
  };
  for (const LayoutCase& c : cases) {
    SCOPED_TRACE("state " + std::to_string(c.state));
    TearDown();
    SetUp();
    ShowState(c.state);

    auto* image = Child<QLabel>("label_image");
    // isVisibleTo tells whether the label is set to show inside the window, apart from whether the
    // window itself is shown.
    EXPECT_EQ(image->isVisibleTo(window_.get()), c.picture[0] != '\0');
    if (c.picture[0] != '\0') {
      EXPECT_EQ(image->styleSheet().toStdString(),
                std::string("border-image:url(:/TavixRecorder/PicResources/TavixRecorder/") +
                    c.picture + ")");
      EXPECT_EQ(image->geometry(), c.pictureRect);
    }
    const std::pair<const char*, std::pair<const char*, QRect>> lines[] = {
        {"label_textline1", {c.line1, c.line1Rect}}, {"label_textline2", {c.line2, c.line2Rect}}};
    for (const auto& line : lines) {
      auto* label = Child<QLabel>(line.first);
      const char* text = line.second.first;
      EXPECT_EQ(label->isVisibleTo(window_.get()), text[0] != '\0') << line.first;
      if (text[0] != '\0') {
        EXPECT_EQ(label->text().toStdString(), text);
        EXPECT_EQ(label->geometry(), line.second.second);
      }
    }
    for (const ButtonLayout& button : c.buttons) {
      auto* widget = Child<QPushButton>(button.name);
      if (button.caption == nullptr) {
        // A hidden button is expected to have a zero rectangle, not only to be invisible.
        EXPECT_EQ(widget->geometry(), QRect(0, 0, 0, 0)) << button.name;
      } else {
        EXPECT_EQ(widget->text().toStdString(), button.caption) << button.name;
        EXPECT_EQ(widget->geometry(), button.geometry) << button.name;
      }
    }
    std::vector<std::string> expected = c.onLayout;
    expected.push_back("22 HidControlMsg=1");
    // Every layout adds the show report to its own messages.
    EXPECT_EQ(WindowMessages(expected.size()), SortedLines(expected));
  }
}

// A state, the button clicked in it, and what the click should send.
struct ClickCase {
  int state;
  const char* button;
  std::vector<std::string> messages;  // besides the hide report
};

TEST_F(TipWindowTest, EveryClickSendsWhatItsStateAsks) {
  const std::string stopAsk = "9 StopRecorderOptions=1";
  const std::string stopSave = "9 StopRecorderOptions=0";
  const std::string byWindow = "207 Property_ControlMode=0";
  const std::string manual = "207 Property_StopMode=0";
  // State 1's cancel and state 2's middle button send a line starting with 7 that the window then
  // shows, so those cases also expect a new show report.
  const ClickCase cases[] = {
      {1, "pushButton_lefebutton",
       {"8 nullptr", "12 MovieConvertOptions=1/false/false", "215 nullptr"}},
      // The follow-up tip comes back to the window, which shows it.
      {1, "pushButton_rightbutton", {"7 TavixRecorderTipsStates=9", "22 HidControlMsg=1"}},
      {2, "pushButton_lefebutton", {"213 nullptr", "208 nullptr"}},
      {2, "pushButton_middlebutton",
       {"7 TavixRecorderTipsStates=5", "214 nullptr", "22 HidControlMsg=1"}},
      {2, "pushButton_rightbutton", {}},
      {3, "pushButton_lefebutton", {"213 nullptr", "208 nullptr"}},
      {3, "pushButton_rightbutton", {}},
      {4, "pushButton_lefebutton", {"0 nullptr"}},
      {4, "pushButton_rightbutton", {}},
      {5, "pushButton_Independent", {"206 nullptr"}},
      {6, "pushButton_lefebutton", {stopAsk, byWindow, manual}},
      {6, "pushButton_rightbutton", {stopSave, byWindow, manual}},
      {8, "pushButton_lefebutton", {}},
      {8, "pushButton_rightbutton", {stopAsk, byWindow, manual}},
      {9, "pushButton_lefebutton", {"12 MovieConvertOptions=1/true/true"}},
      {9, "pushButton_rightbutton", {"12 MovieConvertOptions=1/false/false", "212 nullptr"}},
      {10, "pushButton_lefebutton", {"213 nullptr"}},
      {10, "pushButton_rightbutton", {}},
      {11, "pushButton_Independent", {}},
      // A button the state does not show only hides.
      {9, "pushButton_middlebutton", {}},
      {1, "pushButton_Independent", {}},
  };
  for (const ClickCase& c : cases) {
    SCOPED_TRACE(std::string("state ") + std::to_string(c.state) + " " + c.button);
    TearDown();
    SetUp();
    ShowState(c.state);
    // The layout's own reports first.
    const std::size_t before = c.state == 2 || c.state == 3 || c.state == 6 || c.state == 10 ? 2 : 1;
    WindowMessages(before);
    recorder_->Clear();

    Child<QPushButton>(c.button)->click();
    EXPECT_FALSE(window_->isVisible());
    std::vector<std::string> expected = c.messages;
    // Every click hides the window, so the hide report is expected in each case.
    expected.push_back("22 HidControlMsg=2");
    // The window's own follow-up tips (7) count here too.
    auto all = [&] {
      std::vector<std::string> lines = recorder_->Sorted();
      return lines;
    };
    // Unlike WindowMessages, this wait keeps lines starting with 7, since follow-up tips are part
    // of what a click sends.
    PumpUntil([&] { return all().size() >= expected.size(); }, 5s);
    PumpFor(50ms);
    EXPECT_EQ(all(), SortedLines(expected));
  }
}

TEST_F(TipWindowTest, StartWithoutMicrophoneIsSentOnTheGuiThread) {
  ShowState(MicrophoneMissing);
  Child<QPushButton>("pushButton_lefebutton")->click();
  // The start is read right after the click with no pumping, so it must already have been sent by
  // the time click() returns.
  const auto starts = recorder_->Of(View_Model_StartRecorder);
  ASSERT_EQ(starts.size(), 1u);
  EXPECT_TRUE(starts[0].onGuiThread);
}

TEST_F(TipWindowTest, CountdownShowsThreeTwoOneThenStartsOnceHidden) {
  bool visibleAtStart = true;
  // Runs when the start is sent and notes whether the window was still visible then; the window
  // must already be hidden.
  hub_->_presenter->Subscribe(View_Model_StartRecorder,
                              [&](mvp::any) { visibleAtStart = window_->isVisible(); });
  ShowState(RecordCountdown);
  auto* image = Child<QLabel>("label_image");
  std::vector<std::string> digits;
  ASSERT_TRUE(PumpUntil(
      [&] {
        const std::string style = image->styleSheet().toStdString();
        const auto at = style.find("num_");
        if (at != std::string::npos) {
          // The one character after "num_" is the digit. Only changes are kept, so each digit is
          // listed once however often the sheet is polled.
          const std::string digit = style.substr(at + 4, 1);
          if (digits.empty() || digits.back() != digit) digits.push_back(digit);
        }
        return !recorder_->Of(View_Model_StartRecorder).empty();
      },
      10s));
  // Waits 1.5 s more in case a second start follows.
  PumpFor(1500ms);
  EXPECT_EQ(digits, (std::vector<std::string>{"3", "2", "1"}));
  const auto starts = recorder_->Of(View_Model_StartRecorder);
  ASSERT_EQ(starts.size(), 1u);
  EXPECT_TRUE(starts[0].onGuiThread);
  EXPECT_FALSE(visibleAtStart);
  EXPECT_FALSE(window_->isVisible());
  EXPECT_EQ(recorder_->Of(View_ViewModel_ControlMsg).back().value, "HidControlMsg=2");
}

TEST_F(TipWindowTest, CancelDuringCountdownNeverStarts) {
  ShowState(RecordCountdown);
  // The countdown is cancelled midway, and the further 2.5 s wait gives a start that was not
  // stopped time to arrive.
  PumpFor(1500ms);
  Child<QPushButton>("pushButton_Independent")->click();
  EXPECT_FALSE(window_->isVisible());
  PumpFor(2500ms);
  EXPECT_TRUE(recorder_->Of(View_Model_StartRecorder).empty());
  EXPECT_EQ(recorder_->Of(View_Model_ReportCancelCountdown).size(), 1u);
}

TEST_F(TipWindowTest, AnotherStateDuringCountdownCancelsIt) {
  ShowState(RecordCountdown);
  // A different state arrives half a second in; no start may come in the 3.5 s that follow.
  PumpFor(500ms);
  ShowState(RecordComplete);
  PumpFor(3500ms);
  EXPECT_TRUE(recorder_->Of(View_Model_StartRecorder).empty());
  EXPECT_TRUE(window_->isVisible());
  EXPECT_EQ(Child<QLabel>("label_textline2")->text(), "录制结束，是否保存录制内容？");
}

// The stop of a recording that its drive took only a part of sends how
// much just before the save question: the question says it below itself,
// and the next save question, with nothing sent, is the ordinary one.
TEST_F(TipWindowTest, TheSaveQuestionSaysHowMuchWasSavedOnlyWhenTold) {
  // Both messages come from one other thread in order, so the saved amount is set before the
  // question arrives.
  std::thread stop([&] {
    RecordingSavedShort savedShort;
    savedShort._savedSeconds = 52;
    savedShort._recordedSeconds = 102;
    hub_->_presenter->Emit(Model_View_SetSavedShort, savedShort);
    hub_->_presenter->Emit(Model_View_ShowRecorderTipWindow, RecordComplete);
  });
  stop.join();
  ASSERT_TRUE(PumpUntil(
      [&] { return window_->isVisible() && Child<QLabel>("label_textline1")->isVisible(); }));
  EXPECT_EQ(Child<QLabel>("label_textline2")->text(), "录制结束，是否保存录制内容？");
  EXPECT_EQ(Child<QLabel>("label_textline1")->text().toStdString(),
            SavedShortText(52, 102, platform::machine::UserDefaultLanguageId()));

  // Hidden first so that ShowState waits for a new showing of the same state.
  window_->hide();
  ShowState(RecordComplete);
  EXPECT_EQ(Child<QLabel>("label_textline2")->text(), "录制结束，是否保存录制内容？");
  EXPECT_FALSE(Child<QLabel>("label_textline1")->isVisible());
}

TEST_F(TipWindowTest, CountdownAgainRestartsFromThreeAndStartsOnce) {
  ShowState(RecordCountdown);
  // The state is sent again once the countdown reaches 2, and the countdown must go back to 3.
  ASSERT_TRUE(PumpUntil([&] {
    return Child<QLabel>("label_image")->styleSheet().contains("num_2");
  }));
  hub_->_presenter->AsyncEmit(Model_View_ShowRecorderTipWindow, RecordCountdown);
  EXPECT_TRUE(PumpUntil([&] {
    return Child<QLabel>("label_image")->styleSheet().contains("num_3");
  }));
  ASSERT_TRUE(PumpUntil([&] { return !recorder_->Of(View_Model_StartRecorder).empty(); }, 10s));
  PumpFor(1500ms);
  // Only one start arrives, although the countdown began twice.
  EXPECT_EQ(recorder_->Of(View_Model_StartRecorder).size(), 1u);
}

TEST_F(TipWindowTest, TwoStatesQueuedTogetherAreEachLaidOut) {
  // Both states are sent from one worker thread and queued for the GUI thread together.
  std::thread worker([&] {
    hub_->_presenter->Emit(Model_View_ShowRecorderTipWindow, DiskSpaceLess1G);
    hub_->_presenter->Emit(Model_View_ShowRecorderTipWindow, RecordSaveComplete);
  });
  worker.join();
  const auto messages = WindowMessages(3);
  // Each state sends its own layout message, but the show report comes only once because the
  // window stays open from the first state to the second.
  EXPECT_EQ(messages, SortedLines({"209 nullptr", "210 nullptr", "22 HidControlMsg=1"}));
  EXPECT_EQ(window_->CurrentTipsState(), RecordSaveComplete);
}

TEST_F(TipWindowTest, FullDiskDuringRecordingStopsByItself) {
  // The log is the program's: the lines of the earlier cases stay in it.
  const std::size_t stopsBefore = windowtest::CountOf(windowtest::LogText(), "Auto Stop Record.");
  ShowState(RecordingDiskSpaceLess1G);
  // The full-disk tip asks for the stop by itself, with no click.
  ASSERT_TRUE(PumpUntil([&] { return !recorder_->Of(ViewModel_Model_RequestStopRecord).empty(); }));
  // The window is shown and then hidden by the stop, so both reports come along with the same
  // three stop lines that state 6's left button sends.
  EXPECT_EQ(WindowMessages(6),
            SortedLines({"209 nullptr", "22 HidControlMsg=1", "22 HidControlMsg=2",
                         "9 StopRecorderOptions=1", "207 Property_ControlMode=0",
                         "207 Property_StopMode=0"}));
  EXPECT_FALSE(window_->isVisible());
  // Only the difference from the count before is checked.
  EXPECT_EQ(windowtest::CountOf(windowtest::LogText(), "Auto Stop Record.") - stopsBefore, 1u);
}

TEST_F(TipWindowTest, AutomaticStopLeavesALaterTipAlone) {
  // The later state, sent right after, must keep the automatic stop from being requested and must
  // stay shown.
  hub_->_presenter->Emit(Model_View_ShowRecorderTipWindow, RecordingDiskSpaceLess1G);
  hub_->_presenter->Emit(Model_View_ShowRecorderTipWindow, RecordComplete);
  ASSERT_TRUE(PumpUntil([&] { return window_->CurrentTipsState() == RecordComplete; }));
  PumpFor(300ms);
  EXPECT_TRUE(recorder_->Of(ViewModel_Model_RequestStopRecord).empty());
  EXPECT_TRUE(window_->isVisible());
}

TEST_F(TipWindowTest, WrongPayloadOrUnknownStateChangesNothing) {
  // A string is sent in place of a state; it is logged as a type error and nothing is shown.
  hub_->_presenter->Emit(Model_View_ShowRecorderTipWindow, std::string("5"));
  PumpFor(100ms);
  EXPECT_FALSE(window_->isVisible());
  EXPECT_NE(windowtest::LogText().find("参数类型错误:"), std::string::npos);

  // The log is the program's: the lines of the earlier cases stay in it.
  const std::string ignored = "Unknown tip state ignored: ";
  const std::size_t before = windowtest::CountOf(windowtest::LogText(), ignored);
  // Sends states 0 and 12, then waits until the log holds two more ignore lines than
  // alreadyIgnored beyond the starting count.
  auto sendUnknownStates = [&](std::size_t alreadyIgnored) {
    for (int unknown : {0, 12}) {
      hub_->_presenter->AsyncEmit(Model_View_ShowRecorderTipWindow,
                                  static_cast<TavixRecorderTipsStates>(unknown));
    }
    ASSERT_TRUE(PumpUntil([&] {
      return windowtest::CountOf(windowtest::LogText(), ignored) - before >= alreadyIgnored + 2;
    }));
  };
  sendUnknownStates(0);
  EXPECT_FALSE(window_->isVisible());
  EXPECT_TRUE(recorder_->Of(View_ViewModel_ControlMsg).empty());

  // During a countdown: the digits go on and the recording starts once.
  ShowState(RecordCountdown);
  // During the countdown the two unknown states are ignored as well, so the wait needs 2 + 2 new
  // lines.
  sendUnknownStates(2);
  EXPECT_EQ(window_->CurrentTipsState(), RecordCountdown);
  ASSERT_TRUE(PumpUntil([&] { return !recorder_->Of(View_Model_StartRecorder).empty(); }, 10s));
  EXPECT_FALSE(window_->isVisible());
  EXPECT_EQ(recorder_->Of(View_Model_StartRecorder).size(), 1u);
}

TEST_F(TipWindowTest, MessagesAfterTheWindowIsGoneReachNothing) {
  // With the window destroyed, messages from the GUI thread and from a worker must reach nothing:
  // no question is asked and no reports are sent.
  window_.reset();
  hub_->_presenter->Emit(Model_View_ShowRecorderTipWindow, RecordComplete);
  hub_->_presenter->Emit(Model_View_AskUserSaveDisk, nullptr);
  std::thread worker([&] { hub_->_presenter->Emit(Model_View_ShowRecorderTipWindow, RecordComplete); });
  worker.join();
  PumpFor(100ms);
  EXPECT_EQ(script_->asked, 0);
  EXPECT_TRUE(recorder_->Of(View_ViewModel_ControlMsg).empty());
}

// A folder answer and the path the settings should then hold.
struct FolderCase {
  QString answer;
  std::wstring stored;
};

TEST_F(TipWindowTest, FolderQuestionRepeatsUntilAFolderAndStoresIt) {
  // Sets up temporary drives D and E, a Videos folder on E, and a home folder with its own Videos
  // folder.
  const testsupport::TemporaryDrive driveD('D');
  const testsupport::TemporaryDrive driveE('E');
  ASSERT_TRUE(QDir(QString::fromStdString(driveE.path())).mkdir("Videos"));
  const testsupport::TempFolder home;
  ASSERT_TRUE(QDir(QString::fromStdString(home.path())).mkdir("Videos"));
  const QString homeVideos = QString::fromStdString(home.path()) + "/Videos/";
  // The stored path turns slashes into backslashes and adds TavixRecorder. "E:/Videos" becomes
  // "E:\Videos\TavixRecorder", and the trailing slash of the home answer is not doubled.
  const FolderCase cases[] = {
      {"D:/", L"D:\\TavixRecorder"},
      {"E:/Videos", L"E:\\Videos\\TavixRecorder"},
      {homeVideos, QString(homeVideos).replace('/', '\\').toStdWString() + L"TavixRecorder"}};
  for (const FolderCase& c : cases) {
    SCOPED_TRACE(c.answer.toStdString());
    TearDown();
    SetUp();
    // No answer and an empty answer both bring the question back, so the third answer is the one
    // used and three questions are counted.
    script_->answers = {std::nullopt, QString(), c.answer};
    hub_->_presenter->AsyncEmit(Model_View_AskUserSaveDisk, nullptr);
    ASSERT_TRUE(PumpUntil([&] { return !recorder_->Of(ViewModel_Model_RequestStartRecord).empty(); }));
    PumpFor(50ms);
    EXPECT_EQ(script_->asked, 3);
    EXPECT_EQ(recorder_->Of(ViewModel_Model_RequestStartRecord).size(), 1u);
    EXPECT_TRUE(ReadRecorderFolderPathFromIni() == c.stored);
  }
}

TEST_F(TipWindowTest, FolderQuestionRefusesWhatCannotTakeTheRecordings) {
  const testsupport::TemporaryDrive driveD('D');
  const testsupport::ScopedEnvironment noDrive("TAVIX_DRIVE_Q", nullptr);
  const testsupport::TempFolder folder;
  const QString file = QString::fromStdString(folder.path()) + "/plain";
  ASSERT_TRUE(QFile(file).open(QIODevice::WriteOnly));
  // Each refused answer brings the question back, so D:/ is the fifth answer given.
  const std::vector<QString> refused = {
      "/",                                                   // the file system's root
      QString::fromStdString(folder.path()) + "/missing",  // nothing to write into
      file,                                                  // not a folder
      "Q:/",                                                 // a drive this machine lacks
  };
  WriteRecorderFolderPathToIni(L"C:\\TavixRecorder");  // what an earlier case stored goes
  for (const QString& answer : refused) script_->answers.push_back(answer);
  script_->answers.push_back(QStringLiteral("D:/"));

  hub_->_presenter->AsyncEmit(Model_View_AskUserSaveDisk, nullptr);
  ASSERT_TRUE(PumpUntil([&] { return !recorder_->Of(ViewModel_Model_RequestStartRecord).empty(); }));
  PumpFor(50ms);
  EXPECT_EQ(script_->asked, static_cast<int>(refused.size()) + 1);
  EXPECT_EQ(recorder_->Of(ViewModel_Model_RequestStartRecord).size(), 1u);
  EXPECT_TRUE(ReadRecorderFolderPathFromIni() == L"D:\\TavixRecorder");
  // No recordings folder may have been made at the refused root.
  EXPECT_FALSE(QDir("/TavixRecorder").exists());
}

TEST_F(TipWindowTest, SecondFolderQuestionDuringTheFirstDoesNothing) {
  const testsupport::TemporaryDrive drive;
  script_->answers = {std::nullopt, QStringLiteral("D:/")};
  // Each question sends a second ask from inside the dialog. The count stays at 2, so the nested
  // ask opens no question.
  script_->duringQuestion = [this] {
    hub_->_presenter->Emit(Model_View_AskUserSaveDisk, nullptr);
  };
  hub_->_presenter->Emit(Model_View_AskUserSaveDisk, nullptr);
  ASSERT_TRUE(PumpUntil([&] { return !recorder_->Of(ViewModel_Model_RequestStartRecord).empty(); }));
  PumpFor(100ms);
  EXPECT_EQ(script_->asked, 2);
  EXPECT_EQ(recorder_->Of(ViewModel_Model_RequestStartRecord).size(), 1u);
}

// The question is the start in progress: start requests from outside are
// held from before the dialog shows until it is answered, as while a window
// asks, and the answer starts the recording.
TEST_F(TipWindowTest, FolderQuestionHoldsStartRequestsFromOutsideUntilAnswered) {
  const testsupport::TemporaryDrive drive;
  // The gate takes every control message, so IsFree follows what the window has reported.
  auto gate = std::make_shared<FreeToStartGate>();
  hub_->_presenter->Subscribe(View_ViewModel_ControlMsg,
                              [gate](mvp::any value) { gate->Apply(value); });
  std::vector<bool> freeWhileAsked;
  script_->answers = {std::nullopt, QStringLiteral("D:/")};
  script_->duringQuestion = [&] { freeWhileAsked.push_back(gate->IsFree()); };

  hub_->_presenter->AsyncEmit(Model_View_AskUserSaveDisk, nullptr);
  ASSERT_TRUE(PumpUntil([&] { return !recorder_->Of(ViewModel_Model_RequestStartRecord).empty(); }));
  PumpFor(50ms);
  // Both questions ran while the gate was held, and the gate is free again after the answer.
  EXPECT_EQ(freeWhileAsked, (std::vector<bool>{false, false}));
  EXPECT_TRUE(gate->IsFree());
  EXPECT_EQ(recorder_->Of(ViewModel_Model_RequestStartRecord).size(), 1u);
}

// An answer the settings cannot keep is used all the same (the question
// does not come back for it), and the user is told once why it is not kept.
TEST_F(TipWindowTest, FolderTheSettingsCannotKeepIsUsedAndTheUserToldOnce) {
  const testsupport::TemporaryDrive driveD('D');
  const testsupport::TemporaryDrive driveE('E');
  // An English locale, matching the 0x0409 English (United States) language id in the expected
  // notice.
  const testsupport::ScopedEnvironment locale("LC_ALL", "en_US.UTF-8");
  const std::string ini = *platform::fs::ToNativePath(GetIniFilePath());
  std::filesystem::remove(ini);
  // A folder in the place of the settings file makes every write of the settings fail.
  std::filesystem::create_directories(ini);  // a folder where the file belongs
  script_->answers = {QStringLiteral("D:/"), QStringLiteral("E:/")};
  const HubRecorder tray(*hub_, {Model_View_ShowTrayIconMsg});

  // Two questions in turn, each answered at once, so asked ends at 2.
  for (std::size_t question = 1; question <= 2; ++question) {
    hub_->_presenter->AsyncEmit(Model_View_AskUserSaveDisk, nullptr);
    ASSERT_TRUE(PumpUntil(
        [&] { return recorder_->Of(ViewModel_Model_RequestStartRecord).size() == question; }));
  }
  PumpUntil([&] { return tray.Count() >= 1; });
  PumpFor(50ms);
  EXPECT_EQ(script_->asked, 2);
  // The second answer is in use although the settings could not store it.
  EXPECT_TRUE(GetRecorderFolderW() == L"E:\\TavixRecorder");
  const auto notices = tray.Of(Model_View_ShowTrayIconMsg);
  // Two failed stores produce only one notice.
  ASSERT_EQ(notices.size(), 1u);
  EXPECT_EQ(notices[0].value,
            "QString=" + UserNoticeText(UserNotice::FolderNotKept, 0x0409));

  // Removes the folder that stood in place of the settings file, then expects UseRecorderFolder to
  // give back an empty optional for the D: folder.
  std::filesystem::remove_all(ini);
  EXPECT_EQ(UseRecorderFolder(L"d:\\TavixRecorder"), std::nullopt);
}

TEST_F(TipWindowTest, OpeningTheFolderPassesItAsOnePathAndReports) {
  const testsupport::TemporaryDrive drive;
  // The folder name holds spaces, a semicolon and quotes.
  WriteRecorderFolderPathToIni(L"d:\\录制 ; rm -rf \"x\"");
  window_->OpenRecorderFolder();
  ASSERT_TRUE(PumpUntil([&] { return !recorder_->Of(View_Model_ReportOpenRecorderFolder).empty(); }));
  // The folder is opened off the windows' thread, once its drive answered.
  ASSERT_TRUE(PumpUntil([&] {
    std::lock_guard<std::mutex> lock(openedMutex_);
    return !opened_.empty();
  }));
  {
    std::lock_guard<std::mutex> lock(openedMutex_);
    ASSERT_EQ(opened_.size(), 1u);
    EXPECT_EQ(opened_[0], "d:\\录制 ; rm -rf \"x\"");
    const auto command = platform::ui::FolderOpenerCommand(opened_[0]);
    // The command is the opener plus a single argument: the drive's folder joined with the rest of
    // the path, with the shell characters kept inside that argument.
    EXPECT_EQ(command, (std::vector<std::string>{"xdg-open", drive.path() + "/录制 ; rm -rf \"x\""}));
  }
  // Puts back a plain folder for the tests that follow.
  WriteRecorderFolderPathToIni(L"d:\\TavixRecorder");
}

}  // namespace

namespace {

// The window is not above other windows while hidden, is above them while a tip is shown, and
// drops back once a click hides it.
TEST_F(TipWindowTest, NeverTakesTheKeyboardAndStandsAboveEveryWindowWhileShown) {
  EXPECT_EQ(windowtest::KeyboardTakers(*window_), "");
  EXPECT_FALSE(windowtest::AboveEveryWindow(*window_));
  ShowState(RecordComplete);
  EXPECT_EQ(windowtest::KeyboardTakers(*window_), "");
  EXPECT_TRUE(windowtest::AboveEveryWindow(*window_));
  window_->slot_LeftButtonClick();
  ASSERT_FALSE(window_->isVisible());
  EXPECT_FALSE(windowtest::AboveEveryWindow(*window_));
}

// A window manager's close request (Alt+F4, a task bar's close) on each tip.
struct CloseCase {
  int state;
  bool hides;  // as the notice's button that only hides does
};

// Runs the close test once for each value listed below.
class TipWindowCloseTest : public TipWindowTest, public ::testing::WithParamInterface<CloseCase> {};

TEST_P(TipWindowCloseTest, HidesANoticeAndLeavesAQuestionForItsAnswer) {
  const int state = GetParam().state;
  ShowState(state);
  // What the showing sends has arrived before the close.
  const bool reportsDiskSpace =
      state == DiskSpaceLess3G || state == DiskSpaceLess1G || state == RecordingDiskSpaceLess3G;
  ASSERT_TRUE(PumpUntil([&] {
    return !recorder_->Of(View_ViewModel_ControlMsg).empty() &&
           (!reportsDiskSpace || !recorder_->Of(View_Model_ReportDiskSpaceNotice).empty());
  }));
  recorder_->Clear();
  // close() returns true only where the close hides a notice; a question stays open and sends
  // nothing.
  EXPECT_EQ(window_->close(), GetParam().hides);
  EXPECT_EQ(window_->isVisible(), !GetParam().hides);
  const std::vector<std::string> hidden{"22 HidControlMsg=2"};
  EXPECT_EQ(WindowMessages(GetParam().hides ? 1 : 0),
            GetParam().hides ? hidden : std::vector<std::string>{});
}

// The full-disk tip during a recording stops the recording by itself at once
// and is left out.
INSTANTIATE_TEST_SUITE_P(
    EveryTip, TipWindowCloseTest,
    ::testing::Values(CloseCase{CrashRecovery, false}, CloseCase{DiskSpaceLess3G, false},
                      CloseCase{DiskSpaceLess1G, true}, CloseCase{MicrophoneMissing, false},
                      CloseCase{RecordCountdown, false}, CloseCase{RecordingDiskSpaceLess3G, false},
                      CloseCase{MicrophoneDisConnect, false}, CloseCase{RecordComplete, false},
                      CloseCase{RecordSaveComplete, true}, CloseCase{ConnectMCUFailed, true}));

}  // namespace
