#pragma once

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

namespace tuning
{
    // A Scala scale: its tones in cents above the base, the last one the period (1200 for an octave).
    struct ScalaScale
    {
        std::string name;
        std::string description;
        std::vector<double> cents;
        std::string rawText;

        // ".scl" text: comment lines begin with "!"; a description line, the tone count, then one tone a line as
        // cents (a number with a point) or a ratio ("3/2", or a whole number over 1). Throws TuningError.
        static ScalaScale Parse (std::string_view text);
        static ScalaScale Read (const std::filesystem::path& path);
        // A scale made from cents values directly, as a saved tuning restores it.
        static ScalaScale FromCents (const std::vector<double>& cents);
        // Twelve-tone equal temperament.
        static ScalaScale EqualTemperament();
    };
}
