/*
 * Renders test partials placed by their distance from the end of the signal, feeds samples to a
 * scorer and fills a scorer slot directly.
 */
#include "tests/support/tracker_engine/ScorerRings.h"

#include <cmath>
#include <numbers>

std::vector<float> RenderRingPartials (const std::vector<RingPartial>& partials, double seconds, double rate)
{
    // Rounded up to whole 128-sample hops: 0.1 s at 48000 Hz is 37.5 hops, so 38 are made, or 4864
    // samples.
    const auto hops = static_cast<size_t> (std::ceil (seconds * rate / 128.0));
    std::vector<float> samples (hops * 128, 0.0f);
    const auto length = static_cast<int64_t> (samples.size());
    for (int64_t n = 0; n < length; ++n)
    {
        const double ago = static_cast<double> (length - 1 - n) / rate;
        double x = 0.0;
        // An endAgo of 0 includes the last sample, where the amplitude applies unscaled; 24 ms
        // earlier it is divided by growth.
        for (const auto& p : partials)
            if (ago < p.startAgo && ago >= p.endAgo)
                x += p.amplitude * std::pow (p.growth, -ago / 0.024)
                     * std::cos (2.0 * std::numbers::pi * p.frequency * static_cast<double> (n) / rate + p.phase);
        samples[static_cast<size_t> (n)] = static_cast<float> (x);
    }
    return samples;
}

void FeedScorerRings (LearnedAdmissionScorer& scorer, const std::vector<float>& samples)
{
    // An empty pass is in place while Process runs, and pass is null afterwards.
    scorer.hopStep.pass = [] (void*, LearnedAdmissionScorer&) {};
    scorer.Process (samples.data(), samples.size(), nullptr, nullptr);
    scorer.hopStep.pass = nullptr;
}

void HoldScorerNote (LearnedAdmissionScorer& scorer, int32_t p, float pitch, uint64_t key, uint64_t since)
{
    auto& slot = scorer.slots[static_cast<size_t> (p)];
    slot.noteKey = key;
    slot.firstSeenAt = since;
    slot.pitch = pitch;
    slot.level = 0.2f;
    slot.admissionScore = 0.95f;
    slot.presentHops = 4;
    slot.onsetChecked = true;
}
