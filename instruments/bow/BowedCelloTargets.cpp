/*
 * Turns one block of bow control into the targets that the per-sample code glides towards.
 * UpdateStringTargets limits the bow's own controls, shapes the stroke's swell and then runs
 * UpdateString for the four strings. UpdateString settles the pitch first, because the period
 * fixes the delays on both sides of the bow, and finger, damper and pluck positions are then laid
 * out in samples from those. Most changes go to the targets alone, but a contact that starts also
 * sets its smoothed values, so that it begins in place instead of sliding in from an old one.
 */
#include "instruments/bow/BowedCello.h"

#include "instruments/bow/BowMath.h"

#include <algorithm>
#include <cmath>

namespace
{
    // ln(1000): a 60 dB decay.
    constexpr double sixtyDecibels = 6.907755278982137;
}

void BowedCello::UpdateStringTargets (const BowControl& control)
{
    bowVelocityTarget = ClampOr (control.bowVelocity, -1.5, 1.5, 0.0);
    bowForceTarget = ClampOr (control.bowForce, 0.0, 5.0, 0.0);
    stringPositionTarget = ClampOr (control.stringPosition, 0.0, 3.0, 2.0);
    bowTexture = ClampOr (control.bowTexture, 0.0, 1.0, 0.4);
    bowTiltTarget = ClampOr (control.bowTilt, -60.0, 60.0, 0.0);
    frictionMode = control.bowOnString;
    bow.restPosition = -ClampOr (control.restHeight, -0.025, 0.08, 0.012);
    bow.handStiffness = ClampOr (control.handStiffness, 0.0, 650.0, 0.0);

    const auto& stroke = control.strokeBlock;
    if (stroke.engaged != 0)
    {
        // Only a new stroke number, or a stroke after none, restarts the clock; repeated updates
        // of a running stroke just refresh its shape. Taking the current envelope as the floor
        // avoids a jump when one stroke cuts into another.
        if (stroke.stroke != swell.stroke || swell.engaged == 0)
        {
            swell.time = 0.0;
            swell.floor = swell.envelope;
            swell.stroke = stroke.stroke;
        }
        swell.engaged = 1;
        const double duration = std::isfinite (stroke.duration) && stroke.duration > 0.0 ? stroke.duration : 0.45;
        const double separation = ClampOr (stroke.separation, 0.0, 1.0, 0.0);
        // A separation of 0.5 turns 0.45 s into 0.3465 s, with an end level of 0.444, no blend and
        // a release of 0.045 + 0.038 = 0.083 s. The blend starts at 0.9, just where the end level
        // has reached zero.
        const double shortened = duration * (1.0 - 0.46 * separation);
        swell.endLevel = std::max (0.0, 1.0 - separation / 0.9);
        swell.blend = separation < 0.9 ? 0.0 : separation >= 1.0 ? 1.0 : Smoothstep ((separation - 0.9) / 0.1);
        // Relies on the hand stiffness and rest position set above. The rest position is the
        // negated height, so only a bow resting below the string's level gives a lift.
        swell.lift = bow.handStiffness * std::max (bow.restPosition, 0.0);
        swell.endTime = shortened;
        swell.release = std::min (0.4 * shortened, 0.045) * 4.0 * separation * (1.0 - separation)
                        + std::min (0.25 * shortened, 0.038);
        const double attack = std::isfinite (stroke.attack) ? stroke.attack : 0.033;
        swell.attack = std::max (0.0, std::min (0.45 * shortened, attack));
    }
    else
    {
        swell.envelope = 1.0;
        swell.engaged = 0;
    }

    // Scales the limits of the bow's distance, so that they stay the same fractions of the string
    // whatever its length.
    const double lengthScale = data->stringLength / 0.69;
    const double bowDistance =
        ClampOr (control.bowBridgeDistance, 0.012 * lengthScale, 0.16 * lengthScale, 0.068 * lengthScale);
    for (int s = 0; s < 4; ++s)
        UpdateString (s, control, bowDistance);
}

void BowedCello::UpdateString (int s, const BowControl& control, double bowDistance)
{
    auto& string = strings[s];
    auto& targets = string.targets;
    auto& smoothed = string.smoothedTargets;
    auto& technique = string.technique;
    const double fs = sampleRate;
    const double open = data->openFrequencies[s];
    const double length = data->stringLength;

    const double played = ClampOr (control.targetFrequency[s], string.lowestFrequency, 4.0 * open, open);
    // The string's tuning offset carries over to stopped notes: open 100, tuned 101 and played 150
    // give 151.5.
    const double frequency = tunedFrequency[s] * played / open;
    const double period = fs / frequency;
    // Rises from 0 at the open string to 1 at 13/12 of its frequency, so the change from open to
    // stopped is gradual.
    const double stopAmount = std::clamp ((played / open - 1.0) * 12.0, 0.0, 1.0);

    const double stopDamping = data->stopDampingRatio;
    if (stopDamping > 0.0 && played != technique.lastPlayedFrequency)
    {
        // The pole p with p/(1 - p)² = F'.
        const double f = (1.0 - stopDamping * (1.0 - open / played)) * string.lossGainBase;
        // For F' = 2 this gives 4 / (3 + 4 + 1) = 0.5, and 0.5 / 0.25 is 2 again. A positive F'
        // keeps the pole between 0 and 1.
        string.lossPole = 2.0 * f / (std::sqrt (1.0 + 4.0 * f) + 2.0 * f + 1.0);
        technique.lastPlayedFrequency = played;
    }

    if (! torsionBanks.empty())
        torsionBanks[s].targetLength = open * length / played;

    // The delays of the loss and dispersion filters at the played frequency come off the loop, so that the string
    // sounds at it.
    auto& tuning = string.tuning;
    // Must come after the pole's update, as the pole is one of the two values that decide whether
    // the trigonometry is done again.
    if (played != tuning.played || string.lossPole != tuning.pole)
    {
        const double omega = 2.0 * M_PI * frequency / fs;
        const double pole = string.lossPole;
        // The two delays are the filters' phase delays in samples at the played frequency. The
        // last value is the gain per period that leaves a thousandth after the decay time: 100 Hz
        // and 2 s make 200 periods, so about 0.966 for an open string. Full stopping cuts that
        // time to 57 %.
        tuning = { played, pole, std::atan2 (pole * std::sin (omega), 1.0 - pole * std::cos (omega)) / omega,
                   2.0 * std::atan (std::tan (omega / 2.0) * string.dispersionSamples) / omega,
                   std::exp (-sixtyDecibels / (frequency * (1.0 - 0.43 * stopAmount) * data->strings[s].decaySeconds)) };
    }
    const double lossDelay = tuning.lossDelay;
    const double dispersionDelay = tuning.dispersionDelay;
    const double half = ribbons.empty() ? 0.0 : ribbons[s].halfTraversal;

    // The wave speed is 2 · length · tuned frequency, whatever note is stopped. At 48000 samples
    // per second, 0.07 m on a 0.7 m string tuned to 100 Hz comes to 24 samples.
    const double wanted = bowDistance * fs / (2.0 * length * tunedFrequency[s]);
    // Leaves the far side its 2 · half + 8 samples and keeps the bow within a fifth of the period,
    // yet does not fall below the ribbon's own need.
    const double upper = std::max (half + 1.0, std::min ((period - lossDelay - dispersionDelay - (2.0 * half + 8.0)) / 2.0,
                                                         0.2 * period));
    const double bowSegment = wanted < half + 1.0 ? half + 1.0 : std::min (wanted, upper);
    targets.bowSegment = bowSegment;
    // What remains of the period: 480 samples with a bow segment of 24 and filter delays of 8 in
    // total leave 424.
    targets.farSegment = std::max (period - 2.0 * bowSegment - lossDelay - dispersionDelay, 2.0 * half + 8.0);

    const auto& touch = control.touchBlock[s];
    const bool fingerEngaged = touch.engaged != 0;
    double stopPoint = period / 2.0;
    if (fingerEngaged)
    {
        double point = ClampOr (touch.position, 0.0, 1.0, 2.0 / 3.0) * period / 2.0 - bowSegment;
        point = std::min (point, targets.farSegment / 2.0 - 2.0);
        // Applied last, so keeping two samples clear of the ribbon wins over the limit near the
        // loop's middle.
        point = std::max (point, half + 2.0);
        targets.fingerPoint = point;
        stopPoint = point + bowSegment;
    }

    const std::array<const BowPointBlock*, 2> pointBlocks { &control.pointBlocks[s], &control.secondPointBlocks[s] };
    std::array<bool, 2> pointEngaged {};
    for (int k = 0; k < 2; ++k)
    {
        const auto& block = *pointBlocks[k];
        pointEngaged[k] = block.engaged != 0 && (block.kind != 3 || fingerEngaged);
        // The target's point and width stay as they were, so a released pad fades out where it
        // lay.
        if (! pointEngaged[k])
        {
            technique.pointAmounts[k] = 0.0;
            technique.pointOffsets[k] = 0.0;
            continue;
        }
        double point = 0.0;
        // Points count in samples from the bridge. With the stop at 160 of 240 samples, kind 3 at
        // 0.5 gives 200, beyond the finger; kind 2 at 0.25 gives 120, a quarter back from the
        // stop; kind 1 goes back from the stop by a distance in metres.
        switch (block.kind)
        {
            case 3: point = stopPoint + ClampOr (block.position, 0.0, 1.0, 0.5) * (period / 2.0 - stopPoint); break;
            case 1:
                point = std::max (0.0, stopPoint - ClampOr (block.position, 0.0, length, 0.0) * string.samplesPerMetre);
                break;
            case 2: point = (1.0 - ClampOr (block.position, 0.0, 1.0, 0.25)) * stopPoint; break;
            default: point = ClampOr (block.position, 0.0, 1.0, 0.5) * period / 2.0; break;
        }
        targets.bands[k].point = point - bowSegment;
        targets.bands[k].width = ClampOr (block.width, 0.0, 0.024, 0.0);
        technique.pointAmounts[k] = ClampOr (block.amount, 0.0, 12.0, 0.0);
        technique.pointOffsets[k] = ClampOr (block.offset, -0.5, 0.5, 0.0);
    }
    for (int k = 0; k < 2; ++k)
    {
        // While the other band acts, a band without an amount follows its target at once, so a
        // later amount glides on from there.
        const int other = 1 - k;
        if (technique.pointAmounts[k] == 0.0 && pointEngaged[other] && technique.pointAmounts[other] > 0.0)
            smoothed.bands[k] = targets.bands[k];
    }

    // The pluck, then a second plucking contact acting across the fingerboard, which stores its offset negated.
    const std::array<const BowMotionBlock*, 2> motionBlocks { &control.pluckBlock[s], &control.secondPluckBlock[s] };
    const std::array<double*, 2> motionTargets { &targets.pluckPoint, &targets.secondPluckPoint };
    const std::array<double*, 2> motionSmoothed { &smoothed.pluckPoint, &smoothed.secondPluckPoint };
    for (int k = 0; k < 2; ++k)
    {
        const auto& block = *motionBlocks[k];
        auto& motion = technique.motions[k];
        if (block.engaged == 0)
        {
            if (motion.engaged != 0 && motion.state == 1)
            {
                // The pluck lets go of the string as it slips off the finger: its spring's stretch, less the 5 %
                // the string keeps, is the travel left.
                if (k == 0)
                    motion.value = string.lateralPluck.force;
                // A pluck that built up no force ends at once. Otherwise a force of 1.3 leaves a
                // travel of 1.3 · 0.95 / 1300 = 0.00095.
                motion.state = motion.value > 0.0 ? 2 : 0;
                motion.returnRate = motion.value * 0.95 / 1300.0;
                if (k == 0 && string.lateralPluck.mode == 1)
                {
                    string.lateralPluck.mode = motion.state == 2 ? 2 : 0;
                    string.lateralPluck.releaseTravel = motion.returnRate;
                }
            }
            motion.engaged = 0;
            continue;
        }
        const double point = ClampOr (block.position, 0.0, 1.0, k == 0 ? 0.6 : 0.55) * period / 2.0 - bowSegment;
        *motionTargets[k] = point;
        // Kept before the flag is set below, because the lateral pluck at the end must also be set
        // up only on the first update.
        const bool starts = motion.engaged == 0;
        if (starts)
        {
            *motionSmoothed[k] = point;
            motion.state = 1;
            motion.direction = 0.0;
            motion.value = 0.0;
            motion.returnRate = 0.0;
        }
        motion.engaged = 1;
        const double offset = ClampOr (block.offset, -0.5, 0.5, 0.0);
        // The first offset that is not zero fixes the direction until the next start; for the
        // second contact the sign is turned to agree with the negated offset.
        if (offset != 0.0 && motion.direction == 0.0)
            motion.direction = (k == 0 ? offset > 0.0 : offset < 0.0) ? 1.0 : -1.0;
        motion.offset = k == 0 ? offset : -offset;
        motion.rate = k == 0 ? ClampOr (block.rate, 0.01, 5.0, 0.75) : ClampOr (block.rate, 0.01, 12.0, 3.0);
        // The pluck catches the string: it pulls at its offset (m/s, signed) along its direction until the force
        // reaches its rate (N), the strength of the pluck.
        if (k == 0 && starts)
            string.lateralPluck = { 1, motion.direction, motion.offset, motion.rate, 0.0, 0.0, 0.0 };
    }

    targets.stoppedLength = open * length / played;
    targets.stopAmount = stopAmount;

    auto& finger = technique.finger;
    bool fingerStartsMoving = false;
    if (fingerEngaged)
    {
        const double q = 2.0 * stopPoint / period;
        // The height falls in a straight line from the clearance at the bridge towards the far
        // end: a clearance of 0.005 at q = 0.8, fully stopped, leaves 0.001.
        targets.fingerHeight = (1.0 - q) * bowFingerboardClearance[s] + (1.0 - stopAmount) * 0.0006 * q;
        if (finger.moving == 0)
        {
            smoothed.fingerPoint = targets.fingerPoint;
            smoothed.fingerHeight = targets.fingerHeight;
        }
        const double pressure = ClampOr (touch.pressure, 0.0, 10.0, 0.0);
        const double gap = ClampOr (touch.gap, 0.0, 0.04, 0.0);
        if (gap != finger.restOffset || pressure > 0.0)
        {
            fingerStartsMoving = finger.moving == 0;
            finger.moving = 1;
            fingerDown = 1;
        }
        finger.pressingForce = pressure;
        finger.lateralVelocity = ClampOr (touch.offset, -0.5, 0.5, 0.0);
        finger.restOffset = gap;
        if (finger.placed == 0)
        {
            // A new finger starts 0.0008 beyond its rest gap, and only once per touch, so later
            // updates do not throw it back.
            finger.position = -(gap + 0.0008);
            finger.placed = 1;
        }
    }
    else
    {
        // The moving flag stays set, so StepString goes on passing the finger to the string step
        // after the touch has ended.
        finger.placed = 0;
        finger.pressingForce = 0.0;
        finger.lateralVelocity = 0.0;
    }

    const bool hasTechnique = pointEngaged[0] || pointEngaged[1] || control.pluckBlock[s].engaged != 0;
    // The first technique on a string, or a finger that starts to move, puts the bands straight on
    // their targets; the mark set below keeps later updates gliding.
    if ((hasTechnique && technique.marked == 0) || fingerStartsMoving)
    {
        technique.approachValue = -0.5 / (tunedFrequency[s] * 0.004);
        smoothed.bands = targets.bands;
    }
    if (hasTechnique)
    {
        // The contacts act on the string from now on. They act on the two rails, so the returning wave moves from
        // the open loop to the two-rail loop, over the stop blend's glide.
        technique.marked = 1;
        string.contactState.fingerPresent = 1;
        string.contactState.fingerEngaged = 1;
    }

    targets.lossPerPeriod = tuning.lossPerPeriod;
}
