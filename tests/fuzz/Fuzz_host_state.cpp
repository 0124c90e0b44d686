#include "tests/fuzz/FuzzInterface.h"

#include <cstddef>
#include <cstdint>

// A host's saved state chunk, as a plug-in host hands it back.
extern "C" int LLVMFuzzerTestOneInput (const uint8_t* data, size_t size)
{
    if (size > (1u << 22))
        return 0;
    auto& owner = FuzzInterface();
    owner.LoadHostState (data, (int) size, {});
    owner.RunCommandsSynchronously();
    owner.ServiceCommands();
    return 0;
}
