/*
 * Tests the follow-up of a note from its raw samples to the frames that leave it out. Ring samples
 * are thinned and projected onto kernels, giving four frames of partial values 256 samples apart;
 * sustained sound is subtracted from them, the octave below supplies a tuning, and a reference is
 * built that later steps are measured against. Step results then feed the decay trackers and the
 * ended and dropped events. The tests follow that order, with synthetic tones or histories whose
 * right answers can be worked out by hand. The last two tests run the steps on a DecisionState.
 */
#include "tests/tracker_engine/decision/KernelChecks.h"
#include "tracker_engine/decision/DecayConsistency.h"
#include "tracker_engine/decision/DecisionTracker.h"
#include "tracker_engine/decision/KernelHistory.h"
#include "tracker_engine/decision/StepReference.h"
#include "tracker_engine/decision/SustainSubtraction.h"
#include "tracker_engine/evidence/BaseAnalysis.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <memory>
#include <numbers>
#include <vector>

using namespace decision73;

namespace
{
    constexpr int kSampleRate = 44100;

    // Squared magnitude, so limits on ratios of it are power ratios: 0.01 means a tenth of the
    // magnitude.
    float Power (const KernelFrame& frame, size_t k) { return std::norm (frame[k]); }

    // Samples before from are exact zeros and the cosine then starts abruptly, which gives an
    // onset at a known sample.
    std::unique_ptr<InputRing> Tone (double hz, double amplitude, int length, int from = 0)
    {
        return kernel_checks::RingOf (length, [=] (int n) {
            return n < from ? 0.0 : amplitude * std::cos (2.0 * std::numbers::pi * hz * n / kSampleRate + 0.7);
        });
    }

    // The nominal advance of partial index i of note over 256 samples.
    float Advance (int note, int i)
    {
        // i counts from 0, hence i + 1. For note 64 (about 329.6 Hz) and i = 0 this is about 1.91
        // turns or 12.0 radians; the angle is left unwrapped, which std::polar accepts.
        return static_cast<float> (i + 1) * kTwoPi * NoteHz (note) * 256.0f / kSampleRate;
    }

    // A valid reference for note 64 whose partials all take part.
    StepReference Reference (float cents = 30.0f)
    {
        // The coherence of 0.5 is well above the 0.18 limit for testing a partial, and the noise
        // is a thousandth of the level, so a test that wants a partial left out has to change a
        // field.
        StepReference reference;
        reference.note = 64;
        reference.start = 50000;
        reference.cents = cents;
        reference.valid = true;
        for (auto& partial : reference.partials)
        {
            partial.level = 0.1f;
            partial.noise = 0.0001f;
            partial.coherence = 0.5f;
        }
        return reference;
    }

    // The four frames of a history form three neighbouring pairs, hence the default of 3. With one
    // agreeing pair, EvaluateStep tests nothing.
    SubOctaveEstimate Agreeing (int pairs = 3)
    {
        SubOctaveEstimate estimate {};
        for (int v = 0; v < pairs; ++v)
            estimate[static_cast<size_t> (v)].agreeing = 2;
        return estimate;
    }

    // A history whose partial i holds magnitude[i] turning steadily at the reference cents (the second model).
    KernelHistory SteadyHistory (const StepReference& reference, std::array<float, 6> magnitude)
    {
        KernelHistory history {};
        for (int i = 0; i < 6; ++i)
        {
            // The model holds the turning beyond the nominal advance, so the nominal advance for k
            // steps is multiplied in separately. A fit of the two models should then give back the
            // magnitude in its second part.
            const auto models = BuildRotationModels (kSampleRate, reference, i, Agreeing());
            for (size_t k = 0; k < 4; ++k)
                history[k][static_cast<size_t> (i)] = magnitude[static_cast<size_t> (i)] * models.second[k]
                                                      * std::polar (1.0f, static_cast<float> (k) * Advance (reference.note, i));
        }
        return history;
    }
}

TEST (KernelHistoryTest, DecimationReadsOnlyWhatTheRingHolds)
{
    // 40000 samples pass the ring's 32768, so samples 0 to 7231 are already overwritten.
    InputRing ring;
    for (int n = 0; n < 40000; ++n)
    {
        const auto value = static_cast<float> (n % 1000);
        ring.Append (&value, 1);
    }
    std::array<float, 4> x {};
    // For i = 0, q is 19999 and the smoothed value is (2 * 998 + 999 + 997) / 4 = 998; each
    // further output starts four samples earlier.
    DecimateRing (ring, 20000, 4, x.data());
    EXPECT_EQ (x, (std::array<float, 4> { 998.0f, 994.0f, 990.0f, 986.0f })) << "(2·s[q-1] + s[q] + s[q-2]) / 4, q = end - 1 - 4i";
    DecimateRing (ring, 40003, 2, x.data());
    EXPECT_EQ (x[0], 0.0f) << "not written yet";
    EXPECT_EQ (x[1], (2.0f * 997 + 998 + 996) / 4) << "sample 39998 is the newest but one";
    // The end is 7236, so the first output reads samples 7235 down to 7233, which are still held
    // (the oldest is 7232). The second would start at 7231, which is gone, and gives 0 instead of
    // the newer sample now in that slot.
    DecimateRing (ring, 40000 - 32765 + 1, 2, x.data());
    EXPECT_EQ (x[0], (2.0f * 234 + 235 + 233) / 4) << "32765 samples back: still held";
    EXPECT_EQ (x[1], 0.0f) << "older: gone";
    InputRing young;
    for (int n = 0; n < 100; ++n)
    {
        const auto value = static_cast<float> (n);
        young.Append (&value, 1);
    }
    // The first output uses samples 5, 4 and 3. The second needs sample -1, and then the whole
    // output is 0, not a sum of the two samples that exist.
    DecimateRing (young, 6, 2, x.data());
    EXPECT_EQ (x[0], 4.0f);
    EXPECT_EQ (x[1], 0.0f) << "before the stream";
}

TEST (KernelHistoryTest, ProjectionsMeasurePartialsAndAreCachedPerPositionAndNote)
{
    const auto bank = std::make_unique<SplitKernelBank> (kSampleRate);
    const auto ring = Tone (2.0 * NoteHz (60), 0.4, 12000);
    // The kernel's taps lie four input samples apart, so it reaches back about 4 * longTaps
    // samples; the 4 on top leaves room for the smoothing.
    const uint64_t earliest = 4 * static_cast<uint64_t> (bank->longTaps) + 4;
    const auto frame = ProjectKernels (*bank, 60, 10000, *ring);
    // A real cosine splits into two turning halves, so the kernel sees 0.4 / 2 = 0.2, lowered by
    // the gain of the smoothing before decimation.
    EXPECT_NEAR (std::abs (frame[1]), 0.2 * kernel_checks::SmoothingGain (2.0 * NoteHz (60), kSampleRate), 0.004)
        << "partial 2 of C4 at half the amplitude";
    EXPECT_LT (std::abs (frame[0]), 0.01f);

    // Notes 48 and 79 have no projection, and the third pair is one sample too early for note 60.
    // These cases must give exact zeros, not a partly filled sum.
    for (const auto& [note, position] : { std::pair { 48, uint64_t { 10000 } }, std::pair { 79, uint64_t { 10000 } },
                                          std::pair { 60, earliest - 1 } })
    {
        const auto zero = ProjectKernels (*bank, note, position, *ring);
        for (const auto& value : zero)
            EXPECT_EQ (value, std::complex<float>()) << note << " at " << position;
    }
    // Exactly at the earliest position a value must appear, which fixes the limit to the sample.
    EXPECT_NE (ProjectKernels (*bank, 60, earliest, *ring)[1], std::complex<float>());

    std::array<ProjectionCacheEntry, 19> cache {};
    // The oldest of the four frames lies 3 * 256 = 768 samples back, so position 767 is one too
    // early.
    EXPECT_EQ (GatherKernelHistory (*bank, 60, 767, *ring, cache)[0][1], std::complex<float>());
    const auto history = GatherKernelHistory (*bank, 60, 10000, *ring, cache);
    EXPECT_EQ (history[3], frame);
    // Frames run from old to new: index 0 is the frame at 9232 and index 3 the one at 10000.
    EXPECT_EQ (history[0], ProjectKernels (*bank, 60, 10000 - 768, *ring));
    auto silent = std::make_unique<InputRing>();
    silent->Append (nullptr, 12000);
    EXPECT_EQ (GatherKernelHistory (*bank, 60, 10000, *silent, cache)[3], frame) << "cached: the ring is not read";
    EXPECT_EQ (GatherKernelHistory (*bank, 61, 10000, *silent, cache)[3][1], std::complex<float>()) << "another note";
}

TEST (SustainSubtractionTest, ASustainedComponentBesideAPartialIsTakenOutAndANewPartialStays)
{
    const auto bank = std::make_unique<ModulationKernelBank> (kSampleRate);
    const auto split = std::make_unique<SplitKernelBank> (kSampleRate);
    constexpr uint64_t p = 12000;
    // The cache starts empty on each call. Its entries are matched by position and note, not by
    // ring, so a shared one would return another tone's values.
    const auto history = [&] (const InputRing& ring) {
        std::array<ProjectionCacheEntry, 19> cache {};
        return GatherKernelHistory (*split, 64, p, ring, cache);
    };
    const auto envelopes = std::make_unique<SustainEnvelopes>();
    // Only the subtraction moves with at; the history handed in is the one at p. levels and flags
    // are written through references, so they are cleared between tones.
    const auto subtract = [&] (const InputRing& ring, std::array<float, 6>& levels, uint32_t& flags, uint64_t at = 12000) {
        std::array<SustainCacheEntry, 24> cache {};
        return SubtractSustainedPartials (*bank, 64, at, ring, cache, *envelopes, history (ring), levels, flags, 0.0f);
    };

    // Ringing 47 Hz above partial 1 of E4 all along: its leakage into the partial's kernel is sustained.
    const auto beside = Tone (NoteHz (64) + 47.0, 0.3, 14000);
    std::array<float, 6> levels {};
    uint32_t flags = 0;
    const auto before = history (*beside);
    const auto after = subtract (*beside, levels, flags);
    // All four frames are checked, since the sustained part has to leave the older frames as well
    // as the newest.
    for (size_t j = 0; j < 4; ++j)
        EXPECT_LT (Power (after[j], 0), 0.01f * Power (before[j], 0)) << "frame " << j;
    // Bit 0 stands for partial 1, and levels[0] takes the sustained level found for it.
    EXPECT_EQ (flags & 1u, 1u);
    EXPECT_GT (levels[0], 0.0f);

    // A partial that begins in the newest frame is not sustained.
    const auto fresh = Tone (NoteHz (64), 0.3, 14000, static_cast<int> (p) - 400);
    levels = {};
    flags = 0;
    EXPECT_GT (Power (subtract (*fresh, levels, flags)[3], 0), 0.8f * Power (history (*fresh)[3], 0));

    EXPECT_EQ (subtract (*beside, levels, flags, 1535), history (*beside)) << "untouched under 1536";

    // So faint a tone stays below the floor: the history comes back unchanged, and flags and
    // levels keep the cleared values they came with.
    const auto faint = Tone (NoteHz (64) + 47.0, 1e-6, 14000);
    levels = {};
    flags = 0;
    EXPECT_EQ (subtract (*faint, levels, flags), history (*faint)) << "below the energy floor";
    EXPECT_EQ (flags, 0u);
    EXPECT_EQ (levels, (std::array<float, 6> {}));
}

TEST (SustainSubtractionTest, CacheEntriesOfAnotherNoteOrCentsAreRecomputed)
{
    const auto bank = std::make_unique<ModulationKernelBank> (kSampleRate);
    const auto ring = Tone (NoteHz (64) + 47.0, 0.3, 14000);
    const uint64_t p = 12000;
    std::array<SustainCacheEntry, 24> cache {};
    const auto envelopes = std::make_unique<SustainEnvelopes>();
    std::array<float, 6> levels {};
    uint32_t flags = 0;
    SubtractSustainedPartials (*bank, 64, p, *ring, cache, *envelopes, {}, levels, flags, 0.0f);
    // 12000 / 128 is 93 in whole numbers and 93 modulo 24 is 21, so the entry for p sits in slot
    // 21. Holding a reference lets the later calls be seen rewriting the same slot.
    auto& entry = cache[(p / 128) % 24];
    ASSERT_EQ (entry.position, p);
    const auto projection = entry.projection;
    EXPECT_EQ (projection, ProjectSustain (*bank, 64, p, 0, *ring));
    // The position still matches, so only the note can turn this into a miss. The recomputed
    // projection must equal the first one.
    entry.note = 65;
    SubtractSustainedPartials (*bank, 64, p, *ring, cache, *envelopes, {}, levels, flags, 0.0f);
    EXPECT_EQ (entry.note, 64);
    EXPECT_EQ (entry.projection, projection);
    SubtractSustainedPartials (*bank, 64, p, *ring, cache, *envelopes, {}, levels, flags, 24.0f);
    EXPECT_EQ (entry.centsIndex, 2) << "24 cents: index 2";
    EXPECT_EQ (entry.projection, ProjectSustain (*bank, 64, p, 2, *ring));
    // 24 cents gives index 2, yet -300 cents gives only -4, so the index is limited at the low end
    // and does not grow in step with the cents.
    SubtractSustainedPartials (*bank, 64, p, *ring, cache, *envelopes, {}, levels, flags, -300.0f);
    EXPECT_EQ (entry.centsIndex, -4);
}

TEST (SubOctaveCentsTest, WeightedMediansOfTheUsableOddPartials)
{
    StepReference reference = Reference();
    // 4.5 cents is the fallback that the estimate returns when no partial of the octave below can
    // be used, as the end of this test shows.
    reference.subOctaveCents = 4.5f;
    reference.octaveUsable = { true, true, true, true };
    const float subHz = NoteHz (52);
    // Octave-below partial m turning c cents sharp and changing level by e^x from frame to frame.
    const auto history = [&] (std::array<float, 4> cents, std::array<float, 4> magnitude, float x) {
        KernelHistory h {};
        for (size_t j = 0; j < 4; ++j)
        {
            // Only odd partials 1, 3, 5 and 7 of the octave below are used, because its even ones
            // fall on the note's own partials. They sit after the note's six partials, at indices
            // 6 to 9.
            const float m = static_cast<float> (2 * j + 1);
            const float step = kTwoPi * m * subHz * 256.0f / kSampleRate * std::exp2 (cents[j] / 1200.0f);
            for (size_t k = 0; k < 4; ++k)
                h[k][6 + j] = std::polar (magnitude[j] * std::exp (x * static_cast<float> (k)), step * static_cast<float> (k));
        }
        return h;
    };
    // With equal weights the lower median of 10, 11, 12 and 30 is 11. The value 30 lies 19 cents
    // away and is not counted as agreeing, which leaves 3, and the median distance from 11 is 1.
    const auto estimate = EstimateSubOctaveCents (kSampleRate, reference, history ({ 10.0f, 12.0f, 30.0f, 11.0f }, { 0.01f, 0.01f, 0.01f, 0.01f }, 0.1f));
    for (const auto& pair : estimate)
    {
        EXPECT_NEAR (pair.cents, 11.0f, 0.05f);
        EXPECT_EQ (pair.agreeing, 3);
        EXPECT_NEAR (pair.spread, 1.0f, 0.05f);
        EXPECT_NEAR (pair.levelRatio, std::exp (0.1f), 1e-4f);
    }
    // The level change per step is limited on both sides: growth of e^0.9 is cut to e^0.4, about
    // 1.49, and the fall of e^-0.8 (0.449) on the next line is held at about 0.487, which is
    // e^-0.72.
    EXPECT_NEAR (EstimateSubOctaveCents (kSampleRate, reference, history ({ 10, 10, 10, 10 }, { 0.01f, 0.01f, 0.01f, 0.01f }, 0.9f))[0].levelRatio, std::exp (0.4f), 1e-5f);
    EXPECT_NEAR (EstimateSubOctaveCents (kSampleRate, reference, history ({ 10, 10, 10, 10 }, { 0.01f, 0.01f, 0.01f, 0.01f }, -0.8f))[0].levelRatio, 0.486752242f, 1e-6f);

    const auto ignored = EstimateSubOctaveCents (kSampleRate, reference, history ({ 10.0f, 80.0f, 5.0f, 5.0f }, { 0.01f, 0.01f, 0.0001f, 0.01f }, 0.0f));
    EXPECT_EQ (ignored[0].agreeing, 2) << "80 cents and 0.0001 are ignored";
    // After 80 cents and the weak partial drop out, 10 and 5 remain with equal weight, and the
    // lower one is taken instead of their mean.
    EXPECT_NEAR (ignored[0].cents, 5.0f, 0.05f) << "the lower of two equal weights' values";

    reference.octaveUsable = {};
    for (const auto& pair : EstimateSubOctaveCents (kSampleRate, reference, history ({ 10, 10, 10, 10 }, { 0.01f, 0.01f, 0.01f, 0.01f }, 0.0f)))
    {
        EXPECT_EQ (pair.cents, 4.5f);
        EXPECT_EQ (pair.levelRatio, 1.0f);
        EXPECT_EQ (pair.spread, 0.0f);
        EXPECT_EQ (pair.agreeing, 0);
    }
    // At 100 Hz the nominal advance is 0.58 turns, or 3.65 radians. Taking off 2 pi leaves a
    // negative rate, which has no logarithm, so a fixed 1000 cents is returned.
    EXPECT_EQ (StepCents (-kTwoPi, 100.0f, kSampleRate), 1000.0f) << "a turn of a whole advance backwards";
}

TEST (StepReferenceTest, BuiltOnAnOctaveBelowThatAgreesAndClearOfTheNeighbours)
{
    EXPECT_EQ (NeighbourDistance (500.0f, -1, 91), 1000000.0f) << "neighbours outside 37..90 are ignored";
    EXPECT_NEAR (NeighbourDistance (3.0f * NoteHz (60) + 23.0f, 60, -1), 23.0f, 1e-3f);
    // The nearest harmonic allowed is the 16th, so the distance is 20 - 16 = 4 times the pitch of
    // note 60. Note 36 lies just outside the range and adds nothing.
    EXPECT_NEAR (NeighbourDistance (20.0f * NoteHz (60), 60, 36), 4.0f * NoteHz (60), 1e-2f) << "harmonic 16 at most";

    StepReferenceInput input;
    input.note = 64;
    input.neighbourA = 67;
    input.start = 20000;
    input.cents = 3.0f;
    input.magnitude.fill (0.02f);
    input.coherence.fill (0.6f);
    input.decay.fill (-0.01f);
    const auto invalid = BuildStepReference (kSampleRate, input, {}, {});
    EXPECT_FALSE (invalid.valid) << "no octave-below partial at the evidence start";

    // The octave below 8 cents sharp on its odd partials, and the note's partials 5 cents above that.
    KernelHistory history {};
    // The octave below turns 8 cents sharp and the note's partials 13 cents, so the offset
    // measured from the octave below has to be 13 - 8 = 5.
    for (size_t k = 0; k < 4; ++k)
    {
        for (size_t j = 0; j < 4; ++j)
            history[k][6 + j] = std::polar (0.01f, static_cast<float> (k) * kTwoPi * static_cast<float> (2 * j + 1) * NoteHz (52) * 256.0f / kSampleRate * std::exp2 (8.0f / 1200.0f));
        for (size_t i = 0; i < 6; ++i)
            history[k][i] = std::polar (0.02f, static_cast<float> (k) * Advance (64, static_cast<int> (i)) * std::exp2 (13.0f / 1200.0f));
    }
    const auto reference = BuildStepReference (kSampleRate, input, history, history);
    ASSERT_TRUE (reference.valid);
    EXPECT_NEAR (reference.subOctaveCents, 8.0f, 0.05f);
    // The note's own cents are taken over from the input; they are not measured again from the
    // history.
    EXPECT_EQ (reference.cents, 3.0f);
    for (size_t i = 0; i < 6; ++i)
    {
        SCOPED_TRACE (i + 1);
        EXPECT_NEAR (reference.partials[i].centsOffset, 5.0f, 0.1f);
        EXPECT_EQ (reference.partials[i].decay, -0.01f);
        EXPECT_EQ (reference.partials[i].coherence, 0.6f);
        // The limit is 23 Hz from the nearest neighbour harmonic. Partial 5 of E4 is about 80 Hz
        // from harmonic 4 of G4 and stays usable.
        EXPECT_EQ (reference.partials[i].usable, NeighbourDistance (static_cast<float> (i + 1) * NoteHz (64), 67, -1) >= 23.0f);
        // The synthetic history has no noise, so this checks the lower bound of the estimate, with
        // a little room for rounding. Without a bound, dividing by the noise could blow up.
        EXPECT_GT (reference.partials[i].noise, 0.00006f - 1e-9f);
    }
    EXPECT_FALSE (reference.partials[5].usable) << "partial 6 of E4 lies 18 Hz from harmonic 5 of G4";
    EXPECT_TRUE (reference.partials[4].usable);
    EXPECT_EQ (reference.octaveUsable, (std::array<bool, 4> { true, true, true, false }))
        << "partial 7 of E3 lies 22 Hz from harmonic 3 of G4";

    // A tuning far off the octave below is clamped to 18 cents.
    KernelHistory sharp = history;
    // Only indices 0 to 5 are replaced; the octave below keeps its 8 cents, so the raw offset is
    // 33 - 8 = 25.
    for (size_t k = 0; k < 4; ++k)
        for (size_t i = 0; i < 6; ++i)
            sharp[k][i] = std::polar (0.02f, static_cast<float> (k) * Advance (64, static_cast<int> (i)) * std::exp2 (33.0f / 1200.0f));
    for (const auto& partial : BuildStepReference (kSampleRate, input, sharp, sharp).partials)
        EXPECT_EQ (partial.centsOffset, 18.0f) << "25 cents above the octave below";
}

TEST (StepEvaluationTest, PresentAndAbsentFromTheSteadyPartOfEachPartial)
{
    const auto reference = Reference();
    // About 0.0126: at the reference's own start, a partial is expected at 0.1259 times its
    // reference level of 0.1. The default position equals that start, so decay plays no part in
    // these cases.
    const float expected = 0.12589253f * 0.1f;
    const auto evaluate = [&] (const StepReference& r, std::array<float, 6> magnitude, uint64_t at = 50000,
                               const SubOctaveEstimate& estimate = Agreeing()) {
        return EvaluateStep (kSampleRate, r, at, SteadyHistory (r, magnitude), estimate);
    };

    // Partials 1 and 2 reach the expected level and count as present; the other four, at 0.3 of
    // it, count as missing. Four missing partials do not make the note absent while others are
    // present.
    const auto present = evaluate (reference, { expected, expected, 0.3f * expected, 0.3f * expected, 0.3f * expected, 0.3f * expected });
    EXPECT_EQ (present.testedPartials, 6);
    EXPECT_EQ (present.presentPartials, 2);
    EXPECT_EQ (present.missingPartials, 4);
    EXPECT_TRUE (present.present);
    EXPECT_FALSE (present.absent) << "a partial is present";
    EXPECT_NEAR (std::abs (present.partials[0].fit.secondAtLast), expected, 1e-5f);
    EXPECT_NEAR (present.partials[0].expected, expected, 1e-7f);

    const auto one = evaluate (reference, { expected, 0.6f * expected, 0.6f * expected, 0.6f * expected, 0.6f * expected, 0.6f * expected });
    EXPECT_EQ (one.presentPartials, 1);
    EXPECT_FALSE (one.present) << "one present partial is not enough";

    const auto gone = evaluate (reference, {});
    EXPECT_EQ (gone.missingPartials, 6);
    EXPECT_TRUE (gone.absent);
    // The sum has to reach 6 for a note to be absent, so a count of missing partials is not enough
    // by itself; the doubtful case below tests the other side of that limit.
    EXPECT_GE (gone.levelRatioSum, 6.0f);

    auto incoherent = reference;
    for (auto& partial : incoherent.partials)
        partial.coherence = 0.17f;
    EXPECT_EQ (evaluate (incoherent, {}).testedPartials, 0) << "coherence under 0.18";
    // Two missing partials whose expected level stands only 2.5 times above the uncertainty: not absent.
    auto doubtful = reference;
    for (size_t i = 2; i < 6; ++i)
        doubtful.partials[i].usable = false;
    const float secondEnergy = gone.partials[0].fit.secondEnergy;
    // The uncertainty is the noise divided by the root of the fit's energy, so this noise gives
    // expected / 2.5. Two partials then add up to 2 * 2.5 = 5, which is under 6.
    for (size_t i = 0; i < 2; ++i)
        doubtful.partials[i].noise = expected / 2.5f * std::sqrt (gone.partials[i].fit.secondEnergy);
    const auto weak = evaluate (doubtful, {});
    EXPECT_EQ (weak.testedPartials, 2) << "unusable partials are never tested";
    EXPECT_EQ (weak.missingPartials, 2);
    EXPECT_LT (weak.levelRatioSum, 6.0f);
    EXPECT_FALSE (weak.absent);
    EXPECT_GT (secondEnergy, 0.048f);

    // Three reasons to test nothing: a position before the reference's start, an invalid
    // reference, and too few agreeing pairs. In each case neither present nor absent may be set,
    // as there is no evidence for either.
    for (const auto& empty : { evaluate (reference, {}, 49999), evaluate (StepReference {}, {}),
                               evaluate (reference, {}, 50000, Agreeing (1)) })
    {
        EXPECT_EQ (empty.testedPartials, 0);
        EXPECT_FALSE (empty.absent);
        EXPECT_FALSE (empty.present);
    }

    auto decaying = reference;
    for (auto& partial : decaying.partials)
        partial.decay = -0.3f;
    // One second after the start, the expected level stands at 0.2592 (e^-1.35) of its first
    // value, however steep the decay. Without that bound it would sink towards zero and no partial
    // could be found missing.
    const auto late = evaluate (decaying, {}, 50000 + 44100);
    EXPECT_NEAR (late.partials[0].expected, 0.25924024f * expected, 1e-8f) << "the expected level stops falling";
}

TEST (DecayConsistencyTest, HistoryPredictionsAndAgreeingFalls)
{
    // Against a fall of 0.1, one of 0.17 still agrees and one of 0.2 does not, so the limit lies
    // between the two.
    EXPECT_TRUE (FallsAgree (0.1f, 0.17f));
    EXPECT_FALSE (FallsAgree (0.1f, 0.2f));

    PartialTracker tracker;
    const uint64_t p = 30000;
    // A level falling by e^{-8 t} and reaching 0.04 at p, measured 768 to 1280 samples back.
    const auto entry = [&] (uint64_t age, std::complex<float> phase = { 1.0f, 0.0f }) {
        // Older entries are louder: at age 1280 the time is -0.029 s, which gives 0.04 * e^0.232,
        // about 0.050. The level is stored as a logarithm, so a steady decay is a straight line.
        const float t = -static_cast<float> (age) / kSampleRate;
        return LevelEntry { p - age, std::log (0.04f) - 8.0f * t, phase };
    };
    // The slots used are not adjacent, as an entry's position and not its place in the array says
    // how old it is.
    tracker.history[0] = entry (1280);
    tracker.history[5] = entry (1024);
    EXPECT_EQ (PredictHistoryLevel (tracker, p, kSampleRate, { 1.0f, 0.0f }), 0.0f) << "two entries";
    tracker.history[9] = entry (768);
    EXPECT_NEAR (PredictHistoryLevel (tracker, p, kSampleRate, { 1.0f, 0.0f }), 0.04f, 1e-4f);
    EXPECT_EQ (PredictHistoryLevel (tracker, p, kSampleRate, { -1.0f, 0.1f }), 0.0f) << "the value turned against the history";
    tracker.history[5] = entry (1024, { -1.0f, 0.0f });
    EXPECT_EQ (PredictHistoryLevel (tracker, p, kSampleRate, { 1.0f, 0.0f }), 0.0f) << "incoherent phases";
    // The valid ages are now 1000, 900 and 768. They cover 232 samples, too short a stretch to
    // carry a slope forward to p.
    tracker.history[0] = entry (1000);
    tracker.history[5] = entry (900);
    EXPECT_EQ (PredictHistoryLevel (tracker, p, kSampleRate, { 1.0f, 0.0f }), 0.0f) << "spanning less than 512 samples";
    // Age 700 is too young, and 6837 samples are 0.15503 s, just over 0.155 s. If either were
    // counted, there would be more entries, and the old one would stretch the span far beyond 512.
    tracker.history[12] = entry (700);
    tracker.history[13] = entry (6837);
    EXPECT_EQ (PredictHistoryLevel (tracker, p, kSampleRate, { 1.0f, 0.0f }), 0.0f) << "entries under 768 or over 0.155 s old do not count";

    // The tracker keeps a partial's history only while its value points within about 52° of the evaluation's.
    const auto reference = Reference();
    for (const auto& [degrees, kept] : { std::pair { 45.0f, true }, std::pair { 60.0f, false } })
    {
        SCOPED_TRACE (degrees);
        AcceptanceState state;
        const auto history = SteadyHistory (reference, { 0.01f, 0.0f, 0.0f, 0.0f, 0.0f, 0.0f });
        StepEvaluation evaluation;
        evaluation.partials[0].expected = 0.001f;
        evaluation.partials[0].uncertainty = 0.0001f;
        // Has to come before the sum below, because it fills in the taps that the tracker uses to
        // form its own value.
        InitDecayTrackers (state, kSampleRate, reference);
        std::complex<float> u;
        for (size_t k = 0; k < 4; ++k)
            u += state.partials[0].taps[k] * history[k][0];
        // u is the tracker's value for partial 1. Turning it by the chosen angle makes the
        // evaluation disagree by exactly 45 or 60 degrees, with an equal magnitude.
        evaluation.partials[0].fit.secondAtLast = u * std::polar (1.0f, degrees * std::numbers::pi_v<float> / 180.0f);
        uint32_t detail = 0;
        EXPECT_FALSE (TestDecayConsistency (state, kSampleRate, reference, history, evaluation, 40000, true, detail));
        // A nonzero position means that the entry was stored; unused slots hold position 0.
        EXPECT_EQ (state.partials[0].history[0].position != 0, kept);
        // Together with the call above this makes four steps, 256 samples apart, during which no
        // decay may be reported.
        for (int step = 1; step < 4; ++step)
            EXPECT_FALSE (TestDecayConsistency (state, kSampleRate, reference, history, evaluation, 40000 + 256 * static_cast<uint64_t> (step), true, detail));
        EXPECT_EQ (state.steps, 4);
        EXPECT_EQ (detail, 0u) << "no fall during the first four steps";
    }
}

TEST (FollowUpTest, EndedAndDroppedEvents)
{
    // 6615 samples are 0.15 s at 44100 Hz.
    constexpr uint64_t reach = 6615;
    struct Step
    {
        bool present, absent;
        uint64_t at;
    };
    struct Case
    {
        const char* name;
        std::vector<Step> steps;
        // Index of the step that first ends the note, or -1 when none does. A note ends on two
        // absent steps in a row after a present one, the second no more than reach samples after
        // that present step.
        int endedAt;
    };
    const std::vector<Case> cases {
        { "present, absent, absent", { { true, false, 1000 }, { false, true, 1256 }, { false, true, 1512 } }, 2 },
        { "a present step restarts the run",
          { { true, false, 1000 }, { false, true, 1256 }, { true, false, 1512 }, { false, true, 1768 }, { false, true, 2024 } }, 4 },
        { "neither restarts the run",
          { { true, false, 1000 }, { false, true, 1256 }, { false, false, 1512 }, { false, true, 1768 }, { false, true, 2024 } }, 4 },
        { "the second absent step too late", { { true, false, 1000 }, { false, true, 1256 }, { false, true, 1000 + reach + 1 } }, -1 },
        { "the second absent step at the reach", { { true, false, 1000 }, { false, true, 1256 }, { false, true, 1000 + reach } }, 2 },
        { "absent without a present step", { { false, true, 1000 }, { false, true, 1256 }, { false, true, 1512 } }, -1 },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        FollowUp end;
        FollowUp drop;
        int endedAt = -1;
        int droppedAt = -1;
        for (size_t i = 0; i < c.steps.size(); ++i)
        {
            const auto& s = c.steps[i];
            // ObserveEnd stands first in the condition so that it runs at each step; behind
            // endedAt < 0 it would be skipped after the first hit, and the state would miss the
            // later steps.
            if (end.ObserveEnd (s.present, s.absent, s.at, reach) && endedAt < 0)
                endedAt = static_cast<int> (i);
            // DropWindow takes in the step and ConcludeDrop decides on its result, so the two are
            // called as a pair, in this order, at each step. The false says that no consistent
            // decay was seen.
            if (drop.ConcludeDrop (drop.DropWindow (s.present, s.absent, s.at, reach), false, s.at) && droppedAt < 0)
                droppedAt = static_cast<int> (i);
        }
        EXPECT_EQ (endedAt, c.endedAt);
        EXPECT_EQ (droppedAt, c.endedAt) << "without a consistent decay the drop rule follows the same steps";
    }

    // The same three steps as the first case, this time with a consistent decay at each of them,
    // so the only difference is that argument.
    FollowUp consistent;
    consistent.ConcludeDrop (consistent.DropWindow (true, false, 1000, reach), true, 1000);
    consistent.ConcludeDrop (consistent.DropWindow (false, true, 1256, reach), true, 1256);
    EXPECT_FALSE (consistent.ConcludeDrop (consistent.DropWindow (false, true, 1512, reach), true, 1512))
        << "a consistent decay is the note fading, not a ghost";
    EXPECT_FALSE (consistent.dropped);
}

TEST (FollowUpTest, RunsEvery256SamplesFromTheAnalysisStartWhenFrameSixOrMoreIsAsked)
{
    // 8 is at least 6, and -1 also runs the follow-up; 5 stops short of it.
    for (const auto& [requested, runs] : { std::pair { 8, true }, std::pair { -1, true }, std::pair { 5, false } })
    {
        SCOPED_TRACE (requested);
        auto state = std::make_unique<DecisionState> (kSampleRate, requested);
        DecisionTrack track;
        track.key = 3;
        track.pitch = 64;
        track.analysisStart = 20096;
        track.fitPosition = 17000;
        NoteDecisionRecord record;
        // The offset is 640 samples, or 2.5 steps of 256, so this hop falls between two steps. The
        // next call, at 512, is exactly two steps after the start.
        state->FollowTrack (track, 20096 + 512 + 128, record);
        EXPECT_FALSE (track.followUp.started) << "not congruent to the analysis start";
        state->FollowTrack (track, 20096 + 512, record);
        EXPECT_EQ (track.followUp.started, runs);
        EXPECT_FALSE (track.references[0].valid) << "silence: no octave below";
        EXPECT_FALSE (record.followed);
    }
}

// The events latch the frames the track's note leaves: an ended note frames 6 and 8, a dropped one frames 7 and 8.
TEST (FollowUpTest, EventsLatchFramesSixToEight)
{
    struct Case
    {
        uint32_t events;
        std::vector<uint32_t> missingFrom;
    };
    for (const auto& c : { Case { FollowUp::kEnded, { 6, 8 } }, Case { FollowUp::kDropped, { 7, 8 } },
                           Case { FollowUp::kEnded | FollowUp::kDropped, { 6, 7, 8 } }, Case { 0, {} } })
    {
        SCOPED_TRACE (c.events);
        // With -1 requested, DecideHop fills the frames from 4 to 8 that are compared at the end.
        auto state = std::make_unique<DecisionState> (kSampleRate, -1);
        const auto base = std::make_unique<agreement57::BaseAnalysis> (kSampleRate, 7, 2.5f);
        Tracker::DecisionFrames frames {};
        for (int hop = 0; hop < 2; ++hop)
        {
            // DecideHop is called directly, without Process in front of it, so the test feeds both
            // rings the hop's 128 samples itself. Their counters then match the frame header, 128
            // and 256.
            state->analysis.core.longSampleRingB.Append (nullptr, 128);
            state->analysis.core.ringAnalysis.shortAnalysis.shortSampleRing.Append (nullptr, 128);
            // Clears the results of the previous hop, so that the counts checked below come from
            // the second hop alone.
            frames = {};
            frames[0].header = 128 * static_cast<uint64_t> (hop + 1);
            frames[0].count = 2;
            frames[0].notes[0] = { 4, 52.0f, 0.0f };
            frames[0].notes[1] = { 5, 64.0f, 0.0f };
            // The evidence frame is entry 0 of the same array that receives the decisions, so it
            // has to be filled in before the call.
            Tracker::DecideHop (*state, frames[0], *base, frames);
            // Latched after the first hop, when the tracks exist, so the effect shows in the
            // second. Track 1 belongs to the note with key 5; the note with key 4 has to stay in
            // each frame checked.
            if (hop == 0)
                state->tracks[1].LatchFollowUpEvents (c.events);
        }
        for (uint32_t k = 4; k <= 8; ++k)
        {
            const bool missing = std::find (c.missingFrom.begin(), c.missingFrom.end(), k) != c.missingFrom.end();
            EXPECT_EQ (frames[k].count, missing ? 1 : 2) << "frame " << k;
            EXPECT_EQ (frames[k].notes[0].key, 4u);
        }
    }
}
