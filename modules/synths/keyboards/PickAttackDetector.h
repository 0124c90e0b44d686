#pragma once

#include "modules/framework/AudioBlock.h"
#include "modules/synths/keyboards/KeyboardKeyTracker.h"

#include <array>
#include <cstdint>

// Finds pick transients in the guitar audio that reaches an organ, sample by sample; tags each with its note when
// the input carries per-note parts (the six-string plane); and records a short normalised copy of the transient,
// which the key that claims the event replays as part of its click. Its events are the source that the organ's key
// tracker claims from.
class PickAttackDetector
{
public:
    static constexpr int32_t ringSize = 16384;
    static constexpr uint32_t ringMask = ringSize - 1;
    static constexpr int32_t maxParts = 8;

    struct Part
    {
        const StringBuffer::Entry* entries = nullptr;
        int32_t count = 0;
        int64_t noteId = 0;
        // Samples since the part's note began, at the block's first sample.
        int64_t age = 0;
        uint8_t flag = 0;
        float previous = 0.0f;
    };

    // One block's input, on the caller's stack.
    struct BlockView
    {
        const float* row = nullptr;
        std::array<Part, maxParts> parts {};
        int32_t partCount = 0;
        float previous = 0.0f;
        uint8_t captureOn = 0;
    };

    enum InputMode : int32_t { noInput = 0, monoInput = 1, stringInput = 2 };

    void Create (double sampleRate);
    // Everything but the rate's constants back to the start.
    void Reset();
    // plane is used when its rate and length fit the block, else mono; a plane that does not follow on from the
    // last one, or a change of input, restarts the detector.
    void BeginBlock (BlockView& view, const StringBuffer* plane, const float* mono, int32_t length, bool captureOn);
    // The new pending event found at input sample column, at time now; null when none (or capture is off).
    TriggerEvent* ProcessSample (const BlockView& view, int32_t column, uint32_t now);
    // The replayed transients of the claims for the current sample.
    float ReadTap();
    // Gives a fresh event to the most recently struck key of the block's voices that claimed nothing within the
    // attribution window; returns that key or -1.
    int32_t AttachLate (TriggerEvent& event, KeyboardKeyTracker& tracker, uint32_t now);

    TriggerEventSource& Source() { return source; }
    int32_t Mode() const { return inputMode; }
    const TriggerEvent& Newest() const { return source.events[source.head % TriggerEventSource::eventCount]; }

private:
    void Restart();

    TriggerEventSource source;
    std::array<float, ringSize> tap {};

    double sampleRate = 0.0;
    float c690 = 0.0f, c4400 = 0.0f, c1500 = 0.0f, c16ms = 0.0f;
    float decayFast = 0.0f, tapDecay = 0.0f;
    int32_t captureLength = 0, fadeInLength = 0, fadeOutLength = 0, holdOff = 0, minimumGap = 0;
    // Samples after a key event within which a pick found later still goes to that key.
    double lateWindow = 0.0;

    int32_t inputMode = noInput;
    int32_t captureRemaining = 0;
    int32_t holdCount = 0;
    uint64_t planePosition = 0;

    struct Slot
    {
        int64_t noteId = 0;
        float last = 0.0f;
    };
    std::array<Slot, maxParts> slots {};

    float lastSample = 0.0f;
    float low1 = 0.0f, low2 = 0.0f, band = 0.0f;
    float peak = 0.0f, peakSlow = 0.0f;
    float slopePeak = 0.0f, slopeSlow = 0.0f;
    float levelPeak = 0.0f, levelSlow = 0.0f;
    float tapGain = 0.0f, tapSmooth = 0.0f, tapLow = 0.0f;
    uint8_t armed = 1;
    uint8_t gap = 0;
};
