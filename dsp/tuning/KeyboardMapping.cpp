/*
 * Reads a keyboard mapping by line position, seven fields and then the entries, and throws a
 * TuningError at the first field that is malformed or out of range. A mapping that Parse returns
 * therefore has exactly count keys. Whether its degrees exist in a scale is left to TuningTable,
 * which sees both.
 */
#include "dsp/tuning/KeyboardMapping.h"

#include "dsp/tuning/TuningError.h"
#include "dsp/tuning/TuningText.h"

#include <cmath>

namespace tuning
{
    namespace
    {
        // Both bounds are inclusive and are checked on the wide value, so the narrowing cast loses
        // nothing.
        int ReadInteger (std::string_view line, long long low, long long high, const char* what)
        {
            long long value = 0;
            if (! ParseLeadingInteger (line, value) || value < low || value > high)
                throw TuningError (std::string ("bad ") + what);
            return static_cast<int> (value);
        }
    }

    KeyboardMapping KeyboardMapping::Parse (std::string_view text)
    {
        const auto lines = TuningLines (text, false);
        if (lines.size() < 7)
            throw TuningError ("mapping without its seven fields");
        KeyboardMapping mapping;
        mapping.count = ReadInteger (lines[0], 0, mostEntries, "mapping size");
        mapping.firstKey = ReadInteger (lines[1], -farthestKey, farthestKey, "first key");
        mapping.lastKey = ReadInteger (lines[2], -farthestKey, farthestKey, "last key");
        mapping.middleKey = ReadInteger (lines[3], -farthestKey, farthestKey, "middle key");
        mapping.tuningConstantKey = ReadInteger (lines[4], -farthestKey, farthestKey, "reference key");
        if (! ParseLeadingDecimal (lines[5], mapping.tuningFrequency) || ! std::isfinite (mapping.tuningFrequency)
            || mapping.tuningFrequency <= 0.0)
            throw TuningError ("bad reference frequency");
        mapping.octaveDegree = ReadInteger (lines[6], 0, mostEntries, "period degree");
        // A size of 12 needs at least 19 lines; checking here keeps the indexing below in range,
        // and further lines are ignored.
        if (lines.size() < static_cast<size_t> (mapping.count) + 7)
            throw TuningError ("fewer entries than the mapping size");
        for (int i = 0; i < mapping.count; ++i)
        {
            const auto line = lines[static_cast<size_t> (i) + 7];
            // Only the first character decides. Negative numbers are refused, so unmapped can come
            // from an x alone.
            mapping.keys.push_back (line.front() == 'x' || line.front() == 'X'
                                        ? unmapped
                                        : ReadInteger (line, 0, mostEntries, "mapping entry"));
        }
        return mapping;
    }

    KeyboardMapping KeyboardMapping::Read (const std::filesystem::path& path)
    {
        return Parse (ReadTuningFile (path));
    }
}
