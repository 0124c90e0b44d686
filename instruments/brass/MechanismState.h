#pragma once

#include <algorithm>
#include <cmath>
#include <cstdint>

namespace brass
{
    // What a voice's mechanism shows, 12 bits: a slide's extension 0 (closed) to 1023 (six semitones out), with the
    // bass trombone's F and Gb rotors in bits 10 and 11 when pressed; or each valve's position in eighths, three bits
    // a valve from valve 1 up.
    template <typename Voice>
    uint32_t MechanismState (const Voice& v)
    {
        if constexpr (requires { v.valves; })
            return v.valves.KeyState();
        else
        {
            double rotorLength = 1.0;
            uint32_t rotors = 0;
            if constexpr (requires { v.bass.rotors; })
            {
                const auto& r = v.bass.rotors;
                rotorLength = r.valveLengthCurrent;
                rotors = (r.valveF >= 0.5 ? 1u << 10 : 0u) | (r.valveGb >= 0.5 ? 1u << 11 : 0u);
            }
            const double e = (std::exp2 ((12.0 * std::log2 ((double) std::max (v.partial, 1)) + 34.0 - v.pitch) / 12.0)
                              - rotorLength)
                             / 0.41421356237;
            return (uint32_t) std::lround (std::clamp (e, 0.0, 1.0) * 1023.0) | rotors;
        }
    }
}
