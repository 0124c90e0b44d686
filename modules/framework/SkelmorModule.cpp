/*
 * Supplies the default behaviour of a rack module: painting its panel, restoring its state and
 * running a worker loop over queued audio. DrawHeader paints the header and body textures; Render
 * places them as sprites and repaints them first when the channel count differs from the one last
 * drawn. Restoring tries the text state, then the binary one, through overridable readers that
 * refuse by default. RunThread passes each channel's blocks to ProcessThreadBlock until its flag
 * clears, and needs the queue to be in place when it starts.
 */
#include "modules/framework/SkelmorModule.h"

#include "state/LoadData.h"

#include "modules/framework/AudioBlock.h"
#include "rack_api/ModulationSource.h"
#include "common/SkelmorQueue.h"
#include "ui/render/Texture.h"
#include "ui/views/RenderLoop.h"
#include "ui/views/Style.h"

#include <juce_audio_basics/juce_audio_basics.h>

#include <algorithm>
#include <chrono>
#include <cmath>

namespace
{
    constexpr int32_t threadBlockSize = 128;
    // The interface asks a new module's panel size for four columns.
    constexpr int32_t panelColumns = 4;

    constexpr const char* hexagonPath = "M0,92.375l46.188-80h92.378l46.185,80l-46.185,80H46.188L0,92.375z";
    constexpr const char* plugPath =
        "M290.133,204.8V85.333c0-5.12-3.413-8.533-8.533-8.533V25.6C281.6,11.093,270.507,0,256,0 "
        "c-14.507,0-25.6,11.093-25.6,25.6v51.2c-5.12,0-8.533,3.413-8.533,8.533V204.8c-5.12,0-8.533,3.413-8.533,8.533v128 "
        "c0,12.8,6.827,23.893,17.067,29.013V396.8c0,10.24,7.68,18.773,17.067,21.333v85.333c0,5.12,3.413,8.533,8.533,8.533 "
        "c5.12,0,8.533-3.413,8.533-8.533v-85.333c9.387-1.707,17.067-10.24,17.067-21.333v-26.453 "
        "c10.24-5.973,17.067-17.067,17.067-29.013v-128C298.667,209.067,295.253,204.8,290.133,204.8z M264.533,396.8 "
        "c0,2.56-1.707,4.267-4.267,4.267h-8.533c-2.56,0-4.267-1.707-4.267-4.267v-21.333h17.067V396.8z M273.067,204.8h-34.133V93.867 "
        "h34.133V204.8z";

    // Opaque grey of level v (0..1), rounded half away from zero.
    uint32_t Grey (float v)
    {
        // Level 0.5 gives 127.5, rounded to 128, so the result is 0xff808080. The multiplication
        // repeats the byte in all three colour channels, without a carry because it is at most
        // 255.
        const auto g = static_cast<uint32_t> (std::lround (std::clamp (v, 0.0f, 1.0f) * 255.0f));
        return 0xff000000u + g * 0x010101u;
    }

    bool StartsWith (const std::string& text, const std::string& prefix)
    {
        // A text shorter than the prefix compares unequal, so no separate length check is needed.
        return text.compare (0, prefix.size(), prefix) == 0;
    }

    void Append (RenderLoop& loop, const Sprite& sprite)
    {
        // A current layer other than 1 falls back to layer 0, so the index is 0 or 1 whatever the
        // loop holds.
        loop.layers[loop.currentLayer == 1 ? 1 : 0].push_back (sprite);
    }
}

SkelmorModule::SkelmorModule (ModuleAPI& moduleApi)
    : VeskModule (moduleApi)
{
    headerTexture = api->CreateTexture (1);
    bodyTexture = api->CreateTexture (1);
    for (auto& texture : parameterTextures)
        texture = api->CreateTexture (1);
}

SkelmorModule::~SkelmorModule() = default;

float SkelmorModule::GetParameterValue (int32_t index, bool audioSide)
{
    if (index < 0 || index > 19)
        return 0.0f;
    return VeskModule::GetParameterValue (index, audioSide);
}

void SkelmorModule::SetKnobFromSound (int32_t index, float value)
{
    if (index < 0 || index >= knobCount)
        return;
    // The value is read back from the stored source instead of taken from the argument, so the
    // record matches what the knob holds even if storing changed it. A null result leaves the
    // earlier record alone.
    if (const ModulationSource* stored = api->SetParameterValue (api->GetHostId(), index, value))
        knobsFromSound[(size_t) index] = StoredModulationValue (*stored);
}

void SkelmorModule::DrawHeader (const std::string& newTitle)
{
    if (! newTitle.empty())
        title = newTitle;

    api->HideUndrawnTextures();
    const float width = GetPanelSize (0, panelColumns).width;
    if (headerTexture != nullptr)
        headerTexture->Clear();
    if (bodyTexture != nullptr)
        bodyTexture->Clear();

    // The fallback lets the code below read the style without further null checks.
    static const Style defaultStyle;
    const Style* style = GetStyle();
    if (style == nullptr)
        style = &defaultStyle;
    const float b = style->backgroundLevel;

    if (bodyTexture != nullptr)
    {
        bodyTexture->SetColour (Grey (b));
        bodyTexture->DrawRectangle (0.0f, 0.0f, 1.0f, 1.0f, 0.0f);
    }

    auto* header = headerTexture;
    if (header == nullptr)
        return;

    // The flat look uses one grey. Otherwise, a background level of 0.6 gives gradient greys of
    // 1.0, 0.798 and 0.6, the first capped from 1.2.
    if (style->flatLook != 0)
        header->SetColour (Grey (b));
    else
        header->SetGradient ({ 3, 0.5f, 0.0f, 0.5f, 0.5f, 0,
                               Grey (std::min (1.0f, 2.0f * b)), Grey (1.33f * b), Grey (b),
                               0, 12, 50 });
    header->DrawRoundedRect (0.0f, 0.0f, 1.0f, 1.0f, 0.01f, 0.0f);

    header->DrawPlaneMeterRect (2, 0.0f, 0.01f, 1.0f, 0.38f, 0.5f);
    header->DrawRectangleIn (Grey (b - 0.1f), 0.0f, 0.41f, 1.0f, 0.03f, 0.0f);
    header->DrawRectangleIn (Grey (b - 0.05f), 0.0f, 0.43f, 1.0f, 0.02f, 0.0f);

    // Chain headers carry no input icon; a panel without width has no room for one.
    if (! StartsWith (newTitle, "Chain") && newTitle != "Master Chain" && width > 0.0f)
    {
        header->SetColour (Grey (0.0f));
        // Coordinates are fractions of the texture, so dividing by the panel width keeps the
        // icon's shape: s is 0.27 at width 1 and 0.135 at width 2.
        const float s = 0.27f / width;
        // Six or more channels show the hexagon, one or two the plugs; other counts, such as 4 or
        // -1, leave the corner without an icon.
        const int32_t channels = shownChannelCount;
        if (channels >= 6)
        {
            header->DrawPath (hexagonPath, 1.0f - s, 0.1f, s, 0.21f);
            header->SetColour (Grey (77.0f / 255.0f));
            header->DrawText ("H", 1, 0, 1.0f - s, 0.05f, s, 0.32f);
        }
        else if (channels == 1)
        {
            header->DrawPath (plugPath, 1.0f - s, 0.1f, s, 0.27f);
        }
        else if (channels == 2)
        {
            // The two plugs overlap: at width 1 they span 0.73 to 0.94 and 0.79 to 1.0, the second
            // ending at the panel's right edge.
            const float t = 0.21f / width;
            header->DrawPath (plugPath, 1.0f - s, 0.1f, t, 0.27f);
            header->DrawPath (plugPath, 1.0f - t, 0.1f, t, 0.27f);
        }
    }

    header->DrawTextIn (title.c_str(), Grey (0.0f), 0.0f, -0.02f, 1.0f, 0.45f);
    header->DrawReliefBevel (0.0f, 0.0f, 1.0f, 0.415f, 0.0f, 0.01f, 0.33f, 0.1f, 0.25f);
}

void SkelmorModule::DrawPanel (const Sprite& area, const MouseState& mouse, const KeyState&, RenderLoop& loop)
{
    Render (area, mouse, loop);
}

void SkelmorModule::Shutdown()
{
    // Only raises the flag and waits for nothing. RunThread watches the flag it is given, not this
    // one.
    stopped.store (true);
}

bool SkelmorModule::SaveSettings (ByteBuffer&)
{
    // Success with nothing written, because SaveState passes this result on and a module without
    // settings has not failed.
    return true;
}

bool SkelmorModule::SaveState (ByteBuffer& writer, FileTree*, bool)
{
    return SaveSettings (writer);
}

bool SkelmorModule::LoadState (const LoadData&)
{
    // Refusing the text sends LoadSavedState on to the binary state.
    return false;
}

bool SkelmorModule::LoadBinaryState (const void*, int32_t)
{
    return false;
}

bool SkelmorModule::LoadSavedState (const LoadData& saved)
{
    if (saved.state != nullptr && LoadState (saved))
        return true;
    // The end pointer is exclusive, so equal pointers mean that there is no binary state.
    if (saved.binaryBegin == nullptr || saved.binaryEnd <= saved.binaryBegin)
        return false;
    // Set before the reader runs, so that an override can consult it, and cleared afterwards
    // because the saved data belongs to the caller and may not outlive this call.
    binaryStateSource = &saved;
    const bool read = LoadBinaryState (saved.binaryBegin, (int32_t) (saved.binaryEnd - saved.binaryBegin));
    binaryStateSource = nullptr;
    return read;
}

void SkelmorModule::RunFactorySetup (std::initializer_list<FactoryKnob> knobs, const LoadData& saved)
{
    const PluginHostID hostId = api->GetHostId();
    for (const auto& knob : knobs)
    {
        // NaN marks a knob without a factory value, since 0 is a value like others. The second
        // store replaces what SetParameterValue put into the source with the unclamped number.
        if (! std::isnan (knob.value))
            if (auto* source = api->SetParameterValue (hostId, knob.index, knob.value))
                StoreUnclampedModulationValue (*source, knob.value);
        // State 0 is a real state and is applied; only negative numbers skip it.
        if (knob.state >= 0)
            api->SetParameterState (hostId, knob.index, knob.state);
        if (knob.helpText != nullptr)
            api->SetParameterHelpText (hostId, knob.index, knob.helpText);
    }
    // Must come before the saved state is loaded, or the restored values would become the
    // defaults.
    api->StoreParameterDefaults (hostId);
    LoadSavedState (saved);
}

std::string SkelmorModule::LoadResource (const std::string&)
{
    api->ReservedNotify (0, 0, 0);
    return "Module dont take resources";
}

bool SkelmorModule::ProcessThreadBlock (int32_t, MonoBuffer&)
{
    return false;
}

bool SkelmorModule::RunThread (const std::atomic<bool>& running)
{
    if (queue == nullptr)
        return true;

    // The module API makes every queue a JuceSkelmorQueue, which carries the channel count.
    const int32_t channels = static_cast<const JuceSkelmorQueue&> (*queue).channelCount;
    // The count is read once, before the loop, so a later change does not reach a worker that is
    // already running.
    if (channels != 1 && channels != 2 && channels != 6)
        return true;

    auto& ring = static_cast<JuceSkelmorQueue&> (*queue);
    // Decaying tails would otherwise turn into denormals, many times slower to compute.
    const juce::ScopedNoDenormals noDenormals;
    while (running.load())
    {
        // Woken by the writer's signal rather than by a timer: a sleeping thread's wake-up can come milliseconds
        // late, past the one block the worker has. The limit only brings the run flag round.
        if (queue->GetInputReady() < channels * threadBlockSize)
        {
            // Reached with fewer than 128 samples ready for one channel, 256 for two or 768 for
            // six, so that a pass starts with a block for each channel.
            ring.WaitForInput (std::chrono::milliseconds (2));
            continue;
        }
        // ReadInput is given no channel number: the order of the reads alone ties a block to its
        // channel, so the writer must queue the blocks in the same order.
        for (int32_t channel = 0; channel < channels; ++channel)
        {
            MonoBuffer block;
            block.count = threadBlockSize;
            // A failed read skips the processing, and a false from ProcessThreadBlock leaves that
            // block out of the output.
            if (queue->ReadInput (block.samples, threadBlockSize) && ProcessThreadBlock (channel, block))
                queue->WriteOutput (block.samples, threadBlockSize);
        }
        // Release order lets a thread that reads the new count with acquire also see the work done
        // before it. The pass counts even when no block was written back.
        threadCycles.fetch_add (1, std::memory_order_release);
    }
    return true;
}

SkelmorFrame* SkelmorModule::ProcessBlock (AudioBlock* audio, SkelmorFrame* frame, bool* extra)
{
    return Process (audio, frame, extra);
}

bool SkelmorModule::IsHidden (const Sprite&, const MouseState&, const KeyState&)
{
    return false;
}

void SkelmorModule::DrawOverlay (const Sprite&, const MouseState&, RenderLoop&) {}

void SkelmorModule::Render (const Sprite& area, const MouseState&, RenderLoop& loop)
{
    // Leaving before the channel check keeps a pending header redraw for a later call with a
    // larger area.
    if (area.w < 10.0f || area.h < 10.0f)
        return;

    // Loaded once, so the count compared is also the count remembered, even if the audio thread
    // writes in between.
    const int32_t channels = channelCount.load();
    if (channels != shownChannelCount)
    {
        // Stored first because DrawHeader picks its icon from this field. The empty title keeps
        // the stored one.
        shownChannelCount = channels;
        DrawHeader ({});
    }

    if (headerTexture == nullptr)
        return;

    // An area 200 high gets a header of 44, and a body that starts at 42 and is 158 high.
    const float headerHeight = defaultPanelHeaderHeight * area.h;
    headerTexture->SetSize (area.w, headerHeight);
    Append (loop, { area.x, area.y, area.w, headerHeight, headerTexture, 1.0f, area.kind, loop.currentColour });

    if (bodyTexture != nullptr && ! headerTexture->IsEmpty())
    {
        bodyTexture->SetSize (area.w, (1.0f - defaultPanelBodyTop) * area.h);
        Append (loop, { area.x, area.y + defaultPanelBodyTop * area.h, area.w, (1.0f - defaultPanelBodyTop) * area.h,
                        bodyTexture, 1.0f, area.kind, loop.currentColour });
    }
}

bool SkelmorModule::DrawExtra (const Sprite&, const MouseState&, RenderLoop&)
{
    return false;
}

Style* SkelmorModule::GetStyle()
{
    return api->GetStyle();
}

PanelSize SkelmorModule::GetPanelSize (int32_t, int32_t)
{
    return {};
}
