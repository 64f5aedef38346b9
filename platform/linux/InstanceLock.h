// The single-instance lock of the driver, machine-wide: one lock file in the
// lock folder (by default /tmp) that every user's driver takes. The board is
// one device of the machine with one calibration, and two drivers would
// fight over its reports: the first driver of any session serves it; a later
// one finds the lock taken and learns by whom.
//
// The file is made readable and writable by everyone (any user's driver must
// be able to take it once its holder is gone) and holds the holder's process
// and user id as text. The lock is an open file description lock (Linux
// 3.15): the kernel drops it with its holder, so a killed driver leaves no
// stale lock, and two locks in one process exclude each other too.
//
// Threads: an object belongs to the thread that made it.
#pragma once

#include <string>
#include <sys/types.h>

class CInstanceLock
{
public:
    enum Result
    {
        LOCK_TAKEN,          // this process holds it now
        LOCK_HELD,           // another driver of this user holds it
        LOCK_HELD_ELSEWHERE, // a driver of another user holds it (another session or seat)
        LOCK_ERROR,          // the file cannot be used (Error() says why)
    };

    CInstanceLock(const std::string& dir, const std::string& name);
    ~CInstanceLock(); // lets go of the lock
    CInstanceLock(const CInstanceLock&) = delete;
    CInstanceLock& operator=(const CInstanceLock&) = delete;

    Result Take();

    // After LOCK_HELD or LOCK_HELD_ELSEWHERE: who holds it (-1: not known).
    pid_t HolderPid() const { return m_holderPid; }
    long HolderUid() const { return m_holderUid; }
    const std::string& Path() const { return m_path; }
    const std::string& Error() const { return m_error; }

private:
    std::string m_path;
    int m_fd = -1;
    pid_t m_holderPid = -1;
    long m_holderUid = -1;
    std::string m_error;
};
