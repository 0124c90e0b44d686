#pragma once

#include "tests/tracker_modules/TavrelTestAPI.h"

#include <algorithm>
#include <iterator>
#include <string>
#include <vector>

// A module API whose audio side is a separate copy of the knob sources that Publish brings up to date, as the
// player does between blocks, and whose instrument setting the test chooses.
class NoteTestAPI : public TavrelTestAPI
{
public:
    ModulationSource* GetAlternateParameterSources (int) override { return audio; }
    int32_t GetInstrument() override { return instrument; }
    void ShowMessage (const std::string& text) override { messages.push_back (text); }

    void Publish() { std::copy (std::begin (sources), std::end (sources), std::begin (audio)); }
    // Sets a knob on both sides.
    void Set (int32_t parameter, float value)
    {
        StoreModulationValue (sources[parameter], value);
        Publish();
    }

    ModulationSource audio[VeskModule::parameterCount];
    std::vector<std::string> messages;
};
