// What a board's work thread asks of the application: the messages to the
// whiteboard application and the settings client, and events for the main
// thread (timers, the dialog, launches). Safe from the work thread.
#pragma once

#include <wx/string.h>

class IWorkHost
{
public:
    virtual ~IWorkHost() = default;
    virtual bool CreateEvent(int type) = 0;
    virtual void SendConnectToSoft(bool connected) = 0;
    virtual void SendMsgToSoft(int type) = 0;
    virtual void OnSend(const char* data, int length) = 0;
    virtual void SendToClient(const wxString& text) = 0;
    // The dual-user link to the whiteboard application's TCP `port`: made
    // and attached to the thread's pointer engine (SetDualLink), and
    // detached and closed. Neither waits for the peer: true when the link is
    // up or on its way, false when it failed at once. Called by the thread's
    // DealClientNotify where its notifications arrive, without its lock.
    virtual bool CreateDualSock(int port) = 0;
    virtual void DestoryDualSock() = 0;

    // The side-key timer (500 ms, one-shot; see CTimerGate). Its
    // window opens with CreateEvent(EVENT_SIDEKEY_TIMER). The side keys ask
    // whether it is open and close it directly, holding the work thread's
    // lock; the work thread claims an expiry under the same lock before it
    // runs the single-press action, and a refused claim drops the expiry.
    virtual bool IsSidekeyTimerRunning() = 0;
    virtual void StopSidekeyTimer() = 0;
    virtual bool ClaimSidekeyExpiry() = 0;

    // The release timer (100 ms, one-shot), with the same window and the
    // same guarantees as the side-key timer's: opened by CreateEvent(
    // EVENT_RELEASE_TIMER), asked about and closed by the work thread with
    // its lock held; the expiry (TIMEOUT_RELEASE) counts once it is claimed
    // under the same lock.
    virtual bool IsReleaseTimerRunning() = 0;
    virtual void StopReleaseTimer() = 0;
    virtual bool ClaimReleaseExpiry() = 0;

    // The board style announced to the whiteboard application from now on:
    // kept for every later announcement of this board (also after a
    // silence), until the board goes. A work thread may call it before the
    // link exists.
    virtual void SetDriverType(int driverType) = 0;
};
