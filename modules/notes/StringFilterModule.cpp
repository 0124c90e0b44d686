/*
 * Mutes single guitar strings in two ways: Passes judges the voices of a frame, and Process
 * silences the matching audio channels. Both read the same switches, kept as parameters 1 to 6 for
 * strings 0 to 5, with a value above 0.5 meaning on. BeginBlock clears the per-string flags and
 * NoticeVoice sets them, so that DrawOverlay can light the buttons of sounding strings.
 * DrawOverlay also handles clicks and has a button redrawn when its switch has changed.
 */
#include "modules/notes/StringFilterModule.h"
#include "modules/framework/ModuleParameterText.h"

#include "modules/framework/PanelWidgets.h"
#include "modules/notes/OpenStringsFilterModule.h"
#include "modules/framework/PitchNames.h"
#include "state/ByteBuffer.h"
#include "state/LoadData.h"
#include "state/TextTree.h"
#include "ui/render/Sprite.h"
#include "ui/render/Texture.h"
#include "ui/views/MouseState.h"
#include "ui/views/RenderLoop.h"

StringFilterModule::StringFilterModule (ModuleAPI& moduleApi, const LoadData& saved) : NoteFilterModule (moduleApi)
{
    // Every string starts switched on; this has to come before FinishConstruction, or it would
    // overwrite switches loaded there.
    if (sources != nullptr)
        for (int32_t s = 0; s < stringCount; ++s)
            StoreModulationValue (sources[s + 1], 1.0f);
    for (auto& texture : buttonTextures)
        texture = api->CreateTexture (1);
    FinishConstruction (saved);
}

bool StringFilterModule::BeginBlock()
{
    // For another instrument the block ends here with the flags untouched, so StringSounds goes on
    // reporting the last guitar block.
    if (api->GetInstrument() != guitarInstrument)
        return false;
    for (auto& sounds : stringHasVoice)
        sounds.store (false, std::memory_order_relaxed);
    return true;
}

void StringFilterModule::NoticeVoice (const SkelmorFrame::Voice& voice)
{
    // The string number comes with the voice and may lie outside 0..5, so it is checked before it
    // indexes the array.
    if (voice.string >= 0 && voice.string < stringCount)
        stringHasVoice[(size_t) voice.string].store (true, std::memory_order_relaxed);
}

bool StringFilterModule::Passes (const SkelmorFrame::Voice& voice)
{
    // A voice without a valid string passes, as no switch belongs to it. The range tests must come
    // first: string -1 would otherwise read parameter 0, which is not a string switch.
    return voice.string < 0 || voice.string >= stringCount || AudioValue (voice.string + 1) > 0.5f;
}

SkelmorFrame* StringFilterModule::Process (AudioBlock* audio, SkelmorFrame* frame, bool*)
{
    bool silent[stringCount];
    // The exact opposite of the test in Passes, so a switch at 0.5 counts as off for notes and
    // audio alike.
    for (int32_t s = 0; s < stringCount; ++s)
        silent[s] = AudioValue (s + 1) <= 0.5f;
    SilenceStringChannels (audio, silent);
    return frame;
}

void StringFilterModule::SaveRuleSettings (ByteBuffer& writer)
{
    // With string 1 off the line reads "strings : [on,off,on,on,on,on]".
    std::string line = "strings : [";
    for (int32_t s = 0; s < stringCount; ++s)
    {
        const bool on = SavedKnobValue (*this, s + 1) > 0.5f;
        line += std::string (s > 0 ? "," : "") + (on ? "on" : "off");
        MarkSteppedModuleParameterSaved (*this, s + 1, on ? 1.0f : 0.0f);
    }
    line += "]\n";
    AppendText (writer, line.c_str());
}

void StringFilterModule::LoadRuleSetting (const TextTreeNode& node)
{
    if (node.name != "strings" || node.childCount != 1 || node.children[0] == nullptr)
        return;
    const TextTreeNode& list = *node.children[0];
    // A list of any other length is ignored as a whole, so the switches keep their values and are
    // never half loaded.
    if (list.kind != 'a' || list.childCount != stringCount || sources == nullptr)
        return;
    for (int32_t s = 0; s < stringCount; ++s)
    {
        // Anything but the exact text "on", a null entry included, switches the string off.
        const bool on = list.children[s] != nullptr && list.children[s]->GetText (false) == "on";
        StoreModulationValue (sources[s + 1], on ? 1.0f : 0.0f);
    }
}

void StringFilterModule::DrawHeader (const std::string& newTitle)
{
    SkelmorModule::DrawHeader (newTitle);
    // Forced, because drawnSwitchState starts as true: a switched-on button would look up to date
    // and its new texture would stay undrawn.
    for (int32_t s = 0; s < stringCount; ++s)
        RedrawStringButton (s, true);
}

void StringFilterModule::RedrawStringButton (int32_t string, bool forced)
{
    const bool on = GetParameterValue (string + 1, false) > 0.5f;
    if (! forced && on == drawnSwitchState[string])
        return;
    if (Texture* texture = buttonTextures[string])
    {
        texture->Clear();
        texture->SetColour (on ? 0xff333333 : 0xff1a1a1a);
        texture->DrawRectangle (0.0f, 0.0f, 1.0f, 1.0f, 0.0f);
        texture->DrawPlaneMeterRect (2, 0.0f, 0.0f, 1.0f, 1.0f, 0.5f);
        texture->DrawTextIn (NoteName (OpenStringsFilterModule::openKeys[string]), 0xffb3b3b3, 0.0f, 0.0f, 1.0f, 1.0f);
    }
    drawnSwitchState[string] = on;
}

void StringFilterModule::DrawOverlay (const Sprite& area, const MouseState& mouse, RenderLoop& loop)
{
    const float x = area.x + 0.025f * area.w, y = area.y + 0.025f * area.h;
    const float w = 0.95f * area.w, h = 0.95f * area.h;
    // Each string gets a cell of width b, and its button is the largest square that fits, centred
    // in the cell. With w = 600 and h = 80, b is 100, so the button is 80 wide with 10 free on
    // each side; with h = 120 it is 100 wide with 10 free above and below.
    const float b = w / (float) stringCount;
    if (w <= 0.0f || h <= 0.0f)
        return;
    for (int32_t s = 0; s < stringCount; ++s)
    {
        Sprite button;
        if (b / h > 1.0f)
            button = { x + (float) s * b + (b - h) / 2.0f, y, h, h };
        else
            button = { x + (float) s * b, y + (h - b) / 2.0f, b, b };
        const bool over = MouseInside (mouse, button);
        if (over && mouse.clicked > 0 && mouse.mouseTaken == 0 && sources != nullptr)
            StoreModulationValue (sources[s + 1], GetParameterValue (s + 1, false) < 0.5f ? 1.0f : 0.0f);

        // A sounding string lights its button only while the switch is drawn as on; the pointer
        // lights it in either state.
        const bool lit = (drawnSwitchState[s] && StringSounds (s)) || over;
        if (Texture* texture = buttonTextures[s])
        {
            texture->SetSize (button.w, button.h);
            loop.layers[loop.currentLayer == 1 ? 1 : 0].push_back (
                { button.x, button.y, button.w, button.h, texture, lit ? 1.0f : 0.0f, area.kind, loop.currentColour });
        }
        RedrawStringButton (s, false);
    }
}

StringFilterProcessor::StringFilterProcessor (ModuleAPI& motherApi, PluginHostID hostId, const LoadData& state)
    : ModuleHostProcessor (motherApi, "String Filter", hostId)
{
    module = new StringFilterModule (moduleApi, state);
}
