// The HID kind's side of the receive queue (g_buf, g_bufLen): whole reports
// go in at the back, one consumer takes bytes from the front.
//
// Threads: every function may be called from any thread; one lock guards
// the queue. Two ways of filling it:
// - The consumer fills it itself (the HID kind: the thread that reads also
//   moves what the board's node holds into the queue, as far as there is
//   room, then takes with HidQueueTake and no wait).
// - A device kind with a reader thread of its own pushes from that thread
//   and the consumer waits in HidQueueTake; a push into an empty queue wakes
//   it.
// The drops of a full queue are told in one log line per burst, written by
// the next take (outside the lock).
#pragma once

// Drops a report whose length is not DATASIZE. Appends a whole report; when
// it would not fit into RECEIVE_QUEUE_CAPACITY bytes the oldest bytes make
// room for it (the length of one report, or all of them when fewer are
// queued) and the reports that went are counted. Wakes a waiting consumer
// only when the queue was empty.
void HidQueuePush(const unsigned char* report, int n);

// Takes `len` bytes from the front: `len` when they are there at once or
// after one wait of at most `timeoutMs` (none for 0), 0 when they are not,
// -1 when the queue was closed (HidQueueClose) meanwhile. The first take
// after reports were dropped logs "dropped N reports: the driver fell behind
// by M ms", M being the time since the take before.
int HidQueueTake(unsigned char* dst, int len, int timeoutMs);

// Consumers waiting in HidQueueTake now.
int HidQueueWaiting();

// Free bytes: what may still be pushed without dropping a report.
int HidQueueRoom();

// Reports dropped because the queue was full, since the program started.
long HidQueueDropped();

// Empties the queue and opens it for a new board.
void HidQueueReset();

// Wakes a waiting consumer, which then returns -1.
void HidQueueClose();
