#pragma once

#include "modules/framework/ModuleHostProcessor.h"
#include "modules/framework/SkelmorModule.h"
#include "state/LoadData.h"

#include <cstdint>

// The rack node of a keyboard instrument: it builds its module, keeps the module's knobs as the reset defaults,
// loads the saved state and prepares the module for the engine's rate, all while the node is built, before any
// block. Tag only tells the instrument kinds apart.
template <typename Module, int Tag>
class KeyboardInstrumentProcessor final : public ModuleHostProcessor
{
public:
    KeyboardInstrumentProcessor (ModuleAPI& motherApi, PluginHostID hostId, const LoadData& state, int32_t sampleRate)
        : ModuleHostProcessor (motherApi, Module::rackName, Module::rackName, hostId)
    {
        auto* instrument = new Module (moduleApi);
        moduleApi.StoreParameterDefaults (moduleApi.GetHostId());
        const bool loaded = state.state != nullptr && instrument->LoadState (state);
        if (! loaded && state.binaryBegin != nullptr && state.binaryEnd > state.binaryBegin)
            instrument->LoadBinaryState (state.binaryBegin, (int32_t) (state.binaryEnd - state.binaryBegin));
        module = instrument;
        PrepareModule (sampleRate, 128);
    }

    // An instrument's word: its output replaces the slot's audio.
    ProcessorCapabilities GetCapabilities() override
    {
        ProcessorCapabilities capabilities;
        capabilities.audioClass = 1;
        if (module != nullptr)
            capabilities.noteClass = (uint8_t) (((uint32_t) module->IsNoteEffect() & 0x7fu) << 1);
        return capabilities;
    }

    Module& GetInstrument() const { return *static_cast<Module*> (module); }
};
