/*
 * Builds bowed instruments of the four families and checks, without ever stepping the strings, the
 * numbers that UpdateStringTargets and Restart leave in the model. Most tests follow one path:
 * take the default control record, change a few fields, apply it with UpdateStringTargets, then
 * compare loop lengths, losses, bands, plucks, fingers and the swell with formulas written out by
 * hand. EdgeCases runs a table of such changes, each on a newly built instrument. The restart
 * tests first drive and then overwrite the model's state, and demand that Restart brings back
 * exactly what a new build holds. Two tests also count allocations while the model call runs
 * marked as audio thread work.
 */
#include "instruments/bow/BowInstrument.h"
#include "tests/support/AudioThreadAllocations.h"

#include <gtest/gtest.h>

#include <cmath>
#include <complex>
#include <functional>
#include <limits>

namespace
{
    constexpr double notANumber = std::numeric_limits<double>::quiet_NaN();

    // The seat picks the row of bowSeats that supplies the bow's start, the body scale and the
    // detune. The detune is in semitones: the loop test turns it into a frequency factor with exp2
    // (detune / 12).
    BowInstrument Build (uint32_t family, double rate, int seat = 0)
    {
        const auto& row = bowSeats[seat];
        return BowInstrument (family, rate, row.bowStart, row.bodyScale, row.detune);
    }

    // Phase delays in samples at ω, from the filters' frequency responses: the one-pole loss filter
    // (1 - p)/(1 - p·z⁻¹) and the all-pass (a + z⁻¹)/(1 + a·z⁻¹).
    double LossDelay (double pole, double omega)
    {
        // This is z⁻¹ on the unit circle. Minus the response's angle, divided by ω, is the delay
        // in samples; it holds as long as the angle has not wrapped past π, which is so for the
        // low fundamentals used here.
        const auto z1 = std::polar (1.0, -omega);
        return -std::arg ((1.0 - pole) / (1.0 - pole * z1)) / omega;
    }

    // With a coefficient of 0 the filter is z⁻¹ alone, its angle is -ω and the delay comes out as
    // exactly one sample.
    double AllPassDelay (double coefficient, double omega)
    {
        const auto z1 = std::polar (1.0, -omega);
        return -std::arg ((coefficient + z1) / (1.0 + coefficient * z1)) / omega;
    }
}

// The loop of a string, the bow's two segments and the delays of its loss and dispersion filters, is one period
// of the frequency played: this is why the string sounds at it.
TEST (BowStringTargets, TheLoopIsOnePeriodOfThePlayedNote)
{
    for (uint32_t family = 0; family < 4; ++family)
        for (double rate : { 44100.0, 48000.0 })
            for (int seat : { 0, 2, 4 })
            {
                auto instrument = Build (family, rate, seat);
                auto& cello = instrument.cello;
                const auto& data = *instrument.data;
                // The control record holds frequencies without the seat's detune and the model
                // applies it, so the expected period needs this factor while the expected stopped
                // length must have it divided out.
                const double detune = std::exp2 (bowSeats[seat].detune / 12.0);
                for (double semitones : { 0.0, 0.5, 1.0, 3.0, 7.0, 11.0, 12.0 })
                {
                    auto control = MakeDefaultBowControl (data);
                    // All four strings are moved in one record, so a single update serves the four
                    // checks below.
                    for (int s = 0; s < 4; ++s)
                        control.targetFrequency[s] = data.openFrequencies[s] * std::exp2 (semitones / 12.0);
                    cello.UpdateStringTargets (control);
                    for (int s = 0; s < 4; ++s)
                    {
                        SCOPED_TRACE (testing::Message() << "family " << family << " at " << rate << ", seat " << seat
                                                         << ", string " << s << ", +" << semitones);
                        const auto& string = cello.strings[s];
                        const double frequency = control.targetFrequency[s] * detune;
                        const double omega = 2 * M_PI * frequency / rate;
                        // The bow segment is counted one way, from bridge to bow, and is passed
                        // twice in a period; the far segment already holds its way there and back.
                        // At 48000 Hz a 100 Hz note needs a sum of 480 samples, and whatever the
                        // two filters delay has to be missing from the segments, or the string
                        // would sound flat.
                        const double loop = 2 * string.targets.bowSegment + string.targets.farSegment
                                            + LossDelay (string.lossPole, omega)
                                            + AllPassDelay (string.dispersionCoefficient, omega);
                        EXPECT_NEAR (loop, rate / frequency, 1e-9 * rate / frequency);
                        // Length and pitch are inversely proportional: an octave up halves the
                        // stopped length, so the product stays that of the open string.
                        EXPECT_NEAR (string.targets.stoppedLength * frequency / detune,
                                     data.stringLength * data.openFrequencies[s], 1e-12);
                    }
                }
            }
}

// One row of EdgeCases: play changes the default record before the update, and check sees the
// updated instrument together with that same changed record.
struct TargetCase
{
    const char* name;
    uint32_t family;
    std::function<void (BowControl&)> play;
    std::function<void (const BowInstrument&, const BowControl&)> check;
};

// Covers what the update does with targets that are zero, too high or not finite, with engaged
// blocks, and with values past their limits.
TEST (BowStringTargets, EdgeCases)
{
    const double fs = 48000;
    // Turns a distance on the string into one-way samples. A wave crosses the open length in half
    // a period, fs / (2 f), so a point half way along the string lies a quarter period from the
    // bridge.
    const auto segmentOf = [fs] (const BowInstrument& instrument, double metres, int s)
    { return metres * fs / (2 * instrument.data->stringLength * instrument.cello.tunedFrequency[s]); };

    const TargetCase cases[] = {
        { "a target of 0 plays the lowest note", 0, [] (BowControl& c) { c.targetFrequency = {}; },
          [] (const BowInstrument& instrument, const BowControl&)
          {
              const auto& data = *instrument.data;
              // String 0 may go eight semitones below its open note, so a target of 0 lengthens it
              // to 2^(8/12), about 1.587 times the open length. String 1 gets no such extension
              // and stops at its open length.
              EXPECT_DOUBLE_EQ (instrument.cello.strings[0].targets.stoppedLength, data.stringLength * std::exp2 (8 / 12.0));
              EXPECT_DOUBLE_EQ (instrument.cello.torsionBanks[0].targetLength, data.stringLength * std::exp2 (8 / 12.0));
              EXPECT_DOUBLE_EQ (instrument.cello.strings[1].targets.stoppedLength, data.stringLength);
              // A string lengthened below its open note still counts as not stopped.
              EXPECT_EQ (instrument.cello.strings[0].targets.stopAmount, 0.0);
          } },
        { "ten times the open note plays four times it", 2,
          [] (BowControl& c) { for (auto& f : c.targetFrequency) f *= 10; },
          [] (const BowInstrument& instrument, const BowControl&)
          {
              for (const auto& string : instrument.cello.strings)
              {
                  // The ratio to the open note is held at 4, two octaves up, so a factor of 10
                  // leaves a quarter of the length rather than a tenth.
                  EXPECT_DOUBLE_EQ (string.targets.stoppedLength, instrument.data->stringLength / 4);
                  EXPECT_EQ (string.targets.stopAmount, 1.0);
              }
          } },
        { "a target that is not finite plays the open string", 1, [] (BowControl& c) { c.targetFrequency[2] = notANumber; },
          [] (const BowInstrument& instrument, const BowControl&)
          { EXPECT_EQ (instrument.cello.strings[2].targets.stoppedLength, instrument.data->stringLength); } },
        { "bow distance 1.0 on a cello is 0.16 m", 0, [] (BowControl& c) { c.bowBridgeDistance = 1.0; },
          [segmentOf] (const BowInstrument& instrument, const BowControl&)
          { EXPECT_DOUBLE_EQ (instrument.cello.strings[0].targets.bowSegment, segmentOf (instrument, 0.16, 0)); } },
        { "bow distance 1.0 on a violin is 0.16·0.325/0.69 m", 2, [] (BowControl& c) { c.bowBridgeDistance = 1.0; },
          [segmentOf] (const BowInstrument& instrument, const BowControl&)
          {
              // The largest distance shrinks by the ratio 0.325/0.69, so 0.16 m becomes about
              // 0.075 m.
              EXPECT_DOUBLE_EQ (instrument.cello.strings[0].targets.bowSegment,
                                segmentOf (instrument, 0.16 * 0.325 / 0.69, 0));
          } },
        { "a cello's loss pole never moves", 0, [] (BowControl& c) { c.targetFrequency[3] *= 2; },
          [fs] (const BowInstrument& instrument, const BowControl&)
          { EXPECT_EQ (instrument.cello.strings[3].lossPole, std::exp (-2 * M_PI * 4300 / fs)); } },
        { "a viola stopped an octave up loses more", 1, [] (BowControl& c) { c.targetFrequency[3] *= 2; },
          [] (const BowInstrument& instrument, const BowControl&)
          {
              const auto& string = instrument.cello.strings[3];
              const double p = string.lossPole;
              // For a one-pole filter, p/(1 - p)² alone sets the loss at each frequency, and it
              // rises with p between 0 and 1. Half the length gives 1 - 0.85·0.5 = 0.575 of
              // lossGainBase, from which the pole must follow.
              EXPECT_NEAR (p / ((1 - p) * (1 - p)), (1 - 0.85 * 0.5) * string.lossGainBase, 1e-9 * string.lossGainBase);
              EXPECT_LT (p, std::exp (-2 * M_PI * 6000 / 48000));
          } },
        { "a band of kind 3 needs a finger", 0,
          [] (BowControl& c) { c.pointBlocks[1] = { 0.5, 3, 0.01, 0.2, 3, 1 }; },
          [] (const BowInstrument& instrument, const BowControl&)
          {
              // The point block is engaged, yet without an engaged touch block it leaves no trace:
              // the amount is 0, the band is a default one and the string is not marked.
              const auto& string = instrument.cello.strings[1];
              EXPECT_EQ (string.technique.pointAmounts[0], 0.0);
              EXPECT_EQ (string.targets.bands[0], BowBandTarget {});
              EXPECT_EQ (string.technique.marked, 0);
          } },
        { "a band of kind 3 lies between the finger and the middle", 0,
          [] (BowControl& c)
          {
              c.pointBlocks[1] = { 0.5, 3, 0.01, 0.2, 3, 1 };
              c.touchBlock[1] = { 0.5, 0, 0, 0, 1 };
          },
          [] (const BowInstrument& instrument, const BowControl&)
          {
              const auto& string = instrument.cello.strings[1];
              const double period = 48000 / instrument.cello.tunedFrequency[1];
              // Points are stored relative to the bow, so the bow segment is added back to measure
              // from the bridge. The finger's position 0.5 is a share of half a period, which
              // gives a quarter period.
              const double stop = string.targets.fingerPoint + string.targets.bowSegment;
              EXPECT_DOUBLE_EQ (stop, period / 4);
              // For this kind the block's 0.5 is a share of the stretch from the finger to half a
              // period: 1/4 + 0.5·(1/2 - 1/4) = 3/8 of a period from the bridge.
              EXPECT_DOUBLE_EQ (string.targets.bands[0].point + string.targets.bowSegment, stop + 0.5 * (period / 2 - stop));
              EXPECT_EQ (string.targets.bands[0].width, 0.01);
              EXPECT_EQ (string.technique.pointAmounts[0], 3.0);
              EXPECT_EQ (string.technique.pointOffsets[0], 0.2);
              EXPECT_EQ (string.technique.marked, 1);
              // The -0.5 does not come from the touch position: the finger test below touches at
              // 0.75 and expects the same expression.
              EXPECT_DOUBLE_EQ (string.technique.approachValue, -0.5 / (instrument.cello.tunedFrequency[1] * 0.004));
              // A newly engaged band starts at its target at once instead of gliding there from an
              // empty band.
              EXPECT_EQ (string.smoothedTargets.bands[0], string.targets.bands[0]);
          } },
        { "a swell of separation 0.95", 0,
          [] (BowControl& c) { c.strokeBlock = { 7, 0.32, 0.95, 0.02, 1 }; },
          [] (const BowInstrument& instrument, const BowControl&)
          {
              const auto& swell = instrument.cello.swell;
              // Separation shortens the stroke: 0.32 s times 1 - 0.437 leaves about 0.18 s, and
              // the release and end time below are worked out from this, not from the duration
              // asked for.
              const double shortened = 0.32 * (1 - 0.46 * 0.95);
              EXPECT_EQ (swell.engaged, 1);
              EXPECT_EQ (swell.endLevel, 0.0);
              EXPECT_NEAR (swell.blend, 0.5, 1e-12);
              // Both limits apply here: 0.4·0.18 s is cut to 0.045 and 0.25·0.18 s to 0.038, so
              // the release is 0.045·0.19 + 0.038, about 0.0466 s.
              EXPECT_DOUBLE_EQ (swell.release, std::min (0.4 * shortened, 0.045) * 0.19 + std::min (0.25 * shortened, 0.038));
              EXPECT_DOUBLE_EQ (swell.endTime, shortened);
              EXPECT_EQ (swell.attack, 0.02);
              EXPECT_EQ (swell.stroke, 7u);
          } },
        { "a swell without a duration lasts 0.45 s and attacks within 45 % of it", 3,
          [] (BowControl& c) { c.strokeBlock = { 1, notANumber, notANumber, 1.0, 1 }; },
          [] (const BowInstrument& instrument, const BowControl&)
          {
              const auto& swell = instrument.cello.swell;
              // The separation is not finite either and counts as none, so the default duration is
              // not shortened and the end level stays at 1.
              EXPECT_EQ (swell.endTime, 0.45);
              EXPECT_EQ (swell.endLevel, 1.0);
              EXPECT_EQ (swell.blend, 0.0);
              // The attack of 1.0 s asked for would outlast the stroke; it is cut to 0.45·0.45 =
              // 0.2025 s.
              EXPECT_DOUBLE_EQ (swell.attack, 0.45 * 0.45);
          } },
        { "open strings decay by 60 dB over their decay time", 3, [] (BowControl&) {},
          [] (const BowInstrument& instrument, const BowControl&)
          {
              for (int s = 0; s < 4; ++s)
              {
                  // A drop of 60 dB is an amplitude factor of 1e-3, spread evenly over the periods
                  // in the decay time. A 200 Hz string decaying over 2 s has 400 periods and keeps
                  // about 0.983 of its amplitude in each.
                  const double periods = instrument.cello.tunedFrequency[s] * instrument.data->strings[s].decaySeconds;
                  EXPECT_NEAR (std::pow (instrument.cello.strings[s].targets.lossPerPeriod, periods), 1e-3, 1e-12) << s;
              }
          } },
        { "stopped strings decay over 57 % of it", 2,
          [] (BowControl& c) { for (auto& f : c.targetFrequency) f *= std::exp2 (1.5 / 12); },
          [] (const BowInstrument& instrument, const BowControl& control)
          {
              for (int s = 0; s < 4; ++s)
              {
                  // One and a half semitones above the open note already bring the full 57 %. The
                  // periods are counted at the stopped frequency, not the open one.
                  const double periods = control.targetFrequency[s] * 0.57 * instrument.data->strings[s].decaySeconds;
                  EXPECT_NEAR (std::pow (instrument.cello.strings[s].targets.lossPerPeriod, periods), 1e-3, 1e-12) << s;
              }
          } },
        { "the pluck starts pulling, its direction from the offset", 1,
          [] (BowControl& c)
          {
              // The fields are position, offset, rate and the engaged flag. One finger gets a
              // position that is not finite and a rate far too high, the other a rate that is not
              // finite, so each fallback shows by itself.
              c.pluckBlock[0] = { notANumber, 0.2, 50, 1 };
              c.secondPluckBlock[0] = { 0.3, 0.2, notANumber, 1 };
          },
          [] (const BowInstrument& instrument, const BowControl&)
          {
              const auto& string = instrument.cello.strings[0];
              const double period = 48000 / instrument.cello.tunedFrequency[0];
              const auto& pluck = string.technique.motions[0];
              const auto& second = string.technique.motions[1];
              // The missing position falls back to 0.6 of half a period from the bridge, stored
              // relative to the bow like the bands' points.
              EXPECT_DOUBLE_EQ (string.targets.pluckPoint, 0.6 * period / 2 - string.targets.bowSegment);
              EXPECT_EQ (string.smoothedTargets.pluckPoint, string.targets.pluckPoint);
              EXPECT_EQ (pluck.state, 1);
              EXPECT_EQ (pluck.direction, 1.0);
              // The rate of 50 is held at 5, while the one that is not finite becomes 3.
              EXPECT_EQ (pluck.rate, 5.0);
              // The second finger pulls the opposite way: its positive offset of 0.2 is stored as
              // -0.2, with the direction to match.
              EXPECT_EQ (second.direction, -1.0);
              EXPECT_EQ (second.offset, -0.2);
              EXPECT_EQ (second.rate, 3.0);
              EXPECT_EQ (string.technique.marked, 1);
          } },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        // Each case needs its own instrument, since the checks on smoothed targets and newly
        // started plucks hold for the first update only.
        auto instrument = Build (c.family, fs);
        auto control = MakeDefaultBowControl (*instrument.data);
        c.play (control);
        instrument.cello.UpdateStringTargets (control);
        c.check (instrument, control);
    }
}

// Walks a pluck through its states: 1 while pulling, 2 while the string slides off a loaded
// finger, and 0 at rest.
TEST (BowStringTargets, AReleasedPluckReturnsOrRests)
{
    auto instrument = Build (0, 48000);
    auto& cello = instrument.cello;
    auto control = MakeDefaultBowControl (*instrument.data);
    control.pluckBlock[2] = { 0.5, -0.3, 1, 1 };
    cello.UpdateStringTargets (control);
    // A reference into the model, not a copy, so the later updates show through it.
    auto& motion = cello.strings[2].technique.motions[0];
    EXPECT_EQ (motion.direction, -1.0);

    // The finger catches the string, pulling along the offset's direction until its force reaches the rate.
    auto& finger = cello.strings[2].lateralPluck;
    EXPECT_EQ (finger.mode, 1);
    // The offset of -0.3 is split into a sign, which becomes the direction, and a signed pull
    // velocity; the rate of 1 serves as the force at which the string escapes.
    EXPECT_EQ (finger.directionGain, -1.0);
    EXPECT_EQ (finger.pullVelocity, -0.3);
    EXPECT_EQ (finger.releaseThreshold, 1.0);
    EXPECT_EQ (cello.strings[2].contactState.fingerPresent, 1);

    // Let go while pulling, the string slides off the finger over 95 % of its spring's stretch.
    finger.force = 0.65;
    control.pluckBlock[2].engaged = 0;
    cello.UpdateStringTargets (control);
    EXPECT_EQ (motion.state, 2);
    // The spring's stretch is 0.65 / 1300 = 0.0005, and 95 % of it is 0.000475.
    EXPECT_DOUBLE_EQ (motion.returnRate, 0.65 * 0.95 / 1300);
    EXPECT_EQ (finger.mode, 2);
    EXPECT_EQ (finger.releaseTravel, motion.returnRate);

    // Engaging again during the return starts a new pull from 0 without waiting for the return to
    // end.
    control.pluckBlock[2].engaged = 1;
    cello.UpdateStringTargets (control);
    EXPECT_EQ (motion.state, 1);
    EXPECT_EQ (motion.value, 0.0);
    control.pluckBlock[2].engaged = 0;
    cello.UpdateStringTargets (control);
    // This time the pluck is released before any step has moved it, so it goes straight to rest
    // and skips the return.
    EXPECT_EQ (motion.state, 0);
}

// The finger is engaged without pressing: its amount is 0, and only its position of 0.75 and its
// gap of 0.002 are set.
TEST (BowStringTargets, AFingerTakesItsRestHeightAndMovesWhenPressed)
{
    auto instrument = Build (2, 48000);
    auto& cello = instrument.cello;
    auto control = MakeDefaultBowControl (*instrument.data);
    control.targetFrequency[1] *= std::exp2 (5 / 12.0);
    control.touchBlock[1] = { 0.75, 0, 0, 0.002, 1 };
    cello.UpdateStringTargets (control);
    const auto& string = cello.strings[1];
    const auto& finger = string.technique.finger;
    // The string is stopped five semitones up, and the finger's position is a share of that
    // shorter string, so the period must be the stopped note's and not the open one's.
    const double period = 48000 / (instrument.data->openFrequencies[1] * std::exp2 (5 / 12.0));
    const double q = 2 * (string.targets.fingerPoint + string.targets.bowSegment) / period;
    EXPECT_DOUBLE_EQ (q, 0.75);
    // The height falls to 0 towards the far end of the string: at 0.75 it is 0.25·0.01 = 0.0025.
    EXPECT_DOUBLE_EQ (string.targets.fingerHeight, (1 - q) * 0.01);
    // The finger rests 0.0008 beyond the gap asked for, at -0.0028. Negative positions are above
    // the string, as with the bow's height after a restart.
    EXPECT_EQ (finger.position, -(0.002 + 0.0008));
    EXPECT_EQ (finger.placed, 1);
    // A new gap sets the finger moving.
    EXPECT_EQ (finger.moving, 1);
    EXPECT_EQ (cello.fingerDown, 1);
    EXPECT_DOUBLE_EQ (string.technique.approachValue, -0.5 / (cello.tunedFrequency[1] * 0.004));

    control.touchBlock[1].engaged = 0;
    cello.UpdateStringTargets (control);
    // Disengaging takes effect in the same update; no step has to run in between.
    EXPECT_EQ (finger.placed, 0);
}

namespace
{
    // A history of control records that engages every block, strokes, stops, and non-finite values.
    void PlayHistory (BowedCello& cello, const BowFamilyData& data)
    {
        for (int step = 0; step < 12; ++step)
        {
            auto control = MakeDefaultBowControl (data);
            for (int s = 0; s < 4; ++s)
                control.targetFrequency[s] = data.openFrequencies[s] * std::exp2 ((step * 5 % 17 + s) / 12.0);
            // One string per step loses its note. Over the twelve steps each string gets a target
            // that is not finite once and a target of 0 twice.
            control.targetFrequency[step % 4] = step % 3 == 0 ? notANumber : 0.0;
            control.stringPosition = step * 0.37;
            control.bowVelocity = step % 2 == 0 ? 0.4 : -3.0;
            control.bowForce = 0.3 * step;
            control.bowBridgeDistance = 0.01 * step;
            control.bowTexture = step % 5 == 0 ? notANumber : 0.9;
            control.restHeight = -0.01;
            control.handStiffness = 225;
            control.bowTilt = 3.0 * step - 20;
            control.bowOnString = step % 2;
            for (int s = 0; s < 4; ++s)
            {
                // Each string has its blocks on in two steps out of three, shifted from string to
                // string, and the second point block is on just when the first is off. Blocks are
                // thus engaged and released again and again during the history.
                const bool on = (step + s) % 3 != 0;
                control.pointBlocks[s] = { 0.25 + 0.01 * s, 2.0, 0.01, 0.1, (step + s) % 4, on };
                control.secondPointBlocks[s] = { 0.2, step % 2 == 0 ? 0.0 : 1.0, 0.005, -0.1, 0, ! on };
                control.pluckBlock[s] = { 0.6, step % 2 == 0 ? 0.2 : -0.2, 1.0, on };
                control.secondPluckBlock[s] = { 0.5, -0.1, 2.0, step > 6 };
                control.touchBlock[s] = { 0.6, step * 0.5, 0.1, 0.001 * step, step % 4 != 3 };
            }
            // Three steps share one stroke number, which gives both new strokes and repeats of the
            // same one. The separation climbs past 1, and the last two steps end with the swell
            // disengaged.
            control.strokeBlock = { static_cast<uint64_t> (step / 3), 0.3, 0.1 * step, 0.02, step < 10 };
            cello.UpdateStringTargets (control);
        }
    }

    // Stands in for playing: moves every piece of state that the voice would.
    void DisturbState (BowedCello& cello)
    {
        // Control updates alone run no audio, so the delay lines, filters and contacts are filled
        // directly. A field that Restart forgets shows up only if it is given a value here or by
        // the history; new state in the model belongs in this function too.
        for (auto& string : cello.strings)
        {
            for (auto& lineSet : string.lineSets)
            {
                for (auto* line : { &lineSet.plainRing1, &lineSet.plainRing2, &lineSet.railA, &lineSet.railB })
                {
                    std::fill (line->samples.begin(), line->samples.end(), 0.25);
                    std::fill (line->blockSums.begin(), line->blockSums.end(), 8.0);
                    line->writeIndex = 3;
                }
                lineSet.filterStates.fill (0.1);
                lineSet.endDisplacement = 0.2;
            }
            std::fill (string.historyLine.begin(), string.historyLine.end(), 0.5);
            // The smoothed and adjusted targets are pushed away from the plain targets, so Restart
            // has to set all of them and not just the plain ones.
            string.smoothedTargets.bowSegment += 3;
            string.smoothedTargets.bands[1].width = 0.3;
            string.adjustedTargets.farSegment = 1;
            string.tension.extraTension = 2;
            string.tension.stretchFactor = 1.01;
        }
        for (auto& filter : cello.bodyFilters)
            filter.state = { 0.1, -0.1 };
        for (auto& ribbon : cello.ribbons)
        {
            ribbon.buffers[0].rings[3][5] = 1;
            ribbon.buffers[1].activeCountdown = 40;
            ribbon.pointWeights = { 0.2, 0.2, 0.2, 0.2, 0.2 };
            ribbon.weightSum = 0.8;
            ribbon.writeIndex = 17;
            ribbon.sharesStored = 1;
            ribbon.localResponses[2] = 0.5;
        }
        for (auto& bank : cello.torsionBanks)
        {
            // The length is changed before the redesign, so the bank really holds the modes of a
            // shorter string. Clearing the motion is not enough; Restart must also design the
            // modes again.
            bank.length *= 0.6;
            bank.holdModes = 1;
            DesignModalBank (bank);
            bank.modes.displacement[0] = 1;
            bank.modes.velocity[0] = 2;
            bank.modes.frictionShape[0] = 3;
            bank.modes.shapes[4][1] = 0.5;
            bank.pointPositions[3] = 0.1;
            bank.shapesStale = 1;
        }
        // Cells far apart are marked, so that clearing only the beginning of the table would be
        // noticed.
        cello.rosin.cells[100].surface = 4;
        cello.rosin.cells[2100].stamp = 9;
        cello.rosin.contacts[2].slipDirection = 1;
        cello.rosin.contacts[1].taps[20] = { 2200, 0.3 };
        cello.rosin.now = 77;
        cello.rosin.hairWindowValid = 1;
        cello.bow.hairPosition = 0.3;
        cello.bow.height = 0.001;
        cello.bow.tilt = 0.02;
        cello.bow.modes[2].velocity = 0.1;
        cello.bow.finiteGap = -0.001;
        cello.smoothedBowVelocity = 0.3;
        cello.smoothedBowForce = 1;
        cello.smoothedStringPosition = 0.5;
        cello.smoothedBowTilt = 9;
        cello.refreshCounter = 5;
        cello.outputFilterState = { 0.1, 0.2 };
        cello.bowTravelPhase = 0.9;
        cello.swell.time = 0.2;
        cello.swell.envelope = 0.4;
    }
}

// A restarted model is a new one, whatever it went through: later determinism rests on this.
TEST (BowStringTargets, RestartEqualsAFreshBuild)
{
    for (uint32_t family = 0; family < 4; ++family)
        for (int seat : { 0, 5 })
        {
            SCOPED_TRACE (testing::Message() << "family " << family << ", seat " << seat);
            // Both instruments share family, rate and seat, so the history is the only thing that
            // can tell them apart.
            const auto fresh = Build (family, 44100, seat);
            auto played = Build (family, 44100, seat);
            auto& cello = played.cello;
            PlayHistory (cello, *played.data);
            DisturbState (cello);
            // Without a real difference at this point the equalities below would prove nothing,
            // hence an assertion that ends the test.
            ASSERT_FALSE (cello == fresh.cello);

            AudioThreadAllocations::Reset();
            {
                // Allocations count while this object lives, so the inner braces enclose Restart
                // alone.
                AudioThreadAllocations::ScopedAudioThread audioThread;
                cello.Restart();
            }
            EXPECT_EQ (AudioThreadAllocations::Count(), 0);

            for (int s = 0; s < 4; ++s)
            {
                // The parts are compared before the whole, so a failure names the part and the
                // string that differ.
                EXPECT_TRUE (cello.strings[s].targets == fresh.cello.strings[s].targets) << s;
                EXPECT_TRUE (cello.strings[s].technique == fresh.cello.strings[s].technique) << s;
                EXPECT_TRUE (cello.strings[s] == fresh.cello.strings[s]) << s;
                EXPECT_TRUE (cello.torsionBanks[s] == fresh.cello.torsionBanks[s]) << s;
                EXPECT_TRUE (cello.ribbons[s] == fresh.cello.ribbons[s]) << s;
            }
            EXPECT_TRUE (cello.bow == fresh.cello.bow);
            EXPECT_TRUE (cello.rosin == fresh.cello.rosin);
            EXPECT_TRUE (cello.swell == fresh.cello.swell);
            // Catches members not compared above, such as the body filters, the smoothed controls
            // and the output filter. A leftover NaN would fail too, as it is unequal even to
            // itself.
            EXPECT_TRUE (cello == fresh.cello);
        }
}

TEST (BowStringTargets, RestartSetsTheBowAboveTheStringsAtItsStart)
{
    const auto instrument = Build (1, 48000, 3);
    const auto& cello = instrument.cello;
    // The drop height scales with the ratio 0.37/0.69, which makes about 0.0097 m of the 0.018.
    const double dropHeight = 0.018 * 0.37 / 0.69;
    EXPECT_DOUBLE_EQ (cello.dropHeight, dropHeight);
    // Heights are negative above the strings while the gap is counted as positive, so the same
    // distance appears with both signs.
    EXPECT_EQ (cello.bow.height, -dropHeight);
    EXPECT_EQ (cello.bow.finiteGap, dropHeight);
    EXPECT_DOUBLE_EQ (cello.bow.hairPosition, 0.625 * 0.33);
    // The travel phase is the hair position divided by 1.024, about 0.201 here; the two must start
    // out in agreement.
    EXPECT_DOUBLE_EQ (cello.bowTravelPhase, 0.625 * 0.33 / 1.024);
    EXPECT_EQ (cello.bow.restPosition, -0.012);
    EXPECT_EQ (cello.smoothedStringPosition, 2.0);
    // Each flexible mode is an implicit-Euler step of its mass, spring and damper.
    const double dt = 1 / 48000.0;
    for (const auto& mode : cello.bow.modes)
    {
        EXPECT_EQ (mode.timeStep, dt);
        // An implicit step solves m·Δv/dt = F - c·v - k·(x + v·dt) for the new velocity, so a
        // force moves the mode by dt / (m + c·dt + k·dt²).
        EXPECT_DOUBLE_EQ (mode.mobility, mode.inverseDenominator * dt);
    }
    // The denominator is written as (k·dt + c)·dt + m, with stiffness 1350 and mass 0.0035; at
    // this rate the mass dominates and the sum is about 0.003512.
    EXPECT_DOUBLE_EQ (1 / cello.bow.modes[3].inverseDenominator, (1350 * dt + 0.5651636931013881) * dt + 0.0035);
    // The ribbon's half width comes off the bow segment, twice off the far segment.
    for (int s = 0; s < 4; ++s)
    {
        const auto& string = cello.strings[s];
        const double half = cello.ribbons[s].halfTraversal;
        EXPECT_EQ (string.smoothedTargets, string.targets);
        // With half off the bow segment and twice half off the far one, the loop 2·bow + far
        // becomes four halves shorter: the ribbon's full width, crossed twice in a period.
        EXPECT_EQ (string.adjustedTargets.bowSegment, string.targets.bowSegment - half);
        EXPECT_EQ (string.adjustedTargets.farSegment, string.targets.farSegment - 2 * half);
        // The ribbon shortens only the delays; the stopped length is passed on unchanged.
        EXPECT_EQ (string.adjustedTargets.stoppedLength, string.targets.stoppedLength);
    }
}

// The same record is applied ten times, so the first update engages the band, the pluck and the
// swell and the others find them already engaged. Building the instrument and the record stays
// outside the counted scope.
TEST (BowStringTargets, UpdatesDoNotAllocate)
{
    auto instrument = Build (3, 48000);
    auto control = MakeDefaultBowControl (*instrument.data);
    control.pointBlocks[0] = { 0.5, 1, 0.01, 0, 0, 1 };
    control.pluckBlock[1] = { 0.5, 0.1, 1, 1 };
    control.strokeBlock = { 1, 0.3, 0.2, 0.01, 1 };
    AudioThreadAllocations::Reset();
    {
        AudioThreadAllocations::ScopedAudioThread audioThread;
        for (int i = 0; i < 10; ++i)
            instrument.cello.UpdateStringTargets (control);
    }
    EXPECT_EQ (AudioThreadAllocations::Count(), 0);
}
