#include "instruments/bow/BowModule.h"
#include "state/ByteBuffer.h"
#include "state/LoadData.h"
#include "state/TextTree.h"
#include "tests/support/CabledModuleAPI.h"

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <string>

// Any text as the Bow Section's saved lines, loaded into a fresh module: every knob keeps a finite value in 0..1 or
// a cable to a knob that exists, and the module saves again.
extern "C" int LLVMFuzzerTestOneInput (const uint8_t* data, size_t size)
{
    if (size > (1u << 16))
        return 0;
    static CabledModuleAPI api (5);
    const std::string text = "host 5 : Synth\n{\n" + std::string (reinterpret_cast<const char*> (data), size) + "\n}";
    TextTreePool pool;
    TextTreeParser parser (text.data(), (int32_t) text.size(), &pool);
    LoadData state;
    state.state = parser.ParseNode (nullptr);
    auto module = std::make_unique<BowModule> (api);
    module->LoadState (state);
    for (int32_t i = 0; i < BowModule::knobCount; ++i)
    {
        const ModulationSource& source = module->sources[i];
        if (source.kind == ModulationSource::Cable ? source.cableParameter < 0 || source.cableParameter >= VeskModule::knobCount
                                                   : ! (source.value >= 0.0f && source.value <= 1.0f))
            std::abort();
    }
    ByteBuffer out;
    module->SaveSettings (out);
    return 0;
}
