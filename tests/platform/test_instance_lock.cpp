// The machine-wide single-instance lock: one holder, who holds it, and a
// holder of another user (as another session's driver would be).
#include "platform/linux/InstanceLock.h"

#include <gtest/gtest.h>

#include <csignal>
#include <cstdlib>
#include <memory>
#include <string>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

constexpr uid_t OTHER_USER = 65534; // nobody

class InstanceLockTest : public testing::Test
{
protected:
    void SetUp() override
    {
        char dir[] = "/tmp/skrib-lock-XXXXXX";
        ASSERT_NE(nullptr, mkdtemp(dir));
        m_dir = dir;
        chmod(dir, 01777); // like /tmp: every user's driver may make the lock
    }
    void TearDown() override
    {
        unlink((m_dir + "/CSkribAppZIW").c_str());
        rmdir(m_dir.c_str());
    }
    std::string m_dir;
};

} // namespace

TEST_F(InstanceLockTest, OneHolderAtATimeAndTheNextAfterIt)
{
    auto first = std::make_unique<CInstanceLock>(m_dir, "CSkribAppZIW");
    ASSERT_EQ(CInstanceLock::LOCK_TAKEN, first->Take()) << first->Error();
    CInstanceLock second(m_dir, "CSkribAppZIW");
    EXPECT_EQ(CInstanceLock::LOCK_HELD, second.Take()); // same user: the message case
    EXPECT_EQ(getpid(), second.HolderPid());
    EXPECT_EQ(static_cast<long>(getuid()), second.HolderUid());
    first.reset();
    EXPECT_EQ(CInstanceLock::LOCK_TAKEN, second.Take()) << second.Error();
}

TEST_F(InstanceLockTest, AMissingFolderIsAnErrorWithItsReason)
{
    CInstanceLock lock(m_dir + "/missing", "CSkribAppZIW");
    EXPECT_EQ(CInstanceLock::LOCK_ERROR, lock.Take());
    EXPECT_NE(std::string::npos, lock.Error().find("No such file or directory")) << lock.Error();
}

TEST_F(InstanceLockTest, AnotherUsersHolderIsToldApartAndItsEndFreesTheLock)
{
    if (getuid() != 0)
        GTEST_SKIP() << "needs root to act as another user";
    int ready[2];
    ASSERT_EQ(0, pipe(ready));
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        close(ready[0]);
        if (setresgid(OTHER_USER, OTHER_USER, OTHER_USER) != 0 || setresuid(OTHER_USER, OTHER_USER, OTHER_USER) != 0)
            _exit(2);
        CInstanceLock lock(m_dir, "CSkribAppZIW");
        const char taken = lock.Take() == CInstanceLock::LOCK_TAKEN ? 'y' : 'n';
        if (write(ready[1], &taken, 1) != 1)
            _exit(3);
        pause(); // holds the lock until killed
        _exit(0);
    }
    close(ready[1]);
    char taken = 0;
    ASSERT_EQ(1, read(ready[0], &taken, 1));
    close(ready[0]);
    ASSERT_EQ('y', taken);

    CInstanceLock lock(m_dir, "CSkribAppZIW");
    EXPECT_EQ(CInstanceLock::LOCK_HELD_ELSEWHERE, lock.Take());
    EXPECT_EQ(child, lock.HolderPid());
    EXPECT_EQ(static_cast<long>(OTHER_USER), lock.HolderUid());

    // Killed, it leaves no stale lock: the file of another user is taken over.
    kill(child, SIGKILL);
    int status = 0;
    ASSERT_EQ(child, waitpid(child, &status, 0));
    EXPECT_EQ(CInstanceLock::LOCK_TAKEN, lock.Take()) << lock.Error();
}
