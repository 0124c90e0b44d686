#pragma once

// Implemented by modules that want to hear when the host restarts its stream.
class HostStreamReset
{
public:
    virtual ~HostStreamReset() = default;
    virtual void ResetHostStream() = 0;
};
