/*
 * Backs two selectors of the module: each maps an entry to a caption and a setting, and derives
 * its current entry back from the stored setting instead of remembering a choice.
 */
#include "trackers/modules/Tavrel2Module.h"

#include <algorithm>
#include <cmath>

std::string Tavrel2Module::PolyphonySelector::ItemText (int32_t item)
{
    static const char* const items[] = { "Monophonic", "No Bends", "Expressive" };
    return item >= 0 && item < 3 ? items[item] : "-";
}

void Tavrel2Module::PolyphonySelector::DoAction (int32_t item)
{
    module.api->ResetParameter (0, modelParameter);
    module.SetParameter (modelParameter, std::clamp ((float) item / (float) (Count() - 1), 0.0f, 1.0f));
}

int32_t Tavrel2Module::PolyphonySelector::Current()
{
    // Rounds to the nearest step: a knob at 0.5 gives floor (1.5) = entry 1, and 0.75 gives entry
    // 2.
    return (int32_t) std::floor (2.0f * module.GetParameterValue (modelParameter, false) + 0.5f);
}

std::string Tavrel2Module::StringTuningSelector::ItemText (int32_t item)
{
    return item >= 0 && item < 36 ? NoteName (36 + item) : "-";
}

void Tavrel2Module::StringTuningSelector::DoAction (int32_t item)
{
    module.api->SetStringTuning (0, item < 0 ? 36 : 36 + std::min (item, 4));
}

int32_t Tavrel2Module::StringTuningSelector::Current()
{
    const int32_t t = module.api->GetStringTuning (0);
    return t < 36 ? 0 : std::min (Count() - 1, t - 36);
}
