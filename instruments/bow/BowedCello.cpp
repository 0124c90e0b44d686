/*
 * Sets up a four-string bowed model, returns it to rest and advances it one sample at a time. The
 * constructor derives the rate-dependent coefficients, builds the strings, then the body, and ends
 * in Restart. In RenderSample the smoothed controls move the hair, the strings deliver their
 * arriving waves, the bow answers with one normal force, and that force is divided among the
 * strings for rosin heat and friction before the bridge closes the loop. The divided forces are
 * also kept, because the next sample's ribbon weights start from them.
 */
#include "instruments/bow/BowedCello.h"

#include "instruments/bow/BowHairTexture.h"
#include "instruments/bow/BowMath.h"

#include <algorithm>
#include <cmath>
#include <stdexcept>

namespace
{
    // Runs in the initialiser list ahead of samplePeriod, so an unusable rate throws before
    // anything is divided by it.
    double CheckedSampleRate (double sampleRate)
    {
        if (! (std::isfinite (sampleRate) && sampleRate >= 22050.0 && sampleRate <= 192000.0))
            throw std::invalid_argument ("BowedCello supports sample rates from 22050 to 192000 Hz");
        return sampleRate;
    }

    // The factor of a detune in semitones, held to a fourth either way.
    double DetuneFactor (double semitones)
    {
        // A detune of 0.1 semitones gives a factor of about 1.0058; one that is not finite leaves
        // the tuning alone.
        return std::isfinite (semitones) ? std::exp2 (std::clamp (semitones, -5.0, 5.0) / 12.0) : 1.0;
    }
}

// Only the address of familyData is kept, so the data must outlive the model. The limits on hair
// width, stiffness and torsionQ have to be applied before the strings are built, since BuildString
// uses these values.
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
    // Half a millisecond in samples: 24 at 48000 Hz, and between 11 and 96 over the accepted
    // rates.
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
    // A width this small counts as none. The ribbons vector then stays empty, which is what
    // Restart and RenderSample test to treat the hair as a single point.
    if (bowHairWidth < 0.000001)
        bowHairWidth = 0.0;
    if (bowHairWidth > 0.0)
        ribbons.reserve (strings.size());
    torsionBanks.reserve (strings.size());
    torsionQ = ClampOr (torsionQ, 2.0, 100.0, 45.0);

    // Ascending order matters: BuildString appends to ribbons and torsionBanks, and both are later
    // indexed by string number.
    for (int s = 0; s < 4; ++s)
        BuildString (s, torsionQ);
    // Needs the impedance sum of all four strings, so it follows the loop.
    BuildBody();

    Restart();
    articulation = BowArticulation (fs);
}

// Meant to run once per string, as it appends to the vectors and adds to impedanceSum; a second
// run would count the string twice.
void BowedCello::BuildString (int s, double torsionQuality)
{
    const double fs = sampleRate;
    auto& string = strings[s];
    const auto& stringData = data->strings[s];

    const double factor = DetuneFactor (detune[s]);
    tunedFrequency[s] = data->openFrequencies[s] * factor;
    // With length and mass per metre fixed, impedance is proportional to wave speed and so to
    // frequency, hence the same factor for both.
    scaledImpedance[s] = stringData.impedance * factor;

    const double extension = (s == 0 && hasLowExtension != 0) ? data->lowStringExtension : 0.0;
    const double j = std::exp2 (extension / 12.0);
    string.lowestFrequency = data->openFrequencies[s] / j;

    // Sized for the lowest note the string can reach.
    const auto n = static_cast<std::size_t> (std::ceil (fs / tunedFrequency[s]));
    // At 48000 Hz a string of 100 Hz has n = 480; an extension of 12 semitones makes j = 2 and m =
    // 960.
    const auto m = static_cast<std::size_t> (std::ceil (j * fs / tunedFrequency[s]));
    string.lineSets[0].Size (n, m, false);
    // The open string's period is one trip along the string and back, so c = 2·L·f. A length of
    // 0.69 m at 100 Hz gives 138 m/s, or about 348 samples per metre at 48000 Hz.
    const double c = 2.0 * data->stringLength * tunedFrequency[s];
    string.samplesPerMetre = fs / c;
    string.lineSets[0].samplesPerMetre = string.samplesPerMetre;

    if (contactStiffness > 0.0)
    {
        // Impedance over wave speed is the mass per metre, and impedance times wave speed is the
        // tension.
        string.tension.contactMass = scaledImpedance[s] / c;
        string.tension.contactTension = scaledImpedance[s] * c;
        string.tension.contactStiffness = contactStiffness;
        string.tension.contactSmoothing = controlSmoothing;
    }

    if (bowHairWidth > 0.0)
        ribbons.emplace_back (bowHairWidth, string.samplesPerMetre, 1.0 / fs);

    torsionBanks.emplace_back().Init (fs, data->stringLength * j, data->torsion[s].waveSpeed,
                                      data->torsion[s].torsionRatio, torsionQuality, glideCoefficient);

    // Line set 1 carries the normal polarisation and set 0 the lateral one, as the bridge code
    // uses them.
    string.lineSets[1].Size (n, m, true);
    string.lineSets[1].samplesPerMetre = string.samplesPerMetre;
    string.historyLine.assign (n + 5, 0.0);

    string.lossPole = std::exp (-2.0 * M_PI * stringData.lossCornerHz / fs);
    string.dispersionSamples = stringData.dispersionTime * fs;
    string.dispersionCoefficient = (1.0 - string.dispersionSamples) / (1.0 + string.dispersionSamples);
    string.lossGainBase = string.lossPole / ((1.0 - string.lossPole) * (1.0 - string.lossPole));
    impedanceSum += scaledImpedance[s];
}

// Targets are set first, because the smoothed values are then copied from them and the model
// starts without a glide.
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
    // The same scaling as in AdvanceHair, so the texture phase agrees with the hair's starting
    // point.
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

        // Cleared before the copy below, so the smoothed bands start without width too.
        for (auto& band : string.targets.bands)
            band.width = 0.0;
        string.smoothedTargets = string.targets;

        // Positions are measured to the middle of the hair; half its traversal is taken off for a
        // ribbon. With half = 1.5, a bowSegment of 40 becomes 38.5 and a farSegment of 400 becomes
        // 397.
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
            // The ring restarts its sum at 0, so a point from the previous pass needs that pass's
            // total. With 485 entries, index 3 and a delay of 10, older goes from -7 to 477 and
            // the result is history[3] + total - history[477].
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

// Returns the smoothed tilt in radians. The swell acts on the targets ahead of the smoothing, so a
// step in the envelope reaches the bow softened.
double BowedCello::ShapeControls()
{
    const double dt = samplePeriod;
    double velocity = bowVelocityTarget;
    double force = bowForceTarget;
    if (swell.engaged != 0)
    {
        const double t = swell.time;
        // An attack of zero goes straight to 1 without reaching the division; the release below
        // works the same way.
        const double rise = t < 0.0 ? 0.0 : t >= swell.attack ? 1.0 : Smoothstep (t / swell.attack);
        const double start = swell.floor + rise * (1.0 - swell.floor);
        const double o = t - (swell.endTime - swell.release);
        const double fall = o < 0.0 ? 0.0 : o >= swell.release ? 1.0 : Smoothstep (o / swell.release);
        const double u = start * (1.0 - (1.0 - swell.endLevel) * fall);
        swell.envelope = u;
        swell.time += dt;
        velocity *= u;
        const double x = 1.0 - u;
        // At full envelope both halves give the plain force, up to the limit of 5. With force 1, u
        // = 0.5 and lift 0.4, the first half gives 0.3 and the second 1.2, so a blend of 0.5
        // yields 0.75.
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
    // Taken from the distance really moved, so friction sees a standing bow at the end of the hair
    // even while the smoothed velocity is not zero.
    bowSpeed = (bow.hairPosition - previous) * sampleRate;
    bow.hairVelocity = bowSpeed;
    bowTravelPhase = bow.hairPosition / 1.024;
}

// The stages depend on each other's results within the sample, so their order is part of the
// model.
BowVoiceSample BowedCello::RenderSample (const std::array<float, 4>* event)
{
    const ScopedFlushDenormals flushDenormals;
    const double tilt = ShapeControls();
    if (tilt != tiltTurn.angle)
        tiltTurn = { tilt, std::sin (tilt), std::cos (tilt) };
    // The width the tilted hair spans across its own plane: zero when the bow lies flat, growing
    // with the sine of the tilt.
    const double feltWidth = bowHairWidth * std::abs (tiltTurn.sine);
    const double tiltCosine = tiltTurn.cosine;
    GlideStrings();

    // These forces are still those of the previous sample; the new ones need the bow step further
    // down, which itself needs these weights.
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
        // A position of 1.5 gives strings 1 and 2 half each and the others nothing; from 0 to 3
        // the shares add up to 1.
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
            // The share enters twice: it scales the force the string receives and again the motion
            // it passes back to the bow. A string driven along its length resists with 2Z.
            mobility += share * share * weightSum / twoZ;
        }
    }
    if (event != nullptr)
        for (int s = 0; s < 4; ++s)
        {
            // Dividing by 2Z turns the force into an arriving wave, so the bridge's per-string
            // terms agree with the force sum.
            taps[s].lateral.plainRing1 += (*event)[s] / (2.0 * scaledImpedance[s]);
            lateralForce += (*event)[s];
        }

    const double n = bow.Step (smoothedBowForce, displacement, velocity, mobility, feltWidth);
    lastNormalForce = n;
    const double texture = BowHairTexture (bowTravelPhase, bowTexture);

    // Advanced once, ahead of the loop, so the four strings share one time step.
    rosin.now += 1;
    std::array<double, 4> bowPoints {}; // m from the bridge
    for (int s = 0; s < 4; ++s)
    {
        stringNormalForces[s] = n * shares[s];
        bowPoints[s] = strings[s].smoothedTargets.bowSegment / strings[s].samplesPerMetre;
        // Hair without width puts its whole load on the middle of the five points.
        static const std::array<double, 5> pointLoad { 0.0, 0.0, 1.0, 0.0, 0.0 };
        rosin.Step (s, ribbons.empty() ? pointLoad : ribbons[s].pointWeights, bow.hairPosition, bowPoints[s],
                    stringNormalForces[s], bowHairWidth);
    }
    // Texture scales only the friction force; the normal force is passed on unchanged.
    for (int s = 0; s < 4; ++s)
        ApplyFriction (s, bowSpeed, stringNormalForces[s], stringNormalForces[s] * texture, bowPoints[s], taps[s]);

    return RunBridgeAndBody (lateralForce, normalForce, taps);
}
