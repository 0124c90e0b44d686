#include "interface/Preferences.h"
#include "state/TextTree.h"

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <string_view>

namespace
{
    Preferences::Values ReadText (std::string_view text)
    {
        Preferences::Values values;
        values.file = Preferences::ReadKeyLines (text, [&values] (const TextTreeNode& key) {
            return Preferences::ApplyLine (key, values);
        });
        return values;
    }

    int32_t Percent (float level)
    {
        return (int32_t) std::floor ((double) level * 100.0 + 0.5);
    }

    // Whether b holds what a does as the file keeps it: levels in whole percent, and no instrument the file does not
    // name (wind is read, not written).
    bool SameAsKept (const Preferences::Values& a, const Preferences::Values& b)
    {
        const int32_t instrument = a.instrument == 17 || a.instrument == 20 || a.instrument == 30 ? a.instrument : 0;
        return b.instrument == instrument && a.inputGain == b.inputGain && Percent (a.inputGate) == Percent (b.inputGate)
            && Percent (a.inputDynamics) == Percent (b.inputDynamics)
            && Percent (a.inputSensitivity) == Percent (b.inputSensitivity)
            && Percent (a.inputBrightness) == Percent (b.inputBrightness) && a.stringTuning == b.stringTuning
            && a.stringChannels == b.stringChannels && a.stringGates == b.stringGates && a.settings == b.settings
            && a.window.width == b.window.width && a.window.height == b.window.height;
    }
}

// A "tavrel 3.txt" as a person may have written it: every line the reader does not take comes back from the text the
// writer makes of what it read, so that none is lost, and reading that text again takes no line the first reading did
// not. What it took comes back as it was taken: reading the written text gives the same values, to the whole percent
// the file keeps a level in, so the writer leaves out no value the reader took and writes none it reads otherwise.
extern "C" int LLVMFuzzerTestOneInput (const uint8_t* data, size_t size)
{
    if (size > static_cast<size_t> (std::numeric_limits<int32_t>::max()))
        return 0;
    const Preferences::Values values = ReadText (std::string_view (reinterpret_cast<const char*> (data), size));
    if (! values.file.rewritable)
        return 0;
    const Preferences::Values again = ReadText (Preferences::Format (values));
    if (! again.file.rewritable || again.file.keptLines != values.file.keptLines || ! SameAsKept (values, again))
        __builtin_trap();
    return 0;
}
