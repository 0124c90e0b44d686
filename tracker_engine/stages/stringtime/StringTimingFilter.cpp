/*
 * Builds the model and a ring longer than its window, which is 672 samples at 48000 Hz.
 */
#include "tracker_engine/stages/stringtime/StringTimingFilter.h"

namespace stringtime
{
    StringTimingFilter::StringTimingFilter (int32_t rate, int32_t tail)
        : model (std::make_unique<StringTimingModel> (rate, tail)), decimated (kRingLength)
    {
    }
}
