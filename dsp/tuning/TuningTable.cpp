/*
 * Works out key frequencies once, so that a later lookup is a clamp and an array read. The
 * constructor checks scale and mapping against each other, then takes each key through its degree
 * and its cents to a frequency relative to the reference key. Keys that are unmapped or outside
 * firstKey to lastKey keep the value hz starts with. A pair that cannot be used throws, so no
 * partly filled table comes into being.
 */
#include "dsp/tuning/TuningTable.h"

#include "dsp/tuning/TuningError.h"

#include <algorithm>
#include <cmath>
#include <optional>
#include <string>

namespace tuning
{
    namespace
    {
        // Division in C++ truncates towards zero, which would put keys just below the middle key
        // in the wrong period: -1 / 12 is 0 there but -1 here, while -12 / 12 is -1 in both.
        long long FloorDivide (long long a, long long b)
        {
            return a / b - ((a % b != 0) && ((a < 0) != (b < 0)) ? 1 : 0);
        }

        // Cents of a scale degree above degree 0; degrees past the last tone continue in further periods.
        double DegreeCents (const ScalaScale& scale, long long degree)
        {
            // step lies in 0 to size - 1, and step 0 is the implied base, hence the - 1 in the
            // index. In 12-tone equal temperament degree -1 is period -1, step 11: -1200 + 1100 =
            // -100 cents. The scale must have at least one tone.
            const auto size = static_cast<long long> (scale.cents.size());
            const auto period = FloorDivide (degree, size);
            const auto step = degree - period * size;
            return static_cast<double> (period) * scale.cents.back() + (step == 0 ? 0.0 : scale.cents[(size_t) step - 1]);
        }

        // The degree a key plays, or none for an unmapped key.
        std::optional<long long> KeyDegree (const ScalaScale& scale, const KeyboardMapping& mapping, long long key)
        {
            const long long offset = key - mapping.middleKey;
            // Returning here also keeps a count of 0 out of the division below.
            if (mapping.count == 0)
                return offset;
            const auto period = FloorDivide (offset, mapping.count);
            const auto entry = mapping.keys[(size_t) (offset - period * mapping.count)];
            if (entry == KeyboardMapping::unmapped)
                return std::nullopt;
            // With a seven-tone scale and a period degree of 0, moving up by count keys adds 7
            // degrees.
            const long long degreesPerPeriod = mapping.octaveDegree > 0 ? mapping.octaveDegree
                                                                        : (long long) scale.cents.size();
            return period * degreesPerPeriod + entry;
        }
    }

    TuningTable::TuningTable() : TuningTable (ScalaScale::EqualTemperament(), KeyboardMapping {}) {}

    TuningTable::TuningTable (const ScalaScale& scale, const KeyboardMapping& mapping)
    {
        if (scale.cents.empty())
            throw TuningError ("a scale without tones");
        const auto size = static_cast<int> (scale.cents.size());
        // KeyDegree indexes keys by count, so the two must agree before its first call.
        if (mapping.count != static_cast<int> (mapping.keys.size()))
            throw TuningError ("a mapping without all its entries");
        // A mapping without entries takes consecutive degrees and never its period degree.
        if ((mapping.count > 0 && mapping.octaveDegree > size)
            || std::any_of (mapping.keys.begin(), mapping.keys.end(), [size] (int d) { return d > size; }))
            throw TuningError ("a mapping naming more degrees than the scale has");
        // The reference key needs a degree but may lie outside firstKey to lastKey.
        const auto reference = KeyDegree (scale, mapping, mapping.tuningConstantKey);
        if (! reference.has_value())
            throw TuningError ("the reference key is unmapped");
        const double referenceCents = DegreeCents (scale, *reference);

        for (int i = 0; i < keyCount; ++i)
        {
            const int key = lowestKey + i;
            const auto degree = KeyDegree (scale, mapping, key);
            if (! degree.has_value() || key < mapping.firstKey || key > mapping.lastKey)
                continue;
            // The reference key gets a factor of 1 and so exactly tuningFrequency. By default key
            // 69 lies 900 cents above key 60, which gives 440 Hz.
            const double frequency = mapping.tuningFrequency
                                     * std::exp2 ((DegreeCents (scale, *degree) - referenceCents) / 1200.0);
            // The audio thread turns these into keys: a NaN, an infinity or a zero would make no key at all.
            if (! std::isfinite (frequency) || frequency <= 0.0)
                throw TuningError ("a tuning that gives key " + std::to_string (key) + " no usable frequency");
            hz[(size_t) i] = frequency;
        }
    }

    // A key beyond either end of the table gets the entry at that end.
    double TuningTable::Frequency (int key) const
    {
        return hz[(size_t) std::clamp (key - lowestKey, 0, keyCount - 1)];
    }
}
