#include "modules/notes/StringFilterModule.h"

#include "state/ByteBuffer.h"
#include "state/LoadData.h"
#include "state/TextTree.h"

StringFilterModule::StringFilterModule (ModuleAPI& moduleApi, const LoadData& saved) : NoteFilterModule (moduleApi)
{
    if (sources != nullptr)
        for (int32_t s = 0; s < stringCount; ++s)
            StoreModulationValue (sources[s + 1], 1.0f);
    FinishConstruction (saved);
}

bool StringFilterModule::BeginBlock()
{
    if (api->GetInstrument() != guitarInstrument)
        return false;
    for (auto& sounds : stringHasVoice)
        sounds.store (false, std::memory_order_relaxed);
    return true;
}

void StringFilterModule::NoticeVoice (const SkelmorFrame::Voice& voice)
{
    if (voice.string >= 0 && voice.string < stringCount)
        stringHasVoice[(size_t) voice.string].store (true, std::memory_order_relaxed);
}

bool StringFilterModule::Passes (const SkelmorFrame::Voice& voice)
{
    return voice.string < 0 || voice.string >= stringCount || AudioValue (voice.string + 1) > 0.5f;
}

SkelmorFrame* StringFilterModule::Process (AudioBlock* audio, SkelmorFrame* frame, bool*)
{
    bool silent[stringCount];
    for (int32_t s = 0; s < stringCount; ++s)
        silent[s] = AudioValue (s + 1) <= 0.5f;
    SilenceStringChannels (audio, silent);
    return frame;
}

void StringFilterModule::SaveRuleSettings (ByteBuffer& writer)
{
    std::string line = "strings : [";
    for (int32_t s = 0; s < stringCount; ++s)
        line += std::string (s > 0 ? "," : "") + (GetParameterValue (s + 1, false) > 0.5f ? "on" : "off");
    line += "]\n";
    AppendText (writer, line.c_str());
}

void StringFilterModule::LoadRuleSetting (const TextTreeNode& node)
{
    if (node.name != "strings" || node.childCount != 1 || node.children[0] == nullptr)
        return;
    const TextTreeNode& list = *node.children[0];
    if (list.kind != 'a' || list.childCount != stringCount || sources == nullptr)
        return;
    for (int32_t s = 0; s < stringCount; ++s)
    {
        const bool on = list.children[s] != nullptr && list.children[s]->GetText (false) == "on";
        StoreModulationValue (sources[s + 1], on ? 1.0f : 0.0f);
    }
}

StringFilterProcessor::StringFilterProcessor (ModuleAPI& motherApi, PluginHostID hostId, const LoadData& state)
    : ModuleHostProcessor (motherApi, "String Filter", hostId)
{
    module = new StringFilterModule (moduleApi, state);
}
