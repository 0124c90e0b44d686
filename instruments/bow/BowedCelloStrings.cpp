/*
 * Moves the four strings' parameters a step towards their targets, steps their waves up to the
 * bow, and writes the waves leaving the bow back into the lines. GlideStrings rebuilds
 * contactParams from the smoothed targets through GlideString and then shortens the loops for the
 * tension the vibration adds. StepString reads those parameters and returns the waves reaching the
 * bow from both sides. InjectAtBow closes the sample by adding the bow's velocities to them, so it
 * has to follow StepString for the same string. Line set 0 carries the lateral motion and set 1
 * the normal one.
 */
#include "instruments/bow/BowedCello.h"

#include "instruments/bow/BowMath.h"
#include "instruments/bow/StringContactSolver.h"

#include <algorithm>
#include <cmath>

void BowedCello::GlideStrings()
{
    // The counter is reloaded and lowered in the same call, so a period of 4 refreshes on calls 1,
    // 5, 9 and so on.
    const bool refresh = refreshCounter == 0;
    if (refresh)
        refreshCounter = refreshPeriod;
    --refreshCounter;
    // Without contact stiffness the loops keep their glided lengths, and the tension's fields are
    // left as they are.
    if (contactStiffness <= 0.0)
    {
        for (int s = 0; s < 4; ++s)
            GlideString (s);
        return;
    }

    // The stretch n of the string under the extra tension T solves k·n² + 2·T0·n = T; it shortens the loop. The
    // strings' square roots and divisions, a chain in each, run side by side, and between refreshes of the tension's
    // target they start before the glides, which they do not depend on then.
    std::array<double, 4> extra {};
    std::array<double, 4> stretch {};
    std::array<double, 4> factor {};
    const auto stretchStrings = [&]
    {
        for (int s = 0; s < 4; ++s)
        {
            auto& tension = strings[s].tension;
            tension.extraTension += tension.contactSmoothing * (tension.extraTensionTarget - tension.extraTension);
            extra[s] = tension.extraTension;
        }
        for (int s = 0; s < 4; ++s)
        {
            const double t0 = strings[s].tension.contactTension;
            const double k = strings[s].tension.contactStiffness;
            // This form of the root has no difference of near-equal numbers and no division by k,
            // so it holds for a tiny stretch and for k = 0. With T = 3, T0 = 1 and k = 1 it gives
            // 3 / (1 + 2) = 1, and indeed 1 + 2 = 3.
            stretch[s] = extra[s] / (t0 + std::sqrt (extra[s] * k + t0 * t0));
            factor[s] = std::sqrt (k * stretch[s] / t0 + 1.0);
        }
    };
    // The lambda also advances the tension's smoothing, so it must run once per call: here, or
    // after the refresh below, not both.
    if (! refresh)
        stretchStrings();
    for (int s = 0; s < 4; ++s)
        GlideString (s);
    // The energy is measured over the delays and lengths that GlideString has just written, so a
    // refresh must come after the glides.
    if (refresh)
    {
        for (int s = 0; s < 4; ++s)
        {
            auto& string = strings[s];
            const auto& params = string.contactParams;
            const double share = string.smoothedTargets.bowSegment
                                 / (string.samplesPerMetre * string.smoothedTargets.stoppedLength);
            const auto& state = string.contactState;
            const double blend = state.fingerEngaged != 0 ? std::clamp (state.stopBlend, 0.0, 1.0) : 0.0;
            const double energy = WindowedStringEnergy (string.lineSets[0], params.bridgeDelay, params.loopLength, share, blend)
                                  + WindowedStringEnergy (string.lineSets[1], params.bridgeDelay, params.loopLength, share, blend);
            string.tension.extraTensionTarget = energy * string.tension.contactMass;
        }
        stretchStrings();
    }

    std::array<double, 4> stoppedLength {};
    std::array<double, 4> shortening {};
    std::array<double, 4> shortP0 {};
    std::array<double, 4> shortLoop {};
    std::array<double, 4> scale {};
    for (int s = 0; s < 4; ++s)
    {
        const auto& string = strings[s];
        const double p0 = string.contactParams.bridgeDelay;
        const double loop = string.contactParams.loopLength;
        stoppedLength[s] = string.smoothedTargets.stoppedLength;
        // The round trip's loss in samples, shared between the bridge side and the loop. With a
        // factor of 1.25, 0.5 m at 100 samples per metre, p0 = 10 and a loop of 80, it is 20: the
        // bridge delay becomes 8, the loop 80 - 20 + 4 = 64 and the scale 0.8.
        shortening[s] = 2.0 * stoppedLength[s] * string.samplesPerMetre * (1.0 - 1.0 / factor[s]);
        const double shortened = p0 * (1.0 - shortening[s] / (loop + 2.0 * p0));
        // What the bridge side cannot give up below one sample is taken from the loop instead,
        // through the p0 - shortP0 term.
        shortP0[s] = shortened > 1.0 ? shortened : 1.0;
        const double least = 8.0 < loop ? 8.0 : loop;
        const double shortenedLoop = loop - shortening[s] + 2.0 * (p0 - shortP0[s]);
        shortLoop[s] = shortenedLoop < least ? least : shortenedLoop;
        scale[s] = shortLoop[s] / loop;
    }

    for (int s = 0; s < 4; ++s)
    {
        auto& string = strings[s];
        auto& tension = string.tension;
        auto& params = string.contactParams;
        tension.scaledTension = extra[s] * stoppedLength[s];
        tension.scaledStretch = stretch[s] * stoppedLength[s];
        tension.stretchFactor = factor[s];
        // No extra tension gives a factor of exactly 1, and the glided parameters then stand
        // untouched.
        if (factor[s] == 1.0)
        {
            tension.loopShortening = 0.0;
            continue;
        }
        tension.loopShortening = shortening[s];
        // Scaling in place does not build up from sample to sample, because GlideString writes
        // these parameters anew before each pass. The contacts shrink with the loop and so keep
        // their relative places on it.
        params.bridgeDelay = shortP0[s];
        params.loopLength = shortLoop[s];
        params.pluckPosition *= scale[s];
        params.fingerPosition *= scale[s];
        for (auto& centre : params.bandCentres)
            centre *= scale[s];
    }
}

void BowedCello::GlideString (int s)
{
    auto& string = strings[s];
    auto& smoothed = string.smoothedTargets;
    const auto& targets = string.targets;
    auto& state = string.contactState;
    const auto& technique = string.technique;
    const double g = glideCoefficient;
    const auto glide = [g] (double& value, double target) { value += g * (target - value); };

    glide (smoothed.bowSegment, targets.bowSegment);
    glide (smoothed.farSegment, targets.farSegment);
    glide (smoothed.lossPerPeriod, targets.lossPerPeriod);
    glide (smoothed.stoppedLength, targets.stoppedLength);
    // A finger that is not moving needs no glide: UpdateString puts its smoothed point and height
    // straight on their targets.
    if (technique.finger.moving != 0)
    {
        glide (smoothed.fingerPoint, targets.fingerPoint);
        glide (smoothed.fingerHeight, targets.fingerHeight);
    }
    if (state.fingerPresent != 0)
    {
        for (int k = 0; k < 2; ++k)
        {
            auto& band = smoothed.bands[k];
            glide (band.point, targets.bands[k].point);
            glide (band.width, targets.bands[k].width);
            if (std::abs (band.width - targets.bands[k].width) <= 1e-10)
                band.width = targets.bands[k].width;

            // A point block's amount is its band's conductance (kg/s), its offset the velocity of the pad (m/s).
            auto& strength = state.bandStrengths[k];
            auto& drive = state.bandDrives[k];
            const double target = technique.pointAmounts[k];
            if (target == 0.0)
            {
                // A pad that moves lets go faster the faster it moves; a still one lifts off over the glide.
                if (drive != 0.0)
                    strength /= 1.0 + std::abs (drive) / (3e-4 * sampleRate);
                else
                    glide (strength, 0.0);
                // Decay alone would take very long to reach zero, and ApplyFriction takes any
                // strength above zero as a band that still holds the modes. At a sample rate of
                // 48000, a drive of 0.144 divides the strength by 1.01 per sample.
                if (strength < 1e-12)
                    strength = 0.0;
            }
            else
                glide (strength, target);
            drive += controlSmoothing * (technique.pointOffsets[k] - drive);
            // Exactly zero matters, since the release above chooses between its two ways of
            // letting go by whether the drive is zero.
            if (std::abs (drive) < 1e-12 && technique.pointOffsets[k] == 0.0)
                drive = 0.0;
        }
        state.stopBlend = std::min (state.stopBlend + inverseGlideTime, 1.0);
        if (string.lateralPluck.mode != 0)
            glide (smoothed.pluckPoint, targets.pluckPoint);
    }

    // The bow's ribbon takes its half traversal off every position.
    const double half = ribbons.empty() ? 0.0 : ribbons[s].halfTraversal;
    auto& params = string.contactParams;
    // The targets keep the bow segment at half + 1 or more and the far segment at 2 · half + 8 or
    // more, so at their targets these two delays come to at least 1 and 8 samples. The contact
    // positions count from the ribbon's far edge.
    params.bridgeDelay = smoothed.bowSegment - half;
    params.loopLength = smoothed.farSegment - 2.0 * half;
    params.reflectance = smoothed.lossPerPeriod; // the far end loses the string's decay once a period
    params.pluckPosition = smoothed.pluckPoint - half;
    params.fingerPosition = smoothed.fingerPoint - half;
    params.fingerboardGap = technique.finger.restOffset;
    for (int k = 0; k < 2; ++k)
    {
        params.bandCentres[k] = smoothed.bands[k].point - half;
        params.bandWidths[k] = smoothed.bands[k].width;
    }
}

BowedCello::StringTaps BowedCello::StepString (int s)
{
    auto& string = strings[s];
    // A null pointer tells the step that there is no such contact; only the lateral pass below is
    // given the pluck.
    auto* pluck = string.lateralPluck.mode != 0 ? &string.lateralPluck : nullptr;
    auto* finger = string.technique.finger.moving != 0 ? &string.technique.finger : nullptr;
    const double dt = samplePeriod;
    StringTaps taps;
    taps.normal = StringPolarisationStep (string.lineSets[1], string.contactParams, string.contactState, nullptr, finger,
                                          string.lossPole, string.dispersionCoefficient, dropSmoothing,
                                          scaledImpedance[s], dt, true);
    if (! ribbons.empty())
        ribbons[s].ReadPoints (ribbons[s].buffers[1], taps.normal.plainRing2, taps.normal.returning);
    taps.lateral = StringPolarisationStep (string.lineSets[0], string.contactParams, string.contactState, pluck, finger,
                                           string.lossPole, string.dispersionCoefficient, 0.0, scaledImpedance[s], dt,
                                           false);
    if (! ribbons.empty())
        ribbons[s].ReadPoints (ribbons[s].buffers[0], taps.lateral.plainRing2, taps.lateral.returning);
    return taps;
}

// Each arriving wave leaves on the other side. With 0.1 returning, 0.3 from plainRing2 and a bow
// velocity of 0.05, 0.15 goes into plainRing1 and 0.35 into railA; with no velocity the waves pass
// unchanged.
void BowedCello::InjectAtBow (int s, const StringTaps& taps, double lateralVelocity, double normalVelocity)
{
    auto& lines = strings[s].lineSets;
    if (ribbons.empty())
    {
        // A bow of no width is one junction: what arrives from either side passes with the bow's velocity added.
        lines[0].plainRing1.Write (taps.lateral.returning + lateralVelocity);
        lines[0].railA.Write (taps.lateral.plainRing2 + lateralVelocity);
        lines[1].plainRing1.Write (taps.normal.returning + normalVelocity);
        lines[1].railA.Write (taps.normal.plainRing2 + normalVelocity);
        return;
    }
    auto& ribbon = ribbons[s];
    const auto lateral = ribbon.ApplyForce (ribbon.buffers[0], lateralVelocity);
    lines[0].plainRing1.Write (lateral.towardsSide1);
    lines[0].railA.Write (lateral.towardsSide2);
    const auto normal = ribbon.ApplyForce (ribbon.buffers[1], normalVelocity);
    lines[1].plainRing1.Write (normal.towardsSide1);
    lines[1].railA.Write (normal.towardsSide2);
    // Advanced once, after both directions have used their buffers for this sample.
    ribbon.Advance();
}
