#pragma once

#include "dsp/tuning/KeyboardMapping.h"
#include "dsp/tuning/ScalaScale.h"

#include <array>

namespace tuning
{
    // The frequency of every key from -256 to 255 under a scale and a mapping; an unmapped key has frequency 0.
    class TuningTable
    {
    public:
        static constexpr int lowestKey = -256;
        static constexpr int keyCount = 512;
        // The frequency of key 0 in standard tuning.
        static constexpr double keyZeroHz = 8.17579891564371;

        // Throws TuningError for a scale without tones, a mapping that names degrees beyond the scale, a
        // reference key that the mapping leaves unmapped, or a mapped key whose frequency is not a finite positive
        // number.
        TuningTable (const ScalaScale& scale, const KeyboardMapping& mapping);
        // Standard tuning.
        TuningTable();

        // Hz; keys outside the table take the nearest end.
        double Frequency (int key) const;

    private:
        std::array<double, keyCount> hz {};
    };
}
