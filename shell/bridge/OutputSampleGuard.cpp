#include "shell/bridge/OutputSampleGuard.h"

#include "common/LoudestSample.h"

#include <cmath>

void OutputSampleGuard::Mend (float* samples, int count) noexcept
{
    int64_t mendedHere = 0;
    for (int i = 0; i < count; ++i)
    {
        const float sample = samples[i];
        if (IsSoundSample (sample))
            continue;
        ++mendedHere;
        samples[i] = ! std::isfinite (sample) ? 0.0f : sample > 0.0f ? kLoudestSample : -kLoudestSample;
    }
    if (mendedHere != 0)
        mended.fetch_add (mendedHere, std::memory_order_relaxed);
}

std::string OutputSampleGuard::TakeReport()
{
    const int64_t count = Mended();
    if (count == 0 || reported.exchange (true))
        return {};
    return "The output held " + std::to_string (count) + " samples that were not finite or beyond +24 dBFS; they left "
           "as silence or at +24 dBFS (said once a session)";
}
