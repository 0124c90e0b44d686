#pragma once

#include <cstdint>

// The tone control after a neural amp model: bass, middle and treble knob positions (nominally 0..1) shaping one
// channel in place.
class AbstractToneStack
{
public:
    virtual ~AbstractToneStack() = default;

    virtual void Process (float* samples, int32_t n) noexcept = 0;
    // Once a block: moves 1 % of the way towards the knob positions and redesigns when that changed anything.
    virtual void UpdateControls (float bass, float middle, float treble) = 0;
    // At once: the smoothing carries on from there.
    virtual void SetBass (float value) = 0;
    virtual void SetMiddle (float value) = 0;
    virtual void SetTreble (float value) = 0;
    // Clears the filters' memories, as a long silence leaves them; the controls stay.
    virtual void Reset() noexcept = 0;
};
