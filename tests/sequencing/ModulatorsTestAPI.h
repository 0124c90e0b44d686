#pragma once

#include "rack_api/EngineTimingRecord.h"
#include "tests/support/face/FaceModuleAPI.h"

#include <array>
#include <string>

// The Modulators module's host for tests: its own table and the driver host's, real textures, defaults kept for
// resets as the rack keeps them, and a published beat clock the test sets.
class ModulatorsTestAPI : public FaceModuleAPI
{
public:
    static constexpr int host = 6;

    ModulatorsTestAPI() : FaceModuleAPI (host) {}

    void StoreParameterDefaults (int h) override
    {
        if (auto* table = Table (h))
            for (size_t i = 0; i < defaults.size(); ++i)
                if (table[i].kind != ModulationSource::Cable)
                    defaults[i] = table[i];
    }
    // A cable into the parameter goes back to the default; a plain parameter frees the first cable that follows it.
    void ResetParameter (int h, int parameter) override
    {
        auto* table = Table (h);
        if (table == nullptr)
            return;
        if (table[parameter].kind != ModulationSource::Cable)
            for (auto& record : driver)
                if (record.kind == ModulationSource::Cable && record.target == &table[parameter])
                {
                    record = ModulationSource {};
                    return;
                }
        table[parameter] = defaults[(size_t) parameter];
    }
    int32_t GetParameterState (int, int parameter) override { return states[(size_t) parameter]; }
    const int32_t* GetBlockCounterAddress() override { return reinterpret_cast<const int32_t*> (&timing); }
    void SetHoveredOwnParameter (int parameter) override { hovered = parameter; }

    EngineTimingRecord timing;
    std::array<ModulationSource, 100> defaults {};
    int hovered = -1;
};
