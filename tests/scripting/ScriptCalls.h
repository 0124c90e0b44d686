#pragma once

#include "modules/scripting/OutOfTimeWindow.h"
#include "rack_api/SkelmorFrame.h"

#include <chrono>
#include <cmath>

// What blocks told of a script whose notes tell its calls (one note, pitch 40 + the call): the last call they
// showed, and the blocks that played its last notes on without calling it.
struct ScriptCalls
{
    int lastCall = 0;
    int notCalled = 0;
};

// Blocks, one after another at once, until the script is switched off or has been called sixteen times; a block it
// was late in passes the notes given. block (given the frame) returns the block's notes; switchedOff tells.
template <typename Block, typename SwitchedOff>
ScriptCalls CallsUntilSwitchedOff (SkelmorFrame& in, Block&& block, SwitchedOff&& switchedOff)
{
    ScriptCalls calls;
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds (60);
    while (! switchedOff() && calls.lastCall < OutOfTimeWindow::blocks && std::chrono::steady_clock::now() < until)
        if (const SkelmorFrame* out = block (in); out != &in && out->count == 1)
        {
            const int call = (int) std::lround (out->voices[0].NewestPitch()) - 40;
            calls.notCalled += call == calls.lastCall ? 1 : 0;
            calls.lastCall = call;
        }
    return calls;
}
