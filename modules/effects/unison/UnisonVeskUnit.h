#pragma once

#include "modules/amps/VeskUnit.h"

#include <array>
#include <cstdint>
#include <memory>

struct StringBuffer;

// Turns every note of a six-string plane into a small ensemble: per note a voice in which four or eight players
// play the note, the first directly and the others from a delay line whose delay and level wander in random walks
// seeded by the note's id, spread across the stereo field with constant-power pans. Other input leaves as its dry
// stereo form. The output is always two channels of the unit's own. Knob entries 0..6: enable, players, pitch
// drift, stagger, level drift, width, mix.
class UnisonVeskUnit final : public VeskUnit
{
public:
    static constexpr int32_t voiceCount = 32;
    static constexpr int32_t playerCount = 8;
    static constexpr int32_t ringLength = 4096;
    static constexpr int32_t updateInterval = 64;
    static constexpr int32_t parameterCount = 7;
    static constexpr float defaults[parameterCount] = { 1.0f, 0.0f, 0.3f, 0.625f, 0.375f, 0.85f, 1.0f };

    UnisonVeskUnit();

    // Frees every voice and takes the next block's settings without smoothing; 0 leaves the unit unprepared.
    void SetRate (int32_t sampleRate);
    int32_t GetRate() const { return rate; }

    const VeskNoteList* Process (const VeskNoteList* notes, const VeskUnitFrame* input, const float* knobs,
                                 VeskUnitFrame* output) override;
    bool QueryFlag() const override { return true; }

    // A random walk of 64-sample steps between points a smooth segment of 0.65 to 1.8 seconds apart.
    struct Drifter
    {
        uint64_t state = 0;
        uint32_t step = 0;
        uint32_t steps = 0;
        double previous = 0.0;
        double next = 0.0;

        // Moves on one step at the given amplitude; from and to receive the walk at the step's ends.
        void Advance (double amplitude, int32_t sampleRate, double& from, double& to);
    };

    struct Player
    {
        Drifter delayDrift;
        Drifter levelDrift;
        double baseDelay = 0.0;
        double delay = 0.0;
        double delayStep = 0.0;
        double gain = 1.0;
        double gainStep = 0.0;
    };

    struct Voice
    {
        uint64_t id = 0;
        uint64_t expectedAge = 0;
        uint64_t written = 0;
        std::array<Player, playerCount> players {};
        uint32_t countdown = 0;
        uint32_t silence = 0;
        bool matched = false;
        float last[2] {};
    };

    // SplitMix64's output function and its top 53 bits as a fraction of 1.
    static uint64_t Mix (uint64_t z);
    static double Unit (uint64_t z);
    // The player's pan gains (left, right) at a width for N players; 0 for players N and above.
    static void PanGains (double width, int32_t players, double* left, double* right);

    const Voice& GetVoice (int32_t v) const { return voices[(size_t) v]; }

private:
    void ResetVoices();
    void StartVoice (Voice& voice, uint64_t id);
    void Update (Voice& voice);
    // One sample of a voice: writes e into its ring and returns its stereo output.
    void Step (int32_t v, float e, double& left, double& right);
    double DriftAmplitude() const;

    int32_t rate = 0;
    std::unique_ptr<float[]> rings;
    std::array<Voice, voiceCount> voices {};
    // The string record that owns each voice in the current block, or -1.
    std::array<int32_t, voiceCount> owners {};

    float smoothed[parameterCount] {};
    float target[parameterCount] {};
    double panLeft[playerCount] {}, panRight[playerCount] {};
    double targetLeft[playerCount] {}, targetRight[playerCount] {};
    float dryLeft[128] {}, dryRight[128] {};
    float outLeft[128] {}, outRight[128] {};
    float mono[128] {};

    double smoothing = 0.0;
    double rampStep = 0.0;
    double fade[2] {};
    int32_t fadeCountdown = 0;
    bool smoothersSet = false;
    bool previousValid = false;
    uint64_t expectedPosition = 0;
};
