#pragma once

#include "modules/framework/AudioBlock.h"
#include "modules/synths/keyboards/KeyboardKeyTracker.h"
#include "modules/synths/keyboards/PickAttackDetector.h"

#include <array>
#include <cstdint>

// The combo organ's knob values for one block.
struct ComboRegistration
{
    // Tone tabs 0, Multi-Tone Booster 1.
    uint8_t booster = 1;
    // Bits: BASS 16′, STRINGS 16′, FLUTE 8′, OBOE 8′, TRUMPET 8′, STRINGS 8′, FLUTE 4′, STRINGS 4′, 2⅔′.
    int32_t toneTabs = 100;
    // Bits: 16′, 8′, 4′, 2⅔′.
    int32_t boosterTabs = 6;
    // OFF, SLOW LIGHT, SLOW HEAVY, FAST LIGHT, FAST HEAVY.
    int32_t vibrato = 1;
    float swell = 0.8f;
    float knee = 0.5f;
    float click = 0.58f;
    float drive = 0.22f;
};

// A divide-down combo organ upper manual: twelve top-octave generators divided down to every note, band-limited
// pulse waves voiced by tone tabs, a pitch vibrato shared by the generators, and a booster circuit whose treble path
// opens with the knee lever. Mono, written to both sides. Built for one sample rate off the audio thread; processing
// allocates nothing.
class ComboOrganEngine : private KeyboardKeyTracker::Listener
{
public:
    static constexpr int32_t generatorCount = 12;
    static constexpr int32_t dividerCount = 104;
    static constexpr int32_t keyCount = KeyboardKeyTracker::keyCount;

    // One period of the pulse of the given duty at phase 0..1, its discontinuities smoothed over dt (the phase step
    // of a sample).
    static float Pulse (float phase, float duty, float dt);

    void Create (double sampleRate);
    void Reset();
    void SetRegistration (const ComboRegistration& registration);
    void ProcessBlock (const KeyboardKeyTracker::Voice* voices, int32_t voiceCount, float* left, float* right,
                       int32_t count, const StringBuffer* plane, const float* mono);

    const KeyboardKeyTracker& Tracker() const { return tracker; }
    float Envelope (int32_t key) const { return envelopes[(size_t) key]; }

    // The time base of key events and picks, in samples; it may wrap around.
    uint32_t sampleCounter = 0;

private:
    struct Generator
    {
        uint32_t phase = 0;
        uint32_t increment = 0;
    };

    struct Divider
    {
        int32_t generator = 0;
        int32_t shift = 0;
        float duty = 0.0f;
        float width = 0.0f;
        float fraction = 0.0f;
    };

    struct Filter
    {
        float g = 0.0f, k = 0.0f, h = 0.0f, s1 = 0.0f, s2 = 0.0f;
        float bp = 0.0f, lp = 0.0f, hp = 0.0f;

        void Set (double hertz, double q, double sampleRate);
        void Run (float x);
    };

    enum Tab { bass16, strings16, flute8, oboe8, trumpet8, strings8, flute4, strings4, twoThirds, tabCount };
    static constexpr int32_t footageCount = 4;
    static constexpr int32_t octaveFilters = 10;

    void KeyEvent (int32_t key, TriggerEvent* claimed) override;

    const float* sine = nullptr;
    double sampleRate = 0.0;
    KeyboardKeyTracker tracker;
    PickAttackDetector detector;
    std::array<float, keyCount> envelopes {};
    std::array<float, keyCount> factors {};
    std::array<int32_t, keyCount> activeKeys {};
    int32_t activeCount = 0;
    std::array<Generator, generatorCount> generators {};
    std::array<Divider, dividerCount> dividers {};
    std::array<Filter, octaveFilters> octaves {};
    Filter oboe, trumpet, strings, booster;

    float tabFactor = 0.0f, controlFactor = 0.0f, outputFactor = 0.0f, dcFactor = 0.0f;
    std::array<float, tabCount> tabs {}, tabTargets {};
    std::array<float, footageCount> footages {}, footageTargets {};
    float knee = 0.0f, swell = 0.0f, drive = 0.0f, depth = 0.0f;
    float kneeTarget = 0.0f, swellTarget = 0.0f, driveTarget = 0.0f, depthTarget = 0.0f;
    float click = 0.0f;
    float tapLevel = 0.0f;
    uint32_t vibratoPhase = 0;
    uint32_t vibratoIncrement = 0;
    float previousDrive = 0.0f;
    float dc = 0.0f;
    float output = 0.0f;
    uint8_t firstRegistration = 1;
};
