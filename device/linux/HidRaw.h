// HID boards through the kernel's hidraw nodes, found with libudev: the
// nodes of a board, their report descriptors, the exclusive hold against the
// kernel's own pointer for the board, and an open node that the thread
// consuming its reports reads itself.
#pragma once

#include <atomic>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

struct HidrawNode
{
    std::string devNode;    // "/dev/hidrawN"
    std::string hidSysPath; // the "hid" parent in sysfs
    int interfaceNumber = -1;
    std::vector<unsigned char> descriptor; // report descriptor bytes
};

// Vendor and product from a hid device's HID_ID ("0003:00001477:00001223").
bool ParseHidId(const char* hidId, int& vid, int& pid);

// The hidraw nodes whose "hid" parent carries vendor `vid` and product `pid`
// (HID_ID), one per HID interface, in interface order. With `usbSysPath`,
// only nodes below that USB device count.
std::vector<HidrawNode> FindHidrawNodes(int vid, int pid, const std::string& usbSysPath);

// The node `devNode` itself (a board given by hand); false when it is not a
// hidraw node that udev knows.
bool DescribeHidrawNode(const std::string& devNode, HidrawNode& node);

// An open hidraw node, read by the thread that consumes its reports: no
// thread of its own.
//
// Threads: one consumer at a time calls Receive (the connect handshake's
// thread, later the work thread). Stop may be called from any thread at any
// time: it ends a Receive at once. Write and Close are called by one thread
// at a time (the device kind's lock); Close may run while another thread is
// in Receive: it stops it and waits for it to return before the node is
// closed.
class CHidrawPort
{
public:
    using BytesHandler = std::function<void(const unsigned char* data, size_t len)>;

    CHidrawPort() = default;
    CHidrawPort(const CHidrawPort&) = delete;
    CHidrawPort& operator=(const CHidrawPort&) = delete;
    ~CHidrawPort();

    // Opens the node and grabs the kernel's event nodes of `hidSysPaths` (the
    // board's HID interfaces), so that the board does not also move the
    // pointer through the kernel. A failed grab is logged, not fatal.
    bool Open(const std::string& devNode, const std::vector<std::string>& hidSysPaths);

    // Waits up to `timeoutMs` (0: not at all) for input beside the stop
    // signal, then hands what the node holds to `onBytes`, one read at a
    // time, without waiting (until the node has no more). It reads no more
    // than `maxBytes` in all: a read that might bring more is not made, and
    // what the node still holds stays there for the next call (a stream
    // node can hold more than the reader has room for; a hidraw node holds
    // 64 reports). 1 when bytes came, 0 when none came, -1 once Stop was
    // asked or the node is closed. A node found gone (the board was pulled
    // out) is not read again: the wait is then for the stop signal only.
    int Receive(int timeoutMs, size_t maxBytes, const BytesHandler& onBytes);

    // The most one read takes from the node.
    static constexpr size_t READ_SIZE = 4096;

    // Ends a Receive in progress and every later one (-1).
    void Stop();

    // A node that delivers a byte stream rather than one report per read.
    bool IsStream() const { return m_bStream; }
    bool IsOpen() const { return m_fd.load() >= 0; }
    bool Gone() const { return m_bGone.load(); }

    // One output report; the count written, or -1.
    int Write(const unsigned char* data, int len);

    // Stops a Receive, waits for it, releases the grabs and closes the node.
    void Close();

private:
    // Marks the node gone; false.
    bool Lost();

    std::atomic<int> m_fd{-1};
    int m_stopFd = -1; // an eventfd, readable once Stop was asked; kept until destruction
    bool m_bStream = false;
    std::atomic<bool> m_bGone{false};
    std::atomic<bool> m_bStopped{false};
    std::mutex m_receiveMutex; // held through a Receive; Close takes it before it closes the node
    std::vector<int> m_grabbed;
};
