#include "modules/media/SFZBank.h"

#include <cstddef>
#include <cstdint>
#include <string>

// An SFZ bank text; every region the parser makes ends with a velocity range.
extern "C" int LLVMFuzzerTestOneInput (const uint8_t* data, size_t size)
{
    SampleBank bank;
    ParseSFZText (std::string (reinterpret_cast<const char*> (data), size), "/banks", bank);
    for (const auto& group : bank)
        for (const auto& region : group.regions)
            if (region.lowVelocity == 0 && region.highVelocity == 0)
                __builtin_trap();
    return 0;
}
