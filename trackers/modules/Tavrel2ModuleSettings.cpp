#include "trackers/modules/Tavrel2Module.h"
#include "modules/framework/ModuleParameterText.h"

#include "state/ByteBuffer.h"
#include "state/LoadData.h"
#include "state/TextTree.h"

#include <algorithm>
#include <charconv>
#include <cmath>

namespace
{
    // The leading number of a saved value; 0 when there is none or it is not finite.
    float ParseGate (const std::string& text)
    {
        const auto start = text.find_first_not_of (" \t");
        if (start == std::string::npos)
            return 0.0f;
        float value = 0.0f;
        const auto result = std::from_chars (text.data() + start, text.data() + text.size(), value);
        return result.ec == std::errc() && std::isfinite (value) ? value : 0.0f;
    }
}

bool Tavrel2Module::SaveSettings (ByteBuffer& writer)
{
    const double c = std::floor (2.0 * (double) GetParameterValue (modelParameter, false) + 0.5);
    const char* model = c == 0.0 ? "Monophonic" : c == 1.0 ? "RY20" : "RY30";
    MarkSteppedModuleParameterSaved (*this, modelParameter, c == 0.0 ? 0.0f : c == 1.0 ? 0.5f : 1.0f);

    AppendRawText (writer, "model : ");
    AppendText (writer, model);
    AppendText (writer, "\n");
    AppendFloatLine (writer, "gate : ", api->GetInputGate());
    return true;
}

bool Tavrel2Module::LoadState (const LoadData& state)
{
    const TextTreeNode* node = state.state;
    if (node == nullptr)
        return false;

    float model = 1.0f;
    if (ReadIntSetting (node, "polyphony", 0) == 1)
        model = 0.0f;
    else if (ReadStringSetting (node, "bends", true) == "no")
        model = 0.5f;

    const std::string saved = ReadStringSetting (node, "model", true);
    if (saved == "Monophonic")
        model = 0.0f;
    else if (saved == "RY20")
        model = 0.5f;
    else if (saved == "RY30")
        model = 1.0f;
    SetParameter (modelParameter, model);

    for (int32_t i = 0; i < node->childCount; ++i)
    {
        const TextTreeNode* child = node->children[i];
        if (child == nullptr || child->name != "gate")
            continue;
        float v = child->childCount == 1 && child->children[0] != nullptr ? ParseGate (child->children[0]->GetText (true))
                                                                           : 0.0f;
        v = std::clamp (v, 0.0f, 1.0f);
        api->SetInputGate (v);
        SetParameter (gateParameter, v);
    }
    return true;
}
