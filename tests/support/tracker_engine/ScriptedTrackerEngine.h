#pragma once

#include "tracker_engine/live/TrackerEngine.h"

#include <array>
#include <cstdint>
#include <vector>

// A note the scripted engine reports from its first to its last hop (inclusive, counted from 0 after construction or
// reset).
struct ScriptedNote
{
    int32_t firstHop = 0;
    int32_t lastHop = 0;
    float pitch = 0.0f;
};

// A tracker engine that plays a script of notes instead of analysing: each completed hop reports the notes the script
// holds for it (at most 6), each note keeping one key for its whole life, with the running sample count as header.
// Entries past the count carry a marker, as a stage's frame on the stack may, so that what reaches a client shows
// whether they were cleared. It keeps the loudest sample it took in.
class ScriptedTrackerEngine : public live::TrackerEngine
{
public:
    static constexpr uint64_t kUnusedKey = 0xdeadbeefULL;

    explicit ScriptedTrackerEngine (std::vector<ScriptedNote> script);

    void Process (const float* samples, size_t count, TrackerFrameCallback callback, void* context) override;
    void Reset() override;

    // The key the engine gives the script's note at index.
    static uint64_t KeyOf (size_t index) noexcept { return 1000 + 7 * index; }

    uint64_t SamplesTaken() const noexcept { return samplesTaken; }
    int32_t HopsCompleted() const noexcept { return hops; }
    float LoudestSample() const noexcept { return loudest; }
    int32_t Resets() const noexcept { return resets; }

    // Process calls so far, and the sample counts of the calls from the mark-th on (the latest 16 at most).
    uint64_t Calls() const noexcept { return calls; }
    std::vector<size_t> CallSizesSince (uint64_t mark) const;

private:
    static constexpr size_t kRecordedCalls = 16;

    std::vector<ScriptedNote> script;
    live::HopGrid grid;
    uint64_t samplesTaken = 0;
    int32_t hops = 0;
    float loudest = 0.0f;
    int32_t resets = 0;
    uint64_t calls = 0;
    std::array<size_t, kRecordedCalls> callSizes {};
};
