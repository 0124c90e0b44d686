/*
 * Writes the module's model and gate as lines of text and reads them back from a parsed tree. The
 * model is a stepped knob of 0, 0.5 or 1 that is stored by name, so loading turns the name back
 * into its step.
 */
#include "trackers/modules/Tavrel2Module.h"
#include "modules/framework/ModuleParameterText.h"

#include "state/ByteBuffer.h"
#include "state/LoadData.h"
#include "state/TextTree.h"

#include <cmath>

bool Tavrel2Module::SaveSettings (ByteBuffer& writer)
{
    const double c = std::floor (2.0 * (double) SavedKnobValue (*this, modelParameter) + 0.5);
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
    // The polyphony and bends settings give the starting choice; a recognised model name below
    // overrides it, and an unknown one leaves it standing.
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
        // A gate entry without exactly one value loads as 0, which goes to both the API and the
        // knob so that they agree.
        const float v = child->childCount == 1 && child->children[0] != nullptr ? SavedNumberInRange (*child, 0.0f, 1.0f, 0.0f)
                                                                                 : 0.0f;
        api->SetInputGate (v);
        SetParameter (gateParameter, v);
    }
    return true;
}
