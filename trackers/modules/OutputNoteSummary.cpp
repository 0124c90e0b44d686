#include "trackers/modules/OutputNoteSummary.h"

#include "modules/framework/SkelmorFrame.h"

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
        summary.pitch[i] = voice.pitch[(voice.pitchHead + SkelmorFrame::historyLength) % SkelmorFrame::historyLength];
        summary.pressure[i] = std::max (voice.pressure[(voice.pressureHead + SkelmorFrame::historyLength)
                                                       % SkelmorFrame::historyLength], 1.0f);
    }
    summary.count = n;
}
