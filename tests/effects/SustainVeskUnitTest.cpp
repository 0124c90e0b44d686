/*
 * Feeds generated string records through the sustain engine and checks when a fading string is
 * taken over by a looped grain of itself, how that grain decays, and how it lets go. Most tests
 * send frames from a StringFrameGenerator through EngineRig, then read the output records, the
 * engine's slots and the QueryVoice status; two work on a single SustainVoiceSlot and set its
 * state by hand. Slots carry state from block to block, so frames must go in the order they were
 * generated: a gap of one sample makes the engine start over. The generator's rate must also match
 * the prepared one, or the frame is refused.
 */
#include "modules/effects/sustainer/SustainVeskUnit.h"

#include "tests/support/AudioThreadAllocations.h"
#include "tests/support/StringFrameGenerator.h"

#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <functional>
#include <limits>
#include <memory>
#include <numbers>
#include <vector>

namespace
{
    using Record = StringBuffer::StringRecord;

    // The -36 dBFS default threshold.
    const double threshold = std::pow (10.0, -36.0 / 20.0);

    // Owns the engine, its settings and both frames. Settings are passed anew at each Run, so a
    // test changes them between blocks. A returned plane must be read before the next Run, which
    // reuses the same frames.
    struct EngineRig
    {
        explicit EngineRig (int rate = 44100) { unit->Prepare (rate); }

        // The output plane, or null when the engine gave none.
        const StringBuffer* Run (const StringBuffer& record)
        {
            in = record;
            // The input frame is given the plane by address. Callers often pass a temporary, so
            // the plane set here is the rig's own copy, which outlives the call.
            VeskUnitFrame input;
            input.SetPlane (&in);
            unit->Run (input, settings, output);
            return output.wholePlane == 1 ? output.Plane() : nullptr;
        }

        // The slot that follows id, or null.
        const SustainVoiceSlot* Slot (uint64_t id) const
        {
            // A linear search over the engine's own slots: the pointer shows live state, which the
            // next Run may change or hand to another string. Id 0 marks a free slot.
            for (int k = 0; k < SustainVeskUnit::slotCount; ++k)
                if (unit->GetSlot (k).id == id)
                    return &unit->GetSlot (k);
            return nullptr;
        }
        bool AnySlotFollows() const
        {
            for (int k = 0; k < SustainVeskUnit::slotCount; ++k)
                if (unit->GetSlot (k).id != 0)
                    return true;
            return false;
        }

        std::unique_ptr<SustainVeskUnit> unit = std::make_unique<SustainVeskUnit>();
        SustainSettings settings;
        StringBuffer in;
        VeskUnitFrame output;
    };

    // The record with this id, or null. Empty records carry id 0, so a search for 0 finds nothing
    // instead of the first empty record.
    const Record* Find (const StringBuffer& frame, uint64_t id)
    {
        for (const auto& record : frame.strings)
            if (record.id == id && id != 0)
                return &record;
        return nullptr;
    }

    // The distance between two phases in 0..1 the short way round: 0.98 and 0.03 differ by 0.95
    // directly, but by 0.05 across the wrap.
    double CycleDistance (double a, double b)
    {
        const double d = std::abs (a - b);
        return std::min (d, 1.0 - d);
    }

    // The least-squares slope of y over x.
    double Slope (const std::vector<double>& x, const std::vector<double>& y)
    {
        // Both series are centred on their means first. The x values must not all be equal, or sxx
        // is 0. For x = 0, 1, 2 and y = 0, -3, -6, sxy is -6 and sxx is 2, which gives -3.
        double mx = 0.0, my = 0.0;
        for (size_t i = 0; i < x.size(); ++i)
        {
            mx += x[i];
            my += y[i];
        }
        mx /= (double) x.size();
        my /= (double) y.size();
        double sxy = 0.0, sxx = 0.0;
        for (size_t i = 0; i < x.size(); ++i)
        {
            sxy += (x[i] - mx) * (y[i] - my);
            sxx += (x[i] - mx) * (x[i] - mx);
        }
        return sxy / sxx;
    }

    // 110 Hz from -20 dBFS falling 30 dB/s crosses the threshold after about 0.53 s.
    constexpr StringFrameGenerator::Tone fallingString { 0, 501, 110.0, 0.1, 30.0 };
}

TEST (SustainVeskUnit, InvalidFramesAreRefusedAndReset)
{
    // One way to break a valid frame. keepsCount tells whether the refused output still reports
    // the block's 128 samples or 0, as it does when the block's own count is out of range.
    struct Case
    {
        const char* name;
        std::function<void (StringBuffer&)> spoil;
        bool keepsCount;
    };
    const double nan = std::numeric_limits<double>::quiet_NaN();
    // The values sit just past their limits: a phase must stay below 1.0, a pitch within 0..127.
    // Record 5 was not started, so its id is 0 and it may hold no entries.
    const Case cases[] = {
        { "non-finite rate", [nan] (StringBuffer& f) { f.rate = nan; }, true },
        { "more than 128 samples", [] (StringBuffer& f) { f.count = 129; }, false },
        { "count above the block's", [] (StringBuffer& f) { f.strings[0].count = 129; f.count = 128; }, true },
        { "empty id with entries", [] (StringBuffer& f) { f.strings[5].count = 3; }, true },
        { "pitch above 127", [] (StringBuffer& f) { f.strings[0].pitch = 127.5; }, true },
        { "pitch below 0", [] (StringBuffer& f) { f.strings[0].pitch = -0.5; }, true },
        { "duplicate id", [] (StringBuffer& f) { f.strings[1].id = f.strings[0].id; }, true },
        { "phase 1.0", [] (StringBuffer& f) { f.strings[0].entries[17].phase = 1.0f; }, true },
        { "negative level", [] (StringBuffer& f) { f.strings[1].entries[3].amplitude = -1e-6f; }, true },
        { "NaN mix", [nan] (StringBuffer& f) { f.mix[127] = (float) nan; }, true },
        { "foreign rate", [] (StringBuffer& f) { f.rate = 48000.0; }, true },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        EngineRig rig;
        StringFrameGenerator strings (44100);
        // A tone is string index, id, frequency in Hz and level, with an optional fall in dB per
        // second as the fifth value.
        strings.Start ({ 0, 11, 110.0, 0.1 });
        strings.Start ({ 1, 12, 147.0, 0.1 });
        // Good blocks first, so that a slot is in use and the reset has something to clear.
        for (int b = 0; b < 4; ++b)
            ASSERT_NE (rig.Run (strings.Next()), nullptr);
        ASSERT_TRUE (rig.AnySlotFollows());
        // The next frame in sequence: without the spoiling it would be accepted, so the refusal
        // comes from the one changed value.
        auto frame = strings.Next();
        c.spoil (frame);
        EXPECT_EQ (rig.Run (frame), nullptr);
        EXPECT_EQ (rig.output.channels, 0);
        EXPECT_EQ (rig.output.samples, c.keepsCount ? 128 : 0);
        EXPECT_FALSE (rig.AnySlotFollows()) << "the engine reset";
    }
    // A record of -0 level and an empty record without entries are fine.
    EngineRig rig;
    StringFrameGenerator strings (44100);
    strings.Start ({ 0, 11, 110.0, 0.1 });
    auto frame = strings.Next();
    // Negative zero compares equal to zero, so it is not a negative level, unlike the -1e-6 above.
    frame.strings[0].entries[4].amplitude = -0.0f;
    EXPECT_NE (rig.Run (frame), nullptr);
}

TEST (SustainVeskUnit, PlanarInputResetsAndPassesThrough)
{
    EngineRig rig;
    StringFrameGenerator strings (44100);
    strings.Start ({ 0, 11, 110.0, 0.1 });
    // One block of string records occupies a slot, which the planar block below must then clear.
    rig.Run (strings.Next());
    ASSERT_TRUE (rig.AnySlotFollows());
    float left[128] {}, right[128] {};
    VeskUnitFrame stereo;
    stereo.channels = 2;
    stereo.samples = 128;
    stereo.channel[0] = left;
    stereo.channel[1] = right;
    VeskUnitFrame output;
    rig.unit->Run (stereo, rig.settings, output);
    EXPECT_EQ (output.channels, 2);
    // The output points at the caller's buffer; nothing is copied, so left must live as long as
    // the output is read.
    EXPECT_EQ (output.channel[0], left);
    EXPECT_EQ (output.samples, 128);
    EXPECT_FALSE (rig.AnySlotFollows());
    // Two channels pass, three are refused: the output then has neither channels nor samples.
    stereo.channels = 3;
    rig.unit->Run (stereo, rig.settings, output);
    EXPECT_EQ (output.channels, 0);
    EXPECT_EQ (output.samples, 0);
}

TEST (SustainVoiceSlot, AGrainNeedsItsPeriodsOfStableSamples)
{
    // stable is the run of steady samples needed before the first grain, points the grain's
    // length. For 110 Hz at 44100, D is 400.9: ceil (2806.4) + 2 = 2809 and ceil (801.8) = 802.
    // The 220 Hz case holds 4.4 periods in 20 ms, so P = 4 + 1 and ceil (1002.3) + 2 = 1005.
    struct Case
    {
        int rate;
        double frequency, captureMs;
        uint64_t stable;
        uint64_t points;
    };
    // 110 Hz, 60 ms: P = 6 + 1 periods of 44100 / 110 samples, ceil (7 D) + 2 samples, ceil (2 D) points.
    const Case cases[] = { { 44100, 110.0, 60.0, 2809, 802 },
                           { 48000, 110.0, 60.0, 3057, 873 },
                           { 44100, 220.0, 20.0, 1005, 401 } };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.stable);
        auto slot = std::make_unique<SustainVoiceSlot>();
        std::vector<float> scratch (SustainVoiceSlot::grainCapacity);
        // The second value is 1 - exp (-1 / (0.05 rate)), a 50 ms smoothing step, about 0.00045 at
        // 44100; expm1 keeps its precision. The context holds just a pointer to scratch, so the
        // vector must outlive it.
        const SustainContext context { (double) c.rate, -std::expm1 (-1.0 / (0.05 * c.rate)), false, scratch.data() };
        slot->ageCounter = 1u << 20;
        StringFrameGenerator strings (c.rate);
        strings.Start ({ 0, 7, c.frequency, 0.1 });
        uint64_t builtAt = 0;
        // Both loops end at the first grain. 40 blocks are 5120 samples, well over the 3057 of the
        // longest case.
        for (int b = 0; b < 40 && builtAt == 0; ++b)
        {
            const auto frame = strings.Next();
            for (int j = 0; j < 128 && builtAt == 0; ++j)
            {
                // An attempt at every sample instead of every 20 ms.
                slot->countdown = 0;
                // One sample at a time, so that stableCount can be read right after the call that
                // built the grain.
                slot->Capture (context, &frame.strings[0], j, true, c.captureMs, threshold);
                if (slot->hasGrain)
                    builtAt = slot->stableCount;
            }
        }
        EXPECT_EQ (builtAt, c.stable);
        EXPECT_EQ (slot->grainLength, c.points);
        // A pure tone gives a sine of one cycle at unit mean square.
        double square = 0.0;
        for (uint64_t l = 0; l < slot->grainLength; ++l)
            square += (double) slot->current[l] * slot->current[l];
        // The tone came in at level 0.1, yet the grain has unit mean square: its level is kept
        // apart from its shape. A sine of that power peaks at sqrt (2), the factor used below.
        EXPECT_NEAR (square / (double) slot->grainLength, 1.0, 0.01);
        // Point 0 is the tone at the phase of the newest sample.
        for (const uint64_t l : { 0ul, slot->grainLength / 4, slot->grainLength / 3 })
            EXPECT_NEAR (slot->current[l],
                         std::sqrt (2.0) * std::sin (2.0 * std::numbers::pi * (slot->grainPhase + (double) l / (double) slot->grainLength)),
                         0.02) << l;
    }
}

TEST (SustainVeskUnit, OnlyAStringThatFallsBelowTheThresholdWithinRangeSustains)
{
    struct Case
    {
        double frequency, decay;
        bool sustains;
    };
    // 30 Hz and 2100 Hz fall outside the range that can sustain; the last string is in range but
    // does not fall, so it stays above the threshold.
    const Case cases[] = { { 110.0, 30.0, true }, { 30.0, 30.0, false }, { 2100.0, 30.0, false }, { 110.0, 0.0, false } };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.frequency);
        EngineRig rig;
        StringFrameGenerator strings (44100);
        strings.Start ({ 0, 3, c.frequency, 0.1, c.decay });
        bool sustained = false;
        // 1400 blocks are about 4 s, while a fall of 30 dB/s reaches the threshold after 0.53 s,
        // so a string that stays silent here was turned down and not just late.
        for (int b = 0; b < 1400; ++b)
        {
            const auto* out = rig.Run (strings.Next());
            ASSERT_NE (out, nullptr);
            // Bit 0 of the status or a partials flag in the output counts, so a short sustain in
            // any block is caught.
            sustained = sustained || (rig.unit->QueryVoice (3) & 1) != 0 || out->strings[0].partialsFlag != 0;
        }
        EXPECT_EQ (sustained, c.sustains);
    }
}

TEST (SustainVeskUnit, TheSustainHoldsTheCrossingLevelThenFallsAtTheDecay)
{
    for (const double decay : { 0.0, 3.0, 12.0 })
    {
        SCOPED_TRACE (decay);
        EngineRig rig;
        // In dB per second; 0 holds the level.
        rig.settings.decay = decay;
        StringFrameGenerator strings (44100);
        strings.Start (fallingString);
        int64_t startedAt = -1;
        std::vector<double> seconds, levels;
        bool phaseChecked = false;
        for (int64_t b = 0; b < 900; ++b)
        {
            const auto frame = strings.Next();
            const auto* out = rig.Run (frame);
            ASSERT_NE (out, nullptr);
            const auto* slot = rig.Slot (501);
            ASSERT_NE (slot, nullptr);
            if (startedAt < 0 && slot->sustaining)
            {
                startedAt = b;
                // The crossing level, at most the threshold.
                EXPECT_NEAR (slot->gain, threshold, 0.002 * threshold);
                // At 30 dB/s one sample is a step of about 0.0007 dB, or 0.008 percent, so the
                // first level under the threshold is still very close to it.
                EXPECT_LE (slot->gain, threshold);
            }
            // The takeover lasts 441 samples, nearly three and a half blocks. Blocks in which
            // string and grain are still being mixed would bend the level line.
            if (startedAt < 0 || b < startedAt + 4)
                continue;
            const auto& record = out->strings[0];
            ASSERT_EQ (record.count, 128);
            if (! phaseChecked)
            {
                // Fully taken over: the tone goes on at the string's frequency and phase.
                phaseChecked = true;
                double correlation = 0.0, a = 0.0, e = 0.0;
                for (int j = 0; j < 128; ++j)
                {
                    EXPECT_LT (CycleDistance (record.entries[j].phase, frame.strings[0].entries[j].phase), 0.05) << j;
                    EXPECT_NEAR (record.entries[j].frequency, 110.0, 0.2);
                    // The reference comes from the input string's phase, which runs on under the
                    // sustain, so a drift of the grain would lower the correlation.
                    const double reference = std::sin (2.0 * std::numbers::pi * frame.strings[0].entries[j].phase);
                    correlation += record.entries[j].sample * reference;
                    a += (double) record.entries[j].sample * record.entries[j].sample;
                    e += reference * reference;
                }
                // Dividing by both energies takes the level out: 1 means the same shape in phase,
                // whatever the loudness.
                EXPECT_GT (correlation / std::sqrt (a * e), 0.99);
            }
            double square = 0.0;
            for (int j = 0; j < 128; ++j)
                square += (double) record.entries[j].sample * record.entries[j].sample;
            seconds.push_back ((double) (b * 128) / 44100.0);
            // The mean square of the block in dB. A constant offset does not matter, since the
            // slope alone is tested.
            levels.push_back (10.0 * std::log10 (square / 128.0));
        }
        ASSERT_GE (startedAt, 0);
        // The string crosses -36 dBFS at 16 / 30 s.
        EXPECT_NEAR ((double) startedAt * 128.0 / 44100.0, 16.0 / 30.0, 0.01);
        ASSERT_GT (seconds.size(), 300u);
        // The input keeps falling at 30 dB/s, so a slope of -decay shows that the output no longer
        // follows it.
        EXPECT_NEAR (Slope (seconds, levels), -decay, 0.3);
    }
}

TEST (SustainVeskUnit, TakeoverInTenMillisecondsAndReleaseOverTheReleaseTime)
{
    // The number of one-sample steps until the slot's crossfade stops moving.
    const auto stepsUntil = [] (EngineRig& rig, StringFrameGenerator& strings, double target,
                                const std::function<void (StringBuffer&)>& change) {
        // Blocks of one sample make the count exact to a sample. The target is compared exactly,
        // so the crossfade must land on 0 or 1 and not merely come near. Without that the result
        // is -1, which fails the lower bounds below. The slot must keep id 501 throughout.
        for (int step = 1; step < 20000; ++step)
        {
            auto frame = strings.Next (1);
            if (change)
                change (frame);
            rig.Run (frame);
            if (rig.Slot (501)->crossfade == target)
                return step;
        }
        return -1;
    };
    struct Case
    {
        const char* name;
        int expected;
    };
    // 1 / (0.01 x 44100) and 1 / (0.15 x 44100) a sample.
    for (const Case c : { Case { "enable off", 6615 }, Case { "a new note", 441 } })
    {
        SCOPED_TRACE (c.name);
        EngineRig rig;
        StringFrameGenerator strings (44100);
        strings.Start (fallingString);
        // 180 full blocks are 23040 samples, just short of the crossing at about 23520. From there
        // single samples stop the loop right where the slot becomes active, so the takeover is
        // counted from its start.
        for (int64_t b = 0; b < 12000 && (rig.Slot (501) == nullptr || ! rig.Slot (501)->active); ++b)
            rig.Run (strings.Next (b < 180 ? 128 : 1));
        ASSERT_TRUE (rig.Slot (501)->active);
        const int takeover = stepsUntil (rig, strings, 1.0, nullptr);
        EXPECT_GE (takeover, 440);
        EXPECT_LE (takeover, 442);
        if (std::string (c.name) == "enable off")
        {
            // The next Run sees the switch. The release then takes 0.15 x 44100 = 6615 samples,
            // not the 441 of a takeover.
            rig.settings.enable = false;
            const int release = stepsUntil (rig, strings, 0.0, nullptr);
            EXPECT_GE (release, c.expected - 1);
            EXPECT_LE (release, c.expected + 1);
        }
        else
        {
            // The same string played again, 20 dB louder.
            const int release = stepsUntil (rig, strings, 0.0, [] (StringBuffer& frame) {
                // Sample and level are scaled together so that they still agree. The string goes
                // from about -36 to -16 dBFS, well over the threshold, and the sustain must give
                // way within the short 441 samples.
                for (int64_t j = 0; j < frame.strings[0].count; ++j)
                {
                    frame.strings[0].entries[j].sample *= 10.0f;
                    frame.strings[0].entries[j].amplitude *= 10.0f;
                }
            });
            EXPECT_GE (release, c.expected - 1);
            EXPECT_LE (release, c.expected + 1);
        }
    }
}

TEST (SustainVoiceSlot, RefilterScalesTheFundamentalByExpFAndHigherHarmonicsMore)
{
    constexpr int64_t points = 400;
    // 44100 / 220.5 is exactly 200 samples a cycle, so a grain of two points per sample has 400
    // points without rounding.
    constexpr double frequency = 220.5;
    for (const double decay : { 3.0, 12.0, 60.0 })
        for (const int harmonic : { 1, 3 })
        {
            SCOPED_TRACE (decay);
            SCOPED_TRACE (harmonic);
            auto slot = std::make_unique<SustainVoiceSlot>();
            std::vector<float> scratch (SustainVoiceSlot::grainCapacity);
            const SustainContext context { 44100.0, 0.0, false, scratch.data() };
            for (int64_t l = 0; l < points; ++l)
                slot->current[l] = (float) (std::sqrt (2.0) * std::sin (2.0 * std::numbers::pi * harmonic * l / points));
            slot->grainLength = points;
            slot->grainFrequency = frequency;
            // The state of a slot whose grain has fully taken over, set by hand so that no capture
            // is needed.
            slot->hasGrain = slot->active = slot->sustaining = true;
            slot->gain = 0.1;
            slot->crossfade = 1.0;
            StringBuffer::StringRecord output;
            SustainSettings settings;
            settings.decay = decay;
            // The first sample applies the decay: the next grain is the filtered current one.
            slot->Play (context, nullptr, output, 0, settings, 1.0 / 6615.0, 1.0 / 441.0, threshold);
            // The decay per cycle as a natural logarithm: 3 dB/s at 220.5 Hz is about 0.0136 dB a
            // cycle, so f is about -0.00157 and the factor about 0.9984.
            const double f = -decay * std::numbers::ln10 / (20.0 * frequency);
            // The filter's zero-phase gain at the harmonic: (1 - K)^2 / (1 - 2 K cos w + K^2).
            const double k = slot->decayCoefficient;
            const double w = 2.0 * std::numbers::pi * harmonic / points;
            // At w = 0 the gain is 1 and it falls as w grows, which is why higher harmonics lose
            // more in each pass.
            const double gain = (1.0 - k) * (1.0 - k) / (1.0 - 2.0 * k * std::cos (w) + k * k);
            if (harmonic == 1)
            {
                EXPECT_NEAR (gain, std::exp (f), 1e-9);
            }
            else
            {
                // For small losses the filter's loss grows with the square of the harmonic, about
                // ninefold here, against the threefold of exp (3 f).
                EXPECT_LT (gain, std::exp (3.0 * f)) << "the third harmonic falls faster than three times as much";
            }
            // Compared point by point, so a phase shift would fail too, not just a wrong level.
            for (int64_t l = 0; l < points; ++l)
                ASSERT_NEAR (slot->next[l], gain * slot->current[l], 2e-6) << l;
            // The mean square of the linearly interpolated sine of unit mean square: (2 + cos w) / 3.
            const double interpolated = (2.0 + std::cos (w)) / 3.0;
            // energyA belongs to the current grain, energyC to the next and energyB to their
            // product, so the gain enters not at all, squared and once. From the three the mean
            // square of any mix of both grains follows.
            EXPECT_NEAR (slot->energyA, interpolated, 1e-5);
            EXPECT_NEAR (slot->energyC, gain * gain * interpolated, 1e-5);
            EXPECT_NEAR (slot->energyB, gain * interpolated, 1e-5);
        }
}

TEST (SustainVeskUnit, FreezeHoldsWhatSoundsFadesTheDryPlaneAndAdmitsNoNewString)
{
    EngineRig rig;
    StringFrameGenerator strings (44100);
    strings.Start ({ 0, 21, 110.0, 0.1 });
    // 40 blocks are 5120 samples, enough for the 2809 that a 110 Hz grain needs at the default 60
    // ms or less.
    for (int b = 0; b < 40; ++b)
        rig.Run (strings.Next());
    ASSERT_TRUE (rig.Slot (21)->hasGrain);

    rig.settings.freeze = true;
    strings.Start ({ 3, 22, 196.0, 0.1 });
    std::vector<float> dry;
    for (int b = 0; b < 8; ++b)
    {
        const auto frame = strings.Next();
        const auto* out = rig.Run (frame);
        ASSERT_NE (out, nullptr);
        // Output over input gives the dry gain at each sample. Where the input is 0 there is no
        // quotient; NAN marks the place and the loops below skip it.
        for (int j = 0; j < 128; ++j)
            dry.push_back (frame.mix[j] != 0.0f ? out->mix[j] / frame.mix[j] : NAN);
        EXPECT_EQ (Find (*out, 22), nullptr) << "no slot for a string that begins while frozen";
        EXPECT_EQ (rig.unit->QueryVoice (22), 0u);
        ASSERT_NE (Find (*out, 21), nullptr);
    }
    // The dry plane: 1 at the first sample, down by 1/441 a sample, silent from sample 441 on.
    EXPECT_NEAR (dry[0], 1.0f, 1e-5f);
    EXPECT_NEAR (dry[220], 1.0f - 220.0f / 441.0f, 1e-3f);
    // Starts one sample after the fade's end at 441, which leaves room for rounding in the last
    // step.
    for (size_t k = 442; k < dry.size(); ++k)
    {
        if (! std::isnan (dry[k]))
        {
            ASSERT_EQ (dry[k], 0.0f) << k;
        }
    }
    // The held string's level: what it was when freeze came on.
    const auto* held = rig.Slot (21);
    ASSERT_TRUE (held->active);
    EXPECT_NEAR (held->gain, 0.1, 1e-3);

    // The gain climbs back from 0 at the same 1/441 a sample, so 5 blocks, or 640 samples, cover
    // the whole rise.
    rig.settings.freeze = false;
    dry.clear();
    for (int b = 0; b < 5; ++b)
    {
        const auto frame = strings.Next();
        const auto* out = rig.Run (frame);
        for (int j = 0; j < 128; ++j)
            dry.push_back (frame.mix[j] != 0.0f ? out->mix[j] / frame.mix[j] : NAN);
    }
    EXPECT_NEAR (dry[0], 0.0f, 1e-5f);
    EXPECT_NEAR (dry[220], 220.0f / 441.0f, 1e-3f);
    for (size_t k = 442; k < dry.size(); ++k)
    {
        if (! std::isnan (dry[k]))
        {
            ASSERT_FLOAT_EQ (dry[k], 1.0f) << k;
        }
    }
    EXPECT_NE (rig.Slot (22), nullptr) << "after freeze the new string is followed";
}

TEST (SustainVeskUnit, WithoutDecayANewTriggerBlocksStringsBegunMoreThanAQuarterSecondBefore)
{
    for (const int apartBlocks : { 30, 140 })
    {
        SCOPED_TRACE (apartBlocks);
        EngineRig rig;
        rig.settings.decay = 0.0;
        StringFrameGenerator strings (44100);
        strings.Start ({ 0, 31, 110.0, 0.1 });
        for (int b = 0; b < apartBlocks; ++b)
            rig.Run (strings.Next());
        ASSERT_TRUE (rig.Slot (31)->triggered);
        // The first string plays on; what varies is the time between the two starts.
        strings.Start ({ 1, 32, 165.0, 0.1 });
        for (int b = 0; b < 60; ++b)
            rig.Run (strings.Next());
        ASSERT_TRUE (rig.Slot (32)->triggered);
        // 140 blocks are 406 ms; 30 blocks 87 ms.
        EXPECT_EQ (rig.Slot (31)->blocked, apartBlocks == 140);
        // Bits 8 to 15 tell that a string is ready to sustain. Blocking clears them, though the
        // string still sounds and keeps its slot.
        EXPECT_EQ ((rig.unit->QueryVoice (31) >> 8) & 0xff, apartBlocks == 140 ? 0u : 1u);
    }
}

TEST (SustainVeskUnit, AJumpOrAForeignRateResetsAndEightLiveRecordsBeatAnOrphan)
{
    {
        EngineRig rig;
        StringFrameGenerator strings (44100);
        strings.Start ({ 0, 41, 110.0, 0.1 });
        for (int b = 0; b < 40; ++b)
            rig.Run (strings.Next());
        ASSERT_TRUE (rig.Slot (41)->hasGrain);
        // A gap of a single sample in the stream is enough to count as a jump.
        strings.Skip (1);
        ASSERT_NE (rig.Run (strings.Next()), nullptr) << "a jump still processes its block";
        EXPECT_FALSE (rig.Slot (41)->hasGrain);
        // Counting starts again within the same block: its 128 samples are the first of the new
        // run.
        EXPECT_EQ (rig.Slot (41)->stableCount, 128u);
    }
    for (const int others : { 7, 8 })
    {
        SCOPED_TRACE (others);
        EngineRig rig;
        StringFrameGenerator strings (44100);
        strings.Start ({ 0, 51, 110.0, 0.1, 30.0 });
        // 250 blocks are 0.73 s, past the crossing at 0.53 s, so the string is sustaining when its
        // record ends.
        for (int b = 0; b < 250; ++b)
            rig.Run (strings.Next());
        ASSERT_TRUE (rig.Slot (51)->active);
        // The string's record ends; its sustain goes on as an orphan.
        strings.Stop (0);
        const auto* out = rig.Run (strings.Next());
        // The input has no record for id 51 any more; the engine writes a full one from the slot
        // alone.
        ASSERT_NE (Find (*out, 51), nullptr);
        EXPECT_EQ (Find (*out, 51)->count, 128);
        for (int s = 0; s < others; ++s)
            strings.Start ({ s, (uint64_t) (60 + s), 150.0 + 20.0 * s, 0.1 });
        out = rig.Run (strings.Next());
        // Seven new strings and the orphan fill eight places. An eighth new string takes the
        // orphan's slot in the very block in which it starts.
        EXPECT_EQ (Find (*out, 51) != nullptr, others == 7);
        EXPECT_EQ (rig.Slot (51) != nullptr, others == 7);
        for (int s = 0; s < others; ++s)
            EXPECT_NE (Find (*out, (uint64_t) (60 + s)), nullptr) << s;
    }
}

TEST (SustainVeskUnit, QueryVoiceBits)
{
    EngineRig rig;
    StringFrameGenerator strings (44100);
    strings.Start (fallingString);
    // Rebuilds the upper 32 bits: the float pattern of level times crossfade, taken from the slot
    // as it is at the call. The product must be rounded to float just once, or the bits may
    // differ.
    const auto levelBits = [&rig] {
        const auto* slot = rig.Slot (501);
        return (uint64_t) std::bit_cast<uint32_t> ((float) (slot->SustainLevel() * slot->crossfade)) << 32;
    };
    struct Stage
    {
        const char* name;
        int blocks;
        uint64_t low;
    };
    // Following and ready (a grain, armed), then sustaining, then fading out with the switch off.
    const Stage stages[] = { { "ready", 40, 0x100 }, { "active", 250, 0x1 }, { "fading", 3, 0x10000 } };
    EXPECT_EQ (rig.unit->QueryVoice (501), 0u);
    for (const auto& stage : stages)
    {
        SCOPED_TRACE (stage.name);
        if (stage.low == 0x10000)
            rig.settings.enable = false;
        for (int b = 0; b < stage.blocks; ++b)
            rig.Run (strings.Next());
        const auto status = rig.unit->QueryVoice (501);
        // The whole lower half is compared, so no earlier stage's bit may linger: the ready bit is
        // gone once the sustain is active.
        EXPECT_EQ (status & 0xffffffffu, stage.low);
        EXPECT_EQ (status & 0xffffffff00000000u, levelBits());
    }
    // Id 0 stands for a free slot and 502 was not played, so both report nothing.
    EXPECT_EQ (rig.unit->QueryVoice (0), 0u);
    EXPECT_EQ (rig.unit->QueryVoice (502), 0u);
}

TEST (SustainVeskUnit, SixStringsWithoutAllocationAndClampedOverflow)
{
    EngineRig rig;
    StringFrameGenerator strings (44100);
    for (int s = 0; s < 6; ++s)
        strings.Start ({ s, (uint64_t) (70 + s), 82.41 * (1.0 + 0.33 * s), 0.1, 20.0 });
    // The frames are made before the counting starts, so the generator's own allocations stay out
    // of the result.
    std::vector<StringBuffer> frames (500);
    for (auto& frame : frames)
        frame = strings.Next();
    // A string at the top of the float range.
    for (auto& e : frames[0].strings[5].entries)
    {
        // Close to the largest float, about 3.4e38: a sum or square in float would overflow to
        // infinity, and the output must still be finite in this and the later blocks.
        e.amplitude = 3.0e38f;
        e.sample = 3.0e38f;
    }
    AudioThreadAllocations::Reset();
    int sustaining = 0;
    {
        // Allocations count while this scope lives. It also covers the copy in EngineRig::Run, so
        // copying a StringBuffer must not allocate either.
        AudioThreadAllocations::ScopedAudioThread audio;
        for (const auto& frame : frames)
        {
            const auto* out = rig.Run (frame);
            ASSERT_NE (out, nullptr);
            for (const auto& record : out->strings)
                for (int64_t j = 0; j < record.count; ++j)
                    ASSERT_TRUE (std::isfinite (record.entries[j].sample) && std::isfinite (record.entries[j].amplitude));
        }
        for (int s = 0; s < 6; ++s)
            sustaining += (rig.unit->QueryVoice ((uint64_t) (70 + s)) & 1) != 0 ? 1 : 0;
    }
    EXPECT_EQ (AudioThreadAllocations::Count(), 0);
    // At 20 dB/s the strings cross the threshold after 0.8 s of the 1.45 s played. One of the six
    // may fail to sustain, as one had its first block overdriven.
    EXPECT_GE (sustaining, 5);
}
