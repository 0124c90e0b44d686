#pragma once

#include "tests/support/CabledModuleAPI.h"

// A module API whose guitar is in standard tuning, for modules that read their strings' notes; over a cabled module
// API, or over one that also hands out drawing textures.
template <typename Base>
class StandardTuning : public Base
{
public:
    using Base::Base;
    int32_t GetStringTuning (int string) override
    {
        static constexpr int32_t standard[6] = { 40, 45, 50, 55, 59, 64 };
        return string >= 0 && string < 6 ? standard[string] : 0;
    }
};

using GuitarModuleAPI = StandardTuning<CabledModuleAPI>;
