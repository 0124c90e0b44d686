/*
 * Filters guitar notes by string: a voice on strings 0 to 5 passes only if its rounded pitch lies
 * above that string's open key. Process then silences the channels of the strings that no voice in
 * the frame it receives is using.
 */
#include "modules/notes/OpenStringsFilterModule.h"

#include <algorithm>
#include <cmath>

OpenStringsFilterModule::OpenStringsFilterModule (ModuleAPI& moduleApi, const LoadData& saved)
    : NoteFilterModule (moduleApi)
{
    FinishConstruction (saved);
}

bool OpenStringsFilterModule::BeginBlock()
{
    return api->GetInstrument() == guitarInstrument;
}

bool OpenStringsFilterModule::Passes (const SkelmorFrame::Voice& voice)
{
    // A voice outside the six strings has no open key to compare with, so it passes; the check
    // also guards the array index below.
    if (voice.string < 0 || voice.string > 5)
        return true;
    // On string 0 (open key 40) a pitch of 40.4 rounds to 40 and is dropped, while 40.6 rounds to
    // 41 and passes.
    return std::round (voice.NewestPitch()) > (float) openKeys[voice.string];
}

SkelmorFrame* OpenStringsFilterModule::Process (AudioBlock* audio, SkelmorFrame* frame, bool*)
{
    // Starts out all silent, so a null or empty frame mutes the six strings.
    bool silent[6] = { true, true, true, true, true, true };
    if (frame != nullptr)
        for (int32_t i = 0; i < std::clamp (frame->count, 0, SkelmorFrame::voiceCapacity); ++i)
            if (const int32_t s = frame->voices[i].string; s >= 0 && s < 6)
                silent[s] = false;
    SilenceStringChannels (audio, silent);
    return frame;
}

OpenStringsFilterProcessor::OpenStringsFilterProcessor (ModuleAPI& motherApi, PluginHostID hostId,
                                                        const LoadData& state)
    : BeforeInstrumentProcessor (motherApi, "Mute Open Strings", hostId)
{
    module = new OpenStringsFilterModule (moduleApi, state);
}
