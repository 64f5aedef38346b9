// Waiting on a condition with a deadline: the one way the tests wait.
#pragma once

#include <functional>

// Polls `condition` every few milliseconds until it holds or `timeoutMs`
// passed; true when it held.
bool WaitUntil(const std::function<bool()>& condition, int timeoutMs);
