#pragma once

#include <cstdint>

// The interface services the player and its output stage call. Both operations may be called on the audio thread,
// so implementations neither block nor allocate there.
class MotherModuleAPI
{
public:
    virtual ~MotherModuleAPI() = default;

    virtual void ShowMessage (const char* text) = 0;
    virtual void SetInstrument (int32_t instrument) = 0;
};
