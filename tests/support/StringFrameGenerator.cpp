/*
 * Keeps a list of sounding tones and renders them block by block into string records. Start and
 * Stop edit the list; Next writes each tone into its entry, adds it to the mix and carries its age
 * and phase over, so consecutive records join without a break.
 */
#include "tests/support/StringFrameGenerator.h"

#include <algorithm>
#include <cmath>
#include <numbers>

void StringFrameGenerator::Start (const Tone& tone)
{
    // Keeps one tone per entry; two would overwrite each other's entry yet both add to the mix.
    Stop (tone.entry);
    playing.push_back ({ tone, 0, 0.0 });
}

void StringFrameGenerator::Stop (int32_t entry)
{
    std::erase_if (playing, [entry] (const Playing& p) { return p.tone.entry == entry; });
}

StringBuffer StringFrameGenerator::Next (int32_t count)
{
    StringBuffer record;
    record.rate = rate;
    record.position = position;
    record.count = count;
    for (auto& p : playing)
    {
        auto& entry = record.strings[p.tone.entry];
        entry.id = p.tone.id;
        entry.age = p.age;
        // A MIDI key number with fractions: 110 Hz is two octaves below 440, so 69 - 24 = 45.
        entry.pitch = 69.0 + 12.0 * std::log2 (p.tone.frequency / 440.0);
        const auto* f = p.tone.flags;
        entry.released = f[0];
        entry.reserved = f[1];
        entry.partialsFlag = f[2];
        entry.voiced = f[3];
        entry.audible = f[4];
        entry.strong = f[5];
        entry.latch = f[6];
        entry.count = count;
        for (int32_t i = 0; i < count; ++i)
        {
            const double seconds = (double) (p.age + i) / rate;
            const double level = p.tone.level * std::pow (10.0, -p.tone.decay * seconds / 20.0);
            auto& e = entry.entries[i];
            // A phase just below a whole cycle rounds to 1 in single precision, which the format does not allow.
            e.phase = (float) p.phase < 1.0f ? (float) p.phase : 0.0f;
            e.amplitude = (float) level;
            e.frequency = (float) p.tone.frequency;
            if (p.tone.source != nullptr)
            {
                // Counted from the tone's own start, not the running position. A sourceStart of
                // -100 gives 100 silent samples first.
                const int64_t at = p.tone.sourceStart + p.age + i;
                e.sample = at >= 0 && at < (int64_t) p.tone.source->size() ? (*p.tone.source)[(size_t) at] : 0.0f;
            }
            else
                e.sample = (float) (level * std::sin (2.0 * std::numbers::pi * p.phase));
            record.mix[i] += e.sample;
            p.phase += p.tone.frequency / rate;
            // Phase counts cycles, not radians, and is wrapped each sample to stay below 1.
            p.phase -= std::floor (p.phase);
        }
        p.age += count;
    }
    position += (uint64_t) count;
    return record;
}
