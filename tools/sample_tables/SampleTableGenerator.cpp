/*
 * Builds the piano and electric piano sample tables by additive synthesis. Each key group is
 * described by a NoteRecipe, from which RenderNote sums decaying partials, adds a short noise
 * burst and writes the scaled result into the shared table. Partials are rounded to whole cycles
 * per loop, so RenderNote returns the key that really sounds and the callers collect it as the
 * group's root. The electric piano gets a final cross-fade in place, which must come after its
 * notes are rendered.
 */
#include "tools/sample_tables/SampleTableGenerator.h"

#include "modules/synths/ported/SampleKeyGroups.h"

#include <algorithm>
#include <cmath>
#include <stdexcept>

namespace
{
    constexpr double twoPi = 6.283185307179586476925286766559;

    // xorshift32: specified bit for bit, unlike the standard library's distributions.
    struct Noise
    {
        // Must not start at 0: the shifts would keep it there and Next would return -1 for ever.
        // From any other seed the values lie strictly between -1 and 1.
        uint32_t state;
        double Next()
        {
            state ^= state << 13;
            state ^= state >> 17;
            state ^= state << 5;
            return (double) state / 2147483648.0 - 1.0;
        }
    };

    struct Partial
    {
        double ratio;      // of the fundamental, before the loop's rounding
        double amplitude;
        double decay;      // per second, until the loop starts
    };

    // Positions are indices into the whole table, not offsets from start, and last is inclusive.
    struct NoteRecipe
    {
        int32_t rate = 0;
        int32_t start = 0;
        int32_t loopStart = 0;   // first sample of the periodic part
        int32_t last = 0;        // last sample written
        int32_t loopLength = 0;
        double fundamental = 0.0;
        std::vector<Partial> partials;
        double burstLevel = 0.0;
        double burstSeconds = 0.0;
        double burstCorner = 0.0;  // Hz, of the burst's one-pole low-pass
        double rampSeconds = 0.0;
        uint32_t seed = 1;
    };

    double HertzOfKey (double key) { return 440.0 * std::pow (2.0, (key - 69.0) / 12.0); }
    double KeyOfHertz (double hertz) { return 69.0 + 12.0 * std::log2 (hertz / 440.0); }

    // Writes samples start..last of the table; returns the key the fundamental sounds.
    double RenderNote (const NoteRecipe& note, std::vector<int16_t>& table)
    {
        if (note.loopStart <= note.start || note.last >= (int32_t) table.size() || note.loopLength < 4)
            throw std::logic_error ("a key group without room for its attack");

        const int32_t length = note.last - note.start + 1;
        const int32_t L = note.loopLength;
        Noise noise { note.seed };

        struct Line
        {
            int64_t cycles;
            double amplitude, decay, phase;
        };
        std::vector<Line> lines;
        for (const auto& p : note.partials)
        {
            // Whole cycles per loop make the waveform close on itself. At 44100 Hz with a loop of
            // 1000, a 440 Hz partial has 9.98 cycles, becomes 10 and sounds at 441 Hz.
            const int64_t cycles = std::llround (note.fundamental * p.ratio * L / note.rate);
            // Drawn before the tests below, so a dropped partial still uses up its random number
            // and the later phases do not depend on it.
            const double phase = twoPi * 0.5 * (noise.Next() + 1.0);
            if (cycles < 1 || 2 * cycles >= L - 2 || (double) cycles * note.rate / L > 0.45 * note.rate)
                continue;
            // Two partials on one cycle count would be the same frequency at unrelated phases and
            // could cancel; the first listed wins.
            if (std::any_of (lines.begin(), lines.end(), [cycles] (const Line& l) { return l.cycles == cycles; }))
                continue;
            lines.push_back ({ cycles, p.amplitude, p.decay, phase });
        }
        if (lines.empty())
            throw std::logic_error ("a note without partials");

        std::vector<double> sum ((size_t) length, 0.0);
        for (int32_t j = 0; j < length; ++j)
        {
            const int32_t i = note.start + j;
            // Time stops at loopStart, which freezes every decay there: a level still falling
            // inside the loop would jump at each repeat.
            const double t = (double) (std::min (i, note.loopStart) - note.start) / note.rate;
            double x = 0.0;
            for (const auto& line : lines)
            {
                // The cycle count times the index, reduced by the loop length: exact, so the loop repeats bit for bit.
                const int64_t turn = (line.cycles * (int64_t) j) % L;
                x += line.amplitude * std::exp (-line.decay * t) * std::sin (twoPi * (double) turn / L + line.phase);
            }
            const double ramp = note.rampSeconds * note.rate;
            if (j < ramp)
                x *= 0.5 - 0.5 * std::cos (M_PI * j / ramp);
            sum[(size_t) j] = x;
        }

        // Held to half the attack at most, so no noise reaches the loop, where it would repeat
        // audibly.
        const int32_t burstLength = std::min ((int32_t) (note.burstSeconds * note.rate), (note.loopStart - note.start) / 2);
        const double corner = 1.0 - std::exp (-twoPi * note.burstCorner / note.rate);
        double low = 0.0;
        for (int32_t j = 0; j < burstLength; ++j)
        {
            low += corner * (noise.Next() - low);
            const double window = 0.5 - 0.5 * std::cos (twoPi * (j + 0.5) / burstLength);
            sum[(size_t) j] += note.burstLevel * window * low;
        }

        double peak = 0.0;
        for (double x : sum)
            peak = std::max (peak, std::abs (x));
        // Each note is scaled by itself to a peak 1 dB below full scale, about 29204.
        const double scale = std::pow (10.0, -1.0 / 20.0) * 32767.0 / peak;
        for (int32_t j = 0; j < length; ++j)
            table[(size_t) (note.start + j)] = (int16_t) std::lround (sum[(size_t) j] * scale);

        // The first line kept counts as the fundamental, so a recipe must list it first. The 441
        // Hz of the example above gives key 69.04, not 69.
        return KeyOfHertz ((double) lines.front().cycles * note.rate / L);
    }
}

SynthesisedTable SynthesisePianoTable()
{
    SynthesisedTable result;
    result.samples.assign ((size_t) pianoTableSize, 0);
    for (size_t g = 0; g < pianoKeyGroups.size(); ++g)
    {
        const auto& group = pianoKeyGroups[g];
        NoteRecipe note;
        note.rate = pianoTableRate;
        note.start = group.start;
        // Playback passes end, steps back a loop length and interpolates towards the sample after end: that one
        // sample continues the loop too.
        note.loopStart = group.end + 1 - group.loopLength;
        // With end 999 and a loop of 100, the periodic part runs from 900 to 1000, and sample 1000
        // repeats sample 900.
        note.last = group.end + 1;
        note.loopLength = group.loopLength;
        note.fundamental = HertzOfKey (group.root);
        // Stiffer, shorter strings higher up: more stretch, fewer and faster-fading partials.
        const double stiffness = 0.00012 * std::exp ((group.root - 36) / 18.0);
        for (int k = 1; k <= 40; ++k)
        {
            const double ratio = k * std::sqrt (1.0 + stiffness * k * k);
            const double hertz = note.fundamental * ratio;
            // Frequencies rise with k, so the first one too high ends the list. For root 69 the
            // stretch leaves 18 partials, where exact harmonics would give 20.
            if (hertz > 9000.0)
                break;
            const double amplitude = 1.0 / (k * (1.0 + (hertz / 2800.0) * (hertz / 2800.0)));
            note.partials.push_back ({ ratio, amplitude, 0.7 + 0.00055 * hertz });
        }
        note.burstLevel = 0.35;
        note.burstSeconds = 0.025;
        note.burstCorner = 2500.0;
        note.rampSeconds = 0.0015;
        // The group index gives each note its own noise, while the fixed constants make every run
        // produce the same table.
        note.seed = 0x9E3779B9u ^ (uint32_t) (g * 7919u + 1u);
        result.roots.push_back (RenderNote (note, result.samples));
    }
    return result;
}

SynthesisedTable SynthesiseEPianoTable()
{
    SynthesisedTable result;
    result.samples.assign ((size_t) ePianoTableSize, 0);
    result.roots.assign (ePianoKeyGroups.size(), 0.0);
    for (size_t g = 0; g < ePianoKeyGroups.size(); ++g)
    {
        const auto& group = ePianoKeyGroups[g];
        const size_t zone = g / 3;
        const int layer = (int) (g % 3);
        // Layers may share one recording. The group before is in the same zone and already has its
        // root, so that is copied and nothing is rendered.
        if (layer > 0 && group.start == ePianoKeyGroups[g - 1].start)
        {
            result.roots[g] = result.roots[g - 1];
            continue;
        }
        NoteRecipe note;
        note.rate = ePianoTableRate;
        note.start = group.start;
        // Playback turns back once it passes end - 1 and interpolates towards end.
        note.loopStart = group.end - group.loopLength;
        note.last = group.end;
        note.loopLength = group.loopLength;
        // Taken from the zone's first layer, so the layers of a zone aim at one pitch whatever
        // their own root fields say.
        note.fundamental = HertzOfKey (ePianoKeyGroups[zone * 3].root);
        // A harder strike: stronger upper harmonics and a louder tine.
        const double brightness = 0.22 + 0.19 * layer;
        for (int k = 1; k <= 12; ++k)
            note.partials.push_back ({ k * std::sqrt (1.0 + 0.00002 * k * k), std::pow (brightness, k - 1) / k,
                                       0.5 + 1.2 * (k - 1) });
        // The tine falls at 14 per second against 0.5 for the fundamental. Being last, it is
        // dropped if it rounds to the cycle count of an earlier partial.
        note.partials.push_back ({ 7.1, 0.25 * brightness, 14.0 });
        note.burstLevel = 0.1 + 0.25 * brightness;
        note.burstSeconds = 0.008;
        note.burstCorner = 6000.0;
        note.rampSeconds = 0.0005;
        note.seed = 0x85EBCA6Bu ^ (uint32_t) (g * 104729u + 3u);
        result.roots[g] = RenderNote (note, result.samples);
    }

    // The engine's loop cross-fade, done here once instead of in every process.
    auto& w = result.samples;
    for (size_t g = 0; g <= 27; ++g)
    {
        int32_t p = ePianoKeyGroups[g].end;
        int32_t q = p - ePianoKeyGroups[g].loopLength;
        float x = 1.0f;
        while (x > 0.0f)
        {
            // q stays one loop length before p. The sample at end becomes a copy of the one a loop
            // earlier, 25 samples before end the two are mixed half and half, and after about 50
            // the fade is over. The run-up to the loop's end so comes to match the run-up to its
            // start.
            w[(size_t) p] = (int16_t) (int32_t) ((float) w[(size_t) q] * x + (float) w[(size_t) p] * (1.0f - x));
            --p;
            --q;
            x -= 0.02f;
        }
    }
    return result;
}
