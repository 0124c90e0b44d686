#include "modules/media/RecorderBackingMediaModule.h"

#include "modules/framework/AudioBlock.h"
#include "modules/framework/PanelWidgets.h"
#include "rack_api/ModuleAPI.h"
#include "state/ByteBuffer.h"
#include "state/LoadData.h"
#include "state/TextTree.h"
#include "ui/render/Texture.h"
#include "ui/views/HoverLight.h"
#include "ui/views/MouseState.h"
#include "ui/views/RenderLoop.h"

#include <algorithm>

namespace
{

    // Shown while the mouse is over the input selector, by the current input. The system's sound is what the sound
    // server plays; this module's own output is silenced while it records it.
    constexpr const char* inputHelpTexts[] = {
        "Play a recording", "Record the input of this module",
        "Record all system sound - Browser, YouTube or whatever the computer plays. This chain is muted while recording."
    };
    // Red, in the sprites' byte order.
    constexpr uint32_t recordingLight = 0xff2020e0;
    // The band under the input reel that the record button and the take's levels share, in fractions of the face.
    constexpr float recordBandTop = 0.22f;
    constexpr float recordBandHeight = 0.22f;
    // On the face while the system's sound is the input.
    constexpr const char* systemInputNotice = "Records what the computer plays; this chain is muted while recording";
}

AppleTapFactory RecorderBackingMediaModule::systemAudioTaps = [] (void*) -> std::unique_ptr<AppleTap> { return nullptr; };

RecorderBackingMediaModule::RecorderBackingMediaModule (ModuleAPI& moduleApi) : BackingMediaModule (moduleApi)
{
    // Its files are its own takes: nothing to pick.
    pickFolderKey.clear();
    const int host = api->GetHostId();
    api->SetParameterHelpText (host, playSwitch, "Playback the recorded sample.");
    api->SetParameterHelpText (host, recordSwitch,
                               "Record the chain, or all system sound, which mutes the chain while recording.");
    // A fresh recorder waits for the button: sources start at 1.
    if (sources != nullptr)
        StoreModulationValue (sources[recordSwitch], 0.0f);
    selectorTexture = api->CreateTexture (1);
    saveButtonTexture = api->CreateButtonTexture ("Save Recording", 0);
    reelTop = 0.22f;
}

std::string RecorderBackingMediaModule::InputSelector::ItemText (int32_t item)
{
    static constexpr const char* names[] = { "Playback", "Record Chain", "Record Any System Audio" };
    return item >= 0 && item < 3 ? names[item] : "?";
}

void RecorderBackingMediaModule::DrawParameter (int32_t index, Texture* texture, bool highlight)
{
    static constexpr int glyphs[] = { 62, 79, 83 };
    if (index < 0 || index > 2)
    {
        BackingMediaModule::DrawParameter (index, texture, highlight);
        return;
    }
    // Each switch is drawn pressed while it is on: the glyph's light alone looks the same either way.
    const bool pressed = index == recordSwitch ? recordShown : index == playSwitch && playShown;
    if (texture != nullptr)
        texture->DrawGlyphButton (glyphs[index], pressed, highlight ? 1 : 0, GetStyle());
}

void RecorderBackingMediaModule::ShowSwitchState (int32_t index, bool& shown)
{
    // Whatever turned the switch (a click, a cable, the host), it shows from the next frame on.
    const bool on = GetParameterValue (index, false) > 0.5f;
    if (on == shown)
        return;
    shown = on;
    if (Texture* texture = parameterTextures[index])
    {
        texture->Clear();
        DrawParameter (index, texture, false);
    }
}

void RecorderBackingMediaModule::Render (const Sprite& area, const MouseState& mouse, RenderLoop& loop)
{
    ShowSwitchState (playSwitch, playShown);
    const int32_t input = recordingInput.load();
    if (input == RecorderTake::playback)
        MediaModule::Render (area, mouse, loop);
    else
    {
        SkelmorModule::Render (area, mouse, loop);
        // The take's levels rise from the foot of the record button's band to its top, under the reel and above
        // the notices; a louder level stands at the top.
        take.CopyLevels (plottedLevels);
        for (float& level : plottedLevels)
            level = std::min (level, 1.0f);
        // A line's width is a share of its area's height: this one is a two-hundredth of the face's.
        loop.DrawPlot ({ area.x, area.y + recordBandTop * area.h, area.w, recordBandHeight * area.h },
                       plottedLevels.data(), RecorderTake::levelBins, 0.005f / recordBandHeight, 1.0f, 0.0f);
        // The small switch leaves room above it for the line about the system's sound.
        PlaceEnableSwitch (*this, area, mouse, true, 62);
        RenderRecordButton (area, mouse, loop);
        const bool audio = waiting.AudioArrives();
        waiting.Place (loop, { area.x + 0.05f * area.w, area.y + 0.455f * area.h, 0.9f * area.w, 0.1f * area.h },
                       audio ? "" : "Waiting for audio: nothing reaches the recorder until audio runs");
        inputNotice.Place (loop, { area.x + 0.05f * area.w, area.y + 0.665f * area.h, 0.9f * area.w, 0.09f * area.h },
                           input == RecorderTake::recordSystem ? systemInputNotice : "");
        // No permission is needed to hear the system: only a capture that could not start explains the silence.
        if (input == RecorderTake::recordSystem && take.CaptureSum() == 0.0 && GetParameterValue (recordSwitch, false) > 0.5f)
            if (const std::string failure = CaptureFailure(); ! failure.empty())
                api->SetStatusText (failure, true);
        RenderSaveButton (area, mouse, loop);
    }

    const Sprite reel { area.x + 0.025f * area.w, area.y + 0.11f * area.h, 0.95f * area.w, 0.1f * area.h };
    PlaceSlotMachineSelector (inputSelector, &loop, reel, selectorTexture, mouse, GetStyle(), -1);
    if (MouseInside (mouse, reel))
        api->SetStatusText (inputHelpTexts[std::clamp (recordingInput.load(), 0, 2)], false);
}

void RecorderBackingMediaModule::RenderRecordButton (const Sprite& area, const MouseState& mouse, RenderLoop& loop)
{
    const Sprite square = FitSquare ({ area.x + 0.25f * area.w, area.y + recordBandTop * area.h, 0.5f * area.w,
                                       recordBandHeight * area.h });
    // While it records, the button's light is red, not the chain's colour, and it is drawn pressed.
    const uint32_t colour = loop.currentColour;
    if (recordShown)
        loop.currentColour = recordingLight;
    PlaceToggle (*this, square, parameterTextures[recordSwitch], recordSwitch,
                 GetParameterValue (recordSwitch, false) > 0.5f ? 1.0f : 0.0f, 79, mouse);
    loop.currentColour = colour;
    ShowSwitchState (recordSwitch, recordShown);
    RegisterParameterArea (*this, 0, recordSwitch, square);
}

void RecorderBackingMediaModule::RecordSwitched (bool on)
{
    recordSwitchOn = on;
    recordingActive.store (on);
    if (on)
        take.RequestReset();
    tapWorker.Want (on && recordingInput.load() == RecorderTake::recordSystem, (uint32_t) rate.load());
}

void RecorderBackingMediaModule::CaptureSystemAudio (void* owner, const float* left, const float* right,
                                                     int32_t count)
{
    RecorderCaptureRing& ring = static_cast<RecorderBackingMediaModule*> (owner)->captureRing;
    for (int32_t i = 0; i < count; ++i)
    {
        ring.Push (left[i]);
        ring.Push (right[i]);
    }
}

void RecorderBackingMediaModule::RenderSaveButton (const Sprite& area, const MouseState& mouse, RenderLoop& loop)
{
    if (take.TakeSeconds() > 0 && GetParameterValue (recordSwitch, false) <= 0.5f)
    {
        Sprite button { area.x, area.y + 0.55f * area.h, area.w, 0.11f * area.h };
        const bool hovered = MouseInside (mouse, button);
        PlaceButton (loop, button, saveButtonTexture, hovered);
        if (hovered && mouse.clicked != 0 && mouse.mouseTaken == 0)
        {
            api->SetSetting (ChosenNameSetting(), "");
            api->PostInterfaceCommand (api->GetHostId(), InterfaceCommandKind::selectWavFile, ChosenNameSetting());
            waitingForFileName = true;
        }
    }
    if (! waitingForFileName)
        return;
    const std::string chosen = api->GetSetting (ChosenNameSetting());
    if (chosen.empty())
        return;
    waitingForFileName = false;
    api->SetSetting (ChosenNameSetting(), "");
    if (chosen == InterfaceCommandKind::noFileChosen)
        return;
    if (! SaveTake (juce::String (chosen)))
        api->SetStatusText ("Could not save the recording as " + chosen + ": the take is kept", true);
    inputSelector.Invalidate();
}

std::string RecorderBackingMediaModule::ChosenNameSetting()
{
    return "recordings " + std::to_string (api->GetHostId());
}

void RecorderBackingMediaModule::Prepare (bool flag, int32_t sampleRate, int32_t blockSize)
{
    if (sampleRate > 0)
        rate.store (sampleRate);
    BackingMediaModule::Prepare (flag, sampleRate, blockSize);
}

SkelmorFrame* RecorderBackingMediaModule::Process (AudioBlock* audio, SkelmorFrame* frame, bool* extra)
{
    if (const bool on = GetParameterValue (recordSwitch, true) > 0.5f; on != recordSwitchOn)
        RecordSwitched (on);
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
    tapWorker.Finish();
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
    const int32_t fallback = currentPath.isEmpty() ? RecorderTake::recordSystem : RecorderTake::playback;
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
