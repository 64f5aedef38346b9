// Boards behind a USB-to-UART bridge, reached through the tty node that the
// kernel's bridge driver makes for it (ttyUSBn), found with libudev below
// the board's USB device: the plain termios port (CSerial) and the search
// for its node.
//
// Threads: a CSerial is used by one thread at a time, except that Write may
// come from another thread than Read (the kernel keeps the two apart).
#pragma once

#include <string>

// The tty node below the USB device at sysfs path `usbSysPath` (its first
// one in sysfs order); a path that starts with "/dev/" is taken as the node
// itself. Empty when there is none (yet).
std::string FindSerialNode(const std::string& usbSysPath);

// The termios speed constant of `baudRate` bit/s; false for a speed the
// interface does not name.
bool SerialSpeed(int baudRate, unsigned& speed);

class CSerial
{
public:
    // Attempts that an interrupted wait is given before Read gives
    // up with -1.
    static constexpr int WAIT_ATTEMPTS = 8;
    // The pause after a node that cannot be opened.
    static constexpr int OPEN_FAILURE_PAUSE_MS = 500;

    CSerial() = default;
    ~CSerial(); // Close
    CSerial(const CSerial&) = delete;
    CSerial& operator=(const CSerial&) = delete;

    // Opens `path` for reading and writing, not as the controlling terminal,
    // non-blocking. On failure pauses OPEN_FAILURE_PAUSE_MS and returns false.
    bool Open(const std::string& path);
    // The line: `baudRate` in and out, 8 data bits, no parity, one stop bit,
    // receiver on, modem lines ignored, no handshake, no processing of input,
    // output or local characters, VMIN 0 and VTIME 2; applied at once. False
    // without a descriptor, for a speed termios does not name, or when the
    // settings are refused.
    bool Init(int baudRate);
    // Waits at most `timeoutMs` for the line to be readable, then returns
    // what one read of up to `size` bytes gives (possibly less than asked).
    // 0 after the wait ran out; -1 without a descriptor, when the line hung
    // up (the bridge went away) or on an error of the wait that is not an
    // interruption, or after WAIT_ATTEMPTS interrupted waits.
    int Read(unsigned char* buf, int size, int timeoutMs = 2000);
    // One write; its result.
    int Write(const unsigned char* buf, int len);
    // Closes any valid descriptor (0 included).
    void Close();

    int fd = -1;
};
