// skrib-settings status: what a user puts into a bug report. Whether a
// driver runs (its process id from the settings file, alive or stale), the
// board it serves or why none is served (no node, no permission on the node,
// below the wrong hub), the injection it chose and why, the screen or output
// it maps onto, and the settings file's path and whether it is writable.
//
// GatherStatus looks at the system (the settings file, the driver's status
// file, /proc, sysfs and /dev); FormatStatus, without I/O, turns what was
// found into the report and the exit status.
#pragma once

#include <functional>
#include <map>
#include <string>
#include <vector>

// A board's hidraw node as the system shows it.
struct tagBoardNode
{
    std::string node; // "/dev/hidraw3"
    int vendor = 0;
    int product = 0;
    bool exists = false;   // the /dev node is there
    bool canOpen = false;  // the user may read and write it
    bool needsHub = false; // the shipped board, which must sit below its hub
    int hubVendor = -1;    // the USB hub it sits below; -1: none found (no USB parent)
    int hubProduct = -1;
};

struct tagStatusFacts
{
    std::string settingsPath;
    bool settingsExists = false;
    bool settingsWritable = false;
    int pid = -1;                              // Global/Pid/BoardSer; -1: none recorded
    bool pidAlive = false;                     // a process with that id runs
    bool pidIsDriver = false;                  // and it is the driver
    std::map<std::string, std::string> driver; // the driver's status file
    std::vector<tagBoardNode> boards;
};

// Where GatherStatus looks; tests give a tree of their own.
struct tagStatusRoots
{
    std::string sys = "/sys";
    std::string dev = "/dev";
    std::string proc = "/proc";
    // Whether the user may read and write a node.
    std::function<bool(const std::string& node)> canOpen;
};

tagStatusFacts GatherStatus(const std::string& workDir, const tagStatusRoots& roots = tagStatusRoots());

// The boards' hidraw nodes (vendor 0x1477) below `roots.sys`/class/hidraw.
std::vector<tagBoardNode> ScanBoardNodes(const tagStatusRoots& roots);

// The report, one line per fact; returns the exit status: 0 all is well,
// 2 no driver runs (none recorded, or a stale process id), 4 the driver runs
// but serves no board, 7 the settings file is missing or not writable.
int FormatStatus(const tagStatusFacts& facts, std::string& text);
