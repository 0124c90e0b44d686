/*
 * Sorts each starting voice into a passing or a dropped frame and returns the passing one as the
 * module's output. A subclass supplies the rule through Passes, with BeginBlock, NoticeVoice and
 * EndBlock as hooks around it. Both frames first follow the input, then take in the voices that
 * start in this block.
 */
#include "modules/notes/NoteFilterModule.h"

#include "modules/framework/AudioBlock.h"
#include "modules/framework/ModuleParameterText.h"
#include "modules/notes/HeldVoices.h"
#include "state/LoadData.h"
#include "state/TextTree.h"

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <utility>

namespace
{
    const SkelmorFrame noFilterInput;
}

NoteFilterModule::NoteFilterModule (ModuleAPI& moduleApi) : SkelmorModule (moduleApi)
{
    if (sources != nullptr)
    {
        StoreModulationValue (sources[enableParameter], 1.0f);
        for (const auto& [index, frame] : { std::pair { droppedFrameParameter, &droppedFrame },
                                            std::pair { passingFrameParameter, &passingFrame } })
        {
            // The source points at the member frame itself, so whoever reads it sees what the
            // latest block left there.
            sources[index].kind = ModulationSource::NoteFrame;
            sources[index].noteFrame = frame;
        }
    }
    api->SetParameterState (api->GetHostId(), enableParameter, 3);
}

// Called from the subclass's constructor because LoadRuleSetting is virtual: during the base
// constructor the subclass's override would not be reached.
void NoteFilterModule::FinishConstruction (const LoadData& saved)
{
    api->StoreParameterDefaults (api->GetHostId());
    LoadSavedState (saved);
}

float NoteFilterModule::AudioValue (int32_t index)
{
    // Without audio sources every parameter reads 0, which ProcessNotes takes as the rule being
    // off.
    return audioSources != nullptr ? EvaluateModulationSource (&audioSources[index], api->GetSongPosition()) : 0.0f;
}

SkelmorFrame* NoteFilterModule::ProcessNotes (SkelmorFrame* in)
{
    // Leaving here returns the input even when it is null, and keeps both frames and counts from
    // the previous block.
    if (! BeginBlock())
        return in;

    const SkelmorFrame& input = in != nullptr ? *in : noFilterInput;
    const bool on = AudioValue (enableParameter) > 0.0f;
    CopyFrameFields (droppedFrame, input);
    CopyFrameFields (passingFrame, input);
    FollowHeldVoices (droppedFrame, input);
    FollowHeldVoices (passingFrame, input);

    const int32_t count = std::clamp (input.count, 0, SkelmorFrame::voiceCapacity);
    for (int32_t i = 0; i < count; ++i)
    {
        const auto& voice = input.voices[i];
        NoticeVoice (voice);
        // Only age 1 is sorted. NoticeVoice has already seen this voice when Passes is asked, and
        // Passes is not called at all while the rule is off.
        if (voice.age == 1)
            AdmitHeldVoice (! on || Passes (voice) ? passingFrame : droppedFrame, voice);
    }
    EndBlock();

    droppedCount.store (droppedFrame.count, std::memory_order_relaxed);
    passingCount.store (passingFrame.count, std::memory_order_relaxed);
    return &passingFrame;
}

bool NoteFilterModule::SaveSettings (ByteBuffer& writer)
{
    WriteModuleParameter (*this, writer, "enabled", enableParameter);
    SaveRuleSettings (writer);
    return true;
}

bool NoteFilterModule::LoadState (const LoadData& state)
{
    if (state.state == nullptr)
        return false;
    for (int32_t i = 0; i < state.state->childCount; ++i)
    {
        const TextTreeNode* child = state.state->children[i];
        if (child == nullptr)
            continue;
        if (child->name == "enabled")
            ReadModuleParameter (*this, *child, enableParameter, ModulationSource {});
        else
            LoadRuleSetting (*child);
    }
    return true;
}

int32_t ReadSingleInteger (const TextTreeNode& node)
{
    if (node.childCount != 1 || node.children[0] == nullptr)
        return 0;
    const std::string text = node.children[0]->GetText (false);
    // strtol reports overflow through errno and does not clear it on success, so an old error
    // would reject a good number.
    errno = 0;
    char* end = nullptr;
    const long value = std::strtol (text.c_str(), &end, 10);
    // Text after the digits is accepted: "12abc" gives 12, "abc" gives 0. Where long has 64 bits,
    // 3000000000 parses but fails the range test.
    if (end == text.c_str() || errno != 0 || value < INT32_MIN || value > INT32_MAX)
        return 0;
    return (int32_t) value;
}

void SilenceStringChannels (AudioBlock* audio, const bool (&silent)[6])
{
    if (audio == nullptr || audio->layout != AudioBlock::eightChannels)
        return;
    MultiChannelBuffer* plane = audio->EightChannelPlane();
    if (plane == nullptr)
        return;
    const int32_t n = std::clamp (plane->count, 0, AudioBlock::maxSamples);
    for (int32_t k = 0; k < 6; ++k)
        if (silent[k])
        {
            // For k = 3 this is the right side of pairs[1]; the last string, k = 5, ends at
            // pairs[2], so later channels keep their sound.
            auto& pair = plane->pairs[k / 2];
            std::fill_n (k % 2 == 0 ? pair.left : pair.right, n, 0.0f);
        }
}
