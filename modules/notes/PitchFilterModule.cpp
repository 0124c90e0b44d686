#include "modules/notes/PitchFilterModule.h"

#include "state/ByteBuffer.h"
#include "state/TextTree.h"

PitchFilterModule::PitchFilterModule (ModuleAPI& moduleApi, const LoadData& saved) : NoteFilterModule (moduleApi)
{
    FinishConstruction (saved);
}

bool PitchFilterModule::Passes (const SkelmorFrame::Voice& voice)
{
    return voice.key >= FromKey() && voice.key <= ToKey();
}

void PitchFilterModule::SaveRuleSettings (ByteBuffer& writer)
{
    AppendIntLine (writer, "from : ", FromKey(), true);
    AppendIntLine (writer, "to : ", ToKey(), true);
}

void PitchFilterModule::LoadRuleSetting (const TextTreeNode& node)
{
    if (node.name == "from")
        SetFromKey (ReadSingleInteger (node));
    else if (node.name == "to")
        SetToKey (ReadSingleInteger (node));
}

PitchFilterProcessor::PitchFilterProcessor (ModuleAPI& motherApi, PluginHostID hostId, const LoadData& state)
    : BeforeInstrumentProcessor (motherApi, "Pitch Filter", hostId)
{
    module = new PitchFilterModule (moduleApi, state);
}
