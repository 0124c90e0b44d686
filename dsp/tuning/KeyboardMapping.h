#pragma once

#include <filesystem>
#include <string_view>
#include <vector>

namespace tuning
{
    // A Scala keyboard mapping: which scale degree each key plays and which key sounds at which frequency.
    struct KeyboardMapping
    {
        static constexpr int unmapped = -1;
        // The most entries a mapping has, and the greatest degree an entry or the period names.
        static constexpr int mostEntries = 4096;
        // No key a mapping names lies farther from key 0.
        static constexpr int farthestKey = 1 << 20;

        // The mapping's period in keys; 0 maps keys to consecutive degrees.
        int count = 0;
        int firstKey = 0;
        int lastKey = 127;
        // The key of scale degree 0.
        int middleKey = 60;
        int tuningConstantKey = 60;
        double tuningFrequency = 261.62556530059874;
        // The degree that counts as the mapping's period; 0 takes the scale's size.
        int octaveDegree = 0;
        // One degree per key of the period, or unmapped.
        std::vector<int> keys;

        // ".kbm" text: comment lines begin with "!"; size, first, last, middle, reference key, reference frequency,
        // period degree, then one entry a key ("x" for unmapped). Throws TuningError.
        static KeyboardMapping Parse (std::string_view text);
        static KeyboardMapping Read (const std::filesystem::path& path);
    };
}
