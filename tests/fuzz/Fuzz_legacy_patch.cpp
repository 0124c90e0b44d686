#include "common/Utf8Text.h"
#include "interface/LegacyPatchImport.h"
#include "state/XmlReading.h"
#include "tests/fuzz/FuzzInterface.h"

#include <cstddef>
#include <cstdint>
#include <string_view>

// A Tavrel 2 patch through the XML reader and the import that rebuilds its rack.
extern "C" int LLVMFuzzerTestOneInput (const uint8_t* data, size_t size)
{
    if (size > (1u << 20))
        return 0;
    auto& owner = FuzzInterface();
    const auto root = ParseXmlText (TextFromUtf8 ({ reinterpret_cast<const char*> (data), size }));
    juce::String errors;
    ImportLegacyPatch (owner, "/fuzz.opatch", root.get(), errors);
    owner.ServiceCommands();
    return 0;
}
