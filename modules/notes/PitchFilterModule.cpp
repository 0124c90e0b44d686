/*
 * Passes notes by MIDI key and lets the player set the range with two reels. The reels, the saved
 * settings and the note test meet in two atomic integers, so a choice on the panel reaches the
 * filter without a lock. One selector class serves both ends of the range, told apart by its low
 * flag.
 */
#include "modules/notes/PitchFilterModule.h"

#include "modules/framework/PanelWidgets.h"
#include "modules/framework/PitchNames.h"
#include "state/ByteBuffer.h"
#include "state/TextTree.h"
#include "ui/render/Sprite.h"
#include "ui/render/Texture.h"
#include "ui/views/RenderLoop.h"
#include "ui/views/Style.h"

#include <algorithm>

PitchFilterModule::PitchFilterModule (ModuleAPI& moduleApi, const LoadData& saved) : NoteFilterModule (moduleApi)
{
    for (auto& texture : reelTextures)
        texture = api->CreateTexture (1);
    FinishConstruction (saved);
}

bool PitchFilterModule::Passes (const SkelmorFrame::Voice& voice)
{
    // Both ends are included: with 40 to 64, keys 40 and 64 pass. The test reads the key and not
    // the bent pitch, so bending a note does not carry it out of the range.
    return voice.key >= FromKey() && voice.key <= ToKey();
}

void PitchFilterModule::SaveRuleSettings (ByteBuffer& writer)
{
    // LoadRuleSetting looks for the names before the colon; change them in both places or saved
    // ranges are no longer read.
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

std::string PitchFilterModule::KeySelector::ItemText (int32_t item)
{
    return PitchName (item);
}

void PitchFilterModule::KeySelector::DoAction (int32_t item)
{
    if (low)
        module.SetFromKey (item);
    else
        module.SetToKey (item);
}

int32_t PitchFilterModule::KeySelector::Current()
{
    // Items are the MIDI keys themselves, so neither this nor DoAction needs an offset.
    return low ? module.FromKey() : module.ToKey();
}

void PitchFilterModule::DrawHeader (const std::string& newTitle)
{
    SkelmorModule::DrawHeader (newTitle);
    const Style* style = GetStyle();
    const float brightness = style != nullptr ? std::clamp (style->textLevel, 0.0f, 1.0f) : 1.0f;
    // A level of 0.5 gives 127, and the next line repeats that byte for red, green and blue,
    // making 0xff7f7f7f. Without a style the level is 1, which gives white.
    const auto grey = (uint32_t) (brightness * 255.0f);
    const uint32_t colour = 0xff000000 | grey << 16 | grey << 8 | grey;
    if (headerTexture != nullptr)
        headerTexture->DrawTextIn ("FROM", colour, 0.0f, 0.67f, 1.0f, 0.25f);
    if (bodyTexture != nullptr)
        bodyTexture->DrawTextIn ("TO", colour, 0.0f, 0.2f, 1.0f, 0.08f);
}

void PitchFilterModule::Render (const Sprite& area, const MouseState& mouse, RenderLoop& loop)
{
    SkelmorModule::Render (area, mouse, loop);
    Sprite from, to, toggle;
    SubSprite (from, area, 0.05f, 0.22f, 0.9f, 0.11f);
    SubSprite (to, area, 0.05f, 0.44f, 0.9f, 0.11f);
    SubSprite (toggle, area, 0.0f, 0.705f, 1.0f, 0.29f);
    PlaceSlotMachineSelector (lowSelector, &loop, from, reelTextures[0], mouse, GetStyle(), -1);
    PlaceSlotMachineSelector (highSelector, &loop, to, reelTextures[1], mouse, GetStyle(), -1);
    PlaceToggle (*this, toggle, parameterTextures[enableParameter], enableParameter, PassingCount() > 0 ? 1.0f : 0.0f,
                 ' ', mouse);
    // Uses the rectangle the switch was just drawn in, so the two stay aligned if the layout
    // moves.
    RegisterParameterArea (*this, 0, enableParameter, toggle);
}

PitchFilterProcessor::PitchFilterProcessor (ModuleAPI& motherApi, PluginHostID hostId, const LoadData& state)
    : BeforeInstrumentProcessor (motherApi, "Pitch Filter", hostId)
{
    module = new PitchFilterModule (moduleApi, state);
}
