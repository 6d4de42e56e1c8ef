// Bounded polling: waits until a condition holds or a deadline passes.
#pragma once

#include <functional>

// Checks predicate every intervalMs (processing pending events in between) until it
// returns true or deadlineMs have passed; returns the last result.
bool waitFor(const std::function<bool()>& predicate, int deadlineMs, int intervalMs = 20);
