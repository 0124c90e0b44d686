#pragma once

#include "instruments/bow/BowDelayLine.h"
#include "instruments/bow/StringContact.h"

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
