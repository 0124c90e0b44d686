#include "modules/media/EXSInstrument.h"

#include <cstddef>
#include <cstdint>
#include <vector>

// An EXS instrument file; copied into a buffer of exactly its size so that a read past its end is caught.
extern "C" int LLVMFuzzerTestOneInput (const uint8_t* data, size_t size)
{
    const std::vector<uint8_t> file (data, data + size);
    SampleBank bank;
    if (! ReadEXSInstrument (file.data(), (int64_t) file.size(), "/banks", bank) && ! bank.empty())
        __builtin_trap();
    return 0;
}
