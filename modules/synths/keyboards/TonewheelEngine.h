#pragma once

#include "modules/framework/AudioBlock.h"
#include "modules/synths/keyboards/KeyboardKeyTracker.h"
#include "modules/synths/keyboards/PickAttackDetector.h"
#include "modules/synths/keyboards/TonewheelChain.h"

#include <array>
#include <cstdint>

// The organ's knob values for one block.
struct TonewheelRegistration
{
    // 16′, 5⅓′, 8′, 4′, 2⅔′, 2′, 1⅗′, 1⅓′, 1′; 0..1.
    std::array<float, 9> drawbars { 1.0f, 1.0f, 1.0f, 0.0f, 0.0f, 0.0f, 0.0f, 0.0f, 0.0f };
    // OFF, 2ND SOFT, 2ND NORM, 3RD SOFT, 3RD NORM.
    int32_t percussion = 3;
    // OFF, V1, V2, V3, C1, C2, C3.
    int32_t scanner = 6;
    // DIRECT, BRAKE, SLOW, FAST.
    int32_t rotary = 2;
    float expression = 0.86f;
    float click = 0.58f;
    float decay = 0.23f;
    float drive = 0.22f;
};

// The tonewheel organ: 91 sine wheels, a 73-key manual whose keys close nine drawbar contacts each with their own
// timing, sharpness and bounce, the key click that the guitar's own pick adds, leakage between wheels, single-trigger
// percussion, and the chain of scanner, expression, drive and rotary cabinet. Built for one sample rate (22050 to
// 192000) off the audio thread; processing allocates nothing.
class TonewheelEngine : private KeyboardKeyTracker::Listener
{
public:
    static constexpr int32_t wheelCount = 91;
    static constexpr int32_t keyCount = KeyboardKeyTracker::keyCount;
    static constexpr int32_t contacts = 9;

    struct Tonewheel
    {
        uint32_t startPhase = 0;
        uint32_t increment = 0;
        float level = 0.0f;
        float third = 0.0f;
        // Running, target at the last update, and per-sample step, for the drawbar and percussion sums.
        float amplitude = 0.0f, amplitudeTarget = 0.0f, amplitudeStep = 0.0f;
        float percussion = 0.0f, percussionTarget = 0.0f, percussionStep = 0.0f;
    };

    struct TonewheelKey
    {
        std::array<int32_t, contacts> wheel {};
        std::array<float, contacts> position {};
        std::array<float, contacts> contact {};
        std::array<float, contacts> start {};
        std::array<float, contacts> close {};
        float ramp = 1.0f;
        float bounce = 0.0f;
        float level = 0.0f;
        uint8_t active = 0;
        uint8_t settled = 0;
    };

    // The frequency of wheel w from the gear ratios.
    static double WheelFrequency (int32_t wheel);

    void Create (double sampleRate);
    void Reset();
    void SetRegistration (const TonewheelRegistration& registration);
    // One block of count samples: voices press and release keys; plane (a six-string record) or mono is the guitar
    // audio whose picks colour the key attacks; either may be null.
    void ProcessBlock (const KeyboardKeyTracker::Voice* voices, int32_t voiceCount, const StringBuffer* plane,
                       const float* mono, float* left, float* right, int32_t count);

    const TonewheelKey& Key (int32_t k) const { return keys[(size_t) k]; }
    const KeyboardKeyTracker& Tracker() const { return tracker; }
    const TonewheelChain& Chain() const { return chain; }
    double PercussionEnvelope() const { return envelope; }

    // The time base of key events and picks, in samples; it may wrap around.
    uint32_t sampleCounter = 0;

private:
    void KeyEvent (int32_t key, TriggerEvent* claimed) override;
    void Update();

    const float* sine = nullptr;
    double sampleRate = 0.0;
    double update = 0.0;
    std::array<Tonewheel, wheelCount> wheels {};
    std::array<TonewheelKey, keyCount> keys {};
    KeyboardKeyTracker tracker;
    PickAttackDetector detector;
    TonewheelChain chain;

    std::array<float, contacts> gain {}, gainTarget {};
    std::array<float, 2> percussionLevel {}, percussionTarget {};
    float click = 0.0f;
    float clickLevel = 0.0f;
    float lastDecay = -1.0f;
    double decayFactor = 0.0;
    double envelope = 0.0;
    uint8_t percussionOn = 0;
    uint8_t firstRegistration = 1;

    std::array<int32_t, wheelCount> activeWheels {};
    int32_t activeCount = 0;
    int32_t countdown = 0;
    std::array<float, wheelCount> busA {}, busB {}, busP {};
};
