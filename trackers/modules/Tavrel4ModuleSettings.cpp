/*
 * Saves four of the module's parameters under fixed text keys and reads them back, with one table
 * driving both directions so that they agree on the keys. It also implements the model menu, whose
 * two items stand for the two halves of the model parameter's range.
 */
#include "trackers/modules/Tavrel4Module.h"

#include "modules/framework/ModuleParameterText.h"
#include "state/LoadData.h"
#include "state/TextTree.h"

#include <algorithm>

namespace
{
    struct Tavrel4SavedKnob
    {
        const char* key;
        int32_t index;
    };

    // The key strings are part of the saved state: after a rename, LoadState no longer finds the
    // value an earlier save wrote.
    constexpr Tavrel4SavedKnob tavrel4SavedKnobs[] = { { "enable", Tavrel4Module::enableParameter },
                                                       { "mode", Tavrel4Module::modelParameter },
                                                       { "inputgain", Tavrel4Module::gainParameter },
                                                       { "gate", Tavrel4Module::gateParameter } };
}

bool Tavrel4Module::SaveSettings (ByteBuffer& writer)
{
    for (const auto& knob : tavrel4SavedKnobs)
        WriteModuleParameter (*this, writer, knob.key, knob.index);
    return true;
}

bool Tavrel4Module::LoadState (const LoadData& saved)
{
    const TextTreeNode* node = saved.state;
    if (node == nullptr)
        return false;
    // A key with no child node is skipped, so a partial state still loads and returns true.
    for (const auto& knob : tavrel4SavedKnobs)
        if (const TextTreeNode* child = node->FindChild (knob.key))
            ReadModuleParameter (*this, *child, knob.index, ModulationSource {});
    return true;
}

std::string Tavrel4Module::ModelSelector::ItemText (int32_t item)
{
    return item == 0 ? "RYN4 Dev v002 (experimental)" : "RYN4 Dev v001 (experimental)";
}

void Tavrel4Module::ModelSelector::DoAction (int32_t item)
{
    module.api->ResetParameter (0, modelParameter);
    module.SetParameter (modelParameter, std::clamp ((float) item, 0.0f, 1.0f));
}

int32_t Tavrel4Module::ModelSelector::Current()
{
    // The halves meet at 0.5, which already counts as item 1.
    return module.GetParameterValue (modelParameter, false) >= 0.5f ? 1 : 0;
}
