#include "instruments/bow/BowedCello.h"

#include "instruments/bow/BowFriction.h"
#include "instruments/bow/BowHairTexture.h"
#include "instruments/bow/BowMath.h"
#include "instruments/bow/StringContactSolver.h"

#include <algorithm>
#include <cmath>
#include <stdexcept>

namespace
{
    double CheckedSampleRate (double sampleRate)
    {
        if (! (std::isfinite (sampleRate) && sampleRate >= 22050.0 && sampleRate <= 192000.0))
            throw std::invalid_argument ("BowedCello supports sample rates from 22050 to 192000 Hz");
        return sampleRate;
    }

    // The factor of a detune in semitones, held to a fourth either way.
    double DetuneFactor (double semitones)
    {
        return std::isfinite (semitones) ? std::exp2 (std::clamp (semitones, -5.0, 5.0) / 12.0) : 1.0;
    }

    // ln(1000): a 60 dB decay.
    constexpr double sixtyDecibels = 6.907755278982137;
}

BowArticulation::BowArticulation (double fs)
    : sampleRate (fs),
      k750 (CornerCoefficient (750.0, fs)),
      d13 (std::exp (-1.0 / (0.013 * fs))),
      k22 (TimeConstantCoefficient (0.022, fs)),
      ks (TimeConstantCoefficient (0.00065, fs)),
      kh (CornerCoefficient (380.0, fs)),
      kl (CornerCoefficient (5200.0, fs)),
      ke (TimeConstantCoefficient (0.004, fs)),
      noiseGainStep (1.0 / (0.009 * fs)),
      attackLength (static_cast<int32_t> (0.022 * fs)),
      minimumGap (static_cast<int32_t> (0.045 * fs)),
      noiseHold (static_cast<int32_t> (0.058 * fs)),
      attackLifetime (static_cast<int32_t> (0.18 * fs)),
      fadeLength (static_cast<int32_t> (0.02 * fs)),
      onsetAge (attackLifetime),
      captureLength (static_cast<int32_t> (std::ceil (0.005 * fs)))
{
}

BowedCello::BowedCello (const BowFamilyData& familyData, double rate, double bowStart, double scale,
                        double detuneSemitones)
    : data (&familyData),
      sampleRate (CheckedSampleRate (rate)),
      samplePeriod (1.0 / sampleRate),
      dropHeight (0.018 * std::min (familyData.stringLength / 0.69, 1.0)),
      bowHairStart (bowStart),
      bowHairWidth (familyData.bowHairWidth),
      contactStiffness (ClampOr (familyData.contactStiffness, 0.0, 100000.0, 0.0)),
      detune { detuneSemitones, detuneSemitones, detuneSemitones, detuneSemitones },
      hasLowExtension (familyData.lowStringExtension > 0 ? 1 : 0),
      bodyScale (scale)
{
    const double fs = sampleRate;
    const double rounded = std::round (fs * 0.0005);
    refreshPeriod = rounded < 2.0 ? 1 : static_cast<int32_t> (rounded);

    glideCoefficient = TimeConstantCoefficient (0.004, fs);
    controlSmoothing = TimeConstantCoefficient (0.0015, fs);
    inverseGlideTime = 1.0 / (0.004 * fs);
    outputHighPass = CornerCoefficient (data->outputHighPassHz, fs);
    outputLowPass = CornerCoefficient (data->outputLowPassHz, fs);
    dropSmoothing = CornerCoefficient (8.0, fs);
    dropHeight = ClampOr (dropHeight, 0.0, 0.08, 0.012);
    stringPositionDefault = ClampOr (stringPositionDefault, 0.0, 3.0, 2.0);
    bowHairStart = ClampOr (bowHairStart, 0.0, 1.0, 0.5);

    ambientTemperature = ClampOr (ambientTemperature, 0.0, 40.0, 20.0);
    rosin = BowRosinHeat (1.0 / fs, ambientTemperature);

    bowHairWidth = ClampOr (bowHairWidth, 0.0, 0.018, 0.0);
    if (bowHairWidth < 0.000001)
        bowHairWidth = 0.0;
    if (bowHairWidth > 0.0)
        ribbons.reserve (strings.size());
    torsionBanks.reserve (strings.size());
    torsionQ = ClampOr (torsionQ, 2.0, 100.0, 45.0);

    for (int s = 0; s < 4; ++s)
        BuildString (s, torsionQ);
    BuildBody();

    Restart();
    articulation = BowArticulation (fs);
}

void BowedCello::BuildString (int s, double torsionQuality)
{
    const double fs = sampleRate;
    auto& string = strings[s];
    const auto& stringData = data->strings[s];

    const double factor = DetuneFactor (detune[s]);
    tunedFrequency[s] = data->openFrequencies[s] * factor;
    scaledImpedance[s] = stringData.impedance * factor;

    const double extension = (s == 0 && hasLowExtension != 0) ? data->lowStringExtension : 0.0;
    const double j = std::exp2 (extension / 12.0);
    string.lowestFrequency = data->openFrequencies[s] / j;

    // Sized for the lowest note the string can reach.
    const auto n = static_cast<std::size_t> (std::ceil (fs / tunedFrequency[s]));
    const auto m = static_cast<std::size_t> (std::ceil (j * fs / tunedFrequency[s]));
    string.lineSets[0].Size (n, m, false);
    const double c = 2.0 * data->stringLength * tunedFrequency[s];
    string.samplesPerMetre = fs / c;
    string.lineSets[0].samplesPerMetre = string.samplesPerMetre;

    if (contactStiffness > 0.0)
    {
        string.tension.contactMass = scaledImpedance[s] / c;
        string.tension.contactTension = scaledImpedance[s] * c;
        string.tension.contactStiffness = contactStiffness;
        string.tension.contactSmoothing = controlSmoothing;
    }

    if (bowHairWidth > 0.0)
        ribbons.emplace_back (bowHairWidth, string.samplesPerMetre, 1.0 / fs);

    torsionBanks.emplace_back().Init (fs, data->stringLength * j, data->torsion[s].waveSpeed,
                                      data->torsion[s].torsionRatio, torsionQuality, glideCoefficient);

    string.lineSets[1].Size (n, m, true);
    string.lineSets[1].samplesPerMetre = string.samplesPerMetre;
    string.historyLine.assign (n + 5, 0.0);

    string.lossPole = std::exp (-2.0 * M_PI * stringData.lossCornerHz / fs);
    string.dispersionSamples = stringData.dispersionTime * fs;
    string.dispersionCoefficient = (1.0 - string.dispersionSamples) / (1.0 + string.dispersionSamples);
    string.lossGainBase = string.lossPole / ((1.0 - string.lossPole) * (1.0 - string.lossPole));
    impedanceSum += scaledImpedance[s];
}

void BowedCello::BuildBody()
{
    const double scale = ClampOr (bodyScale, 0.94, 1.06, 1.0);
    double compliance = 0.0015;
    double moment = 0.0;
    double rocking = 0.0;
    for (int k = 0; k < bowBodyModeCount; ++k)
    {
        const auto& mode = data->bodyModes[k];
        const double omega = 2.0 * M_PI * mode.frequency * scale / sampleRate;
        const double alpha = std::sin (omega) / (2.0 * mode.q);
        auto& filter = bodyFilters[k];
        filter.gain = alpha * mode.mobility / (1.0 + alpha);
        filter.feedback1 = -2.0 * std::cos (omega) / (1.0 + alpha);
        filter.feedback2 = (1.0 - alpha) / (1.0 + alpha);
        filter.radiationRatio = mode.radiation / mode.mobility;
        filter.rockingCoupling = mode.rockingCoupling;
        compliance += filter.gain;
        moment += filter.rockingCoupling * filter.gain;
        rocking += filter.rockingCoupling * filter.rockingCoupling * filter.gain;
    }

    // The bridge's mobility [[G, A], [A, B]] against the strings' impedance Z: the inverse of I + Z·M.
    const double z = impedanceSum;
    const double p = 1.0 + z * rocking;
    const double delta = compliance * rocking - moment * moment;
    const double k = 1.0 + z * compliance;
    const double l = compliance + z * delta;
    const double determinant = k * p - (z * moment) * (z * moment);
    bridgeCompliance = compliance;
    bridgeMoments = { moment, rocking };
    bridgeSolve = { p / determinant, -z * moment / determinant, k / determinant,
                    l / determinant, moment / determinant, (rocking + z * delta) / determinant };
    bridgeDiagonal = k;
}

void BowedCello::Restart()
{
    auto control = MakeDefaultBowControl (*data);
    control.stringPosition = stringPositionDefault;

    refreshCounter = 0;
    fingerDown = 0;
    // A restart ends the stroke, and the targets of contacts the rest record leaves disengaged start over, so that
    // a restarted model equals a new one.
    swell = {};
    for (auto& string : strings)
        string.targets = {};

    UpdateStringTargets (control);

    smoothedBowVelocity = 0.0;
    smoothedBowForce = 0.0;
    bowSpeed = 0.0;
    lastNormalForce = 0.0;
    stringNormalForces = {};
    outputFilterState = {};
    smoothedStringPosition = stringPositionTarget;

    bow.Restart (sampleRate, bowHairStart, dropHeight);
    rosin.Restart();
    smoothedBowTilt = bowTiltTarget;
    tiltTurn = {};
    for (auto& ribbon : ribbons)
        ribbon.Restart();
    for (auto& bank : torsionBanks)
        bank.Restart();
    bowTravelPhase = DynamicBow::hairLength * bowHairStart / 1.024;
    for (auto& filter : bodyFilters)
        filter.state = {};

    for (std::size_t s = 0; s < strings.size(); ++s)
    {
        auto& string = strings[s];
        for (auto& lineSet : string.lineSets)
            lineSet.Clear();
        std::fill (string.historyLine.begin(), string.historyLine.end(), 0.0);
        string.historyIndex = 0;
        string.historyPassTotal = 0.0;
        string.contactParams = {};
        string.contactState = {};
        string.lateralPluck = {};

        for (auto& band : string.targets.bands)
            band.width = 0.0;
        string.smoothedTargets = string.targets;

        const double half = ribbons.empty() ? 0.0 : ribbons[s].halfTraversal;
        auto& adjusted = string.adjustedTargets;
        adjusted = string.smoothedTargets;
        adjusted.bowSegment -= half;
        adjusted.farSegment -= 2.0 * half;
        adjusted.pluckPoint -= half;
        adjusted.fingerPoint -= half;
        adjusted.secondPluckPoint -= half;
        for (auto& band : adjusted.bands)
            band.point -= half;

        auto& tension = string.tension;
        tension.extraTensionTarget = 0.0;
        tension.extraTension = 0.0;
        tension.scaledTension = 0.0;
        tension.scaledStretch = 0.0;
        tension.loopShortening = 0.0;
        tension.stretchFactor = 1.0;
        string.technique = {};
    }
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
        if (stroke.stroke != swell.stroke || swell.engaged == 0)
        {
            swell.time = 0.0;
            swell.floor = swell.envelope;
            swell.stroke = stroke.stroke;
        }
        swell.engaged = 1;
        const double duration = std::isfinite (stroke.duration) && stroke.duration > 0.0 ? stroke.duration : 0.45;
        const double separation = ClampOr (stroke.separation, 0.0, 1.0, 0.0);
        const double shortened = duration * (1.0 - 0.46 * separation);
        swell.endLevel = std::max (0.0, 1.0 - separation / 0.9);
        swell.blend = separation < 0.9 ? 0.0 : separation >= 1.0 ? 1.0 : Smoothstep ((separation - 0.9) / 0.1);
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
    const double frequency = tunedFrequency[s] * played / open;
    const double period = fs / frequency;
    const double stopAmount = std::clamp ((played / open - 1.0) * 12.0, 0.0, 1.0);

    const double stopDamping = data->stopDampingRatio;
    if (stopDamping > 0.0 && played != technique.lastPlayedFrequency)
    {
        // The pole p with p/(1 - p)² = F'.
        const double f = (1.0 - stopDamping * (1.0 - open / played)) * string.lossGainBase;
        string.lossPole = 2.0 * f / (std::sqrt (1.0 + 4.0 * f) + 2.0 * f + 1.0);
        technique.lastPlayedFrequency = played;
    }

    if (! torsionBanks.empty())
        torsionBanks[s].targetLength = open * length / played;

    // The delays of the loss and dispersion filters at the played frequency come off the loop, so that the string
    // sounds at it.
    auto& tuning = string.tuning;
    if (played != tuning.played || string.lossPole != tuning.pole)
    {
        const double omega = 2.0 * M_PI * frequency / fs;
        const double pole = string.lossPole;
        tuning = { played, pole, std::atan2 (pole * std::sin (omega), 1.0 - pole * std::cos (omega)) / omega,
                   2.0 * std::atan (std::tan (omega / 2.0) * string.dispersionSamples) / omega,
                   std::exp (-sixtyDecibels / (frequency * (1.0 - 0.43 * stopAmount) * data->strings[s].decaySeconds)) };
    }
    const double lossDelay = tuning.lossDelay;
    const double dispersionDelay = tuning.dispersionDelay;
    const double half = ribbons.empty() ? 0.0 : ribbons[s].halfTraversal;

    const double wanted = bowDistance * fs / (2.0 * length * tunedFrequency[s]);
    const double upper = std::max (half + 1.0, std::min ((period - lossDelay - dispersionDelay - (2.0 * half + 8.0)) / 2.0,
                                                         0.2 * period));
    const double bowSegment = wanted < half + 1.0 ? half + 1.0 : std::min (wanted, upper);
    targets.bowSegment = bowSegment;
    targets.farSegment = std::max (period - 2.0 * bowSegment - lossDelay - dispersionDelay, 2.0 * half + 8.0);

    const auto& touch = control.touchBlock[s];
    const bool fingerEngaged = touch.engaged != 0;
    double stopPoint = period / 2.0;
    if (fingerEngaged)
    {
        double point = ClampOr (touch.position, 0.0, 1.0, 2.0 / 3.0) * period / 2.0 - bowSegment;
        point = std::min (point, targets.farSegment / 2.0 - 2.0);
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
        if (! pointEngaged[k])
        {
            technique.pointAmounts[k] = 0.0;
            technique.pointOffsets[k] = 0.0;
            continue;
        }
        double point = 0.0;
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
            finger.position = -(gap + 0.0008);
            finger.placed = 1;
        }
    }
    else
    {
        finger.placed = 0;
        finger.pressingForce = 0.0;
        finger.lateralVelocity = 0.0;
    }

    const bool hasTechnique = pointEngaged[0] || pointEngaged[1] || control.pluckBlock[s].engaged != 0;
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

void BowedCello::GlideStrings()
{
    const bool refresh = refreshCounter == 0;
    if (refresh)
        refreshCounter = refreshPeriod;
    --refreshCounter;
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
            stretch[s] = extra[s] / (t0 + std::sqrt (extra[s] * k + t0 * t0));
            factor[s] = std::sqrt (k * stretch[s] / t0 + 1.0);
        }
    };
    if (! refresh)
        stretchStrings();
    for (int s = 0; s < 4; ++s)
        GlideString (s);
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
        shortening[s] = 2.0 * stoppedLength[s] * string.samplesPerMetre * (1.0 - 1.0 / factor[s]);
        const double shortened = p0 * (1.0 - shortening[s] / (loop + 2.0 * p0));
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
        if (factor[s] == 1.0)
        {
            tension.loopShortening = 0.0;
            continue;
        }
        tension.loopShortening = shortening[s];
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
                if (strength < 1e-12)
                    strength = 0.0;
            }
            else
                glide (strength, target);
            drive += controlSmoothing * (technique.pointOffsets[k] - drive);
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
    ribbon.Advance();
}

BowVoiceSample BowedCello::RunBridgeAndBody (double lateralForce, double normalForce,
                                             const std::array<StringTaps, 4>& arriving)
{
    // The body's free motion at the bridge, in both directions.
    // The sums over the body's modes run in four interleaved parts, which the processor adds side by side.
    std::array<double, 4> lateralParts {};
    std::array<double, 4> normalParts {};
#pragma GCC unroll 20
    for (std::size_t k = 0; k < bodyFilters.size(); ++k)
    {
        lateralParts[k & 3] += bodyFilters[k].state[0];
        normalParts[k & 3] += bodyFilters[k].state[0] * bodyFilters[k].rockingCoupling;
    }
    const double freeLateral = (lateralParts[0] + lateralParts[1]) + (lateralParts[2] + lateralParts[3]);
    const double freeNormal = (normalParts[0] + normalParts[1]) + (normalParts[2] + normalParts[3]);

    const double z = impedanceSum;
    const double excessLateral = lateralForce - z * freeLateral;
    const double excessNormal = normalForce - z * freeNormal;
    const double forceLateral = bridgeSolve[0] * excessLateral + bridgeSolve[1] * excessNormal;
    const double forceNormal = bridgeSolve[1] * excessLateral + bridgeSolve[2] * excessNormal;
    const double moment = bridgeMoments[0];
    const double velocityLateral = freeLateral + bridgeCompliance * forceLateral + moment * forceNormal;
    const double velocityNormal = freeNormal + moment * forceLateral + bridgeMoments[1] * forceNormal;

    BowVoiceSample sample;
    sample.lateralBridgeForce = forceLateral;
    for (int s = 0; s < 4; ++s)
    {
        auto& string = strings[s];
        const double a = arriving[s].lateral.plainRing1;
        const double b = arriving[s].normal.plainRing1;
        string.lineSets[0].plainRing2.Write (velocityLateral - a);
        sample.drives[s] = (2.0 * a - velocityLateral) * scaledImpedance[s];
        auto& normal = string.lineSets[1];
        normal.plainRing2.Write (velocityNormal - b);

        // The newest waves at the bridge end, from the bow's side and from the bridge's.
        const double increment = (normal.plainRing1.Read (1.0) - normal.plainRing2.Read (1.0)) / sampleRate;
        auto& history = string.historyLine;
        const auto index = static_cast<std::size_t> (string.historyIndex);
        history[index + 1] = history[index] + increment;
        if (index + 2 == history.size())
        {
            string.historyPassTotal = history[index + 1];
            string.historyIndex = 0;
        }
        else
            ++string.historyIndex;
    }

    std::array<double, 4> radiatedParts {};
#pragma GCC unroll 20
    for (std::size_t k = 0; k < bodyFilters.size(); ++k)
    {
        auto& filter = bodyFilters[k];
        const double g = (forceLateral + forceNormal * filter.rockingCoupling) * filter.gain;
        const double x = filter.state[0] + g;
        filter.state[0] = filter.state[1] - filter.feedback1 * x;
        filter.state[1] = -g - filter.feedback2 * x;
        radiatedParts[k & 3] += x * filter.radiationRatio;
    }
    const double radiated = (0.16 * forceLateral + 0.055 * forceNormal)
                            + ((radiatedParts[0] + radiatedParts[1]) + (radiatedParts[2] + radiatedParts[3]));

    auto& highPassed = outputFilterState[0];
    auto& band = outputFilterState[1];
    highPassed += outputHighPass * (radiated - highPassed);
    band += outputLowPass * ((radiated - highPassed) - band);
    sample.output = band;
    return sample;
}

namespace
{
    // The normal polarisation's displacement at the bow: the running sums of the wave at the bridge end, newest
    // less the one a bridge delay older, across the ring's restart with the pass total.
    double DisplacementAtBow (const BowString& string, double bridgeDelay)
    {
        const auto& history = string.historyLine;
        const double newest = history[static_cast<std::size_t> (string.historyIndex)];
        double older = string.historyIndex - std::max (bridgeDelay, 0.0);
        double offset = 0.0;
        const double restart = static_cast<double> (history.size() - 1);
        if (older < 0.0)
        {
            older += restart;
            offset = string.historyPassTotal;
        }
        older = std::clamp (older, 0.0, restart);
        const auto low = static_cast<std::size_t> (older);
        const auto high = std::min (low + 1, history.size() - 1);
        const double fraction = older - static_cast<double> (low);
        return newest + offset - (history[low] + fraction * (history[high] - history[low]));
    }
}

double BowedCello::ShapeControls()
{
    const double dt = samplePeriod;
    double velocity = bowVelocityTarget;
    double force = bowForceTarget;
    if (swell.engaged != 0)
    {
        const double t = swell.time;
        const double rise = t < 0.0 ? 0.0 : t >= swell.attack ? 1.0 : Smoothstep (t / swell.attack);
        const double start = swell.floor + rise * (1.0 - swell.floor);
        const double o = t - (swell.endTime - swell.release);
        const double fall = o < 0.0 ? 0.0 : o >= swell.release ? 1.0 : Smoothstep (o / swell.release);
        const double u = start * (1.0 - (1.0 - swell.endLevel) * fall);
        swell.envelope = u;
        swell.time += dt;
        velocity *= u;
        const double x = 1.0 - u;
        force = (force * u - x * swell.lift) * (1.0 - swell.blend) + std::min (force * (1.0 + 0.4 * x), 5.0) * swell.blend;
    }
    smoothedBowVelocity += controlSmoothing * (velocity - smoothedBowVelocity);
    smoothedBowForce += controlSmoothing * (force - smoothedBowForce);
    smoothedStringPosition += controlSmoothing * (stringPositionTarget - smoothedStringPosition);

    AdvanceHair();

    smoothedBowTilt += glideCoefficient * (bowTiltTarget - smoothedBowTilt);
    return smoothedBowTilt * M_PI / 180.0;
}

void BowedCello::AdvanceHair()
{
    // The hair runs out at either end, and the bow then stands.
    const double previous = bow.hairPosition;
    bow.hairPosition = std::clamp (previous + smoothedBowVelocity / sampleRate, 0.0, DynamicBow::hairLength);
    bowSpeed = (bow.hairPosition - previous) * sampleRate;
    bow.hairVelocity = bowSpeed;
    bowTravelPhase = bow.hairPosition / 1.024;
}

BowVoiceSample BowedCello::RenderSample (const std::array<float, 4>* event)
{
    const ScopedFlushDenormals flushDenormals;
    const double tilt = ShapeControls();
    if (tilt != tiltTurn.angle)
        tiltTurn = { tilt, std::sin (tilt), std::cos (tilt) };
    const double feltWidth = bowHairWidth * std::abs (tiltTurn.sine);
    const double tiltCosine = tiltTurn.cosine;
    GlideStrings();

    if (! ribbons.empty())
        for (int s = 0; s < 4; ++s)
            ribbons[s].UpdateWeights (stringNormalForces[s], tilt, tiltCosine, feltWidth);
    std::array<StringTaps, 4> taps { StepString (0), StepString (1), StepString (2), StepString (3) };

    std::array<double, 4> shares {};
    double lateralForce = 0.0;
    double normalForce = 0.0;
    double displacement = 0.0;
    double velocity = 0.0;
    double mobility = 0.0;
    for (int s = 0; s < 4; ++s)
    {
        auto& string = strings[s];
        const double share = std::max (0.0, 1.0 - std::abs (smoothedStringPosition - s));
        shares[s] = share;
        const double twoZ = 2.0 * scaledImpedance[s];
        normalForce += twoZ * taps[s].normal.plainRing1;
        lateralForce += twoZ * taps[s].lateral.plainRing1;

        // Where the string is, and how it moves, under the hair.
        double ribbonDisplacement = 0.0;
        double ribbonVelocity = taps[s].normal.plainRing2 + taps[s].normal.returning;
        double weightSum = 1.0;
        if (! ribbons.empty())
        {
            const auto& buffer = ribbons[s].buffers[1];
            ribbonDisplacement = buffer.weightedDisplacement;
            ribbonVelocity = buffer.weightedVelocity;
            weightSum = ribbons[s].weightSum;
        }
        // A string the bow does not touch adds nothing.
        if (share > 0.0)
        {
            displacement += share * (ribbonDisplacement + DisplacementAtBow (string, string.contactParams.bridgeDelay));
            velocity += share * ribbonVelocity;
            mobility += share * share * weightSum / twoZ;
        }
    }
    if (event != nullptr)
        for (int s = 0; s < 4; ++s)
        {
            taps[s].lateral.plainRing1 += (*event)[s] / (2.0 * scaledImpedance[s]);
            lateralForce += (*event)[s];
        }

    const double n = bow.Step (smoothedBowForce, displacement, velocity, mobility, feltWidth);
    lastNormalForce = n;
    const double texture = BowHairTexture (bowTravelPhase, bowTexture);

    rosin.now += 1;
    std::array<double, 4> bowPoints {}; // m from the bridge
    for (int s = 0; s < 4; ++s)
    {
        stringNormalForces[s] = n * shares[s];
        bowPoints[s] = strings[s].smoothedTargets.bowSegment / strings[s].samplesPerMetre;
        static const std::array<double, 5> pointLoad { 0.0, 0.0, 1.0, 0.0, 0.0 };
        rosin.Step (s, ribbons.empty() ? pointLoad : ribbons[s].pointWeights, bow.hairPosition, bowPoints[s],
                    stringNormalForces[s], bowHairWidth);
    }
    for (int s = 0; s < 4; ++s)
        ApplyFriction (s, bowSpeed, stringNormalForces[s], stringNormalForces[s] * texture, bowPoints[s], taps[s]);

    return RunBridgeAndBody (lateralForce, normalForce, taps);
}

// What the torsional modes of a string see of its damper bands in one sample.
struct BowedCello::TorsionBandHold
{
    int points = 0;
    std::array<double, BowModalBank::pointSlotCount> conductances {};
    ContactSystem::Vector velocities {};
    ContactSystem::Vector frictionToBand {};
    std::array<ContactSystem::Vector, ContactSystem::maxPoints> kernel {};
    ContactSystem system;
    ContactSystem::Vector free {};
    ContactSystem::Vector perFriction {};
};

void BowedCello::ApplyFriction (int s, double hairVelocity, double normalForce, double frictionForce, double bowPoint,
                                const StringTaps& taps)
{
    // Only while damper bands hold the torsional modes do they need the bands' system, which most samples go
    // without: it is made only then, since its arrays would otherwise be zeroed on every call.
    const auto& contact = rosin.contacts[static_cast<std::size_t> (s)];
    const BowModalBank* bank = torsionBanks.empty() ? nullptr : &torsionBanks[s];
    const bool engaged = bank != nullptr && ((frictionForce > 0.0 && contact.gain > 0.0) || bank->active != 0);
    const auto& state = strings[s].contactState;
    if (engaged && state.fingerPresent != 0 && (state.bandStrengths[0] > 0.0 || state.bandStrengths[1] > 0.0))
    {
        TorsionBandHold bands;
        ApplyFriction (s, hairVelocity, normalForce, frictionForce, bowPoint, taps, engaged, &bands);
    }
    else
        ApplyFriction (s, hairVelocity, normalForce, frictionForce, bowPoint, taps, engaged, nullptr);
}

void BowedCello::ApplyFriction (int s, double hairVelocity, double normalForce, double frictionForce, double bowPoint,
                                const StringTaps& taps, bool engaged, TorsionBandHold* bands)
{
    auto& string = strings[s];
    const double Z = scaledImpedance[s];
    auto& contact = rosin.contacts[static_cast<std::size_t> (s)];
    const bool hasRibbon = ! ribbons.empty();
    const std::array<double, 5> pointLoad { 0.0, 0.0, 1.0, 0.0, 0.0 };
    const auto& weights = hasRibbon ? ribbons[s].pointWeights : pointLoad;

    // The torsional modes at the friction points across the hair.
    double torsionVelocity = 0.0;
    double torsionMobility = 0.0;
    BowModalBank* bank = torsionBanks.empty() ? nullptr : &torsionBanks[s];
    if (bank != nullptr)
    {
        if (bank->length != bank->targetLength)
        {
            bank->length += bank->glide * (bank->targetLength - bank->length);
            if (std::abs (bank->length - bank->targetLength) <= 1e-10)
                bank->length = bank->targetLength;
        }
        if (engaged && (bank->length != bank->designedLength || bank->shapesStale != 0))
        {
            DesignModalBank (*bank);
            if (bank->shapesStale != 0)
                RefreshModalShapes (*bank);
        }
        PlaceModalPointRow (*bank, 0, (bowPoint - 0.5 * bowHairWidth) / bank->length, 0.25 * bowHairWidth / bank->length,
                            5);

        // The damper bands hold the torsional modes too: three points each after the five of the friction.
        const auto& state = string.contactState;
        if (bands != nullptr)
        {
            auto& hold = *bands;
            for (int k = 0; k < 2; ++k)
                if (state.bandStrengths[k] > 0.0)
                {
                    const auto& band = string.smoothedTargets.bands[k];
                    ModalBandPoints (*bank, hold.conductances, 5 + hold.points,
                                     (band.point + string.smoothedTargets.bowSegment) / string.samplesPerMetre, band.width,
                                     state.bandStrengths[k]);
                    hold.points += 3;
                }
        }

        if (engaged)
        {
            const auto free = bank->FreeStep (weights);
            torsionVelocity = free.velocity;
            torsionMobility = free.mobility;
            const auto& modes = bank->modes;
            if (bands != nullptr)
                for (uint64_t m = 0; m < bank->activeModes; ++m)
                {
                    const double shape = modes.frictionShape[m];
                    for (int i = 0; i < bands->points; ++i)
                    {
                        const auto& slot = modes.shapes[static_cast<std::size_t> (5 + i)];
                        const double bandShape = modes.weight[m] * slot[m];
                        bands->velocities[i] += bandShape * modes.velocity[m];
                        bands->frictionToBand[i] += shape * bandShape * modes.forceToVelocity[m];
                        for (int j = 0; j <= i; ++j)
                            bands->kernel[i][j] += bandShape * modes.weight[m] * modes.shapes[static_cast<std::size_t> (5 + j)][m]
                                                   * modes.forceToVelocity[m];
                    }
                }
            if (bands != nullptr)
            {
                // The bands' forces f solve (K + 1/g)·f = -(v + k·F) for the friction's force F: what the friction
                // point then sees is the modes held by them.
                ContactSystem::Vector conductances {};
                for (int i = 0; i < bands->points; ++i)
                    conductances[i] = bands->conductances[static_cast<std::size_t> (5 + i)];
                bands->system.Factor (bands->points, bands->kernel, conductances, 1.0);
                bands->free = bands->system.Solve (bands->velocities);
                bands->perFriction = bands->system.Solve (bands->frictionToBand);
                for (int i = 0; i < bands->points; ++i)
                {
                    torsionVelocity -= bands->frictionToBand[i] * bands->free[i];
                    torsionMobility -= bands->frictionToBand[i] * bands->perFriction[i];
                }
            }
        }
        else
            bank->shapesStale = 1;
    }

    const double stringVelocity = hasRibbon ? ribbons[s].buffers[0].weightedVelocity
                                            : taps.lateral.plainRing2 + taps.lateral.returning;
    const double weightSum = hasRibbon ? ribbons[s].weightSum : 1.0;
    const double dv = hairVelocity - stringVelocity - torsionVelocity;
    const double q = weightSum + 2.0 * Z * torsionMobility;
    const double a = Z / q;

    contact.frictionForce = 0.0;
    contact.slipVelocity = 0.0;
    double f = 0.0;
    if (frictionForce > 0.0 && contact.gain > 0.0)
    {
        const auto reading = rosin.Read (s);
        contact.temperature = reading.mean + rosin.ambientTemperature;
        f = FrictionVelocity (dv, frictionForce, RosinCoefficient (contact.temperature), a, frictionMode,
                              contact.slipDirection);
        contact.frictionForce = 2.0 * a * f;
        contact.slipVelocity = dv - f;
        rosin.Heat (s, reading, contact.frictionForce * contact.slipVelocity);
    }
    else
        contact.slipDirection = 0;

    const double g = f / q;
    const double force = 2.0 * Z * g;
    if (bank != nullptr && force == 0.0)
        bank->CountIdleSample();
    if (bank != nullptr && (force != 0.0 || bank->active != 0))
    {
        bank->active = 1;
        if (force != 0.0)
            bank->idleSamples = 0;
        const int bandPoints = bands != nullptr ? bands->points : 0;
        if (engaged && (force != 0.0 || bandPoints > 0))
        {
            if (bandPoints == 0)
                bank->DriveAtFriction (force);
            else
            {
                ContactSystem::Vector bandForces;
                for (int i = 0; i < bandPoints; ++i)
                    bandForces[i] = -(bands->free[i] + bands->perFriction[i] * force);
                auto& modes = bank->modes;
                for (uint64_t m = 0; m < bank->activeModes; ++m)
                {
                    double input = force * modes.frictionShape[m];
                    for (int i = 0; i < bandPoints; ++i)
                        input += bandForces[i] * modes.weight[m] * modes.shapes[static_cast<std::size_t> (5 + i)][m];
                    modes.displacement[m] += modes.forceToDisplacement[m] * input;
                    modes.velocity[m] += modes.forceToVelocity[m] * input;
                }
            }
        }
    }
    InjectAtBow (s, taps, g, normalForce / (2.0 * Z));
}
