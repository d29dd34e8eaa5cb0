#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <ostream>
#include <vector>

#include "tests/TavixRecorder/hub/posted_messages.h"
#include "tests/support/child_process.h"
#include "watchdogs/HDDWatchDog.h"

namespace {

using savingtest::PostedMessages;
using testsupport::WaitUntil;

// Free space readings in order; the last one repeats.
class FreeSpaceSequence {
 public:
  explicit FreeSpaceSequence(std::vector<double> values) : values_(std::move(values)) {}

  double Next() {
    const std::size_t index = reads_.fetch_add(1);
    return values_[index < values_.size() ? index : values_.size() - 1];
  }
  std::size_t reads() const { return reads_.load(); }
  void Restart() { reads_ = 0; }

 private:
  std::vector<double> values_;
  std::atomic<std::size_t> reads_{0};
};

struct SpaceCase {
  const char* name;
  std::vector<double> freeSpace;  // the first reading is the one at the start
  std::vector<std::string> tips;
};

// Names the case in test listings instead of dumping its bytes.
void PrintTo(const SpaceCase& c, std::ostream* os) { *os << c.name; }

class HDDWatchDogTest : public ::testing::TestWithParam<SpaceCase> {};

std::unique_ptr<HDDWatchDog> MakeWatchDog(std::shared_ptr<MvpManager> hub, FreeSpaceSequence& space,
                                          PostedMessages& posted) {
  HDDWatchDogOptions options;
  options.freeSpaceGB = [&space] { return space.Next(); };
  options.period = std::chrono::milliseconds(2);
  options.post = posted.Sink();
  return std::make_unique<HDDWatchDog>(std::move(hub), options);
}

// Lets the watch go past the end of the sequence, so a tip sent twice shows.
void WatchWholeSequence(const FreeSpaceSequence& space, std::size_t length) {
  ASSERT_TRUE(WaitUntil([&] { return space.reads() >= length + 5; }, std::chrono::seconds(10)));
}

TEST_P(HDDWatchDogTest, WarnsOncePerLevel) {
  const SpaceCase& c = GetParam();
  FreeSpaceSequence space(c.freeSpace);
  PostedMessages posted;
  auto watchDog = MakeWatchDog(std::make_shared<MvpManager>(), space, posted);

  watchDog->OnMVPStartHDDWatch(mvp::any(std::nullptr_t{}));
  WatchWholeSequence(space, c.freeSpace.size());
  watchDog->OnMVPStopHDDWatch(mvp::any(std::nullptr_t{}));

  EXPECT_EQ(posted.Texts(), c.tips);
}

INSTANTIATE_TEST_SUITE_P(
    FreeSpace, HDDWatchDogTest,
    ::testing::Values(
        SpaceCase{"PlentyThenLowThenFull", {10, 10, 10, 2, 2, 0.5, 0.5}, {"7 tip 6", "7 tip 7"}},
        SpaceCase{"AlreadyLowAtTheStart", {2.5, 2.5, 2.5, 0.9}, {"7 tip 7"}},
        SpaceCase{"LowAllAlong", {2.5, 2.5, 1.0}, {}}, SpaceCase{"PlentyAllAlong", {10, 3.0}, {}},
        SpaceCase{"QueryFails", {-1}, {"7 tip 7"}},
        SpaceCase{"QueryFailsLater", {10, 10, -1}, {"7 tip 7"}},
        // The full-disk tip ends the recording: no low-space tip after it.
        SpaceCase{"PlentyThenFull", {10, 10, 0.5, 2}, {"7 tip 7"}}),
    [](const ::testing::TestParamInfo<SpaceCase>& param) { return param.param.name; });

TEST(HDDWatchDogRecordingsTest, NewRecordingWarnsAgain) {
  FreeSpaceSequence space({10, 2, 0.5});
  PostedMessages posted;
  auto hub = std::make_shared<MvpManager>();
  auto watchDog = MakeWatchDog(hub, space, posted);
  watchDog->Start();

  hub->_presenter->Emit(Model_Model_StartHDDWatch, mvp::any(std::nullptr_t{}));
  WatchWholeSequence(space, 3);
  hub->_presenter->Emit(Model_Model_StopHDDWatch, mvp::any(std::nullptr_t{}));
  space.Restart();
  hub->_presenter->Emit(Model_Model_StartHDDWatch, mvp::any(std::nullptr_t{}));
  WatchWholeSequence(space, 3);
  hub->_presenter->Emit(Model_Model_StopHDDWatch, mvp::any(std::nullptr_t{}));

  EXPECT_EQ(posted.Texts(), (std::vector<std::string>{"7 tip 6", "7 tip 7", "7 tip 6", "7 tip 7"}));
}

TEST(HDDWatchDogRecordingsTest, SecondStartBeginsANewRecording) {
  FreeSpaceSequence space({10, 0.5});
  PostedMessages posted;
  auto watchDog = MakeWatchDog(std::make_shared<MvpManager>(), space, posted);

  watchDog->OnMVPStartHDDWatch(mvp::any(std::nullptr_t{}));
  WatchWholeSequence(space, 2);
  space.Restart();
  watchDog->OnMVPStartHDDWatch(mvp::any(std::nullptr_t{}));
  WatchWholeSequence(space, 2);
  watchDog.reset();

  EXPECT_EQ(posted.Texts(), (std::vector<std::string>{"7 tip 7", "7 tip 7"}));
}

TEST(HDDWatchDogRecordingsTest, StopWithoutWatchAndEndWhileWatchingAreQuiet) {
  FreeSpaceSequence space({10});
  PostedMessages posted;
  auto watchDog = MakeWatchDog(std::make_shared<MvpManager>(), space, posted);
  watchDog->OnMVPStopHDDWatch(mvp::any(std::nullptr_t{}));
  EXPECT_EQ(space.reads(), 0u);

  watchDog->OnMVPStartHDDWatch(mvp::any(std::nullptr_t{}));
  WatchWholeSequence(space, 1);
  watchDog.reset();
  const std::size_t readsAtEnd = space.reads();
  EXPECT_TRUE(posted.Texts().empty());
  EXPECT_EQ(space.reads(), readsAtEnd);
}

}  // namespace
