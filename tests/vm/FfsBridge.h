// An emulated USB-to-UART bridge on the kernel's own USB stack, for the
// real-kernel test: a USB gadget (configfs and FunctionFS) on the dummy host
// and device controller (dummy_hcd), with the bridge's vendor and product
// ids and, like the real bridge, one vendor-specific interface with a bulk
// pipe each way (64-byte packets at full speed). The kernel's bridge driver
// binds it as it binds a real bridge and makes its tty node.
//
// The gadget keeps the line state that the bridge's vendor requests set
// (interface enable, line control word, flow block, line speed, modem
// lines) and answers the requests that read it; every vendor request is
// recorded with its data stage. Each packet the host writes on the bulk-out
// pipe goes to a handler; Write sends bytes on the bulk-in pipe, and it
// returns once the host has read them (or the gadget is unplugged).
//
// Needs root, configfs mounted at /sys/kernel/config, the modules
// dummy_hcd, libcomposite and usb_f_fs. One bridge at a time.
//
// Threads: ep0's events and control requests are served on a thread of the
// bridge's own, the bulk-out pipe is read on another (the handler runs
// there); State and WaitFor from any thread (m_mutex); Write from any
// thread (one at a time, m_writeMutex).
#pragma once

#include "tools/sim/BoardSim.h"

#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

// One control request the host sent the bridge's function, as it came.
struct BridgeRequest
{
    std::uint8_t type = 0;
    std::uint8_t request = 0;
    std::uint16_t value = 0;
    std::uint16_t index = 0;
    SimBytes data; // the data stage, either way
};

struct BridgeState
{
    bool enabled = false; // the host configured the interface (its pipes run)
    int enables = 0;      // how often it was configured so far
    std::vector<BridgeRequest> requests;
    bool ifcEnabled = false;        // the interface-enable request's last value
    std::uint16_t lineCtl = 0;      // the line control word
    std::uint32_t baud = 0;         // the line speed
    std::uint16_t modemLines = 0;   // the last modem-lines (SET_MHS) value
    std::uint8_t flow[16] = {};     // the flow block
    std::vector<SimBytes> received; // bulk-out packets
};

class CFfsBridge : public CByteSink
{
public:
    using DataHandler = std::function<void(const SimBytes& packet)>;

    CFfsBridge() = default;
    ~CFfsBridge() override; // unplugs a bridge that is still there
    CFfsBridge(const CFfsBridge&) = delete;
    CFfsBridge& operator=(const CFfsBridge&) = delete;

    // Plugs the bridge in with line control word `lineCtl` and line speed
    // `baud` (its state before any request). `onData` gets each bulk-out
    // packet on the reader thread. False with a message in `error`.
    bool Plug(int vendor, int product, std::uint16_t lineCtl, std::uint32_t baud, DataHandler onData,
              std::string& error);
    // Unplugs it: the host sees the device leave; the gadget is taken apart.
    void Unplug();

    // `bytes` as one bulk-in transfer; false when the host did not take them
    // (not configured, unplugged).
    bool Write(const SimBytes& bytes) override;

    BridgeState State() const;
    bool WaitFor(const std::function<bool(const BridgeState&)>& condition, int timeoutMs) const;

private:
    void ControlLoop();
    void ReaderLoop();
    void OnSetup(const BridgeRequest& request, bool in);
    void Answer(const BridgeRequest& request, SimBytes& reply);
    void Apply(const BridgeRequest& request);
    void TearDown();

    std::string m_strGadget; // the gadget's configfs folder
    std::string m_strMount;  // where FunctionFS is mounted
    bool m_bMounted = false;
    bool m_bLinked = false;
    bool m_bBound = false;
    int m_ep0 = -1;
    int m_epIn = -1;
    int m_epOut = -1;
    int m_stopFd = -1; // an eventfd: the control thread ends
    DataHandler m_onData;
    std::thread m_control;
    std::thread m_reader;

    mutable std::mutex m_mutex;
    mutable std::condition_variable m_changed;
    BridgeState m_state;      // (m_mutex)
    bool m_bStopping = false; // (m_mutex)
    std::mutex m_writeMutex;
};
