/*
 * Records each board's input reports to a text file. Each report gets its time in microseconds
 * since the recording started. A header block is written when a board arrives. A file-local mutex
 * guards the descriptor, the start time and every write. The atomic flag lets the report path skip
 * the lock while nothing is recorded. StartReportRecording opens the file and sets the clock.
 * RecordBoard and RecordReport then append under the lock until StopReportRecording or a failed
 * write closes the descriptor.
 */
#include "device/ReportRecorder.h"

#include "platform/linux/SkribLog.h"
#include "protocol/ReportRecording.h"

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <fcntl.h>
#include <mutex>
#include <unistd.h>

namespace {

std::mutex g_recordMutex; // guards the two below and the file's writes
int g_recordFd = -1;
std::atomic<bool> g_bRecording{false}; // a recording runs: the reports' path takes the lock only then
std::chrono::steady_clock::time_point g_recordStart;

// Writes all of `text`, with g_recordMutex held. A failed write ends the
// recording (a full disk must not cost a report's time again and again).
void WriteLocked(const std::string& text)
{
    // write may take only part of the text, so the loop resumes at `done` until every byte is out
    // or the descriptor is gone.
    size_t done = 0;
    while (g_recordFd >= 0 && done < text.size()) {
        const ssize_t n = write(g_recordFd, text.data() + done, text.size() - done);
        if (n < 0 && errno == EINTR)
            continue;
        // A zero-byte write counts as failure too, so the loop cannot spin without progress.
        if (n <= 0) {
            SkribLog("report recording: write failed (%s); recording stops", strerror(errno));
            close(g_recordFd);
            g_recordFd = -1;
            return;
        }
        done += static_cast<size_t>(n);
    }
}

} // namespace

bool StartReportRecording(const std::string& path, std::string& error)
{
    // The file is opened before the lock is taken, so a slow open does not hold up reports on the
    // reader threads.
    const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0) {
        error = "cannot write the recording " + path + ": " + strerror(errno);
        return false;
    }
    std::lock_guard<std::mutex> lock(g_recordMutex);
    // A second Start replaces a running recording: the earlier file is closed and the clock
    // restarts.
    if (g_recordFd >= 0)
        close(g_recordFd);
    g_recordFd = fd;
    g_recordStart = std::chrono::steady_clock::now();
    g_bRecording = true;
    return true;
}

void StopReportRecording()
{
    std::lock_guard<std::mutex> lock(g_recordMutex);
    // Clearing the flag first lets later reports return without taking the lock.
    g_bRecording = false;
    if (g_recordFd >= 0)
        close(g_recordFd);
    g_recordFd = -1;
}

void RecordBoard(const tagDevice_Info& info, int reportSize)
{
    std::lock_guard<std::mutex> lock(g_recordMutex);
    // A board arriving with no recording, or after a failed write, writes nothing.
    if (g_recordFd < 0)
        return;
    tagRecordingBoard board;
    board.family = RecordingFamily(info.driverType);
    board.driverType = info.driverType;
    board.vendor = info.vid;
    board.product = info.pid;
    board.reportSize = reportSize;
    WriteLocked(RecordingHeader(board));
}

void RecordReport(const unsigned char* report, int length)
{
    // This lock-free check is the only cost to a report while nothing is recorded.
    if (!g_bRecording)
        return;
    // The time is read before waiting for the lock, so a wait behind another writer does not shift
    // the report's stamp.
    const auto now = std::chrono::steady_clock::now();
    std::lock_guard<std::mutex> lock(g_recordMutex);
    // A failed write closes the file but leaves g_bRecording set. This check then ends each later
    // report here.
    if (g_recordFd < 0)
        return;
    // Microseconds since Start, e.g. a report 1.5 ms after the start is stamped 1500.
    const long long atUs = std::chrono::duration_cast<std::chrono::microseconds>(now - g_recordStart).count();
    WriteLocked(RecordingLine(atUs, report, length));
}
