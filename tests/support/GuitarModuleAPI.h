#pragma once

#include "tests/support/CabledModuleAPI.h"

// A cabled module API whose guitar is in standard tuning, for modules that read their strings' notes.
class GuitarModuleAPI : public CabledModuleAPI
{
public:
    using CabledModuleAPI::CabledModuleAPI;
    int32_t GetStringTuning (int string) override
    {
        static constexpr int32_t standard[6] = { 40, 45, 50, 55, 59, 64 };
        return string >= 0 && string < 6 ? standard[string] : 0;
    }
};
