// Shared by the window tests: a QApplication on the offscreen platform with
// the log in a temporary folder, a recorder of what reaches the hub, and
// bounded waits that keep the GUI thread's event loop turning.
#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include <QRect>
#include <QWidget>
#include <gtest/gtest.h>

#include "hub/MvpManager.h"
#include "hub/MvpType.h"

namespace windowtest {

// One message as it reached a subscriber.
struct Received {
  int id;
  std::string value;  // "<type>=<value>", see Describe
  bool onGuiThread;
};

// "HidControlMsg=1", "nullptr", "Property_RecordTime=125",
// "MovieConvertOptions=1/true/false", "RecordOptions=true/mic-1/Name", ...
std::string Describe(const mvp::any& value);

// Subscribes to the given ids (after the windows, so it sees what they
// send) and keeps every message that arrives.
class HubRecorder {
 public:
  HubRecorder(MvpManager& hub, const std::vector<int>& ids);

  std::vector<Received> All() const;
  // "id value" of every message, sorted: messages posted one after another
  // may be delivered by different workers in either order.
  std::vector<std::string> Sorted() const;
  std::vector<Received> Of(int id) const;
  std::size_t Count() const;
  void Clear();

 private:
  mutable std::mutex mutex_;
  std::vector<Received> received_;
};

// Every id a window sends or the tests look at.
std::vector<int> AllIds();

// Turns the GUI thread's event loop until condition holds or timeout passes.
bool PumpUntil(const std::function<bool()>& condition,
               std::chrono::milliseconds timeout = std::chrono::seconds(10));
// Turns the event loop for a while (to see that nothing more happens).
void PumpFor(std::chrono::milliseconds duration);

// The log written so far.
std::string LogText();
std::size_t CountOf(const std::string& text, const std::string& what);

// What could give the window the keyboard: its activation on show, its
// acceptance of focus, and every widget that Tab or a click could focus,
// each named; "" when there is none.
std::string KeyboardTakers(const QWidget& window);

// Whether the window stands above every other window: one the window manager
// leaves alone (so it is on every workspace and in no task bar), kept in the
// process's top layer.
bool AboveEveryWindow(const QWidget& window);

// A 1920 x 1080 screen without taskbar for every test of the process.
void UseTestScreen(const QRect& screen = QRect(0, 0, 1920, 1080));

// A window started on a hub of its own, with a recorder of everything that
// reaches the hub after it. The hooks let a test put its fakes in place.
template <class Window>
class WindowFixture : public ::testing::Test {
 protected:
  void SetUp() override {
    UseTestScreen();
    BeforeWindow();
    hub_ = std::make_shared<MvpManager>();
    window_ = std::make_unique<Window>(hub_);
    BeforeStart();
    window_->Start();
    recorder_ = std::make_unique<HubRecorder>(*hub_, AllIds());
  }

  void TearDown() override {
    window_.reset();
    hub_.reset();
    recorder_.reset();
    AfterWindow();
  }

  virtual void BeforeWindow() {}
  virtual void BeforeStart() {}
  virtual void AfterWindow() {}

  std::shared_ptr<MvpManager> hub_;
  std::unique_ptr<Window> window_;
  std::unique_ptr<HubRecorder> recorder_;
};

}  // namespace windowtest
