/*
 * Drives the microphone chooser through the hub: a test offers a MicrophoneList from a hub worker
 * and pumps the event loop until the window reacts. It then clicks rows or buttons and reads back
 * the messages the recorder caught. Table-driven tests call TearDown and SetUp for each case so
 * that every case starts over with an empty recorder. A choice is checked through ChoiceSent,
 * which waits for the follow-up tip message and returns the single record-options value. Expected
 * positions assume a 1920 by 1080 screen.
 */
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include <QCoreApplication>
#include <QKeyEvent>
#include <QLabel>
#include <QPushButton>
#include <QRadioButton>

#include "tests/TavixRecorder/windows/window_test_support.h"
#include "windows/MicrophoneSelection.h"

namespace {

using namespace std::chrono_literals;
using windowtest::HubRecorder;
using windowtest::PumpFor;
using windowtest::PumpUntil;

// Pairs each id with the display name "名称 " plus the id, so "mic2" is shown as "名称 mic2". The
// expected labels and record options below are built the same way.
MicrophoneList Microphones(const std::vector<std::wstring>& ids) {
  MicrophoneList list;
  for (const std::wstring& id : ids) list._microphones.push_back({id, L"名称 " + id});
  return list;
}

// Ids run from mic1 up to micN, and a count of 0 gives an empty list.
MicrophoneList Numbered(int count) {
  std::vector<std::wstring> ids;
  for (int i = 1; i <= count; ++i) ids.push_back(L"mic" + std::to_wstring(i));
  return Microphones(ids);
}

class MicrophoneSelectionTest : public windowtest::WindowFixture<MicrophoneSelection> {
 protected:
  // A missing child records a failure that names it, and the test goes on.
  template <class T>
  T* Child(const QString& name) {
    T* child = window_->findChild<T*>(name);
    EXPECT_NE(child, nullptr) << name.toStdString();
    return child;
  }

  // Rows are numbered from 1, matching the object names radioButton_1 to radioButton_6.
  QRadioButton* Radio(int row) { return Child<QRadioButton>(QStringLiteral("radioButton_%1").arg(row)); }

  // Offers the list from a hub worker, as the recording control does.
  void Offer(const MicrophoneList& list) {
    // AsyncEmit returns before the window has handled the list, so callers must pump the event
    // loop before they check anything.
    hub_->_presenter->AsyncEmit(Model_View_ShowMicrophoneSelection, list);
  }

  void OfferAndWaitShown(const MicrophoneList& list) {
    // Hiding first ties the wait below to this offer's showing. A window still visible from an
    // earlier offer would pass the wait at once.
    window_->hide();
    Offer(list);
    ASSERT_TRUE(PumpUntil([&] { return window_->isVisible(); }));
  }

  // Waits for the choice's messages and returns the record options sent.
  std::string ChoiceSent() {
    // The wait is on the tip message; by then the single record-options message is expected to
    // have been caught too.
    EXPECT_TRUE(PumpUntil([&] { return !recorder_->Of(Model_View_ShowRecorderTipWindow).empty(); }));
    const auto options = recorder_->Of(View_Model_SetRecordOptions);
    EXPECT_EQ(options.size(), 1u);
    if (options.empty()) return "";
    // The options must be sent from the GUI thread, not from the hub worker that offered the list.
    EXPECT_TRUE(options[0].onGuiThread);
    EXPECT_EQ(recorder_->Of(Model_View_ShowRecorderTipWindow)[0].value, "TavixRecorderTipsStates=5");
    return options[0].value;
  }
};

TEST_F(MicrophoneSelectionTest, FormHasItsNamesSizeAndFlags) {
  EXPECT_EQ(window_->objectName(), "MicrophoneSelection");
  EXPECT_EQ(window_->windowTitle(), "MicrophoneSelection");
  // The form keeps its full 560 by 545 size whatever the row count; only its position and inner
  // layout change with the list.
  EXPECT_EQ(window_->size(), QSize(560, 545));
  EXPECT_TRUE(window_->windowFlags() & Qt::Tool);
  EXPECT_TRUE(window_->windowFlags() & Qt::FramelessWindowHint);
  EXPECT_TRUE(window_->windowFlags() & Qt::WindowStaysOnTopHint);
  EXPECT_TRUE(window_->testAttribute(Qt::WA_TranslucentBackground));
  for (int row = 1; row <= 6; ++row) {
    // Rows step 65 pixels down from y 25, so row 1 sits at 25 and row 6 at 350.
    EXPECT_EQ(Radio(row)->geometry(), QRect(70, 25 + 65 * (row - 1), 40, 40));
    EXPECT_EQ(Child<QLabel>(QStringLiteral("label_micname_%1").arg(row))->geometry(),
              QRect(160, 25 + 65 * (row - 1), 300, 40));
  }
  // The form is built but not shown until a list is offered.
  EXPECT_FALSE(window_->isVisible());
}

// One offer: how many microphones, whether the chooser should show, and how many rows it should
// fill.
struct CountCase {
  int microphones;
  bool shown;
  int rows;
};

TEST_F(MicrophoneSelectionTest, OffersUpToSixRowsSizedToTheList) {
  // Fewer than two microphones leave nothing to choose, so the chooser stays hidden and sends
  // nothing. Eight microphones are cut to six rows.
  const CountCase cases[] = {{0, false, 0}, {1, false, 0}, {2, true, 2},
                             {3, true, 3},  {6, true, 6},  {8, true, 6}};
  for (const CountCase& c : cases) {
    SCOPED_TRACE(c.microphones);
    // Starting over for each case keeps a window left visible by one case from passing the next
    // case's checks.
    TearDown();
    SetUp();
    Offer(Numbered(c.microphones));
    if (!c.shown) {
      // There is no event to wait for when the window must stay hidden, so a fixed pause gives any
      // wrong showing time to appear.
      PumpFor(200ms);
      EXPECT_FALSE(window_->isVisible());
      EXPECT_EQ(recorder_->Count(), 0u);
      continue;
    }
    ASSERT_TRUE(PumpUntil([&] { return window_->isVisible(); }));
    EXPECT_EQ(Child<QLabel>("label_tip")->text(), QStringLiteral("检测到%1个麦克风，请选择").arg(c.rows));
    for (int row = 1; row <= c.rows; ++row) {
      EXPECT_EQ(Child<QLabel>(QStringLiteral("label_micname_%1").arg(row))->text(),
                QStringLiteral("名称 mic%1").arg(row));
    }
    // The buttons end at 65 * rows + 155. For 3 rows that is 350, so the top left is (1320, 690)
    // and the used part ends 40 pixels above the bottom edge, while the rest of the 545-high form
    // hangs below it.
    const int visible = 65 * c.rows + 155;
    EXPECT_EQ(window_->pos(), QPoint(1920 - 40 - 560, 1080 - 40 - visible));
    EXPECT_EQ(window_->size(), QSize(560, 545));
    // The select area starts at 70 and is 65 per row plus 25 high. For 3 rows it is 220 high, so
    // the buttons sit right under it at 290.
    EXPECT_EQ(Child<QWidget>("widget_selectarea")->geometry(), QRect(0, 70, 560, 65 * c.rows + 25));
    EXPECT_EQ(Child<QPushButton>("pushButton_lefebutton")->geometry(),
              QRect(0, 65 * c.rows + 95, 280, 60));
    EXPECT_EQ(Child<QPushButton>("pushButton_rightbutton")->geometry(),
              QRect(280, 65 * c.rows + 95, 280, 60));
    // With no earlier choice, row 1 is marked.
    EXPECT_TRUE(Radio(1)->isChecked());
    ASSERT_TRUE(PumpUntil([&] { return recorder_->Count() >= 1; }));
    // Showing sends one control message before any choice is made.
    EXPECT_EQ(recorder_->Of(View_ViewModel_ControlMsg)[0].value, "HidControlMsg=1");
  }
}

// Continuing without touching a row takes the marked first row.
TEST_F(MicrophoneSelectionTest, FirstShowingContinuesWithTheFirstAsDefault) {
  OfferAndWaitShown(Numbered(3));
  Child<QPushButton>("pushButton_lefebutton")->click();
  EXPECT_EQ(ChoiceSent(), "RecordOptions=true/mic1/名称 mic1");
  EXPECT_FALSE(window_->isVisible());
}

// The window remembers a choice between showings. Row 2, once clicked, is marked on the next offer
// of the same list, and a later click on row 1 moves the mark back.
TEST_F(MicrophoneSelectionTest, RemembersTheChoiceForTheNextShowing) {
  OfferAndWaitShown(Numbered(3));
  Radio(2)->click();
  EXPECT_EQ(ChoiceSent(), "RecordOptions=false/mic2/名称 mic2");
  // Clearing keeps the next ChoiceSent from finding this choice's messages.
  recorder_->Clear();

  OfferAndWaitShown(Numbered(3));
  EXPECT_TRUE(Radio(2)->isChecked());
  Child<QPushButton>("pushButton_lefebutton")->click();
  EXPECT_EQ(ChoiceSent(), "RecordOptions=true/mic2/名称 mic2");
  recorder_->Clear();

  OfferAndWaitShown(Numbered(3));
  Radio(1)->click();
  EXPECT_EQ(ChoiceSent(), "RecordOptions=false/mic1/名称 mic1");
  recorder_->Clear();

  OfferAndWaitShown(Numbered(3));
  EXPECT_TRUE(Radio(1)->isChecked());
}

// A remembered id that is missing from the new list, or that stands beyond the six offered rows,
// falls back to row 1.
TEST_F(MicrophoneSelectionTest, VanishedOrUnofferedChoiceFallsBackToTheFirst) {
  OfferAndWaitShown(Numbered(3));
  Radio(3)->click();
  // The returned value is not needed; the call only waits for this choice to finish before the
  // next offer.
  ChoiceSent();
  recorder_->Clear();

  OfferAndWaitShown(Microphones({L"a", L"b"}));
  EXPECT_TRUE(Radio(1)->isChecked());
  Child<QPushButton>("pushButton_lefebutton")->click();
  EXPECT_EQ(ChoiceSent(), "RecordOptions=true/a/名称 a");
  recorder_->Clear();

  // Remembered "a" now stands seventh: only six rows are offered.
  OfferAndWaitShown(Microphones({L"1", L"2", L"3", L"4", L"5", L"6", L"a"}));
  EXPECT_TRUE(Radio(1)->isChecked());
  Child<QPushButton>("pushButton_lefebutton")->click();
  EXPECT_EQ(ChoiceSent(), "RecordOptions=true/1/名称 1");
}

// A list offered to the open chooser, and how the row it leaves is then picked.
struct ShortListCase {
  const char* what;
  std::vector<std::wstring> ids;
  bool continueButton;  // else a click on row 1
  const char* sent;     // nullptr: the chooser closes without a choice
};

TEST_F(MicrophoneSelectionTest, ShortListWhileShownLaysOutItsRowsOrCloses) {
  const ShortListCase cases[] = {
      {"one left, continue", {L"b1"}, true, "RecordOptions=true/b1/名称 b1"},
      {"one left, its row", {L"b1"}, false, "RecordOptions=true/b1/名称 b1"},
      {"none left", {}, true, nullptr},
  };
  for (const ShortListCase& c : cases) {
    SCOPED_TRACE(c.what);
    TearDown();
    SetUp();
    // "a2" remembered and marked in row 2 when the short list comes; it has
    // vanished from that list, so its first microphone is marked instead.
    OfferAndWaitShown(Microphones({L"a1", L"a2"}));
    Radio(2)->click();
    ChoiceSent();
    OfferAndWaitShown(Microphones({L"a1", L"a2"}));
    ASSERT_TRUE(Radio(2)->isChecked());
    // Shown, hidden by the choice, shown again: those reports come first.
    ASSERT_TRUE(PumpUntil([&] { return recorder_->Of(View_ViewModel_ControlMsg).size() >= 3; }));
    recorder_->Clear();

    // Offered while the chooser is still shown with row 2 marked.
    Offer(Microphones(c.ids));
    if (c.sent == nullptr) {
      ASSERT_TRUE(PumpUntil([&] { return !window_->isVisible(); }));
      ASSERT_TRUE(PumpUntil([&] { return recorder_->Count() >= 1; }));
      // A short pause after the hide report catches any extra message, such as a stray choice.
      PumpFor(100ms);
      // Only the hide report arrives, so an empty list closes the chooser without sending record
      // options.
      EXPECT_EQ(recorder_->Sorted(), std::vector<std::string>{"22 HidControlMsg=2"});
      continue;
    }
    auto* name = Child<QLabel>("label_micname_1");
    // The window is already visible, so the wait is on the label's text to tell when the new list
    // has been laid out.
    ASSERT_TRUE(PumpUntil([&] { return name->text() == "名称 b1"; }));
    EXPECT_TRUE(window_->isVisible());
    EXPECT_EQ(Child<QLabel>("label_tip")->text(), "检测到1个麦克风，请选择");
    EXPECT_TRUE(Radio(1)->isChecked());
    // With one row, the buttons move up to 65 + 95 = 160.
    EXPECT_EQ(Child<QPushButton>("pushButton_lefebutton")->geometry(), QRect(0, 160, 280, 60));
    if (c.continueButton) {
      Child<QPushButton>("pushButton_lefebutton")->click();
    } else {
      Radio(1)->click();
    }
    EXPECT_EQ(ChoiceSent(), c.sent);
    EXPECT_FALSE(window_->isVisible());
  }
}

// The right button hides the chooser without a choice, and the sorted lines hold exactly one show
// report and one hide report.
TEST_F(MicrophoneSelectionTest, CancelSendsNoChoice) {
  OfferAndWaitShown(Numbered(2));
  Child<QPushButton>("pushButton_rightbutton")->click();
  EXPECT_FALSE(window_->isVisible());
  ASSERT_TRUE(PumpUntil([&] { return recorder_->Of(View_ViewModel_ControlMsg).size() >= 2; }));
  PumpFor(100ms);
  EXPECT_EQ(recorder_->Sorted(),
            (std::vector<std::string>{"22 HidControlMsg=1", "22 HidControlMsg=2"}));
}

// Presses and releases go straight to the first row and to the window. None of them may move the
// mark, pick a row or close the chooser.
TEST_F(MicrophoneSelectionTest, KeysChangeNothing) {
  OfferAndWaitShown(Numbered(3));
  for (QObject* target : {static_cast<QObject*>(Radio(1)), static_cast<QObject*>(window_.get())}) {
    for (int key : {Qt::Key_Down, Qt::Key_Space, Qt::Key_Return}) {
      QKeyEvent press(QEvent::KeyPress, key, Qt::NoModifier);
      QKeyEvent release(QEvent::KeyRelease, key, Qt::NoModifier);
      QCoreApplication::sendEvent(target, &press);
      QCoreApplication::sendEvent(target, &release);
    }
  }
  PumpFor(100ms);
  EXPECT_TRUE(Radio(1)->isChecked());
  EXPECT_TRUE(window_->isVisible());
  EXPECT_TRUE(recorder_->Of(View_Model_SetRecordOptions).empty());
}

// Row numbers with no microphone behind them, here 4 in a two-row list and -1, are ignored when
// passed straight to the slot.
TEST_F(MicrophoneSelectionTest, ARowWithoutAMicrophoneIsNoChoice) {
  OfferAndWaitShown(Numbered(2));
  window_->slot_RadioButtonClicked(4);
  window_->slot_RadioButtonClicked(-1);
  PumpFor(100ms);
  EXPECT_TRUE(window_->isVisible());
  EXPECT_TRUE(recorder_->Of(View_Model_SetRecordOptions).empty());
}

TEST_F(MicrophoneSelectionTest, WrongPayloadShowsNothing) {
  // A wide string is sent in place of a MicrophoneList, so the handler logs the parameter-type
  // error and keeps the window hidden.
  hub_->_presenter->Emit(Model_View_ShowMicrophoneSelection, std::wstring(L"mic"));
  PumpFor(100ms);
  EXPECT_FALSE(window_->isVisible());
  EXPECT_NE(windowtest::LogText().find("参数类型错误.类型名:"), std::string::npos);
}

}  // namespace

namespace {

// Only a row or a button ends the choice: close() is refused while the chooser waits, and the show
// report is the only message sent.
TEST_F(MicrophoneSelectionTest, NeverTakesTheKeyboardAndWaitsAboveEveryWindowForAnAnswer) {
  EXPECT_EQ(windowtest::KeyboardTakers(*window_), "");
  Offer(Numbered(3));
  ASSERT_TRUE(PumpUntil([&] { return window_->isVisible(); }));
  EXPECT_TRUE(windowtest::AboveEveryWindow(*window_));
  EXPECT_FALSE(window_->close());
  EXPECT_TRUE(window_->isVisible());
  PumpFor(100ms);
  EXPECT_EQ(recorder_->Of(View_Model_SetRecordOptions).size(), 0u);
  EXPECT_EQ(recorder_->Of(View_ViewModel_ControlMsg).size(), 1u);
}

}  // namespace
