#include "modules/media/SampleBankText.h"

#include <cstddef>
#include <cstdint>
#include <string>

// An ".opensampler" bank text; a sample folder of "/" or "." exists, so the fuzzer reaches the groups.
extern "C" int LLVMFuzzerTestOneInput (const uint8_t* data, size_t size)
{
    SampleBank bank;
    std::vector<std::string> errors;
    ReadSampleBankText (std::string (reinterpret_cast<const char*> (data), size), "/fuzz.opensampler", bank, errors);
    for (const auto& group : bank)
        for (const auto& region : group.regions)
            if (region.rootKey <= 0 || region.samplePath.empty())
                __builtin_trap();
    return 0;
}
