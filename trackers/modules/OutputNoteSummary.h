#pragma once

#include <atomic>
#include <cstdint>

struct SkelmorFrame;

// The newest pitch, pressure and age of up to six notes a tracker hands out, for its string meters.
struct OutputNoteSummary
{
    static constexpr int32_t maxNotes = 6;

    int32_t count = 0;
    float pitch[8] {};
    // Never below 1.0.
    float pressure[8] {};
    int32_t age[8] {};
};

// A null frame empties the summary; a frame count of 0 or less is stored as it is.
void SummarizeOutputNotes (OutputNoteSummary& summary, const SkelmorFrame* frame);

// A summary handed from the host thread (Store) to a face on the render side (Load) without locks; a value may be
// one block old but is never torn.
class SharedOutputNoteSummary
{
public:
    void Store (const OutputNoteSummary& summary);
    OutputNoteSummary Load() const;

private:
    std::atomic<int32_t> count { 0 };
    std::atomic<float> pitch[OutputNoteSummary::maxNotes] {};
    std::atomic<float> pressure[OutputNoteSummary::maxNotes] {};
    std::atomic<int32_t> age[OutputNoteSummary::maxNotes] {};
};
