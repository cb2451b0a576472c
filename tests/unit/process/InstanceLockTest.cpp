#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>

#include "TempDir.h"
#include "process/InstanceLock.h"

namespace zn {

TEST(InstanceLock, SecondLockOnAFolderNamesTheHolderAndTheFolderIsFreeAfterwards) {
    test::TempDir dir;
    {
        InstanceLock first(dir.str());
        ASSERT_TRUE(first.Held());
        EXPECT_EQ(dir.Read(InstanceLock::kFileName), std::to_string(::getpid()) + "\n");
        // A second open of the lock file is a second holder as far as flock is concerned.
        InstanceLock second(dir.str());
        EXPECT_FALSE(second.Held());
        EXPECT_TRUE(second.HeldByOther());
        EXPECT_EQ(second.HolderPid(), static_cast<long>(::getpid()));
        EXPECT_EQ(dir.Read(InstanceLock::kFileName), std::to_string(::getpid()) + "\n");  // untouched
    }
    // The file of an ended holder (here: a stale process id) does not keep the folder locked.
    dir.Write(InstanceLock::kFileName, "999999\n");
    InstanceLock next(dir.str());
    EXPECT_TRUE(next.Held());
    EXPECT_EQ(dir.Read(InstanceLock::kFileName), std::to_string(::getpid()) + "\n");
}

TEST(InstanceLock, FolderThatCannotHoldALockFileIsReportedNotHeldByAnother) {
    test::TempDir dir;
    InstanceLock lock((dir.path() / "missing").string());
    EXPECT_FALSE(lock.Held());
    EXPECT_FALSE(lock.HeldByOther());
    EXPECT_FALSE(lock.Error().empty());
}

}  // namespace zn
