/*
 * Builds bowed instruments of four families at many rates and tunings and checks the numbers that
 * construction leaves in them, without playing a note. The tests cover accepted rates, failed
 * allocations, line lengths, limits on the settings, and the body, bridge, ribbon and rosin
 * coefficients. Expected values come partly from fixed figures and partly from recomputing a
 * formula from the family record. Most instruments come from Build; where the record itself must
 * be altered, a BowedCello is built from a changed copy.
 */
#include "instruments/bow/BowInstrument.h"
#include "tests/support/AudioThreadAllocations.h"
#include "tests/support/Sanitizers.h"

#include <Eigen/Dense>
#include <gtest/gtest.h>

#ifdef QUORVANE_ADDRESS_SANITIZER
#include <sanitizer/lsan_interface.h>
#endif

#include <cmath>
#include <complex>
#include <limits>
#include <new>
#include <stdexcept>
#include <string>

namespace
{
    // The whole text is compared, so a change of wording or limits in the constructor must be made
    // here too.
    constexpr const char* rateError = "BowedCello supports sample rates from 22050 to 192000 Hz";

    BowInstrument Build (uint32_t family, double rate, double detune = 0.0, double bodyScale = 1.0)
    {
        // Build takes the detune before the body scale, while the constructor wants them the other
        // way round. Swapping them would still compile, as both are doubles.
        return BowInstrument (family, rate, 0.48, bodyScale, detune);
    }
}

TEST (BowConstruction, RatesFrom22050To192000Build)
{
    // Both limits are themselves allowed, and the rate must be stored unchanged in the instrument
    // and in its cello.
    for (double rate : { 22050.0, 192000.0 })
        for (uint32_t family = 0; family < 4; ++family)
        {
            const auto instrument = Build (family, rate);
            EXPECT_EQ (instrument.sampleRate, rate);
            EXPECT_EQ (instrument.cello.sampleRate, rate);
        }
}

TEST (BowConstruction, OtherRatesThrowWithTheirText)
{
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const double inf = std::numeric_limits<double>::infinity();
    // The first two lie 0.1 Hz outside the limits. NaN is listed because it compares false with
    // both limits, so a plain test for too low or too high would let it through.
    for (double rate : { 22049.9, 192000.1, nan, inf, -inf, 0.0 })
    {
        try
        {
            Build (1, rate);
            // Reached only when nothing was thrown. An exception of another type is not caught
            // here and fails the test by itself.
            ADD_FAILURE() << "built at " << rate;
        }
        catch (const std::invalid_argument& error)
        {
            EXPECT_EQ (std::string (error.what()), rateError) << rate;
        }
    }
}

// Whatever part of an instrument was built when an allocation fails is freed again, which the leak check of the
// address sanitizer's build confirms.
TEST (BowConstruction, FailedAllocationsFreeThePartialBuild)
{
    // Built before any failure is armed. Its vectors give the byte sizes to fail, so the test
    // follows the model when its sizes change.
    const auto reference = Build (0, 48000);
    const std::size_t sizes[] = {
        reference.cello.rosin.cells.size() * sizeof (RosinCell),                     // before any string
        reference.cello.torsionBanks[3].modes.size() * sizeof (double),              // inside the last string
        reference.eventRing.entries.size() * sizeof (reference.eventRing.entries[0]), // after the whole model
    };
    for (auto size : sizes)
    {
        // An allocation is picked by its size in bytes, which is how the failure is placed at an
        // early, a middle or a late stage of the build.
        AudioThreadAllocations::FailNextAllocationOfSize (size);
        EXPECT_THROW (Build (0, 48000), std::bad_alloc) << size;
        // Disarmed again, so that a failure that was never used up can't strike a later allocation
        // outside the build.
        AudioThreadAllocations::FailNextAllocationOfSize (0);
    }
#ifdef QUORVANE_ADDRESS_SANITIZER
    // This form of the check returns nonzero on a leak instead of ending the process, so the
    // result can be reported as a test failure.
    EXPECT_EQ (__lsan_do_recoverable_leak_check(), 0);
#endif
}

TEST (BowConstruction, FiguresOfTheCelloAt48000)
{
    const auto instrument = Build (0, 48000);
    const auto& cello = instrument.cello;
    const auto& string0 = cello.strings[0];
    const auto& lateral = string0.lineSets[0];
    const auto& normal = string0.lineSets[1];
    EXPECT_EQ (instrument.topNote, 81.0);
    // A period of the open string, rounded up to 734 samples, plus 4.
    EXPECT_EQ (lateral.plainRing1.samples.size(), 738u);
    EXPECT_EQ (lateral.plainRing2.samples.size(), 738u);
    EXPECT_EQ (lateral.railA.samples.size(), 1169u);
    // Half of rail A plus 4: 1169 / 2 is 584 in whole numbers, giving 588.
    EXPECT_EQ (lateral.railB.samples.size(), 588u);
    EXPECT_TRUE (lateral.railA.blockSums.empty());
    EXPECT_EQ (normal.railA.samples.size(), 1169u);
    // The sums fit one for each 32 samples begun: 738 samples give 24, 1169 give 37 and 588 give
    // 19. In the lateral set, rail A has none.
    EXPECT_EQ (normal.plainRing1.blockSums.size(), 24u);
    EXPECT_EQ (normal.plainRing2.blockSums.size(), 24u);
    EXPECT_EQ (normal.railA.blockSums.size(), 37u);
    EXPECT_EQ (normal.railB.blockSums.size(), 19u);
    EXPECT_EQ (string0.historyLine.size(), 739u);
    // The lowest note's period of just under 1165 samples, 480 samples for 10 ms, and 3 more.
    EXPECT_EQ (instrument.eventRing.entries.size(), 1648u);
    EXPECT_EQ (cello.refreshPeriod, 24);
    // Half the hair's width in samples, rounded up, so the hair is more than 6 and at most 8
    // samples wide here.
    EXPECT_EQ (cello.ribbons[0].halfTraversal, 4);
    const std::size_t torsionModes[] = { 67, 29, 20, 14 };
    for (int s = 0; s < 4; ++s)
        EXPECT_EQ (cello.torsionBanks[s].modes.size(), torsionModes[s]) << s;
}

// One build and the top note expected of it, as a note number that need not be whole.
struct ConstructionCase
{
    uint32_t family;
    double rate;
    double topNote;
};

TEST (BowConstruction, TopNotesAndLineSizesPerFamilyAndRate)
{
    // The top note is the family's own or the note at a sixteenth of the rate, whichever is lower;
    // 7040 is 16 · 440. At 22050 Hz that is 1378 Hz or note 88.77, which cuts 93 and 100 but
    // leaves 81. At 44100 Hz it is 100.77, so 100 stands.
    const ConstructionCase cases[] = {
        { 0, 48000, 81 }, { 1, 48000, 93 }, { 2, 48000, 100 }, { 3, 48000, 67 },
        { 1, 22050, 69 + 12 * std::log2 (22050 / 7040.0) }, { 2, 22050, 69 + 12 * std::log2 (22050 / 7040.0) },
        { 0, 22050, 81 }, { 3, 192000, 67 }, { 2, 44100, 100 }, { 0, 96000, 81 },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (testing::Message() << "family " << c.family << " at " << c.rate);
        const auto instrument = Build (c.family, c.rate);
        EXPECT_NEAR (instrument.topNote, c.topNote, 1e-12);
        const auto& data = *instrument.data;
        for (int s = 0; s < 4; ++s)
        {
            const auto& string = instrument.cello.strings[s];
            const double open = data.openFrequencies[s];
            // Only string 0 can be extended downwards, by a number of semitones; the others end at
            // their open note.
            const double lowest = s == 0 ? open * std::exp2 (-data.lowStringExtension / 12.0) : open;
            EXPECT_DOUBLE_EQ (string.lowestFrequency, lowest);
            // The bridge side holds a period of the open string, rail A a whole loop of the lowest note.
            const auto& lines = string.lineSets[0];
            EXPECT_EQ (lines.plainRing1.samples.size(), std::ceil (c.rate / open) + 4);
            EXPECT_GE (static_cast<double> (lines.railA.samples.size()), c.rate / lowest + 1.0);
            EXPECT_EQ (lines.railB.samples.size(), (lines.railA.samples.size()) / 2 + 4);
            EXPECT_EQ (string.historyLine.size(), lines.plainRing1.samples.size() + 1);
            if (data.lowStringExtension == 0 || s > 0)
            {
                // Without an extension the lowest note is the open string, so both lines have the
                // same length.
                EXPECT_EQ (lines.railA.samples.size(), lines.plainRing1.samples.size());
            }
        }
        // The event ring spans a period of the lowest note and 10 ms.
        const double lowest = data.openFrequencies[0] * std::exp2 (-data.lowStringExtension / 12.0);
        // Together the two bounds allow a single whole number: the span in samples rounded up,
        // plus 3.
        EXPECT_GE (static_cast<double> (instrument.eventRing.entries.size()), (1 / lowest + 0.01) * c.rate + 3);
        EXPECT_LT (static_cast<double> (instrument.eventRing.entries.size()), (1 / lowest + 0.01) * c.rate + 4);
    }
}

TEST (BowConstruction, DetuneHoldsToAFourthAndBodyScaleToSixPercent)
{
    // A fourth is 5 semitones, so 7 is cut to 5 in either direction and the factor down is
    // 2^(-5/12) = 0.749. NaN counts as no detune.
    const auto down = Build (0, 48000, -7);
    const auto up = Build (0, 48000, 7);
    const auto untuned = Build (0, 48000, std::numeric_limits<double>::quiet_NaN());
    const auto& cello = GetBowFamilyData (0);
    for (int s = 0; s < 4; ++s)
    {
        EXPECT_DOUBLE_EQ (down.cello.tunedFrequency[s], cello.openFrequencies[s] * 0.7491535384383408);
        EXPECT_DOUBLE_EQ (up.cello.tunedFrequency[s], cello.openFrequencies[s] * std::exp2 (5.0 / 12.0));
        // The impedance is scaled by the same factor as the frequency.
        EXPECT_DOUBLE_EQ (down.cello.scaledImpedance[s], cello.strings[s].impedance * 0.7491535384383408);
        EXPECT_EQ (untuned.cello.tunedFrequency[s], cello.openFrequencies[s]);
        // The lowest note is the instrument's, not the detuned string's.
        EXPECT_EQ (down.cello.strings[s].lowestFrequency, untuned.cello.strings[s].lowestFrequency);
    }
    // The field keeps the value asked for; the limit applies only to what is derived from it.
    EXPECT_EQ (down.cello.detune[0], -7.0);

    const auto body = [] (double scale) { return Build (2, 48000, 0, scale).cello.bodyFilters; };
    // Scales beyond 0.94 and 1.06 give exactly the filters of the limit, and NaN those of 1.0.
    EXPECT_EQ (body (0.9), body (0.94));
    EXPECT_EQ (body (1.2), body (1.06));
    EXPECT_EQ (body (std::numeric_limits<double>::quiet_NaN()), body (1.0));
    // Without this check the equalities above would also hold if the scale had no effect at all.
    EXPECT_NE (body (0.94), body (1.0));
    EXPECT_EQ (Build (2, 48000, 0, 0.9).cello.bodyScale, 0.9);
}

// Each body mode resonates at its frequency with its mobility as peak, and the bridge solve inverts the bridge's
// mobility against the strings' impedance.
TEST (BowConstruction, BodyModesPeakAtTheirMobilityAndTheBridgeSolveInverts)
{
    for (uint32_t family = 0; family < 4; ++family)
        for (double rate : { 44100.0, 48000.0 })
            for (double scale : { 0.976, 1.0, 1.036 })
            {
                SCOPED_TRACE (testing::Message() << "family " << family << " at " << rate << " scale " << scale);
                const auto instrument = Build (family, rate, 0, scale);
                const auto& cello = instrument.cello;
                // The bridge's compliance is a fixed 0.0015 plus the gains of the modes, a gain
                // being what a filter passes on in the same sample.
                double compliance = 0.0015;
                for (int k = 0; k < bowBodyModeCount; ++k)
                {
                    const auto& mode = instrument.data->bodyModes[k];
                    const auto& filter = cello.bodyFilters[k];
                    const auto response = [&filter] (double omega)
                    {
                        const auto z1 = std::polar (1.0, -omega);
                        // The size of the filter's transfer function at omega. Its numerator is
                        // zero at 0 Hz and at half the rate, so a mode passes no constant force.
                        return std::abs (filter.gain * (1.0 - z1 * z1) / (1.0 + filter.feedback1 * z1 + filter.feedback2 * z1 * z1));
                    };
                    // In radians per sample; the body scale moves a mode's frequency but not its
                    // peak.
                    const double omega = 2 * M_PI * mode.frequency * scale / rate;
                    EXPECT_NEAR (response (omega), mode.mobility, 1e-11 * mode.mobility) << k;
                    // One percent to either side must be lower, which shows that the value above
                    // is a peak and not just a point on a slope.
                    EXPECT_LT (response (omega * 0.99), mode.mobility) << k;
                    EXPECT_LT (response (omega * 1.01), mode.mobility) << k;
                    EXPECT_EQ (response (0.0), 0.0);
                    EXPECT_DOUBLE_EQ (filter.radiationRatio * mode.mobility, mode.radiation);
                    compliance += filter.gain;
                }
                EXPECT_NEAR (cello.bridgeCompliance, compliance, 1e-15);

                Eigen::Matrix2d mobility;
                // The matrix is symmetric, so its off-diagonal moment is stored once, and the
                // inverse needs just three numbers.
                mobility << cello.bridgeCompliance, cello.bridgeMoments[0], cello.bridgeMoments[0], cello.bridgeMoments[1];
                const double z = cello.scaledImpedance[0] + cello.scaledImpedance[1] + cello.scaledImpedance[2]
                                 + cello.scaledImpedance[3];
                EXPECT_DOUBLE_EQ (cello.impedanceSum, z);
                // A step across the strings' summed impedance must satisfy (1 + z · mobility) ·
                // result = input, and the stored values are the inverse of that matrix.
                const Eigen::Matrix2d inverse = (Eigen::Matrix2d::Identity() + z * mobility).inverse();
                EXPECT_NEAR (cello.bridgeSolve[0], inverse (0, 0), 1e-12);
                EXPECT_NEAR (cello.bridgeSolve[1], inverse (0, 1), 1e-12);
                EXPECT_NEAR (cello.bridgeSolve[2], inverse (1, 1), 1e-12);
                EXPECT_DOUBLE_EQ (cello.bridgeDiagonal, 1 + z * cello.bridgeCompliance);
            }
}

TEST (BowConstruction, RibbonsAndContactFollowTheFamilyRecord)
{
    // A copy of the record, so the changes below don't reach the shared one.
    auto data = GetBowFamilyData (0);
    data.bowHairWidth = 0.0000005;
    data.contactStiffness = std::numeric_limits<double>::infinity();
    const BowedCello bare (data, 48000, 0.48, 1.0, 0.0);
    // Hair of half a micrometre counts as no width and gives no ribbons. An infinite stiffness is
    // switched off, not cut to the maximum, which leaves the tension at its neutral values.
    EXPECT_EQ (bare.bowHairWidth, 0.0);
    EXPECT_TRUE (bare.ribbons.empty());
    EXPECT_EQ (bare.contactStiffness, 0.0);
    EXPECT_EQ (bare.strings[0].tension.contactMass, 0.0);
    EXPECT_EQ (bare.strings[0].tension.stretchFactor, 1.0);
    EXPECT_EQ (bare.torsionBanks.size(), 4u);

    data.bowHairWidth = 0.05;
    data.contactStiffness = 250000;
    const BowedCello wide (data, 48000, 0.48, 1.0, 0.0);
    // Finite values that are too large are cut to the maximum instead: 0.05 to 0.018 and 250000 to
    // 100000.
    EXPECT_EQ (wide.bowHairWidth, 0.018);
    EXPECT_EQ (wide.contactStiffness, 100000);
    ASSERT_EQ (wide.ribbons.size(), 4u);

    // A ribbon's taps cross the hair in quarters of its width, centred on its half traversal.
    const auto instrument = Build (3, 192000);
    for (int s = 0; s < 4; ++s)
    {
        const auto& ribbon = instrument.cello.ribbons[s];
        const double width = instrument.data->bowHairWidth * instrument.cello.strings[s].samplesPerMetre;
        // Rounding up keeps the first tap, half a width before the centre, from going negative. A
        // width of 7 samples gives a half traversal of 4 and taps at 0.5, 2.25, 4, 5.75 and 7.5.
        EXPECT_EQ (ribbon.halfTraversal, std::ceil (width / 2));
        for (int k = 0; k < 5; ++k)
        {
            const auto& entry = ribbon.entryTaps[k];
            EXPECT_NEAR (entry.delay + entry.fraction, ribbon.halfTraversal + (k - 2) * width / 4, 1e-12);
            EXPECT_LT (entry.fraction, 1.0);
            // The sample after the tap must stay below 64 as well. The highest rate is used
            // because it makes the hair widest in samples.
            EXPECT_LT (entry.delay + 1, 64);
            EXPECT_NEAR (ribbon.spacingTaps[k].delay + ribbon.spacingTaps[k].fraction, k * width / 4, 1e-12);
        }
        const auto& tension = instrument.cello.strings[s].tension;
        const double waveSpeed = 2 * instrument.data->stringLength * instrument.cello.tunedFrequency[s];
        // For a string the impedance is the root of mass times tension and the wave speed the root
        // of tension over mass, so these two checks fix both values.
        EXPECT_DOUBLE_EQ (tension.contactMass * tension.contactTension, std::pow (instrument.cello.scaledImpedance[s], 2));
        EXPECT_DOUBLE_EQ (tension.contactTension / tension.contactMass, waveSpeed * waveSpeed);
    }
}

TEST (BowConstruction, RosinStagesStepTheirTwoStateSystem)
{
    const auto instrument = Build (0, 48000);
    const auto& rosin = instrument.cello.rosin;
    EXPECT_EQ (rosin.cells.size(), 2432u);
    for (const auto* params : { &rosin.hairParams, &rosin.stringParams })
    {
        // The one-tick matrix is e^(A·dt) for A = [[-k12, k12], [k21, -k21 - k2]].
        Eigen::Matrix2d a;
        a << -params->surfaceFromBulk, params->surfaceFromBulk, params->bulkFromSurface,
            -params->bulkFromSurface - params->bulkLoss;
        // The exponential is taken through the eigenvalues, a different route from reading back
        // the stored coefficients.
        const Eigen::EigenSolver<Eigen::Matrix2d> solver (a * params->tickTime);
        const Eigen::Matrix2cd exponential = solver.eigenvectors() * solver.eigenvalues().array().exp().matrix().asDiagonal()
                                             * solver.eigenvectors().inverse();
        for (int i = 0; i < 4; ++i)
            EXPECT_NEAR (params->tickTransition[i], exponential (i / 2, i % 2).real(), 1e-12) << i;
        // The two rates are the eigenvalues with their sign turned. Their sum is k12 + k21 + k2
        // and their product k12 · k2, which is what the trace and determinant give.
        EXPECT_NEAR (params->fastRate + params->slowRate, -a.trace(), 1e-9);
        EXPECT_NEAR (params->fastRate * params->slowRate, a.determinant(), 1e-6);
    }
    for (const auto& contact : rosin.contacts)
    {
        // A new contact starts at 20 degrees, before any bowing has warmed it.
        EXPECT_EQ (contact.tapCount, 8);
        EXPECT_EQ (contact.temperature, 20.0);
    }
}
