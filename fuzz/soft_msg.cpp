// The whiteboard application link's messages from hostile datagrams.
//
// Input: one received datagram, byte for byte (the seeds are plain texts).
// Its first two bytes also choose a framed message and a board style for
// FrameSoftMsg.
//
// Checked, beyond the sanitizers:
// - ParseSoftMsg gives a known action or none; a datagram that does not fit
//   the receive buffer with its zero is ignored; only the text before the
//   first zero counts; a recognised message has "TQ" at bytes 1-2; the port
//   and the middle are set only for the actions that carry them.
// - What was parsed, written back in the canonical form, parses the same.
// - The link (OnRecv, with its sends and notifications recorded) does what
//   the parse says, and nothing for an ignored datagram.
// - FrameSoftMsg: empty exactly for an unknown message, "#TQ@" otherwise,
//   short enough for the receive buffer, and never read back as a request.
#include "core/DeviceInfo.h"
#include "core/SoftLinkFlags.h"
#include "ipc/SkribIPCSock.h"

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

namespace {

void Check(bool ok)
{
    if (!ok)
        __builtin_trap();
}

bool SameMsg(const tagSoftMsg& a, const tagSoftMsg& b)
{
    return a.action == b.action && a.port == b.port && a.middle == b.middle;
}

tagSoftMsg Parse(const std::string& text)
{
    return ParseSoftMsg(text.data(), text.size());
}

class CRecordingHost : public ISoftLinkHost
{
public:
    void NotifyWork(ClientNotify_Type kind, int value) override { notes.emplace_back(kind, value); }
    std::vector<std::pair<int, int>> notes;
};

class CRecordingLink : public CSkribIPCSock
{
public:
    explicit CRecordingLink(ISoftLinkHost* host) : CSkribIPCSock(host, nullptr) {}
    void OnSend(const char* data, int length) override { sent.emplace_back(data, static_cast<size_t>(length)); }
    std::vector<std::string> sent;
};

// The received message in the form the whiteboard application writes it.
std::string Canonical(const tagSoftMsg& msg)
{
    std::string text = "#TQ@";
    text += g_action_recv[msg.action];
    if (msg.action == SOFT_ACTION_START_DUAL || msg.action == SOFT_ACTION_START_DUAL_SPLIT)
        text += "@" + std::to_string(msg.port);
    else if (msg.action == SOFT_ACTION_WORK_RECT)
        text += "@" + std::to_string(msg.middle) + ",0,0,0"; // left = middle, width 0
    return text;
}

void CheckParse(const char* data, size_t size)
{
    const tagSoftMsg msg = ParseSoftMsg(data, size);
    Check(msg.action >= SOFT_ACTION_IGNORE && msg.action <= SOFT_ACTION_NOT_IN_BOARD_FRM);
    if (size >= SOFT_RECV_BUFSIZE) {
        Check(msg.action == SOFT_ACTION_IGNORE);
        return;
    }
    // The text ends at the first zero byte.
    Check(SameMsg(msg, ParseSoftMsg(data, strnlen(data, size))));

    const bool dual = msg.action == SOFT_ACTION_START_DUAL || msg.action == SOFT_ACTION_START_DUAL_SPLIT;
    Check(dual || msg.port == 0);
    Check(msg.action == SOFT_ACTION_WORK_RECT || msg.middle == 0);
    if (msg.action == SOFT_ACTION_IGNORE)
        return;
    Check(size >= 3 && data[1] == 'T' && data[2] == 'Q');

    // Written back canonically, it reads the same (a canonical text that
    // does not fit the buffer is no message at all).
    const std::string canonical = Canonical(msg);
    const tagSoftMsg again = Parse(canonical);
    if (canonical.size() < SOFT_RECV_BUFSIZE)
        Check(SameMsg(msg, again));
    else
        Check(again.action == SOFT_ACTION_IGNORE);
}

void CheckLink(const char* data, size_t size)
{
    if (size >= SOFT_RECV_BUFSIZE)
        return; // never handed to OnRecv
    // As ReadDatagrams hands it over: in a zero-filled receive buffer.
    char buf[SOFT_RECV_BUFSIZE];
    memset(buf, 0, sizeof buf);
    memcpy(buf, data, size);
    const tagSoftMsg msg = ParseSoftMsg(data, size);

    g_bSoftStart = false;
    g_bOnBoard = false;
    g_iSotfPort = -1;
    CRecordingHost host;
    CRecordingLink link(&host);
    link.SetDriverType(DRIVER_ZIW);
    link.OnRecv(buf);

    using Notes = std::vector<std::pair<int, int>>;
    switch (msg.action) {
    case SOFT_ACTION_START:
        Check(g_bSoftStart && host.notes.empty());
        Check(link.sent == std::vector<std::string>({"#TQ@Connect@StyleZIW", "#TQ@DouPenEnabled"}));
        return;
    case SOFT_ACTION_CLOSE:
    case SOFT_ACTION_SHUTDOWN_DUAL:
        Check(host.notes == Notes({{NOTIFY_DUAL_SHUTDOWN, 0}}));
        break;
    case SOFT_ACTION_START_DUAL:
        Check(g_iSotfPort == msg.port && host.notes == Notes({{NOTIFY_DUAL_START, msg.port}}));
        break;
    case SOFT_ACTION_START_DUAL_SPLIT:
        Check(g_iSotfPort == msg.port && host.notes == Notes({{NOTIFY_DUAL_SPLIT_START, msg.port}}));
        break;
    case SOFT_ACTION_WORK_RECT:
        Check(host.notes == Notes({{NOTIFY_WORK_RECT, msg.middle}}));
        break;
    case SOFT_ACTION_IN_BOARD_FRM:
        Check(g_bOnBoard && host.notes.empty());
        break;
    default:
        Check(host.notes.empty() && !g_bOnBoard);
        break;
    }
    Check(link.sent.empty() && !g_bSoftStart);
    const bool dual = msg.action == SOFT_ACTION_START_DUAL || msg.action == SOFT_ACTION_START_DUAL_SPLIT;
    Check(dual || g_iSotfPort == -1);
}

void CheckFrame(int index, int driverType)
{
    const std::string text = FrameSoftMsg(index, driverType);
    const bool known = index >= 0 && index < static_cast<int>(sizeof g_action_send / sizeof g_action_send[0]);
    Check(known == !text.empty());
    if (!known)
        return;
    Check(text.compare(0, 4, "#TQ@") == 0 && text.size() < SOFT_RECV_BUFSIZE);
    Check(Parse(text).action == SOFT_ACTION_IGNORE);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const char* text = reinterpret_cast<const char*>(data);
    CheckParse(text, size);
    CheckLink(text, size);
    if (size >= 2)
        CheckFrame(static_cast<signed char>(data[0]) % 8, static_cast<signed char>(data[1]));
    return 0;
}
