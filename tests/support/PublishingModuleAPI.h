#pragma once

#include "tests/support/CabledModuleAPI.h"

#include <array>

// A CabledModuleAPI whose audio side reads its own copy of the module's knobs, as the player publishes it; here it
// is published only when a test copies own into audio, so the user interface's edits never touch what the audio
// thread reads.
class PublishingModuleAPI : public CabledModuleAPI
{
public:
    explicit PublishingModuleAPI (int host) : CabledModuleAPI (host), ownHost (host) {}

    ModulationSource* GetAlternateParameterSources (int h) override
    {
        return h == 0 || h == ownHost ? audio.data() : CabledModuleAPI::GetAlternateParameterSources (h);
    }

    std::array<ModulationSource, 100> audio {};

private:
    const int ownHost;
};
