#include "state/ByteBuffer.h"
#include "tests/fuzz/FuzzInterface.h"

#include <cstddef>
#include <cstdint>

// Patch text through the whole loader: parsing, then building the rack it describes.
extern "C" int LLVMFuzzerTestOneInput (const uint8_t* data, size_t size)
{
    if (size > (1u << 20))
        return 0;
    auto& owner = FuzzInterface();
    ByteBuffer bytes;
    AppendBytes (bytes, data, (int32_t) size);
    juce::String error;
    owner.LoadPatchData (bytes, false, {}, error);
    owner.ServiceCommands();
    return 0;
}
