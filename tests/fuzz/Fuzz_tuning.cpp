/*
 * Reads one input as a scale and as a keyboard mapping, then builds a table from the two and asks
 * it for one frequency. The steps have separate try blocks, so a TuningError in one leaves its
 * default in place and the next still runs.
 */
#include "dsp/tuning/KeyboardMapping.h"
#include "dsp/tuning/ScalaScale.h"
#include "dsp/tuning/TuningError.h"
#include "dsp/tuning/TuningTable.h"

#include <cstddef>
#include <cstdint>
#include <string_view>

// The same bytes as a scale and as a mapping, and, when both read, the tuning they make.
extern "C" int LLVMFuzzerTestOneInput (const uint8_t* data, size_t size)
{
    const std::string_view text (reinterpret_cast<const char*> (data), size);
    tuning::ScalaScale scale = tuning::ScalaScale::EqualTemperament();
    tuning::KeyboardMapping mapping;
    try
    {
        scale = tuning::ScalaScale::Parse (text);
    }
    catch (const tuning::TuningError&)
    {
    }
    try
    {
        mapping = tuning::KeyboardMapping::Parse (text);
    }
    catch (const tuning::TuningError&)
    {
    }
    try
    {
        const tuning::TuningTable table (scale, mapping);
        // The volatile target keeps the lookup from being optimised away.
        volatile double sink = table.Frequency (60);
        (void) sink;
    }
    catch (const tuning::TuningError&)
    {
    }
    return 0;
}
