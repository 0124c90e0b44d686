/*
 * Draws the strip with the patch name, tempo, rows, transport and CPU load, and turns clicks on it
 * into requests to the ModuleAPI and the ModuleEngine. The tempo goes round a loop: SetTempo
 * writes the engine's setting, the engine publishes the tempo in use, and DrawPanel copies the
 * published value back into the selector. For the transport, Process compares the play parameter
 * with the state ObserveFrame copied last and asks for a change while they differ. DrawPanel
 * redraws a texture when its content changes and otherwise just queues it again. SaveSettings and
 * LoadState are a pair: the names one writes are the names the other looks for.
 */
#include "modules/catalogue/PatchSettingsModule.h"

#include "modules/framework/ModuleParameterText.h"
#include "modules/framework/ModuleEngine.h"
#include "state/ByteBuffer.h"
#include "state/LoadData.h"
#include "state/TextTree.h"
#include "modules/framework/PanelWidgets.h"
#include "modules/framework/SkelmorModule.h"
#include "ui/views/HoverLight.h"
#include "ui/views/SlotMachineSelectorView.h"
#include "ui/render/Texture.h"
#include "ui/views/KeyState.h"
#include "ui/views/MouseState.h"
#include "ui/views/PatchSelectorView.h"
#include "ui/views/RenderComponent.h"
#include "ui/views/SaveWarningView.h"
#include "ui/views/Style.h"

#include <algorithm>
#include <cmath>
#include <cctype>
#include <cstdlib>
#include <limits>
#include <string_view>
#include <tuple>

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

    // The interface's command that saves the patch with every resource it uses inside it.
    constexpr int saveSelfContainedPatch = 5;


    // Takes one percent off the size and moves the origin by half of that, so the box stays
    // centred and neighbouring buttons do not touch. A box of 100 by 40 at 0, 0 becomes 99 by 39.6
    // at 0.5, 0.2.
    Sprite Inset (Sprite box)
    {
        box.x += 0.005f * box.w;
        box.y += 0.005f * box.h;
        box.w *= 0.99f;
        box.h *= 0.99f;
        return box;
    }

    bool Over (const MouseState& mouse, const Sprite& place)
    {
        return MouseInside (mouse, place);
    }

    // A click counts only while mouseTaken is 0, so one click is not acted on twice when something
    // else has claimed it.
    bool ClickOn (const MouseState& mouse, const Sprite& place)
    {
        return Over (mouse, place) && mouse.clicked > 0 && mouse.mouseTaken == 0;
    }

    // Holds for as long as the drag lasts, so what a caller does on it is repeated on each draw
    // and must bear repetition.
    bool DragOn (const MouseState& mouse, const Sprite& place)
    {
        return Over (mouse, place) && mouse.dragging != 0 && mouse.rightButton == 0;
    }

    // Ignores case, so "Lead.PATCH" matches. PatchLabel cuts off six characters on the strength of
    // this test, so the suffix and that number must change together.
    bool EndsWithPatch (const std::string& name)
    {
        constexpr std::string_view suffix = ".patch";
        if (name.size() < suffix.size())
            return false;
        // The cast to unsigned char is needed because std::tolower is undefined for negative
        // values, which the bytes of a UTF-8 name can be where char is signed.
        for (size_t i = 0; i < suffix.size(); ++i)
            if (std::tolower ((unsigned char) name[name.size() - suffix.size() + i]) != suffix[i])
                return false;
        return true;
    }

    // The patch as the strip names it: inside the patches folder relative to it, without its extension.
    std::string PatchLabel (const std::string& name, std::string folder)
    {
        std::string label = name;
        if (! folder.empty())
        {
            // With the slash added, the folder "/p" matches "/p/bass/a.patch", which ends up as
            // "bass/a", but not "/p2/a.patch", which merely starts with the same letters.
            if (folder.back() != '/')
                folder += '/';
            if (label.size() > folder.size() && label.compare (0, folder.size(), folder) == 0)
                label.erase (0, folder.size());
        }
        // A patch opened from elsewhere shows its file's name alone, not the folders it came from.
        if (! label.empty() && label.front() == '/')
            label.erase (0, label.rfind ('/') + 1);
        if (EndsWithPatch (label))
            label.resize (label.size() - 6);
        return label;
    }

    // Adding a half before the floor rounds to the nearest ten, with fives going up: 14 gives 10,
    // 15 gives 20 and 57 gives 60.
    int32_t RoundToTen (int v)
    {
        return (int32_t) std::floor ((double) v / 10.0 + 0.5) * 10;
    }

    // In tens, which keep the text still; a rate below ten as it is, which tens would show as 0 or 10 while the
    // window draws at its resting pace of a few frames a second.
    int32_t ShownFrameRate (int framesPerSecond)
    {
        return framesPerSecond < 10 ? framesPerSecond : RoundToTen (framesPerSecond);
    }

    // Takes 64 bits so that a large number is limited before it is narrowed; narrowed first, it
    // could wrap round into the valid range.
    int32_t ClampTempo (int64_t bpm)
    {
        return (int32_t) std::clamp<int64_t> (bpm, 0, PatchSettingsModule::maximumTempo);
    }

    // A cable level as a tempo; levels outside 0..1 (or not a number) go to the nearest end.
    int32_t TempoFromLevel (float level)
    {
        // A level that is not a number fails the comparison with 0 and so becomes 0. This keeps
        // the cast to an integer below defined.
        const float v = level >= 0.0f ? std::min (level, 1.0f) : 0.0f;
        return (int32_t) std::floor (v * (float) PatchSettingsModule::maximumTempo + 0.5f);
    }

    // Tells a plain number from a cabled parameter: the node has no type name and one child, which
    // is itself a leaf. LoadState relies on this to choose how to read a tempo.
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

// The number of rows when the patch has more than the fixed items offer, otherwise 0. A patch of 6
// rows gives 6 and thereby a fifth item, "6 Rows"; a patch of 3 gives 0 and no such item.
int32_t PatchSettingsModule::RowsSelector::MoreRows() const
{
    const int32_t rows = module.api->GetPatchState();
    return rows > 3 ? rows : 0;
}

// An item out of range gets an empty text, and so does item 4 when the patch has three rows or
// fewer.
std::string PatchSettingsModule::RowsSelector::ItemText (int32_t item)
{
    static const char* const texts[] = { "Zoom", "1 Row", "2 Rows", "3 Rows" };
    if (item == 4 && MoreRows() > 0)
        return std::to_string (MoreRows()) + " Rows";
    return item >= 0 && item < 4 ? texts[item] : "";
}

// Items 0 to 3 are the patch state itself, so the index is stored as it is. Storing 4 in the same
// way would turn a patch of 6 rows into one of 4.
void PatchSettingsModule::RowsSelector::DoAction (int32_t item)
{
    // The fifth item keeps the patch's own number of rows.
    if (item >= 0 && item < 4)
        module.api->SetPatchState (item);
}

int32_t PatchSettingsModule::RowsSelector::Current()
{
    // The rack lays a setting below 0 out in one row.
    const int32_t rows = module.api->GetPatchState();
    // Maps the patch state to an item: 6 gives 4, 2 gives 2, 0 gives 0 (the zoom item), and -2
    // gives 1.
    return rows > 3 ? 4 : std::max (rows, rows < 0 ? 1 : 0);
}

// The fifth item's text depends on the patch, which can change without this selector being
// touched. The number of rows is therefore compared here with the one last drawn, and the selector
// is invalidated before the base class goes on.
float PatchSettingsModule::RowsSelector::HitTest (const Sprite& area, const MouseState& mouse)
{
    if (const int32_t more = MoreRows(); more != drawnMoreRows)
    {
        drawnMoreRows = more;
        Invalidate();
    }
    return DarkSlotMachineSelector::HitTest (area, mouse);
}

std::string PatchSettingsModule::BPMSelector::ItemText (int32_t item)
{
    return std::to_string (item) + " BPM";
}

// The selector has no RenderComponent to push a view on, so it leaves a flag that DrawPanel picks
// up and answers by opening the list of tempos.
bool PatchSettingsModule::BPMSelector::HandleClick()
{
    module.openTempoList.store (true);
    return true;
}

// An item's index is its tempo, so item 120 reads "120 BPM" and sets 120 with no conversion.
void PatchSettingsModule::BPMSelector::DoAction (int32_t item)
{
    module.SetTempo (item);
}

// Starts from the engine's published tempo, so that a module made without a saved state shows the
// tempo in use. The saved state is read last because the defaults set before it would otherwise
// overwrite the loaded values.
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
    // Both arrow buttons use the same path; the calls differ only in the second number, which
    // selects the part each button shows.
    upTexture = api->CreateTextButtonTexture (arrowsPath, 0.15f, -0.6f, 0.7f, 3.0f);
    downTexture = api->CreateTextButtonTexture (arrowsPath, 0.15f, -1.4f, 0.7f, 3.0f);

    for (int32_t i = 0; i < 20; ++i)
        api->SetParameterState (0, i, 3);

    api->SetParameterValue (0, tempoParameter, std::clamp ((float) published / (float) maximumTempo, 0.0f, 1.0f));
    for (const int32_t index : { patchUpParameter, patchDownParameter, playParameter })
        api->SetParameterValue (0, index, 0.0f);

    // The text tree goes first. LoadState fails only when there is no tree, so the binary form is
    // read just in that case, and only if it is not empty. Its length is limited to what an
    // int32_t can hold before the cast.
    if ((state.state == nullptr || ! LoadState (state)) && state.binaryBegin != nullptr
        && state.binaryEnd > state.binaryBegin)
        LoadBinaryState (state.binaryBegin, (int32_t) std::min<ptrdiff_t> (state.binaryEnd - state.binaryBegin,
                                                                           std::numeric_limits<int32_t>::max()));
}

// The tempo the engine reports in its timing, as distinct from engine->tempo, the setting that
// SetTempo writes. The two can differ until the engine has taken up a new setting.
int32_t PatchSettingsModule::GetPublishedTempo() const
{
    return engine->timing.tempo.load();
}

// Updates the selector at once and hands the same limited value to the engine. The order matters:
// the engine is given the selector's value, not the raw argument.
void PatchSettingsModule::SetTempo (int32_t bpm)
{
    tempoSelector.tempo = ClampTempo (bpm);
    engine->tempo.exchange (tempoSelector.tempo);
}

// Answers false for a missing table. Process asks about audioSources while SaveSettings asks about
// sources, so the caller has to pass the table that belongs to its side.
bool PatchSettingsModule::IsCabled (const ModulationSource* table, int32_t index) const
{
    return table != nullptr && table[index].kind == ModulationSource::Cable;
}

// Copies the engine's transport state and beat into the module's own members, which Process and
// DrawPanel then read. The frame itself is not used.
void PatchSettingsModule::ObserveFrame (SkelmorFrame*)
{
    playing.exchange (engine->timing.playing.load());
    beatPosition.exchange (engine->timing.beatClock.load());
}

// Returns the frame it was given; the work is in the requests it makes from the parameters.
SkelmorFrame* PatchSettingsModule::Process (AudioBlock*, SkelmorFrame* frame, bool*)
{
    // The request is repeated on each call until the observed state agrees with the parameter.
    // With the parameter at 1 and the transport stopped, 1 is requested; once playing is true,
    // nothing more is sent.
    const bool play = GetParameterValue (playParameter, true) > 0.5f;
    if (play != playing.load())
        api->RequestTransport (play ? 1 : 2);

    // A cable writes the engine's setting directly and leaves the selector alone. DrawPanel brings
    // the selector up to date from the published tempo.
    if (IsCabled (audioSources, tempoParameter))
        engine->tempo.exchange (TempoFromLevel (GetParameterValue (tempoParameter, true)));

    StepOnRisingEdge (patchUpParameter, previousPatchUp, -1);
    StepOnRisingEdge (patchDownParameter, previousPatchDown, 1);
    return frame;
}

// Asks for one patch step when a cabled level passes 0.5 upwards. The levels 0.2, 0.7, 0.9, 0.1,
// 0.6 give two steps, at 0.7 and at 0.6; a level that stays high does not go on stepping.
void PatchSettingsModule::StepOnRisingEdge (int32_t index, float& previous, int32_t step)
{
    const float value = GetParameterValue (index, true);
    if (IsCabled (audioSources, index) && value > 0.5f && previous <= 0.5f)
        api->RequestPatchLoad ({ PatchLoadRequest::Kind::step, step });
    // Stored on every call, cabled or not, so the next comparison is with the level just before it
    // and not with one from before a cable was changed.
    previous = value;
}

void PatchSettingsModule::DrawHeader (const std::string&)
{
    // Forgetting the drawn text makes the next DrawPanel draw the label again, now in the current
    // style, even though its text is the same.
    labelDrawn.clear();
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
        beatTexture->DrawGlyphButton (playGlyph, true, 0, &style);
        const PointList triangle { { 0.41f, 0.33f }, { 0.41f, 0.68f }, { 0.69f, 0.5f }, { 0.41f, 0.33f } };
        beatTexture->DrawPolyline (triangle, GreyColour (179.0f / 255.0f), 0.0f);
    }
}

// Tempo and the patch arrows are left out because DrawPanel places them itself. The test is a
// range, so a parameter numbered between those two ends would go undrawn here as well.
void PatchSettingsModule::DrawParameter (int32_t index, Texture* texture, bool highlight)
{
    if (index >= tempoParameter && index <= patchDownParameter)
        return;
    if (index == playParameter)
    {
        // Draws from playShown and not from the live transport state, so whoever wants a new glyph
        // must set playShown first, as DrawPanel does.
        if (texture != nullptr)
            texture->DrawGlyphButton (playGlyph, playShown, highlight ? 1 : 0, GetStyle());
        return;
    }
    SkelmorModule::DrawParameter (index, texture, highlight);
}

// The light colour applies to this one sprite. The loop's colour is put back afterwards, since the
// sprites queued next take theirs from it.
void PatchSettingsModule::QueueButton (RenderLoop& loop, const Sprite& panel, Texture* texture, const Sprite& place,
                                       bool lit)
{
    const uint32_t colour = loop.currentColour;
    if (lit)
        loop.currentColour = hoverLightColour;
    Queue (loop, panel, texture, place, lit ? 1.0f : 0.0f);
    loop.currentColour = colour;
}

// Starts from a copy of the panel's sprite so that fields not set here keep the panel's values.
// The colour comes from loop.currentColour, which the caller has to set beforehand. A missing
// texture queues nothing.
void PatchSettingsModule::Queue (RenderLoop& loop, const Sprite& panel, Texture* texture, const Sprite& place, float meter)
{
    if (texture == nullptr)
        return;
    Sprite sprite = panel;
    sprite.x = place.x;
    sprite.y = place.y;
    sprite.w = place.w;
    sprite.h = place.h;
    sprite.texture = texture;
    sprite.meter = meter;
    sprite.colour = loop.currentColour;
    texture->SetSize (place.w, place.h);
    // Any layer other than 1 is treated as 0, which keeps the index within the two layers used
    // here.
    loop.layers[loop.currentLayer == 1 ? 1 : 0].push_back (sprite);
}

// Draws from scanning, pluginCount, scanText and label, so DrawPanel fills these in before
// calling. The scan text and the hint shown without plugins use the style's text colour; a patch
// name is white.
void PatchSettingsModule::DrawLabel (const Style& style)
{
    if (labelTexture == nullptr)
        return;
    labelTexture->Clear();
    labelTexture->SetColour (GreyColour (style.backgroundLevel - 0.04f));
    labelTexture->DrawRoundedRect (0.0f, 0.0f, 1.0f, 1.0f, 0.1f, 0.0f);
    labelTexture->DrawPlaneMeterRect (2, 0.0f, 0.0f, 1.0f, 1.0f, 0.5f);
    labelTexture->DrawReliefBevel (0.0f, 0.0f, 1.0f, 1.0f, 0.1f, 0.2f, 0.2f, 0.1f, 0.0f);
    if (scanning)
    {
        labelTexture->SetColour (GreyColour (style.textLevel));
        labelTexture->DrawText (scanText.c_str(), 2, 0, 0.0f, 0.0f, 1.0f, 0.6f);
        labelTexture->DrawText ("Please wait...", 2, 1, 0.0f, 0.5f, 1.0f, 0.5f);
    }
    else if (pluginCount != 0)
    {
        labelTexture->SetColour (0xffffffffu);
        labelTexture->DrawText (label.c_str(), 2, 1, 0.0f, 0.0f, 1.0f, 1.0f);
    }
    else
    {
        labelTexture->SetColour (GreyColour (style.textLevel));
        labelTexture->DrawText (label.c_str(), 1, 1, 0.0f, 0.0f, 1.0f, 1.0f);
    }
}

void PatchSettingsModule::DrawPanel (const Sprite& area, const MouseState& mouse, const KeyState& keys, RenderLoop& loop)
{
    static const Style defaultStyle;
    const Style& style = GetStyle() != nullptr ? *GetStyle() : defaultStyle;
    // Null when the loop is not a RenderComponent. What opens a view is then skipped, and a patch
    // step loads without the question about saving.
    auto* component = dynamic_cast<RenderComponent*> (&loop);

    // The strip keeps a shape of at least 10 : 1.
    Sprite r = area;
    // Tested before the branch below, which divides by the height. In that branch an area of 500
    // by 100 has a ratio of 5, so the height becomes 50 and the strip moves down by 25 to stay
    // centred.
    if (std::abs (r.h) < 0.001f)
    {
        const float w = 10.0f * r.h;
        r.x += (r.w - w) / 2.0f;
        r.w = w;
    }
    else if (r.w / r.h < 10.0f)
    {
        const float h = r.w / 10.0f;
        r.y += (r.h - h) / 2.0f;
        r.h = h;
    }
    const float x = r.x, y = r.y, w = r.w, h = r.h;

    // The space bar without a modifier flips the play parameter. Process notices the difference
    // and makes the transport request.
    for (const KeyEvent& key : keys.events)
        if (key.keyCode == ' ' && (key.modifiers & 0xf) == 0)
            api->SetParameterValue (0, playParameter, GetParameterValue (playParameter, false) > 0.5f ? 0.0f : 1.0f);

    loop.currentColour = 0xff666666u;
    Queue (loop, r, backgroundTexture, r, 0.0f);

    std::string status;
    int32_t count = 0;
    scanning = api->GetPluginScanStatus (status, count);
    pluginCount = count;
    // An empty status keeps the previous text, so the label does not go blank between two messages
    // of a scan.
    if (scanning && ! status.empty())
        scanText = status;

    std::string text;
    if (scanning)
        text = scanText;
    else if (pluginCount != 0)
    {
        const std::string* name = api->GetPatchName();
        text = name != nullptr && ! name->empty() ? PatchLabel (*name, api->GetPatchesFolder()) : "Select Patch";
    }
    else
        text = "Click here to scan for plugins";
    label = text;
    // The label texture is drawn again only when its text has changed; in other frames the
    // existing one is queued as it is.
    if (label != labelDrawn)
    {
        labelDrawn = label;
        DrawLabel (style);
    }

    const Sprite labelPlace { x + 0.333f * w, y + 0.1f * h, 0.333f * w, 0.8f * h };
    // The same place does three things, matching the text shown on it: stops a running scan, opens
    // the patch list, or starts a scan when no plugins are known.
    if (ClickOn (mouse, labelPlace))
    {
        if (scanning)
            api->AbortPluginScan();
        else if (pluginCount != 0)
        {
            if (component != nullptr)
                component->PushView (new PatchSelectorView (*api, *component));
        }
        else
            api->ScanForPlugins ({}, false);
    }
    QueueButton (loop, r, labelTexture, labelPlace, Over (mouse, labelPlace));

    Sprite arrows { labelPlace.x + 1.02f * labelPlace.w, y + 0.1f * h, 0.15f * labelPlace.w, 0.82f * h };
    // Keeps the pair of arrows at a width of 0.6 of its height. A box of 12 by 40 is too narrow,
    // so the height becomes 20 and the top moves down by 10; each arrow then gets 12 by 10.
    if (arrows.w / arrows.h > 0.6f)
        arrows.w = 0.6f * arrows.h;
    else
    {
        const float fitted = arrows.w / 0.6f;
        arrows.y += (arrows.h - fitted) / 2.0f;
        arrows.h = fitted;
    }
    const Sprite up { arrows.x, arrows.y, arrows.w, arrows.h / 2.0f };
    const Sprite down { arrows.x, arrows.y + arrows.h / 2.0f, arrows.w, arrows.h / 2.0f };
    for (const auto& [place, texture, parameter, step] :
         { std::tuple { up, upTexture, patchUpParameter, "-1" }, std::tuple { down, downTexture, patchDownParameter, "+1" } })
    {
        QueueButton (loop, r, texture, place, Over (mouse, place));
        if (DragOn (mouse, place))
            api->ResetParameter (0, parameter);
        if (ClickOn (mouse, place))
        {
            // The closure holds its own copy of the step and is handed the ModuleAPI when called.
            // It uses nothing belonging to this frame, so it can also run after the user has
            // answered the question about saving.
            const auto load = [patchStep = step] (ModuleAPI& services)
            { services.PostInterfaceCommand (0, InterfaceCommandKind::loadPatch, patchStep); };
            if (component != nullptr)
                GoAheadOrAskToSave (*api, *component, SaveWarningView::Before::loading, load);
            else
                load (*api);
        }
    }

    const Sprite preferencesBox = FitAspect ({ x, y + 0.1f * h, 0.1f * w, 0.8f * h }, 2.0f);
    const Sprite preferences = Inset ({ preferencesBox.x, preferencesBox.y, preferencesBox.w / 2.0f, preferencesBox.h });
    if (ClickOn (mouse, preferences) && component != nullptr)
        component->OpenNamedView ("Preferences", 0);
    QueueButton (loop, r, preferencesTexture, preferences, Over (mouse, preferences));

    const Sprite reels = FitAspect ({ x + 0.12f * w, y + 0.1f * h, 0.12f * w, 0.8f * h }, 2.25f);
    // Two squares as tall as the box, one at each end. In a box of 90 by 40 the rows reel covers 0
    // to 40 and the tempo reel 50 to 90.
    const Sprite rowsPlace { reels.x, reels.y, reels.h, reels.h };
    const Sprite tempoPlace { reels.x + reels.w - reels.h, reels.y, reels.h, reels.h };
    PlaceSlotMachineSelector (rowsSelector, &loop, rowsPlace, rowsTexture, mouse, &style, rowsSelector.Current());
    const int32_t published = ClampTempo (GetPublishedTempo());
    // Follows tempo changes made elsewhere, such as by a cable. Without Invalidate the reel would
    // go on showing the old number.
    if (published != tempoSelector.tempo)
    {
        tempoSelector.tempo = published;
        tempoSelector.Invalidate();
    }
    PlaceSlotMachineSelector (tempoSelector, &loop, tempoPlace, parameterTextures[tempoParameter], mouse, &style,
                              tempoSelector.Current());
    RegisterParameterArea (*this, api->GetHostId(), tempoParameter, tempoPlace);
    if (DragOn (mouse, tempoPlace))
        api->ResetParameter (0, tempoParameter);

    const Sprite playPlace = FitAspect ({ x + 0.23f * w, y - 0.1f * h, 0.1f * w, 1.2f * h }, 1.0f);
    // Read once, so that the glyph, the toggle and the beat light agree within a frame even if the
    // transport changes meanwhile.
    const bool isPlaying = playing.load();
    if (isPlaying != playShown && parameterTextures[playParameter] != nullptr)
    {
        // Set before DrawParameter, which takes the glyph's state from it.
        playShown = isPlaying;
        parameterTextures[playParameter]->Clear();
        DrawParameter (playParameter, parameterTextures[playParameter], false);
    }
    PlaceToggle (*this, playPlace, parameterTextures[playParameter], playParameter, isPlaying ? 1.0f : 0.0f, playGlyph, mouse);
    RegisterParameterArea (*this, api->GetHostId(), playParameter, playPlace);
    const double beat = beatPosition.load();
    // Lights the button for the first fifth of each beat: 7.15 is lit and 7.3 is not. It is queued
    // after the toggle because it lies over the same place.
    if (isPlaying && beat >= 0.0 && beat - std::floor (beat) < 0.2)
        Queue (loop, r, beatTexture, playPlace, 1.0f);

    const Sprite buttons = FitAspect ({ x + 0.75f * w, y + 0.1f * h, 0.15f * w, 0.8f * h }, 3.0f);
    const float cell = buttons.w / 3.0f;
    const Sprite newPlace = Inset ({ buttons.x, buttons.y, cell, buttons.h });
    const Sprite savePlace = Inset ({ buttons.x + cell, buttons.y, cell, buttons.h });
    const Sprite sharePlace = Inset ({ buttons.x + 2.0f * cell, buttons.y, cell, buttons.h });
    if (ClickOn (mouse, newPlace) && component != nullptr)
        component->PushView (new SaveWarningView (*api, *component));
    if (Over (mouse, newPlace))
        api->SetStatusText ("Create a new patch.", false);
    QueueButton (loop, r, newTexture, newPlace, Over (mouse, newPlace));

    const std::string* patchName = api->GetPatchName();
    // While the patch has this name, a hint takes the place of Save and Share; the New button,
    // queued above, stays.
    if (patchName != nullptr && *patchName == "INTRODUCTION")
        Queue (loop, r, introductionTexture, { buttons.x + 0.33f * buttons.w, buttons.y, 0.66f * buttons.w, buttons.h }, 1.0f);
    else
    {
        if (ClickOn (mouse, savePlace))
            api->PostInterfaceCommand (0, InterfaceCommandKind::savePatch, {});
        if (Over (mouse, savePlace))
            api->SetStatusText ("Save the patch.", false);
        QueueButton (loop, r, saveTexture, savePlace, Over (mouse, savePlace));
        if (ClickOn (mouse, sharePlace))
            api->PostInterfaceCommand (0, saveSelfContainedPatch, {});
        if (Over (mouse, sharePlace))
            api->SetStatusText ("Save fat patch, embedding Samplebanks, NAMs, IRs, backing tracks, tunings, lua scripts.", false);
        QueueButton (loop, r, shareTexture, sharePlace, Over (mouse, sharePlace));
    }

    // Each frame moves the level a tenth of the way to the current load, which hides short peaks.
    // From 0 with a steady load of 1 it goes 0.1, 0.19, 0.271.
    cpuLevel = std::min (1.0f, 0.9f * cpuLevel + 0.1f * api->GetCpuLoad());
    cpuMeterLevel = CpuMeterLevel (cpuMeterLevel, cpuLevel);
    const float side = std::min (w, 0.9f * h);
    const float cpuTop = side == w ? y + (h - side) / 2.0f : y + 0.05f * h;
    // The colour is chosen from the stepped level, not the smooth one, so it changes together with
    // the meter and does not flicker around the limit.
    loop.currentColour = cpuMeterLevel > 0.75f ? 0xffff5050u : 0xffb0ff80u;
    Queue (loop, r, cpuTexture, { x + w - side + 0.1f * side, cpuTop, 0.8f * side, 0.8f * side }, cpuMeterLevel);

    // Reading the flag also clears it, so one click on the tempo opens one list.
    if (openTempoList.exchange (false) && component != nullptr)
        component->PushView (new SlotMachineSelectorView (*api, *component, tempoSelector));

    // The renderer's statistics, in tens; more of them while the pointer is over the display.
    const Sprite rate { x + w - 0.8f * h, y + 0.7f * h, 0.8f * h, 0.25f * h };
    int capacity = 0, framesPerSecond = 0, drawCalls = 0;
    bool uploaded = false;
    if (component == nullptr || ! component->GetStatistics (capacity, framesPerSecond, drawCalls, uploaded))
        return;
    const std::string fps = std::to_string (ShownFrameRate (framesPerSecond));
    // With the pointer over it the text may read "60/140FPS b:30", otherwise "60 FPS". Rounding
    // keeps the text equal from frame to frame, which spares the texture a redraw.
    const std::string rateText = Over (mouse, rate) ? fps + "/" + std::to_string (RoundToTen (capacity)) + "FPS b:"
                                                          + std::to_string (RoundToTen (drawCalls))
                                                    : fps + " FPS";
    if (rateText != frameRateText && frameRateTexture != nullptr)
    {
        frameRateText = rateText;
        frameRateTexture->Clear();
        frameRateTexture->DrawRectangleIn (0xff262626u, 0.0f, 0.0f, 1.0f, 1.0f, 0.0f);
        frameRateTexture->DrawPlaneMeterRect (2, 0.0f, 0.0f, 1.0f, 1.0f, 0.5f);
        frameRateTexture->SetColour (GreyColour (style.textLevel));
        frameRateTexture->DrawText (frameRateText.c_str(), 1, 1, 0.0f, 0.0f, 1.0f, 1.0f);
    }
    Queue (loop, r, frameRateTexture, rate, 0.0f);
}

// Moves the meter in whole steps, and only when the load is more than three quarters of a step
// away. Shown at 4 steps, a load of 4.7 changes nothing and 4.8 gives 5; going back then takes a
// load below 4.25. A load wavering around 4.5 therefore does not make the meter jump. A load that
// is not finite keeps the level shown.
float PatchSettingsModule::CpuMeterLevel (float shown, float load)
{
    if (! std::isfinite (load) || std::abs (load - shown) <= 0.75f * cpuMeterStep)
        return shown;
    return std::round (load / cpuMeterStep) * cpuMeterStep;
}

// A cabled parameter is written with its cable, an uncabled tempo as a plain number. Play and the
// patch steps are written only when cabled, so a running transport is not stored in the patch.
// Rows are written in every case.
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

// Children are matched by name, so their order does not matter and unknown ones are passed over.
// The result is false only when there is no tree, which the constructor takes as the sign to try
// the binary form.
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
            // Limited before the cast: a saved 3000000000 becomes 2147483647 and does not wrap to
            // a negative number.
            api->SetPatchState ((int32_t) std::clamp<int64_t> (LeadingInteger (*child), std::numeric_limits<int32_t>::min(),
                                                               std::numeric_limits<int32_t>::max()));
            continue;
        }

        const int32_t index = child->name == "BPM"       ? tempoParameter
                            : child->name == "Play"      ? playParameter
                            : child->name == "PatchUp"   ? patchUpParameter
                            : child->name == "PatchDown" ? patchDownParameter
                                                         : -1;
        // Rows are handled above this test because they need no source table; the parameters below
        // cannot be read without one.
        if (index < 0 || sources == nullptr)
            continue;
        // A cabled tempo is not a single value, so it goes on to ReadModuleParameter like the
        // other parameters.
        if (index == tempoParameter && HoldsOneValue (*child))
        {
            // A tempo in beats a minute, not a knob's 0 to 1: read as a knob, every saved tempo was out of range.
            sources[tempoParameter] = ModulationSource {};
            const int64_t saved = LeadingInteger (*child);
            // Text without a leading number reads as 0, and so does anything below 1. A saved 120
            // stays 120, and anything above 299 becomes the maximum. The parameter is then set to
            // the matching fraction of the maximum, so that it agrees with the selector.
            SetTempo (saved < 1 ? 0 : (saved > 299 ? maximumTempo : (int32_t) saved));
            api->SetParameterValue (0, tempoParameter,
                                    std::min (1.0f, (float) tempoSelector.tempo / (float) maximumTempo));
            continue;
        }
        ReadModuleParameter (*this, *child, index, ModulationSource {});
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

// The module is given moduleApi and not the motherApi passed in. It is made in the body, when the
// base class has already been constructed.
PatchSettingsProcessor::PatchSettingsProcessor (ModuleAPI& motherApi, ModuleEngine& engine, PluginHostID hostId,
                                                const LoadData& state)
    : ModuleHostProcessor (motherApi, "Patch Settings", hostId)
{
    module = new PatchSettingsModule (moduleApi, engine, state);
}
