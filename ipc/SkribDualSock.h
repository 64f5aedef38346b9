// The dual-user link: a TCP connection to the whiteboard application on the
// local host that carries the second user's pointer actions, one 20-byte
// record per action (five little-endian 32-bit ints: -1, -1, action, x, y).
//
// Connecting never waits: ConnectToSoft starts a non-blocking connect and
// returns. A peer on the local host answers at once (accepted or refused);
// one whose accept queue is full leaves the connection pending, and the
// system keeps retrying it. A pending connection comes up when the peer
// takes it: the next record or IsConnected finds it up (a look without
// waiting) and uses it. Until then records are dropped, as they are without
// a connection. A newer ConnectToSoft, DisConnect and the destructor close a
// pending connection as they close an established one. There is no connect
// time limit of the link's own; a connection the system gives up on is
// closed when it is next looked at.
//
// Threads: the application creates, connects and deletes the link (main
// thread, or a work thread that is being closed); the pointer engine writes
// records from the board's work thread. m_mutex guards the connection and
// its state: ConnectToSoft installs it, SendDualData writes a whole record
// under it, DisConnect and the destructor close it under it, so the
// connection never closes during a write. Nothing under m_mutex waits for
// the peer longer than the write time-out. The object itself must not be deleted while a call
// runs: the owner first detaches it from the pointer engine
// (CMouseCtrlBase::SetDualLink(nullptr) waits for an engine call in
// progress), then deletes it.
//
// The connection is a plain non-blocking socket with TCP_NODELAY (a record is
// sent at once, not held back to be merged with the next one).
#pragma once

#include "core/DualLink.h"

#include <mutex>

enum
{
    DUAL_RECORD_SIZE = 20,
    // How long a record may wait for room in the connection before the
    // connection is given up.
    DUAL_WRITE_TIMEOUT_MS = 200,
};

// The record of one pointer action, byte for byte.
void FormatDualRecord(int action, int x, int y, unsigned char (&record)[DUAL_RECORD_SIZE]);

class CSkribDualSock : public IDualLink
{
public:
    CSkribDualSock();
    ~CSkribDualSock() override;

    CSkribDualSock(const CSkribDualSock&) = delete;
    CSkribDualSock& operator=(const CSkribDualSock&) = delete;

    // Connects to 127.0.0.1 at `port`, taken as an unsigned 16-bit number,
    // without waiting. An existing or pending connection is closed first.
    // True when the connection is up or on its way (pending); false when it
    // failed at once (refused: nobody listens).
    bool ConnectToSoft(int port);

    // Writes the record of one action when connected; nothing otherwise
    // (also while the connection is pending).
    // True when the whole record went out. A connection that fails a write
    // (peer gone, or no room within the write time-out) is closed: nothing
    // ever follows a record that went out only in part, so the records the
    // peer reads stay aligned.
    bool SendDualData(int action, int x, int y) override;

    // Closes the connection, if any, also a pending one.
    void DisConnect();

    // Whether the connection is up (a pending one that has come up
    // meanwhile counts).
    bool IsConnected();

private:
    // With m_mutex held: a pending connection that has come up becomes the
    // connection, one that failed is closed. True when it is up.
    bool SettleLocked();
    void CloseLocked();

    std::mutex m_mutex;
    int m_iSocket = -1;      // the connection, up or pending; -1 when none
    bool m_bPending = false; // m_iSocket is still connecting
    unsigned m_iPort = 0;    // for diagnostics
};
