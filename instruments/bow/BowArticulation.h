#pragma once

#include "instruments/bow/BowFamilyData.h"

#include <array>
#include <cstdint>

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
