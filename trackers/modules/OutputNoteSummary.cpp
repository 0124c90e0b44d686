/*
 * Reduces a tracker's frame to the newest values of its first six voices and passes them between
 * threads through separate atomics. SummarizeOutputNotes fills a plain struct on the writing side;
 * Store copies it entry by entry and releases count last, and Load acquires count first, so the
 * entries it then reads are at least as new as that count.
 */
#include "trackers/modules/OutputNoteSummary.h"

#include "rack_api/SkelmorFrame.h"

#include <algorithm>

void SummarizeOutputNotes (OutputNoteSummary& summary, const SkelmorFrame* frame)
{
    if (frame == nullptr)
    {
        summary.count = 0;
        return;
    }

    const int32_t n = std::min (frame->count, OutputNoteSummary::maxNotes);
    for (int32_t i = 0; i < n; ++i)
    {
        const auto& voice = frame->voices[i];
        summary.age[i] = voice.age;
        // Adding historyLength before the modulo keeps the index from going negative for a head as
        // low as -historyLength.
        summary.pitch[i] = voice.pitch[(voice.pitchHead + SkelmorFrame::historyLength) % SkelmorFrame::historyLength];
        summary.pressure[i] = std::max (voice.pressure[(voice.pressureHead + SkelmorFrame::historyLength)
                                                       % SkelmorFrame::historyLength], 1.0f);
    }
    summary.count = n;
}

void SharedOutputNoteSummary::Store (const OutputNoteSummary& summary)
{
    // The count itself travels unlimited, so both loops clamp it before indexing: a count of -1
    // copies no entries but still reaches the reader as -1.
    for (int32_t i = 0; i < std::clamp (summary.count, 0, OutputNoteSummary::maxNotes); ++i)
    {
        pitch[i].store (summary.pitch[i], std::memory_order_relaxed);
        pressure[i].store (summary.pressure[i], std::memory_order_relaxed);
        age[i].store (summary.age[i], std::memory_order_relaxed);
    }
    count.store (summary.count, std::memory_order_release);
}

OutputNoteSummary SharedOutputNoteSummary::Load() const
{
    OutputNoteSummary summary;
    summary.count = count.load (std::memory_order_acquire);
    for (int32_t i = 0; i < std::clamp (summary.count, 0, OutputNoteSummary::maxNotes); ++i)
    {
        summary.pitch[i] = pitch[i].load (std::memory_order_relaxed);
        summary.pressure[i] = pressure[i].load (std::memory_order_relaxed);
        summary.age[i] = age[i].load (std::memory_order_relaxed);
    }
    return summary;
}
