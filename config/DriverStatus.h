// The running driver's account of itself for a user's bug report, beside
// the settings file: "Config/driver.status", one "key: value" line each
// (pid, injection, screen, board, node, location). The driver keeps it up
// to date and removes it when it ends; skrib-settings status reads it.
//
// Threads: SetDriverStatus may be called from any thread (the main thread
// at start, the hot-plug monitor's at a board's arrival and removal); a
// mutex of its own serialises the writes, and no other lock may be held
// around the call (it writes a file).
#pragma once

#include <map>
#include <string>

#define DRIVER_STATUS_FILE "Config/driver.status"

// Sets `key` (an empty value removes it) and replaces the file in
// `workDir` (relative paths: the current folder) atomically.
void SetDriverStatus(const std::string& key, const std::string& value, const std::string& workDir = ".");
// Removes the file and forgets every key.
void ClearDriverStatus(const std::string& workDir = ".");

// The keys and values of a status file's text; lines without ": " are
// skipped.
std::map<std::string, std::string> ParseDriverStatus(const std::string& text);
