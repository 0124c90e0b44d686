#pragma once

#include <array>
#include <cstdint>

// The constant instrument data of the bowed-string model: one record per family, the eight seats of a section and
// the strings' clearance over the fingerboard.

enum class BowFamily : uint32_t
{
    Cello = 0,
    Viola = 1,
    Violin = 2,
    DoubleBass = 3
};

struct BowStringData
{
    double impedance;      // kg/s
    double lossCornerHz;   // corner of the one-pole loss filter
    double dispersionTime; // s, turned into a first-order all-pass
    double decaySeconds;   // 60 dB decay of the open string
};

struct BowTorsionData
{
    double waveSpeed;    // m/s
    double torsionRatio; // divisor in the gain of the torsional modes
};

struct BowBodyModeData
{
    double frequency;
    double q;
    double mobility;        // peak mobility at the bridge
    double radiation;       // signed radiation weight
    double rockingCoupling; // signed coupling to the bridge's second coordinate
};

inline constexpr int bowBodyModeCount = 19;

struct BowFamilyData
{
    std::array<int32_t, 4> openNotes; // MIDI, lowest string first
    std::array<double, 4> openFrequencies;
    double stringLength;        // m
    int32_t lowStringExtension; // semitones the lowest string may sound below its open note
    std::array<BowStringData, 4> strings;
    std::array<BowTorsionData, 4> torsion;
    std::array<BowBodyModeData, bowBodyModeCount> bodyModes;
    double bowHairWidth; // m; 0 switches the finite-width contact off
    double contactStiffness;
    double bowForceScale;
    double stopDampingRatio; // extra high-frequency loss of stopped strings; 0 switches it off
    double outputHighPassHz;
    double outputLowPassHz;
};

// The record of a family number; every number other than Viola, Violin and DoubleBass reads the cello's.
const BowFamilyData& GetBowFamilyData (uint32_t family);

// One seat of a section: its placement and its player's habits. Row 0 is the leading player.
struct BowSeat
{
    double pan; // -1..1
    double bowStart; // starting point on the hair, fraction of its length
    double bodyScale; // factor on every body-mode frequency
    double detune; // semitones, all four strings
    double spread; // signed per-player variation
    double vibratoRate; // Hz
    double vibratoPhase; // radians
    double entryDelayMs;
};

extern const std::array<BowSeat, 8> bowSeats;

// Height of each string above the end of the fingerboard, m.
extern const std::array<double, 4> bowFingerboardClearance;

// The family of each item of the instrument choice "Double Basses", "Cellos", "Violas", "Violins", "Mixed".
extern const std::array<BowFamily, 5> bowInstrumentChoiceFamilies;
