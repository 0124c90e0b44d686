#include "interface/Preferences.h"
#include "state/TextTree.h"

#include <cstddef>
#include <cstdint>
#include <limits>
#include <string_view>

// A "tavrel 3.txt" as a person may have written it: every line the reader does not take comes back from the text the
// writer makes of what it read, so that none is lost, and reading that text again takes no line the first reading did
// not.
extern "C" int LLVMFuzzerTestOneInput (const uint8_t* data, size_t size)
{
    if (size > static_cast<size_t> (std::numeric_limits<int32_t>::max()))
        return 0;
    const std::string_view text (reinterpret_cast<const char*> (data), size);
    Preferences::Values values;
    values.file = Preferences::ReadKeyLines (text, [&values] (const TextTreeNode& key) {
        return Preferences::ApplyLine (key, values);
    });
    if (! values.file.rewritable)
        return 0;
    const std::string written = Preferences::Format (values);
    Preferences::Values again;
    again.file = Preferences::ReadKeyLines (written, [&again] (const TextTreeNode& key) {
        return Preferences::ApplyLine (key, again);
    });
    if (! again.file.rewritable || again.file.keptLines != values.file.keptLines)
        __builtin_trap();
    return 0;
}
