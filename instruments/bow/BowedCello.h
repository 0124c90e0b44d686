#pragma once

#include "instruments/bow/BowControl.h"
#include "instruments/bow/BowDelayLine.h"
#include "instruments/bow/BowFamilyData.h"
#include "instruments/bow/BowModalBank.h"
#include "instruments/bow/BowRibbon.h"
#include "instruments/bow/BowRosinHeat.h"
#include "instruments/bow/DynamicBow.h"
#include "instruments/bow/StringContact.h"
#include "instruments/bow/StringWaveguide.h"

#include <array>
#include <cstdint>
#include <vector>

// A damper band's place on the string (samples from the bow) and its width (m).
struct BowBandTarget
{
    double point = 0.0;
    double width = 0.0;

    bool operator== (const BowBandTarget&) const = default;
};

// Where the contacts of a string lie and how it loses energy; lengths in samples of delay unless stated.
struct BowStringTargets
{
    double bowSegment = 0.0; // bridge to bow
    double farSegment = 0.0; // bow to the far end
    double lossPerPeriod = 0.0;
    double pluckPoint = 0.0;
    double fingerPoint = 0.0;
    double fingerHeight = 0.0; // m
    double secondPluckPoint = 0.0;
    double stoppedLength = 0.69; // m
    double stopAmount = 0.0;     // 0 open .. 1 stopped
    std::array<BowBandTarget, 2> bands {};

    bool operator== (const BowStringTargets&) const = default;
};

// The string's tension rising with its energy, which shortens the loop.
struct BowTensionModulation
{
    double contactMass = 0.0;
    double contactTension = 0.0; // T0
    double contactStiffness = 0.0;
    double contactSmoothing = 0.0;
    double extraTensionTarget = 0.0;
    double extraTension = 0.0;
    double scaledTension = 0.0;
    double scaledStretch = 0.0;
    double loopShortening = 0.0;
    double stretchFactor = 1.0;

    bool operator== (const BowTensionModulation&) const = default;
};

// A plucking contact's motion, as the control record drives it.
struct BowMotionState
{
    int32_t state = 0; // 0 idle, 1 pulling, 2 returning
    uint8_t engaged = 0;
    double direction = 0.0;
    double offset = 0.0;
    double rate = 0.0;
    double value = 0.0;
    double returnRate = 0.0;

    bool operator== (const BowMotionState&) const = default;
};

// What the control record has done to a string beyond its targets.
struct BowStringTechnique
{
    uint8_t marked = 0; // a damper band or the pluck has been engaged since the restart
    std::array<double, 2> pointAmounts {};
    std::array<double, 2> pointOffsets {};
    std::array<BowMotionState, 2> motions {}; // the pluck, then the second pluck
    StoppingFinger finger;
    double lastPlayedFrequency = 0.0;
    double approachValue = 0.0;
    double fingerboardRamp = 0.0;

    bool operator== (const BowStringTechnique&) const = default;
};

// What a played frequency makes of a string's loop: the delays of its loss and dispersion filters (samples) and its
// loss once a period, kept while the frequency and the loss pole hold.
struct BowLoopTuning
{
    double played = 0.0; // Hz; none yet
    double pole = 0.0;
    double lossDelay = 0.0;
    double dispersionDelay = 0.0;
    double lossPerPeriod = 0.0;

    bool operator== (const BowLoopTuning&) const = default;
};

struct BowString
{
    std::array<BowLineSet, 2> lineSets {}; // lateral polarisation (no sums), then normal (with sums)
    // The normal displacement at the bridge end: running sums of the normal wave, restarting at every pass.
    std::vector<double> historyLine;
    int32_t historyIndex = 0;
    double historyPassTotal = 0.0;
    double samplesPerMetre = 0.0;
    BowStringTargets smoothedTargets;
    BowStringTargets targets;
    BowStringTargets adjustedTargets; // the smoothed ones shifted by the ribbon's half width
    BowTensionModulation tension;
    BowStringTechnique technique;
    BowLoopTuning tuning;
    StringContactParams contactParams;
    StringContactState contactState;
    PluckingFinger lateralPluck;
    double lowestFrequency = 0.0; // Hz, open or with the low-string extension, not detuned
    double lossPole = 0.0;
    double dispersionSamples = 0.0;
    double dispersionCoefficient = 0.0;
    double lossGainBase = 0.0; // p/(1 - p)² of the open string's loss pole

    bool operator== (const BowString&) const = default;
};

// One body mode as seen at the bridge: the resonator g·(1 - z⁻²)/(1 + b1·z⁻¹ + a2·z⁻²).
struct BowBodyFilter
{
    std::array<double, 2> state {};
    double gain = 0.0;
    double feedback1 = 0.0; // b1
    double feedback2 = 0.0; // a2
    double radiationRatio = 0.0;
    double rockingCoupling = 0.0;

    bool operator== (const BowBodyFilter&) const = default;
};

// The level envelope of one bow stroke.
struct BowSwell
{
    uint8_t engaged = 0;
    double time = 0.0;
    double floor = 1.0;
    double envelope = 1.0;
    double endLevel = 1.0;
    double attack = 0.0;
    double endTime = 0.0;
    double release = 0.0;
    double blend = 0.0;
    double lift = 0.0;
    uint64_t stroke = 0;

    bool operator== (const BowSwell&) const = default;
};

// The sine and cosine of the bow's tilt (radians), kept while the tilt holds.
struct BowTiltTurn
{
    double angle = 0.0;
    double sine = 0.0;
    double cosine = 1.0;

    bool operator== (const BowTiltTurn&) const = default;
};

// What one sample of the model gives: the output, the lateral force on the bridge and each string's drive.
struct BowVoiceSample
{
    double output = 0.0;
    double lateralBridgeForce = 0.0;
    std::array<double, 4> drives {};
};

// The previous block's values of one note entry of the body excitation.
struct BowEntryRamp
{
    double level = 0.0;
    double mute = 0.0;
    double gain = 1.0;

    bool operator== (const BowEntryRamp&) const = default;
};

// The pulse of a guitar pick as the articulation analyser captured it.
struct BowPickShape
{
    std::array<float, 48> samples {};
    double peak = 0.0; // above 0 for a usable shape
    double hardness = 0.0; // 0..1

    bool operator== (const BowPickShape&) const = default;
};

// One onset of the string plane while its first 5 ms are captured and until it is reported.
struct BowPickCapture
{
    BowPickShape shape;
    uint64_t onsetTime = 0; // in the input's sample count
    int32_t leadNid = 0;    // the note id of entry 0 at the onset
    int32_t entryNid = 0;   // the note the onset is credited to; 0 for none
    uint8_t active = 0;

    bool operator== (const BowPickCapture&) const = default;
};

// What the analyser leaves for the body excitation at each sample of the block.
struct BowExcitationRecord
{
    double noise = 0.0;  // x0: the mixed plane
    double attack = 0.0; // x1: the attributed note's part and the mixed plane
    int32_t age = 0;     // u: samples since the current onset
    int32_t entry = 0;   // e

    bool operator== (const BowExcitationRecord&) const = default;
};

// A copy of the body's resonators, driven by one excitation path, with the output band after it.
struct BowBodyBank
{
    std::array<std::array<double, 2>, bowBodyModeCount> states {};
    double highPass = 0.0; // L
    double band = 0.0;     // H

    bool operator== (const BowBodyBank&) const = default;
};

// The constants and state of the body's excitation by pick attacks and fret noise.
struct BowArticulation
{
    double sampleRate = 0.0;
    double k750 = 0.0; // onset detector's low-pass
    double d13 = 0.0;  // decay of its peak follower
    double k22 = 0.0;  // smoothing of its reference level
    double ks = 0.0;   // muted blend smoothing
    double kh = 0.0;   // noise high-pass
    double kl = 0.0;   // noise low-pass
    double ke = 0.0;   // noise envelope
    double noiseGainStep = 0.0;
    int32_t attackLength = 0;   // G
    int32_t minimumGap = 0;     // Gmin
    int32_t noiseHold = 0;      // W
    int32_t attackLifetime = 0; // M
    int32_t fadeLength = 0;     // Kf
    std::array<BowEntryRamp, 8> previousEntries {};
    int32_t onsetAge = 0; // saturates at attackLifetime
    int32_t captureLength = 0;

    // The onset detector and the block it analysed.
    double lowPassed = 0.0; // K
    double peak = 0.0;      // L
    double reference = 0.0; // R
    int32_t blockLength = 0; // 0: nothing to excite this block
    int32_t noteId = 0;      // of entry 0
    std::array<int32_t, 8> entryIds {};
    uint8_t notePresent = 0;
    std::array<BowExcitationRecord, 128> records {};
    std::array<BowPickCapture, 2> captures {};
    int32_t currentCapture = 0;
    int32_t previousNid = 0;
    int32_t previousAge = 0;
    uint64_t expectedPosition = 0;
    uint8_t running = 0;

    // The body excitation's paths.
    std::array<int32_t, 8> previousIds {};
    int32_t previousCount = 0;
    BowBodyBank attackBank;
    uint8_t attackActive = 0;
    double muteDrive = 0.0; // I
    double smoothed = 0.0;  // S
    uint8_t blendMode = 0;
    BowBodyBank noiseBank;
    std::array<double, 3> noiseFilter {}; // P1, P2 high-pass stages, P3 low-pass
    double noiseEnvelope = 0.0;            // E
    double noiseGain = 0.0;                // g
    int32_t noiseCountdown = 0;

    // Back to the state of construction: no onset, no capture, silent banks.
    void ResetState() { *this = BowArticulation (sampleRate); }

    BowArticulation() = default;
    explicit BowArticulation (double sampleRate);

    bool operator== (const BowArticulation&) const = default;
};

// The physical model of one bowed string instrument of any family: four strings in two polarisations, the bow,
// its rosin, the bridge and the body.
struct BowedCello
{
    const BowFamilyData* data;
    double sampleRate;
    double samplePeriod; // 1/sampleRate
    std::array<BowString, 4> strings {};
    std::array<double, 4> tunedFrequency {};
    std::array<double, 4> scaledImpedance {};
    std::array<BowBodyFilter, bowBodyModeCount> bodyFilters {};
    double impedanceSum = 0.0;
    double bridgeCompliance = 0.0;
    std::array<double, 2> bridgeMoments {};
    std::array<double, 6> bridgeSolve {}; // the inverse of (I + Z·M) row by row, then the terms of its use
    double bridgeDiagonal = 1.0;
    double glideCoefficient = 0.0;
    double controlSmoothing = 0.0;
    double outputHighPass = 0.0;
    double outputLowPass = 0.0;
    double inverseGlideTime = 0.0;
    int32_t refreshPeriod = 1;
    int32_t refreshCounter = 0;
    std::array<double, 2> outputFilterState {};
    double bowTravelPhase = 0.0;
    double bowTexture = 0.4;
    double smoothedBowVelocity = 0.0;
    double smoothedBowForce = 0.0;
    double smoothedStringPosition = 2.0;
    double bowVelocityTarget = 0.0;
    double bowForceTarget = 0.0;
    double stringPositionTarget = 2.0;
    double bowTiltTarget = 0.0;
    double smoothedBowTilt = 0.0;
    BowTiltTurn tiltTurn;
    int32_t frictionMode = 0;
    uint8_t fingerDown = 0;
    BowSwell swell;
    DynamicBow bow;
    int32_t bowingMode = 1;
    double dropHeight;
    double stringPositionDefault = 2.0;
    double bowHairStart;
    double ambientTemperature = 20.0;
    double bowHairWidth;
    double torsionQ = 45.0;
    double contactStiffness;
    std::array<double, 4> detune;
    uint8_t hasLowExtension;
    double bodyScale;
    BowRosinHeat rosin;
    std::vector<BowRibbon> ribbons;       // one per string when the hair has a width
    std::vector<BowModalBank> torsionBanks; // one per string
    double dropSmoothing = 0.0;
    BowArticulation articulation;
    double bowSpeed = 0.0;        // m/s of the hair over the strings in the last sample
    double lastNormalForce = 0.0; // N between hair and strings in the last sample
    std::array<double, 4> stringNormalForces {};

    // Throws std::invalid_argument for a sample rate that is not finite or outside 22050..192000 Hz.
    BowedCello (const BowFamilyData& data, double sampleRate, double bowStart, double bodyScale, double detune);

    // Silence, with the configuration intact: every line, filter, ribbon, torsion mode and the bow at rest, the
    // targets those of the family's rest control record and every smoothed value at its target.
    void Restart();

    // Turns a control record into the model's targets; once per block.
    void UpdateStringTargets (const BowControl& control);

    // One sample of the instrument: the stroke's swell and the smoothed controls, the hair's travel, the strings'
    // glides and polarisation steps, the bow landing on them, the rosin, the friction with the torsional modes, the
    // bridge and the body. The event, when given, holds four forces (N) at the strings' bridge ends.
    BowVoiceSample RenderSample (const std::array<float, 4>* event);

    // Moves the hair by the smoothed bow velocity over one sample, stopping at its ends; the hair's velocity is the
    // bow speed of the sample.
    void AdvanceHair();

    // The stages of one sample on the strings' side, in their order: the glides of every string towards its
    // targets with the contact geometry and tension they give; per string, both polarisation steps with their
    // contacts; the bow's velocities injected under the hair; the bridge and the body.
    void GlideStrings();
    struct StringTaps
    {
        PolarisationTaps lateral;
        PolarisationTaps normal;
    };
    StringTaps StepString (int s);
    void InjectAtBow (int s, const StringTaps& taps, double lateralVelocity, double normalVelocity);
    // The force sums are 2Z times the arriving waves, with any event forces; arriving holds each string's lateral
    // and normal waves at the bridge.
    BowVoiceSample RunBridgeAndBody (double lateralForce, double normalForce, const std::array<StringTaps, 4>& arriving);

    bool operator== (const BowedCello&) const = default;

private:
    double ShapeControls();
    // bowPoint: the bow's distance from the bridge (m).
    void ApplyFriction (int s, double hairVelocity, double normalForce, double frictionForce, double bowPoint,
                        const StringTaps& taps);
    struct TorsionBandHold;
    // bands, when given, is where the torsional modes meet the string's damper bands in this sample.
    void ApplyFriction (int s, double hairVelocity, double normalForce, double frictionForce, double bowPoint,
                        const StringTaps& taps, bool engaged, TorsionBandHold* bands);
    void GlideString (int s);
    void BuildString (int s, double torsionQuality);
    void BuildBody();
    void UpdateString (int s, const BowControl& control, double bowDistance);
};
