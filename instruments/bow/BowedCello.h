#pragma once

#include "instruments/bow/BowArticulation.h"
#include "instruments/bow/BowControl.h"
#include "instruments/bow/BowFamilyData.h"
#include "instruments/bow/BowModalBank.h"
#include "instruments/bow/BowRibbon.h"
#include "instruments/bow/BowRosinHeat.h"
#include "instruments/bow/BowString.h"
#include "instruments/bow/DynamicBow.h"
#include "instruments/bow/StringWaveguide.h"

#include <array>
#include <cstdint>
#include <vector>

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
