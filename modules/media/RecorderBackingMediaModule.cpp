#include "modules/media/RecorderBackingMediaModule.h"

#include "modules/framework/AudioBlock.h"
#include "state/ByteBuffer.h"
#include "state/LoadData.h"
#include "state/TextTree.h"

#include <algorithm>

RecorderBackingMediaModule::RecorderBackingMediaModule (ModuleAPI& moduleApi) : BackingMediaModule (moduleApi)
{
    const int host = api->GetHostId();
    api->SetParameterHelpText (host, playSwitch, "Playback the recorded sample.");
    api->SetParameterHelpText (host, recordSwitch, "Record the chain or all system sound on the Mac.");
}

void RecorderBackingMediaModule::Prepare (bool flag, int32_t sampleRate, int32_t blockSize)
{
    if (sampleRate > 0)
        rate.store (sampleRate);
    BackingMediaModule::Prepare (flag, sampleRate, blockSize);
}

SkelmorFrame* RecorderBackingMediaModule::Process (AudioBlock* audio, SkelmorFrame* frame, bool* extra)
{
    const int32_t input = recordingInput.load();
    if (input == RecorderTake::playback || audio == nullptr)
        return BackingMediaModule::Process (audio, frame, extra);
    const int32_t n = std::clamp (audio->count, 0, AudioBlock::maxSamples);
    StereoBuffer* stereo = audio->GetStereo();
    take.Process (static_cast<RecorderTake::Input> (input), GetParameterValue (recordSwitch, true) > 0.5f,
                  GetParameterValue (playSwitch, true) > 0.5f, stereo->left, stereo->right, n, rate.load(),
                  captureRing);
    return frame;
}

void RecorderBackingMediaModule::Shutdown()
{
    api->SetParameterValue (api->GetHostId(), recordSwitch, 0.0f);
    recordingActive.store (false);
    BackingMediaModule::Shutdown();
}

bool RecorderBackingMediaModule::SaveState (ByteBuffer& writer, FileTree* patchArchive, bool embedResources)
{
    AppendIntLine (writer, "recording input : ", recordingInput.load(), true);
    return BackingMediaModule::SaveState (writer, patchArchive, embedResources);
}

bool RecorderBackingMediaModule::FileExists()
{
    if (recordingActive.load() || (take.HasTake() && ! take.ResetPending()))
        return false;
    return BackingMediaModule::FileExists();
}

void RecorderBackingMediaModule::RestoreRecordingInput (const LoadData& state)
{
    const int32_t fallback = currentPath.isEmpty() ? RecorderTake::recordChain : RecorderTake::playback;
    int32_t input = fallback;
    if (state.state != nullptr)
        input = ReadIntSetting (state.state, "recording input", fallback);
    SetRecordingInput (input >= 0 && input <= RecorderTake::recordSystem ? input : fallback);
}

void RecorderBackingMediaModule::SetRecordingInput (int32_t input)
{
    if (input != RecorderTake::playback)
        take.Reserve();
    recordingInput.store (input);
}

bool RecorderBackingMediaModule::SaveTake (const juce::String& chosenName)
{
    const juce::File file = juce::File (chosenName).withFileExtension ("wav");
    if (! take.WriteWav (file, rate.load()))
        return false;
    take.RequestReset();
    LoadFile (file.getFullPathName().toStdString());
    ResolveResourceFile (*this, "recordings", "", true);
    SetRecordingInput (RecorderTake::playback);
    return true;
}

RecorderProcessor::RecorderProcessor (ModuleAPI& motherApi, PluginHostID hostId, const LoadData& state)
    : ModuleHostProcessor (motherApi, "Recorder", hostId)
{
    auto* recorder = new RecorderBackingMediaModule (moduleApi);
    module = recorder;
    moduleApi.StoreParameterDefaults (moduleApi.GetHostId());
    if (state.state != nullptr)
        recorder->LoadState (state);
    recorder->StartTimer();
    recorder->RestoreRecordingInput (state);
}
