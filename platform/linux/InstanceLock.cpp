#include "platform/linux/InstanceLock.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

constexpr mode_t LOCK_FILE_MODE = 0666;

bool LockWhole(int fd, short type)
{
    struct flock lock = {};
    lock.l_type = type;
    lock.l_whence = SEEK_SET;
    return fcntl(fd, F_OFD_SETLK, &lock) == 0;
}

} // namespace

CInstanceLock::CInstanceLock(const std::string& dir, const std::string& name) : m_path(dir + "/" + name)
{}

CInstanceLock::~CInstanceLock()
{
    if (m_fd >= 0)
        close(m_fd); // the lock goes with the descriptor
}

CInstanceLock::Result CInstanceLock::Take()
{
    if (m_fd >= 0)
        return LOCK_TAKEN;
    m_holderPid = -1;
    m_holderUid = -1;
    m_error.clear();

    // Open, else make: never O_CREAT on a file that exists (a world-writable
    // sticky folder refuses that for another user's file).
    int fd = -1;
    bool readOnly = false;
    for (int attempt = 0; attempt < 3 && fd < 0; ++attempt) {
        fd = open(m_path.c_str(), O_RDWR | O_CLOEXEC | O_NOFOLLOW);
        if (fd >= 0 || errno != ENOENT)
            break;
        fd = open(m_path.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, LOCK_FILE_MODE);
        if (fd >= 0)
            fchmod(fd, LOCK_FILE_MODE); // past the umask
        else if (errno != EEXIST)
            break;
    }
    if (fd < 0 && errno == EACCES) {
        // A lock file that this user may only read (made by an older
        // driver): its holder can still be told.
        fd = open(m_path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
        readOnly = fd >= 0;
    }
    if (fd < 0) {
        m_error = m_path + ": " + strerror(errno);
        return LOCK_ERROR;
    }

    if (!readOnly && LockWhole(fd, F_WRLCK)) {
        char text[64];
        const int len =
            snprintf(text, sizeof text, "%ld %ld\n", static_cast<long>(getpid()), static_cast<long>(getuid()));
        if (ftruncate(fd, 0) != 0 || pwrite(fd, text, static_cast<size_t>(len), 0) != len)
            m_error = m_path + ": holder not recorded: " + strerror(errno);
        m_fd = fd;
        return LOCK_TAKEN;
    }
    const int err = errno;
    // Taken: by whom, from the holder's note.
    struct flock probe = {};
    probe.l_type = F_WRLCK;
    probe.l_whence = SEEK_SET;
    const bool held =
        readOnly ? fcntl(fd, F_OFD_GETLK, &probe) == 0 && probe.l_type != F_UNLCK : err == EAGAIN || err == EACCES;
    char text[64] = {};
    const ssize_t got = pread(fd, text, sizeof text - 1, 0);
    close(fd);
    if (!held) {
        m_error = m_path + (readOnly ? ": belongs to another user and may not be written; remove it"
                                     : std::string(": ") + strerror(err));
        return LOCK_ERROR;
    }
    long pid = -1, uid = -1;
    if (got > 0 && sscanf(text, "%ld %ld", &pid, &uid) == 2) {
        m_holderPid = static_cast<pid_t>(pid);
        m_holderUid = uid;
    } else {
        struct stat st;
        if (stat(m_path.c_str(), &st) == 0)
            m_holderUid = static_cast<long>(st.st_uid); // the maker, the best guess
    }
    return m_holderUid >= 0 && m_holderUid != static_cast<long>(getuid()) ? LOCK_HELD_ELSEWHERE : LOCK_HELD;
}
