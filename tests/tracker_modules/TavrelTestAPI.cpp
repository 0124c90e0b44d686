/*
 * Zeroes the knob sources at construction and evaluates a knob at the current song position
 * whenever its parameter is read.
 */
#include "tests/tracker_modules/TavrelTestAPI.h"

#include <algorithm>

TavrelTestAPI::TavrelTestAPI()
{
    for (auto& source : sources)
        StoreModulationValue (source, 0.0f);
}

float TavrelTestAPI::GetParameterValue (int, int parameter, bool)
{
    // An index outside the table reads as 0.
    return parameter >= 0 && parameter < VeskModule::parameterCount
               ? EvaluateModulationSource (&sources[parameter], GetSongPosition()) : 0.0f;
}

Texture* TavrelTestAPI::CreateTexture (int)
{
    if (textures.size() >= textureLimit)
        return nullptr;
    textures.push_back (std::make_unique<KnobTexture>());
    return textures.back().get();
}

void TavrelTestAPI::ResetParameter (int, int parameter)
{
    resets.push_back (parameter);
    sources[parameter] = ModulationSource {};
    StoreModulationValue (sources[parameter], 0.0f);
}

int32_t TavrelTestAPI::GetStringTuning (int string)
{
    // The lookup inserts 0 for a string never tuned, which the clamp turns into 23.
    return std::clamp (tuning[string], 23, 88);
}
