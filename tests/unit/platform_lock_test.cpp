#include "platform/locks.h"

#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <random>
#include <string>
#include <thread>

namespace {

// A board's lock file: one run holds it to its end, the others look at it whenever they list boards.
// Each descriptor is its own lock holder, so threads stand for the runs.
class FileLockTest : public testing::Test {
  protected:
    void SetUp() override {
        folder =
            std::filesystem::temp_directory_path() / ("korv-lock-" + std::to_string(std::random_device{}()));
        std::filesystem::create_directories(folder);
        path = folder / "board.ini.lock";
    }
    void TearDown() override { std::filesystem::remove_all(folder); }

    std::filesystem::path folder;
    std::filesystem::path path;
};

TEST_F(FileLockTest, OneHolderAtATimeAndALookSeesIt) {
    EXPECT_FALSE(platform::IsFileLocked(path)); // not there yet
    std::string unopened;
    const platform::FileLock held = platform::TryLockFile(path, unopened);
    ASSERT_NE(held, platform::noFileLock) << unopened;
    EXPECT_TRUE(platform::IsFileLocked(path));
    EXPECT_EQ(platform::TryLockFile(path, unopened), platform::noFileLock);
    EXPECT_EQ(unopened, ""); // held, not unopenable
    platform::UnlockFile(held);
    EXPECT_FALSE(platform::IsFileLocked(path));
    const platform::FileLock again = platform::TryLockFile(path, unopened);
    EXPECT_NE(again, platform::noFileLock) << unopened;
    platform::UnlockFile(again);
}

// A look that took the lock for a moment made a run opening its own board fail as "in use".
TEST_F(FileLockTest, LooksNeverMakeAHoldersTryFail) {
    std::atomic<bool> done{false};
    std::atomic<int> looks{0};
    std::thread looking([&] {
        while (!done) {
            platform::IsFileLocked(path);
            ++looks;
        }
    });
    while (looks == 0) {
        std::this_thread::yield();
    }
    // Tries until 2000 looks fell among them, however the threads are scheduled.
    const int looksBefore = looks;
    int refused = 0;
    for (int tries = 0; looks - looksBefore < 2000 && tries < 1000000; ++tries) {
        std::string unopened;
        const platform::FileLock held = platform::TryLockFile(path, unopened);
        refused += held == platform::noFileLock ? 1 : 0;
        platform::UnlockFile(held);
    }
    done = true;
    looking.join();
    EXPECT_GE(looks - looksBefore, 2000);
    EXPECT_EQ(refused, 0);
}

} // namespace
