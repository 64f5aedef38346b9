/*
 * Keeps the driver's status keys in memory and rewrites the whole file on every change, so a
 * reader never sees a half-written file. ParseDriverStatus turns that text back into keys and
 * values.
 */
#include "config/DriverStatus.h"

#include <cstdio>
#include <mutex>
#include <sstream>
#include <unistd.h>

namespace {

std::mutex g_statusMutex; // guards g_status and the file's writes
std::map<std::string, std::string> g_status;

} // namespace

void SetDriverStatus(const std::string& key, const std::string& value, const std::string& workDir)
{
    std::lock_guard<std::mutex> lock(g_statusMutex);
    // The map changes even when the file below cannot be written, so the next successful call
    // still writes this key.
    if (value.empty())
        g_status.erase(key);
    else
        g_status[key] = value;
    std::string text;
    // std::map writes the lines sorted by key.
    for (const auto& entry : g_status)
        text += entry.first + ": " + entry.second + "\n";
    const std::string path = workDir + "/" DRIVER_STATUS_FILE;
    // The pid suffix keeps processes that share a folder off each other's temporary file. rename
    // then replaces the old file in one step; on a failed write or close the old file stays.
    const std::string temporary = path + ".tmp" + std::to_string(getpid());
    FILE* file = fopen(temporary.c_str(), "w");
    if (!file)
        return; // no settings folder: nobody to tell
    const bool written = fwrite(text.data(), 1, text.size(), file) == text.size();
    if (fclose(file) == 0 && written)
        rename(temporary.c_str(), path.c_str());
    else
        unlink(temporary.c_str());
}

void ClearDriverStatus(const std::string& workDir)
{
    std::lock_guard<std::mutex> lock(g_statusMutex);
    g_status.clear();
    unlink((workDir + "/" DRIVER_STATUS_FILE).c_str());
}

std::map<std::string, std::string> ParseDriverStatus(const std::string& text)
{
    std::map<std::string, std::string> status;
    std::istringstream in(text);
    std::string line;
    while (std::getline(in, line)) {
        const size_t colon = line.find(": ");
        // An empty key is skipped. Only the first ": " splits, so a value may contain more; a
        // repeated key keeps its last value.
        if (colon == std::string::npos || colon == 0)
            continue;
        status[line.substr(0, colon)] = line.substr(colon + 2);
    }
    return status;
}
