#pragma once

#include <cstdint>
#include <memory>
#include <string>

// Captures what the whole system plays and hands it on as two channels at the owner's rate. The shell implements it;
// a module that records the system's sound gets one from the shell's factory.
class AppleTap
{
public:
    // Runs on the capture thread; both sample arrays are valid only during the call.
    using Callback = void (*) (void* owner, const float* first, const float* second, int32_t frameCount);

    virtual ~AppleTap() = default;

    // 0 when capture runs, -1 when it could not start.
    virtual int32_t Start (uint32_t targetRate, Callback callback) = 0;
    // Safe when nothing runs.
    virtual void Stop() = 0;
    // Why the last Start failed, in words for the user; empty when it did not fail.
    virtual std::string FailureText() const = 0;
};

// Makes a stopped tap that passes owner back to its callback; none where the system's sound cannot be reached.
using AppleTapFactory = std::unique_ptr<AppleTap> (*) (void* owner);
