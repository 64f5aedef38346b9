// Boards on a mock sysfs and /dev (umockdev), for programs that run the real
// driver against a simulated board: the tests and the demonstration.
//
// The mock works through a preload library that must be in place when the
// process starts: call RunUnderMockPreload first thing in main. Child
// processes (the driver) inherit the preload and the mock's folder, so they
// see the same devices.
#pragma once

#include "tools/sim/BoardSim.h"

#include <string>

typedef struct _UMockdevTestbed UMockdevTestbed;

// Re-executes the program with the mock's preload library unless it already
// runs with it. Returns only in the re-executed program (true) or when the
// re-execution failed (false). A sanitizer's log_path is dropped (its log
// file would be opened through the preload before the mock is ready, which
// crashes): sanitizer reports then go to standard error.
bool RunUnderMockPreload(char** argv);

// sysfs description (umockdev's text format) of a USB device at `path`.
std::string MockUsbDevice(const std::string& path, const char* vid, const char* pid);

// A board vid:pid at `path` with two HID interfaces and hidraw nodes `raw0`
// (input report only) and `raw1` (input and output reports: the one a ZIW
// board is served on). `hidSerial` numbers the HID devices and is the USB
// device number (give each plug its own).
std::string MockBoardTree(const std::string& path, const std::string& raw0, const std::string& raw1, int hidSerial,
                          const char* vid = "1477", const char* pid = "1223");

// Report descriptors of the two interfaces, as hex text without blanks: the first has a
// 64-byte input report (id 1), the second that and a 64-byte output report
// (id 2).
extern const char* const MOCK_INPUT_ONLY_DESCRIPTOR;
extern const char* const MOCK_IN_OUT_DESCRIPTOR;

// A report descriptor as the mock's text: hex, without blanks.
std::string MockDescriptorText(const SimBytes& descriptor);

// What a mock board is: its USB identity (hex, four digits), the report
// descriptors of its two HID interfaces (hex text), the interface whose
// hidraw node the driver serves, and the family whose connect command
// WaitConnectCommand looks for. As made, the shipped ZIW board.
struct MockBoardModel
{
    std::string vid = "1477";
    std::string pid = "1223";
    std::string descriptors[2] = {MOCK_INPUT_ONLY_DESCRIPTOR, MOCK_IN_OUT_DESCRIPTOR};
    int servedInterface = 1;
    std::string family = "ZIW";
    // A board behind a USB-to-UART bridge instead: one interface with a tty
    // node (ttyUSBn, a new number on each plug), which is then the served
    // node; the descriptors are not used.
    bool serialBridge = false;
};

// The tree of a board of `model` at `path`, with hidraw nodes `raw0` and
// `raw1` of its two interfaces.
std::string MockBoardTree(const std::string& path, const std::string& raw0, const std::string& raw1, int hidSerial,
                          const MockBoardModel& model);

// The mock bus of the driver's world: a root hub and the board's hub
// 1314:1055, and one board (the shipped ZIW board unless a model is given)
// that can be plugged into port 3 of the hub, pulled out and plugged in
// again.
class CMockBoard
{
public:
    explicit CMockBoard(const MockBoardModel& model = MockBoardModel());
    ~CMockBoard();
    CMockBoard(const CMockBoard&) = delete;
    CMockBoard& operator=(const CMockBoard&) = delete;

    // False when the process does not run under the preload.
    bool Ready() const { return m_testbed != nullptr; }
    UMockdevTestbed* Testbed() const { return m_testbed; }

    // Adds the board (announcing it); new node names on each plug.
    bool Plug(std::string& error);
    // Takes it away as the kernel does: remove events of the children, then
    // of the board, each before its removal.
    void Unplug();
    bool Plugged() const { return m_plugged; }

    const MockBoardModel& Model() const { return m_model; }

    // The board's end of the served node, and its path ("/dev/hidrawN").
    int NodeFd() const;
    const std::string& Node() const { return m_servedNode; }

    // Writes bytes (whole reports) at the board's end of the node.
    bool Send(const SimBytes& bytes);
    // Writes one report only when the node has room for it at once (false
    // otherwise): a stream that goes on while the driver may stop reading.
    bool Offer(const SimBytes& report);
    // Reads what the driver writes to the board until its connect command
    // came (true) or `timeoutMs` passed.
    bool WaitConnectCommand(int timeoutMs);

    // True when process `reader` (a child of this one, or one it may trace)
    // has read every event of the bus from its uevent sockets. The mock
    // aborts the process that sends a 12th event to a socket with 11 unread:
    // wait for this before a burst of events (a plug sends seven).
    bool EventsRead(int reader) const;

    // The sysfs path of the board.
    static const char* BoardPath();

private:
    void DropDanglingLinks();

    UMockdevTestbed* m_testbed = nullptr;
    bool m_plugged = false;
    int m_plugs = 0;
    MockBoardModel m_model;
    std::string m_raw0, m_raw1, m_servedNode;
};
