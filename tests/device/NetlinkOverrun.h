// The kernel's report of an overrun on a uevent socket, for tests on the
// mock bus. A netlink socket whose receive buffer is full drops the events
// that do not fit; the kernel then flags the socket: poll reports POLLERR
// (until a receive), and the next receive fails once with ENOBUFS. The mock
// bus hands uevents over an AF_UNIX socket that never overruns, so this
// shim stands in for the kernel at the system-call boundary: it wraps
// socket(), poll() and recvmsg() of the test program (link it into the
// program; it passes every call through until armed).
//
// Threads: ArmUeventOverrun is called by the test thread while the monitor
// thread polls and receives; the armed state is an atomic hand-over.
#pragma once

// Arms an overrun on the last uevent socket opened: its polls report
// POLLERR (a poll under way, when it wakes) until its next receive, which
// drops every event queued so far (as lost) and fails with ENOBUFS. False
// when no uevent socket was opened.
bool ArmUeventOverrun();

// True once the armed overrun was delivered to a receive.
bool UeventOverrunDelivered();
