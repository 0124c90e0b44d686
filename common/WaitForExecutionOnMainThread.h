#pragma once

#include <functional>

// Runs the job on the message thread and waits for it. False when it did not run: the caller holds the message
// manager's lock (waiting would deadlock), its worker is being stopped, or no message loop takes the job.
bool waitForExecutionOnMainThread (const std::function<void()>& job);

// Runs the job on the message thread and waits for it; runs it on the calling thread when no message thread can take
// it (none exists, or waiting would deadlock). For device work that must happen either way.
void runOnMessageThreadOrHere (const std::function<void()>& job);
