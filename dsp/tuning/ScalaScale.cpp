/*
 * Builds scales whose tones are all held in cents, whether they were written as cents or as
 * ratios. Parse works by line position and throws a TuningError on the first bad line, while Read
 * loads the text for it and records the path as the name. A count of 0 passes here, but
 * TuningTable refuses a scale without tones.
 */
#include "dsp/tuning/ScalaScale.h"

#include "dsp/tuning/TuningError.h"
#include "dsp/tuning/TuningText.h"

#include <cmath>

namespace tuning
{
    namespace
    {
        // More tones than any usable scale; a larger count is taken for a broken file.
        constexpr long long maxTones = 4096;

        // Only the first word counts, so text after a tone is ignored. The point alone tells the
        // two forms apart: "2" is the ratio 2/1 and gives 1200 cents, while "2.0" is two cents.
        double ParseTone (std::string_view line)
        {
            const auto space = line.find_first_of (" \t");
            const auto word = line.substr (0, space);
            if (word.find ('.') != std::string_view::npos)
            {
                double cents = 0.0;
                if (! ParseLeadingDecimal (word, cents) || ! std::isfinite (cents))
                    throw TuningError ("bad cents value: " + std::string (word));
                return cents;
            }
            const auto slash = word.find ('/');
            long long numerator = 0, denominator = 1;
            if (! ParseLeadingInteger (word.substr (0, slash), numerator)
                || (slash != std::string_view::npos && ! ParseLeadingInteger (word.substr (slash + 1), denominator)))
                throw TuningError ("bad ratio: " + std::string (word));
            // The logarithm needs a positive ratio. Tones written in cents may be zero or
            // negative.
            if (numerator <= 0 || denominator <= 0)
                throw TuningError ("ratio not positive: " + std::string (word));
            // Converting before dividing keeps the fraction: 3/2 gives about 701.955 cents, where
            // integer division would give 0.
            return 1200.0 * std::log2 (static_cast<double> (numerator) / static_cast<double> (denominator));
        }
    }

    ScalaScale ScalaScale::Parse (std::string_view text)
    {
        const auto lines = TuningLines (text, true);
        if (lines.size() < 2)
            throw TuningError ("scale without description and count");
        long long count = 0;
        // The sign is checked before the cast to size_t below, which would turn a negative count
        // into a huge one.
        if (! ParseLeadingInteger (lines[1], count) || count < 0 || count > maxTones)
            throw TuningError ("bad tone count");
        if (lines.size() < static_cast<size_t> (count) + 2)
            throw TuningError ("fewer tones than the count");
        ScalaScale scale;
        scale.description = std::string (lines[0]);
        scale.rawText = std::string (text);
        for (long long i = 0; i < count; ++i)
            scale.cents.push_back (ParseTone (lines[static_cast<size_t> (i) + 2]));
        return scale;
    }

    ScalaScale ScalaScale::Read (const std::filesystem::path& path)
    {
        auto scale = Parse (ReadTuningFile (path));
        scale.name = path.string();
        return scale;
    }

    // Takes the values unchecked and leaves the name, description and raw text empty.
    ScalaScale ScalaScale::FromCents (const std::vector<double>& cents)
    {
        ScalaScale scale;
        scale.cents = cents;
        return scale;
    }

    ScalaScale ScalaScale::EqualTemperament()
    {
        std::vector<double> cents;
        // The base at 0 cents is implied, so the list starts at 100 and ends with the period,
        // 1200.
        for (int i = 1; i <= 12; ++i)
            cents.push_back (100.0 * i);
        auto scale = FromCents (cents);
        scale.name = "12-TET";
        scale.description = "12 tone equal temperament";
        return scale;
    }
}
