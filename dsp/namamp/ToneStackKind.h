#pragma once

#include "dsp/namamp/AbstractToneStack.h"

#include <cstdint>
#include <memory>
#include <string_view>

// The choices of the neural amp's tone-stack selector: no tone stack, the three-band equaliser, and the passive
// networks of eleven amplifiers.
namespace ToneStackKind
{
    constexpr int32_t disabled = 0;
    constexpr int32_t basic = 1;
    constexpr int32_t count = 13;

    // The selector text of a kind; "?" for any other number.
    const char* Text (int32_t kind);
    // The kind whose text is exactly these bytes, or -1.
    int32_t FromText (std::string_view text);
    // The component set a passive kind uses, or -1 for the first two kinds and any other number.
    int32_t ModelIndex (int32_t kind);

    // Null for "EQ DISABLED" and any number outside the kinds.
    std::unique_ptr<AbstractToneStack> Make (int32_t kind, double sampleRate);
}
