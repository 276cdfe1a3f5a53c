#include "system/standard_streams.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/wait.h>
#include <unistd.h>

#include <functional>

namespace tallimer {
namespace {

// Runs `body` in a child process, where closing the standard streams harms
// no one, and gives its exit status: 0 when all it checked held.
int inChild(const std::function<int()>& body) {
  const pid_t child = fork();
  if (child == 0) _exit(body());
  int status = 0;
  waitpid(child, &status, 0);
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

bool isNullDevice(int fd) {
  struct stat status;
  return fstat(fd, &status) == 0 && S_ISCHR(status.st_mode) && status.st_rdev == makedev(1, 3);
}

int lowestFreeAboveTwo() {
  const int probe = fcntl(STDERR_FILENO, F_DUPFD, 3);
  close(probe);
  return probe;
}

int accessModeOf(int fd) {
  const int flags = fcntl(fd, F_GETFL);
  return flags == -1 ? -1 : flags & O_ACCMODE;
}

// Each of the seven ways of closing some of the three: the closed ones lead to
// /dev/null, input for reading and output for writing; the open ones, here the
// two ends of a pipe, are left as they were.
TEST(StandardStreams, EveryClosedOneIsOpenedOnTheNullDeviceAndTheOthersAreLeftAlone) {
  for (int closed = 1; closed < 8; ++closed) {
    SCOPED_TRACE("closed mask " + std::to_string(closed));
    EXPECT_EQ(inChild([closed] {
                int ends[2];
                if (pipe(ends) != 0) return 100;
                dup2(ends[0], STDIN_FILENO);
                dup2(ends[1], STDOUT_FILENO);
                dup2(ends[1], STDERR_FILENO);
                close(ends[0]);
                close(ends[1]);
                const int freeBefore = lowestFreeAboveTwo();
                for (int fd = 0; fd < 3; ++fd) {
                  if (closed & (1 << fd)) close(fd);
                }
                if (!openClosedStandardStreams()) return 101;
                for (int fd = 0; fd < 3; ++fd) {
                  const bool wasClosed = (closed & (1 << fd)) != 0;
                  if (isNullDevice(fd) != wasClosed) return 10 + fd;
                  const int wanted = fd == 0 ? O_RDONLY : O_WRONLY;
                  if (accessModeOf(fd) != wanted) return 20 + fd;
                }
                // Nothing else was opened.
                return lowestFreeAboveTwo() == freeBefore ? 0 : 30;
              }),
              0);
  }
}

TEST(StandardStreams, ADescriptorBelowThreeMovesAboveThemAndLeavesItsPlaceFree) {
  EXPECT_EQ(inChild([] {
              close(STDIN_FILENO);
              const int low = open("/dev/null", O_RDONLY);
              if (low != STDIN_FILENO) return 1;
              const int moved = aboveStandardStreams(low);
              if (moved < 3 || !isNullDevice(moved)) return 2;
              if ((fcntl(moved, F_GETFD) & FD_CLOEXEC) == 0) return 3;
              if (fcntl(STDIN_FILENO, F_GETFD) != -1) return 4;
              // One above them stays as it is, and a failure is passed on.
              if (aboveStandardStreams(moved) != moved) return 5;
              return aboveStandardStreams(-1) == -1 ? 0 : 6;
            }),
            0);
}

}  // namespace
}  // namespace tallimer
