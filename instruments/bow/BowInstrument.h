#pragma once

#include "instruments/bow/BowControl.h"
#include "instruments/bow/BowedCello.h"

#include <array>
#include <cstdint>
#include <vector>

// Pick pulses on their way into the strings: four forces per sample, one per string, lowest first.
struct BowEventRing
{
    std::vector<std::array<float, 4>> entries;
    int32_t readPosition = 0;
    int32_t count = 0; // entries that hold a pending excitation
};

// How one player is playing its instrument; the values are those of a player at rest.
struct BowPlayState
{
    int32_t noteTechnique = 0;
    int32_t mainString = 2;
    int32_t mainNid = 0;
    int32_t mainAge = 0;
    int32_t bowDirection = 1;
    int32_t partnerNid = 0;
    int32_t partnerAge = 0;
    int32_t partnerString = 0;
    float mainPitch = 0.0f;
    float partnerPitch = 0.0f;
    std::array<int32_t, 2> stopPair {};
    int32_t stopPairSamples = 0;
    uint64_t noteCount = 0;
    double attackTime = 0.0;
    double silentTime = 0.0;
    double quietTime = 0.0;
    double strikeLevel = 0.5;
    double releaseSpeed = 0.0;
    double releaseForce = 0.0;
    double releaseRest = 0.0;
    double gain = 0.0;
    double envelope = 1.0;
    double swellPosition = 0.0;
    double touchValue = 0.0;
    double pluckMarkTime = -1.0;
    double pluckMarkPosition = 0.0;
    double pluckScale = 1.0;
    double pickDriveLevel = 0.0;
    double pickDriveTime = 0.0;
    double pickDriveAge = 0.0;
    double pickDriveHardness = 0.0;
    uint8_t pickAfterAttack = 0;
    uint8_t resetPending = 0;
    double loudness = 0.007225; // learned mean square of bowed notes
    std::array<double, 2> shelfState {};
    double shelfAmount = 0.0;
    double shelfCoefficient = 0.0;
    std::array<double, 2> loudnessState {};
    uint8_t sounding = 0;
    int32_t weakString = 0;
    double weakRatio = 0.0;
    std::array<std::array<double, 2>, bowBodyModeCount> weakBody {};
    std::array<double, 4> weakFilter {};
    int32_t weakFadeSamples = 0;
};

// One player's instrument: the model, the control record that drives it and the player's state. Built off the
// audio thread, since it allocates; everything it owns is freed with it.
struct BowInstrument
{
    uint32_t family; // as given; numbers other than 1 to 3 play the cello
    const BowFamilyData* data;
    double topNote; // MIDI
    double sampleRate;
    double slowSmoothing;
    double fastSmoothing;
    BowedCello cello;
    BowEventRing eventRing;
    BowControl control;
    BowPlayState playState;

    // Throws std::invalid_argument for a sample rate that is not finite or outside 22050..192000 Hz.
    BowInstrument (uint32_t family, double sampleRate, double bowStart, double bodyScale, double detune);
};
