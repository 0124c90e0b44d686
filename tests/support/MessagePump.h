#pragma once

#include <functional>

// Runs the JUCE message loop on the calling (message) thread, so timers and posted calls fire inside a test.
void PumpMessages (int milliseconds);

// Pumps until the condition holds or the time runs out; answers the condition's last value.
bool PumpMessagesUntil (const std::function<bool()>& condition, int timeoutMilliseconds);
