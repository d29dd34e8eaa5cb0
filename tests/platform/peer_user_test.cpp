#include "platform/sync/peer_user.h"

#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

namespace {

using platform::sync::PeerIsSameUser;
using platform::sync::PeerRunsAs;

// Both ends of a socket pair are this process: its own user.
class PeerUserTest : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, ends_), 0); }
  void TearDown() override {
    for (int fd : ends_) close(fd);
  }
  int ends_[2] = {-1, -1};
};

TEST_F(PeerUserTest, APeerOfTheSameUserIsAccepted) {
  for (int fd : ends_) {
    EXPECT_TRUE(PeerIsSameUser(fd));
    EXPECT_TRUE(PeerRunsAs(fd, getuid()));
  }
}

TEST_F(PeerUserTest, APeerOfAnotherUserIsRefused) {
  for (int fd : ends_) {
    EXPECT_FALSE(PeerRunsAs(fd, getuid() + 1));
  }
}

TEST(PeerUser, ADescriptorWithoutAPeerIsRefused) {
  int pipeEnds[2];
  ASSERT_EQ(pipe(pipeEnds), 0);
  const int unconnected = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  ASSERT_GE(unconnected, 0);
  // A pipe, a Unix socket connected to nothing, a closed descriptor.
  for (int fd : {pipeEnds[0], pipeEnds[1], unconnected, -1}) {
    EXPECT_FALSE(PeerIsSameUser(fd)) << fd;
  }
  for (int fd : {pipeEnds[0], pipeEnds[1], unconnected}) close(fd);
}

}  // namespace
