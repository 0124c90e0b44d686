#include "modules/catalogue/PatchSettingsModule.h"

#include "modules/framework/ModuleParameterText.h"
#include "modules/framework/ModuleEngine.h"
#include "state/ByteBuffer.h"
#include "state/LoadData.h"
#include "state/TextTree.h"
#include "ui/render/Texture.h"
#include "ui/views/Style.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <limits>

namespace
{
    constexpr int32_t playGlyph = '>';
    constexpr const char* arrowsPath = "m18 9l-6-6l-6 6h12Zm0 6l-6 6l-6-6h12Z";
    constexpr const char* gearPath =
        "M19.4 10.4L22.3 10.6L22.3 13.4L19.4 13.6L18.4 16.1L20.3 18.3L18.3 20.3L16.1 18.4L13.6 19.4L13.4 22.3"
        "L10.6 22.3L10.4 19.4L7.9 18.4L5.7 20.3L3.7 18.3L5.6 16.1L4.6 13.6L1.7 13.4L1.7 10.6L4.6 10.4L5.6 7.9"
        "L3.7 5.7L5.7 3.7L7.9 5.6L10.4 4.6L10.6 1.7L13.4 1.7L13.6 4.6L16.1 5.6L18.3 3.7L20.3 5.7L18.4 7.9Z"
        "M15.2 12.0L14.8 10.4L13.6 9.2L12.0 8.8L10.4 9.2L9.2 10.4L8.8 12.0L9.2 13.6L10.4 14.8L12.0 15.2"
        "L13.6 14.8L14.8 13.6Z";

    int32_t ClampTempo (int64_t bpm)
    {
        return (int32_t) std::clamp<int64_t> (bpm, 0, PatchSettingsModule::maximumTempo);
    }

    // A cable level as a tempo; levels outside 0..1 (or not a number) go to the nearest end.
    int32_t TempoFromLevel (float level)
    {
        const float v = level >= 0.0f ? std::min (level, 1.0f) : 0.0f;
        return (int32_t) std::floor (v * (float) PatchSettingsModule::maximumTempo + 0.5f);
    }

    bool HoldsOneValue (const TextTreeNode& node)
    {
        return node.typeName.empty() && node.childCount == 1 && node.children[0] != nullptr
            && node.children[0]->childCount == 0;
    }

    // The leading decimal integer of a saved value, saturated to the 64-bit range; 0 when there is none.
    int64_t LeadingInteger (const TextTreeNode& node)
    {
        return HoldsOneValue (node) ? std::strtoll (node.children[0]->GetText (true).c_str(), nullptr, 10) : 0;
    }
}

std::string PatchSettingsModule::RowsSelector::ItemText (int32_t item)
{
    static const char* const texts[] = { "Zoom", "1 Row", "2 Rows", "3 Rows" };
    return item >= 0 && item < 4 ? texts[item] : "";
}

void PatchSettingsModule::RowsSelector::DoAction (int32_t item)
{
    module.api->SetPatchState (item);
}

int32_t PatchSettingsModule::RowsSelector::Current()
{
    return module.api->GetPatchState();
}

std::string PatchSettingsModule::BPMSelector::ItemText (int32_t item)
{
    return std::to_string (item) + " BPM";
}

bool PatchSettingsModule::BPMSelector::HandleClick()
{
    module.openTempoList.store (true);
    return true;
}

void PatchSettingsModule::BPMSelector::DoAction (int32_t item)
{
    module.SetTempo (item);
}

PatchSettingsModule::PatchSettingsModule (ModuleAPI& moduleApi, ModuleEngine& engineToUse, const LoadData& state)
    : SkelmorModule (moduleApi), engine (&engineToUse)
{
    const int32_t published = GetPublishedTempo();
    tempoSelector.tempo = ClampTempo (published);

    backgroundTexture = api->CreateTexture (1);
    rowsTexture = api->CreateTexture (1);
    beatTexture = api->CreateTexture (1);
    cpuTexture = api->CreateTexture (1);
    labelTexture = api->CreateTexture (1);
    frameRateTexture = api->CreateTexture (1);
    introductionTexture = api->CreateTexture (1);
    newTexture = api->CreateButtonTexture ("New", 0);
    saveTexture = api->CreateButtonTexture ("Save", 0);
    shareTexture = api->CreateButtonTexture ("Share", 0);
    preferencesTexture = api->CreateButtonTexture ({}, 0);
    upTexture = api->CreateTextButtonTexture (arrowsPath, 0.15f, -0.6f, 0.7f, 3.0f);
    downTexture = api->CreateTextButtonTexture (arrowsPath, 0.15f, -1.4f, 0.7f, 3.0f);

    for (int32_t i = 0; i < 20; ++i)
        api->SetParameterState (0, i, 3);

    api->SetParameterValue (0, tempoParameter, std::clamp ((float) published / (float) maximumTempo, 0.0f, 1.0f));
    for (const int32_t index : { patchUpParameter, patchDownParameter, playParameter })
        api->SetParameterValue (0, index, 0.0f);

    if ((state.state == nullptr || ! LoadState (state)) && state.binaryBegin != nullptr
        && state.binaryEnd > state.binaryBegin)
        LoadBinaryState (state.binaryBegin, (int32_t) std::min<ptrdiff_t> (state.binaryEnd - state.binaryBegin,
                                                                           std::numeric_limits<int32_t>::max()));
}

int32_t PatchSettingsModule::GetPublishedTempo() const
{
    return engine->timing.tempo.load();
}

void PatchSettingsModule::SetTempo (int32_t bpm)
{
    tempoSelector.tempo = ClampTempo (bpm);
    engine->tempo.exchange (tempoSelector.tempo);
}

bool PatchSettingsModule::IsCabled (const ModulationSource* table, int32_t index) const
{
    return table != nullptr && table[index].kind == ModulationSource::Cable;
}

void PatchSettingsModule::ObserveFrame (SkelmorFrame*)
{
    playing.exchange (engine->timing.playing.load());
    beatPosition.exchange (engine->timing.beatClock.load());
}

SkelmorFrame* PatchSettingsModule::Process (AudioBlock*, SkelmorFrame* frame, bool*)
{
    const bool play = GetParameterValue (playParameter, true) > 0.5f;
    if (play != playing.load())
        api->RequestTransport (play ? 1 : 2);

    if (IsCabled (audioSources, tempoParameter))
        engine->tempo.exchange (TempoFromLevel (GetParameterValue (tempoParameter, true)));

    StepOnRisingEdge (patchUpParameter, previousPatchUp, -1);
    StepOnRisingEdge (patchDownParameter, previousPatchDown, 1);
    return frame;
}

void PatchSettingsModule::StepOnRisingEdge (int32_t index, float& previous, int32_t step)
{
    const float value = GetParameterValue (index, true);
    if (IsCabled (audioSources, index) && value > 0.5f && previous <= 0.5f)
        api->RequestPatchLoad ({ PatchLoadRequest::Kind::step, step });
    previous = value;
}

void PatchSettingsModule::DrawHeader (const std::string&)
{
    static const Style defaultStyle;
    const Style& style = GetStyle() != nullptr ? *GetStyle() : defaultStyle;

    if (cpuTexture != nullptr)
    {
        cpuTexture->Clear();
        cpuTexture->DrawMeterSweep (0.5f, 0.5f, 0.38f, 0.5f, 0);
        cpuTexture->DrawEllipseIn (GreyColour (style.backgroundLevel - 0.04f), 0.0f, 0.0f, 1.0f, 1.0f, 0.0f);
        cpuTexture->SetColour (GreyColour (style.textLevel));
        cpuTexture->DrawText ("CPU", 1, 1, 0.0f, 0.25f, 1.0f, 0.5f);
    }
    if (backgroundTexture != nullptr)
    {
        backgroundTexture->Clear();
        backgroundTexture->SetColour (GreyColour (style.backgroundLevel));
        backgroundTexture->DrawRectangle (0.0f, 0.0f, 1.0f, 1.0f, 0.0f);
    }
    if (preferencesTexture != nullptr)
    {
        // The button is drawn again first, so that repeated header draws do not pile up gears.
        preferencesTexture->Clear();
        preferencesTexture->DrawMetalButton (nullptr);
        preferencesTexture->SetColour (GreyColour (style.flatLook != 0 ? style.valueLevel : 0.2f));
        preferencesTexture->DrawPath (gearPath, 0.0f, 0.2f, 1.0f, 0.6f);
    }
    if (introductionTexture != nullptr)
    {
        introductionTexture->Clear();
        introductionTexture->DrawRectangleIn (GreyColour (style.backgroundLevel - 0.05f), 0.0f, 0.0f, 1.0f, 1.0f, 0.0f);
        introductionTexture->SetColour (GreyColour (style.textLevel));
        introductionTexture->DrawText ("...when you are ready to make a patch!", 4, 1, 0.0f, 0.1f, 1.0f, 0.8f);
    }
    if (beatTexture != nullptr)
    {
        beatTexture->Clear();
        beatTexture->DrawGlyphButton (playGlyph, false, 0, &style);
        const PointList triangle { { 0.41f, 0.33f }, { 0.41f, 0.68f }, { 0.69f, 0.5f }, { 0.41f, 0.33f } };
        beatTexture->DrawPolyline (triangle, GreyColour (179.0f / 255.0f), 0.0f);
    }
}

void PatchSettingsModule::DrawParameter (int32_t index, Texture* texture, bool highlight)
{
    if (index >= tempoParameter && index <= patchDownParameter)
        return;
    if (index == playParameter)
    {
        if (texture != nullptr)
            texture->DrawGlyphButton (playGlyph, false, highlight ? 1 : 0, GetStyle());
        return;
    }
    SkelmorModule::DrawParameter (index, texture, highlight);
}

bool PatchSettingsModule::SaveSettings (ByteBuffer& writer)
{
    if (IsCabled (sources, tempoParameter))
    {
        WriteModuleParameter (*this, writer, "BPM", tempoParameter);
    }
    else
    {
        // While the transport stands still the engine publishes its tempo setting with the next block; until then
        // the published tempo may still be the one from before a load or a choice, which must not be saved.
        const int32_t bpm = engine->timing.playing.load() ? GetPublishedTempo() : engine->tempo.load();
        AppendIntLine (writer, "BPM : ", ClampTempo (bpm), true);
    }
    if (IsCabled (sources, playParameter))
        WriteModuleParameter (*this, writer, "Play", playParameter);
    AppendIntLine (writer, "Rows : ", api->GetPatchState(), true);
    if (IsCabled (sources, patchUpParameter))
        WriteModuleParameter (*this, writer, "PatchUp", patchUpParameter);
    if (IsCabled (sources, patchDownParameter))
        WriteModuleParameter (*this, writer, "PatchDown", patchDownParameter);
    return true;
}

bool PatchSettingsModule::LoadState (const LoadData& state)
{
    const auto* node = state.state;
    if (node == nullptr)
        return false;

    for (int32_t i = 0; i < node->childCount; ++i)
    {
        const auto* child = node->children[i];
        if (child == nullptr)
            continue;
        if (child->name == "Rows")
        {
            api->SetPatchState ((int32_t) std::clamp<int64_t> (LeadingInteger (*child), std::numeric_limits<int32_t>::min(),
                                                               std::numeric_limits<int32_t>::max()));
            continue;
        }

        const int32_t index = child->name == "BPM"       ? tempoParameter
                            : child->name == "Play"      ? playParameter
                            : child->name == "PatchUp"   ? patchUpParameter
                            : child->name == "PatchDown" ? patchDownParameter
                                                         : -1;
        if (index < 0 || sources == nullptr)
            continue;
        ReadModuleParameter (*this, *child, index, ModulationSource {});

        if (index == tempoParameter && sources[tempoParameter].kind == ModulationSource::Scalar && HoldsOneValue (*child))
        {
            const int64_t saved = LeadingInteger (*child);
            SetTempo (saved < 1 ? 0 : (saved > 299 ? maximumTempo : (int32_t) saved));
            api->SetParameterValue (0, tempoParameter,
                                    std::min (1.0f, (float) tempoSelector.tempo / (float) maximumTempo));
        }
    }
    return true;
}

PanelSize PatchSettingsModule::GetPanelSize (int32_t, int32_t)
{
    PanelSize size;
    size.width = 9.0f;
    size.colour = 0xff000000u;
    return size;
}

PatchSettingsProcessor::PatchSettingsProcessor (ModuleAPI& motherApi, ModuleEngine& engine, PluginHostID hostId,
                                                const LoadData& state)
    : ModuleHostProcessor (motherApi, "Patch Settings", hostId)
{
    module = new PatchSettingsModule (moduleApi, engine, state);
}
