#pragma once

#include "instruments/bow/BowFamilyData.h"
#include "instruments/bow/BowInstrument.h"

#include <array>
#include <cstdint>
#include <optional>
#include <vector>

// Runs a player built at half the section's rate: every input sample gives two output samples through a half-band
// interpolator; a second output that falls past the sub-block is carried into the next one.
struct BowHalfRateState
{
    static constexpr std::array<float, 8> coefficients { 0.6265482f, -0.18382202f, 0.08493613f, -0.04034161f,
                                                         0.017578721f, -0.006457999f, 0.0017078792f, -0.0001492781f };

    std::array<float, 16> ring {};
    int32_t writeIndex = 0;
    float carried = 0.0f;
    bool hasCarried = false;

    // Writes the outputs of count half-rate inputs into output, which holds length samples; the carried sample
    // first. Returns the samples written.
    int32_t Upsample (const float* input, int32_t count, float* output, int32_t length);
    // The half-rate inputs a sub-block of length samples needs.
    int32_t InputsFor (int32_t length) const { return (length - (hasCarried ? 1 : 0) + 1) / 2; }
};

// One seated player: its instrument, where it sits in the stereo field and how late it enters.
struct BowPlayer
{
    BowFamily family;
    BowInstrument instrument;
    std::optional<BowHalfRateState> halfRate;
    std::vector<float> entryDelay;
    float gainLeft;
    float gainRight;
    int32_t delayWriteIndex = 0;
    int32_t delaySamples = 0;
    float level = 0.0f; // exactly 0 while silent

    // Seat 0 of a family always plays at the full rate; halfRate builds the instrument at half of it.
    BowPlayer (BowFamily family, int32_t seat, double sampleRate, bool halfRate);

    // Back to rest: the instrument silenced, its articulation, upsampler and seating delay cleared, level 0.
    void Reset();
};

struct BowChairState
{
    int32_t nid = 0;
    int32_t age = 0;
};

// The section: all 32 players (eight seats of each family) for one rate, the eight chairs they are seated in and
// the shared room. Choosing a lineup or a player count only re-points the chairs, so it never allocates.
struct BowEnsemble
{
    static constexpr int32_t chairCount = 8;
    static constexpr int32_t mixedChoice = 4;

    double sampleRate;
    float roomRampStep;
    std::vector<BowPlayer> players;
    std::array<BowPlayer*, chairCount> activePlayers {};
    std::array<BowChairState, chairCount> chairState {};
    std::array<int32_t, 4> roomDelays;
    std::vector<std::array<float, 2>> roomLine;
    int32_t roomWriteIndex = 0;
    float roomGain = 1.0f;
    uint64_t renderedSamples = 0;
    int32_t previousLeadNid = 0;
    int32_t previousPartnerNid = 0;
    uint8_t chordLatch = 0;
    int32_t instrumentChoice = 1;
    int32_t playerCount = 0;
    int32_t focusChair = 0;
    std::array<int32_t, 4> familyCounts {};
    float outputGain = 1.0f;

    // Builds every player for a rate of 22050 to 192000 Hz and seats a Mixed quartet; allocates.
    explicit BowEnsemble (double sampleRate);

    // Seats count players (clamped to 1..8) of the lineup choice (0 basses .. 3 violins, 4 Mixed).
    void SelectPlayers (int32_t choice, int32_t count);
    // The shared room's reflections of n samples added to the section's mix, their level ramping to target.
    void AddRoom (float* left, float* right, int32_t n, float target);
    // Silences every sounding player and the room without rebuilding anything.
    void Reset();

    BowPlayer& PlayerAt (BowFamily family, int32_t seat) { return players[(size_t) (8 * (int32_t) family + seat)]; }
};

// Which family plays a note in the Mixed lineup, avoiding one family when given; none when no seated family fits.
std::optional<BowFamily> ChooseMixedFamily (const BowEnsemble& ensemble, const SkelmorFrame::Voice& voice,
                                            const SkelmorFrame::Voice* other, std::optional<BowFamily> avoid);

// The order of chord candidates: the higher pitch first, then the larger note id; false both ways with a NaN.
bool VoicePitchOrder (const SkelmorFrame::Voice& a, const SkelmorFrame::Voice& b);

// Whether a pitch lies in the range of an instrument, its low-string extension included.
bool FitsInstrument (const BowInstrument& instrument, float pitch);
