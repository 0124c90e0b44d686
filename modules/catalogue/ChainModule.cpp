/*
 * Runs the header panel of a rack chain: notes and audio pass through it while its switch is on
 * and are emptied while it is off. Its face lists the chain's members as labels that can be
 * clicked or dragged, and offers a picker for the chain's colour. On each frame Render refreshes
 * the labels first, then places the switch, the labels and the picker. FindChain sets the node and
 * the first place that label, click and drag code work from. Audio code and face share the load
 * flag through an atomic, and the colour is atomic as well.
 */
#include "modules/catalogue/ChainModule.h"

#include "modules/framework/AudioBlock.h"
#include "modules/framework/IgnoreCase.h"
#include "modules/framework/ModuleParameterText.h"
#include "modules/framework/PanelWidgets.h"
#include "rack_api/RackLayoutNode.h"
#include "rack_api/SlotInfo.h"
#include "modules/media/SampleBank.h"
#include "state/ByteBuffer.h"
#include "state/LoadData.h"
#include "state/TextTree.h"
#include "ui/render/Texture.h"
#include "ui/render/TextureRasteriser.h"
#include "ui/views/HoverLight.h"
#include "ui/views/MouseState.h"
#include "ui/views/PluginSelectorView.h"
#include "ui/views/RenderComponent.h"
#include "ui/views/RenderLoop.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <mutex>
#include <numbers>
#include <utility>

namespace
{
    constexpr const char* enableHelp = "Switch on/off the entire chain.";
    constexpr int32_t switchGlyph = 32;
    constexpr int32_t memberKnobState = 8;
    constexpr int32_t closePluginWindowsCommand = 1;
    // A lightning bolt.
    constexpr const char* loadPath = "M13 1L3 14h7.5L9 23L21 9h-7.5L15.5 1Z";

    // The counter is shared by all headers in the process; without the lock, two headers built at
    // the same time could take the same hue.
    std::mutex hueMutex;
    double hueCounter = 0.15;

    bool Inside (const MouseState& mouse, float x, float y, float w, float h)
    {
        Sprite area;
        area.x = x;
        area.y = y;
        area.w = w;
        area.h = h;
        return MouseInside (mouse, area);
    }

    // A colour byte from a saved "red", "green" or "blue" line: the integer part of value × 255, kept to 0..255;
    // a line without exactly one value, or one that is not a number, gives 0.
    uint32_t ColourByte (const TextTreeNode* node)
    {
        if (node == nullptr || ! node->typeName.empty() || node->childCount != 1 || node->children[0] == nullptr)
            return 0;
        return (uint32_t) std::trunc ((double) SavedNumberInRange (*node, 0.0f, 1.0f, 0.0f) * 255.0);
    }

    // The label of a chain member: resource kinds by their kind, anything else by its short title.
    std::string MemberLabel (const std::string& slotName)
    {
        static constexpr std::pair<const char*, const char*> kinds[] = {
            { "Cabinet:", "Cabinet" }, { "Reverb:", "Reverb" }, { "Nam:", "Neural Amp" },
            { "Backing:", "Backing Track" }, { "Lua:", "Lua" }, { "Tuning:", "Tuning" },
        };
        for (const auto& [prefix, label] : kinds)
            if (StartsWithIgnoreCase (slotName, prefix))
                return label;
        return ShortenPathTitle (slotName);
    }

    // Tests the direct children before going deeper, and returns the node that holds the match,
    // not the match itself. The id of the starting node is not tested; null means that nothing
    // below it carries the id.
    const RackLayoutNode* FindParentOf (const RackLayoutNode& node, int32_t hostId)
    {
        for (const auto& child : node.children)
            if (child.hostId == hostId)
                return &node;
        for (const auto& child : node.children)
            if (const auto* found = FindParentOf (child, hostId))
                return found;
        return nullptr;
    }
}

float ChainModule::TakeNextHue()
{
    const std::scoped_lock lock (hueMutex);
    // From 0.15 the first three headers get about -0.025, -0.201 and -0.376. The fourth step
    // reaches -0.552, below the limit, and wraps to 0.448. One addition is enough because a step
    // is much smaller than 1.
    hueCounter -= 10.0 / 57.0;
    if (hueCounter < -0.5)
        hueCounter += 1.0;
    return (float) hueCounter;
}

ChainModule::ChainModule (ModuleAPI& moduleApi, const LoadData& state)
    : SkelmorModule (moduleApi)
{
    pickerTexture = api->CreateTexture (2);
    hue = TakeNextHue();
    colour = ColourFromHsv (hue, 0.5f * pickerY, 0.5f * pickerX);

    // The host id decides how many members are listed: 20 gives six, 21 gives four. The arrays are
    // filled for all six anyway, because DrawHeader resets every entry.
    memberCount = api->GetHostId() < 21 ? maxMembers : 4;
    for (int32_t i = 0; i < maxMembers; ++i)
    {
        memberTextures[i] = api->CreateTexture (1);
        memberNames[i] = "?";
        memberOff[i] = true;
        memberHidden[i] = false;
    }
    constexpr float leave = std::numeric_limits<float>::quiet_NaN();
    RunFactorySetup ({ { enableParameter, 1.0f, 4, enableHelp },
                       { 1, leave, memberKnobState }, { 2, leave, memberKnobState }, { 3, leave, memberKnobState },
                       { 4, leave, memberKnobState }, { 5, leave, memberKnobState }, { 6, leave, memberKnobState },
                       { inputParameter, leave, 1 } },
                     state);
}

bool ChainModule::IsOn()
{
    return GetParameterValue (enableParameter, true) >= 0.5f;
}

void ChainModule::Prepare (bool, int32_t rate, int32_t)
{
    sampleRate = rate;
}

// Works on the module's own frame, so switching the chain off empties the copy and not the frame
// that came in. Null is handed back as null and leaves the own frame untouched. When the own frame
// comes in, there is nothing to copy.
SkelmorFrame* ChainModule::ProcessNotes (SkelmorFrame* in)
{
    if (in == nullptr)
        return nullptr;
    if (in != &frame)
        frame = *in;
    if (! IsOn())
        frame.count = 0;
    return &frame;
}

SkelmorFrame* ChainModule::ProcessBlock (AudioBlock* audio, SkelmorFrame* in, bool* heavy)
{
    // A relaxed store is enough because the flag stands alone: the face reads no other data on the
    // strength of it.
    if (heavy != nullptr)
        heavyLoad.store (*heavy, std::memory_order_relaxed);
    // The player hands the block step a frame of its own when the chain had no incoming notes; it must not pass on
    // the notes of an earlier block.
    if (in != &frame)
        ProcessNotes (in);
    if (audio != nullptr && ! IsOn())
        audio->Silence();
    return &frame;
}

// Besides its result it leaves chainNode, chainIndex and firstMember set for the other methods.
// Member i of the panel is child firstMember + i of the chain node.
bool ChainModule::FindChain()
{
    // The layout names slots by the host id of the module in them, which is not the slot's index.
    const auto* layout = api->GetRackLayout();
    const auto* ownSlot = api->GetSlotInfo (api->GetHostId());
    const int32_t ownHost = ownSlot != nullptr ? ownSlot->hostId.load() : 0;
    // Host id 0 stands for a place without a module, so it is not searched for: it could match an
    // empty place in some other chain.
    chainNode = layout != nullptr && ownHost != 0 ? FindParentOf (*layout, ownHost) : nullptr;
    // Stays -1 when the parent is the layout root itself or lies deeper than the top level.
    // ChoosePlace opens no browser in that case.
    chainIndex = -1;
    if (chainNode != nullptr)
        for (size_t c = 0; c < layout->children.size(); ++c)
            if (&layout->children[c] == chainNode)
                chainIndex = (int32_t) c;

    bool master = false;
    // A second child whose slot is named "Chain" makes this the master chain. That child is not
    // listed as a member, so the list then starts at child 2 instead of child 1.
    if (chainNode != nullptr && chainNode->children.size() >= 2)
        if (const auto* second = api->FindSlotInfoByHostId (chainNode->children[1].hostId))
            master = second->name == "Chain";
    firstMember = master ? 2 : 1;
    return master;
}

void ChainModule::DrawHeader (const std::string&)
{
    const PluginHostID hostId = api->GetHostId();
    // The title passed in is not used. FindChain stands first, so it runs on each call and
    // refreshes the chain fields even when the host id decides the title; a master chain on host 5
    // is still "Master Chain".
    const char* newTitle = FindChain()   ? "Master Chain"
                         : hostId == 5  ? "Chain 1"
                         : hostId == 12 ? "Chain 2"
                         : hostId == 19 ? "Chain 3"
                                        : "Chain";
    SkelmorModule::DrawHeader (newTitle);

    // An empty place has an empty name, which differs from "?", so resetting the names makes the
    // next UpdateMemberLabel draw such labels afresh too.
    for (int32_t i = 0; i < maxMembers; ++i)
    {
        memberNames[i] = "?";
        memberOff[i] = true;
    }

    if (headerTexture == nullptr)
        return;
    headerTexture->SetColour (0xff000000u);
    headerTexture->DrawEllipse (0.9f, 0.14f, 0.06f, 0.14f, 0.0f);
    if (heavyLoadShown)
        headerTexture->DrawPath (loadPath, 0.05f, 0.05f, 0.08f, 0.31f);
}

void ChainModule::DrawParameter (int32_t index, Texture* texture, bool highlight)
{
    if (texture == nullptr)
        return;
    if (index == enableParameter)
        texture->DrawGlyphButton (switchGlyph, highlight, 0, api->GetStyle());
    else if (index >= inputParameter)
        texture->DrawKnob (highlight, 0, GetStyle(), nullptr);
}

bool ChainModule::SaveSettings (ByteBuffer& writer)
{
    WriteModuleParameter (*this, writer, "enable", enableParameter);
    if (sources != nullptr && sources[inputParameter].kind == ModulationSource::Cable)
        WriteModuleParameter (*this, writer, "input", inputParameter);

    // One read keeps the three channels from the same colour. Each byte is saved as a share of
    // 255, so 51 becomes 0.2; the top byte is not saved.
    const uint32_t rgb = colour.load();
    AppendText (writer, "color :\n{\n");
    AppendFloatLine (writer, "red : ", (double) (rgb & 0xffu) / 255.0);
    AppendFloatLine (writer, "green : ", (double) ((rgb >> 8) & 0xffu) / 255.0);
    AppendFloatLine (writer, "blue : ", (double) ((rgb >> 16) & 0xffu) / 255.0);
    AppendText (writer, "}\n");
    return true;
}

bool ChainModule::LoadState (const LoadData& state)
{
    const auto* node = state.state;
    if (node == nullptr)
        return false;

    for (int32_t i = 0; i < node->childCount; ++i)
    {
        const auto* child = node->children[i];
        if (child == nullptr)
            continue;
        if (child->name == "color")
        {
            // The top byte keeps its present value, since the saved text has no line for it. Red
            // 1, green 0.5 and blue 0 give 0xff, 0x7f and 0, which pack to 0x007fff.
            colour = (colour.load() & 0xff000000u) | ColourByte (child->FindChild ("red"))
                   | ColourByte (child->FindChild ("green")) << 8 | ColourByte (child->FindChild ("blue")) << 16;
            continue;
        }
        const int32_t index = child->name == "enable" ? enableParameter
                            : child->name == "input"  ? inputParameter
                                                      : -1;
        if (index >= 0 && sources != nullptr)
            ReadModuleParameter (*this, *child, index, ModulationSource {});
    }
    return true;
}

void ChainModule::Render (const Sprite& area, const MouseState& mouse, RenderLoop& loop)
{
    SkelmorModule::Render (area, mouse, loop);

    const bool heavy = heavyLoad.load (std::memory_order_relaxed);
    // The header is redrawn when the flag changes, not on each frame. DrawHeader also resets the
    // label names, so it has to run before the labels are updated below.
    if (heavy != heavyLoadShown)
    {
        heavyLoadShown = heavy;
        DrawHeader ({});
    }

    const float x = area.x, y = area.y, w = area.w, h = area.h;
    if (heavy && Inside (mouse, x + 0.05f * w, y + 0.01f * h, 0.1f * w, 0.06f * h))
        api->SetStatusText ("This chain runs very CPU intensive.", true);
    if (Inside (mouse, x + 0.85f * w, y + 0.01f * h, 0.1f * w, 0.06f * h))
        api->SetStatusText ("Change the color of this chain.", false);

    // The player replaces its layout tree whenever the rack changes, so the chain is looked up again each frame (the
    // face is drawn under the player's lock) instead of keeping a node from the last header.
    if (chainNode != nullptr)
        FindChain();
    // Labels are updated before they are placed, because PlaceMembers reads memberHidden. The
    // picker comes last, so its sprite is queued after theirs.
    for (int32_t i = 0; i < memberCount; ++i)
        UpdateMemberLabel (i);

    PlaceEnableSwitch (*this, area, mouse, false, (char) switchGlyph);
    PlaceMembers (area, mouse, loop);
    PlaceColourPicker (area, mouse, loop);
}

void ChainModule::UpdateMemberLabel (int32_t i)
{
    // A place without a module keeps these values: an empty label, drawn as off but not hidden, so
    // that it can still be clicked to choose a module.
    std::string name;
    bool off = true;
    bool hidden = false;
    const auto place = (size_t) (firstMember + i);
    if (chainNode != nullptr && place < chainNode->children.size() && chainNode->children[place].hostId != 0)
    {
        const int32_t memberHost = chainNode->children[place].hostId;
        if (const auto* slot = api->FindSlotInfoByHostId (memberHost))
        {
            name = MemberLabel (slot->name);
            off = slot->name != "Modulators" && api->GetParameterValue (memberHost, 0, false) < 0.01f;
            hidden = slot->panelSize.width == 0.0f;
        }
    }
    if (name == memberNames[i] && off == memberOff[i])
        return;

    memberNames[i] = name;
    memberOff[i] = off;
    memberHidden[i] = hidden;
    if (auto* texture = memberTextures[i])
    {
        texture->Clear();
        texture->DrawButton (name, ! off, GetStyle(), 1, 0);
    }
}

void ChainModule::ChoosePlace (int32_t place, RenderLoop& loop)
{
    if (chainNode == nullptr || ! PluginCatalogueReady (*api))
        return;
    // The browser is told the chain by its index among the top-level nodes, so nothing opens for a
    // chain without one. The view is pushed on the component, so the loop must be a
    // RenderComponent.
    if (auto* component = dynamic_cast<RenderComponent*> (&loop); component != nullptr && chainIndex >= 0)
    {
        auto* browser = new HeaderPluginSelectorView (*api, *component, chainIndex, place);
        browser->readBankGroups = ReadBankGroupNames;
        component->PushView (browser);
    }
}

void ChainModule::PlaceMembers (const Sprite& area, const MouseState& mouse, RenderLoop& loop)
{
    const float innerX = area.x + 0.025f * area.w;
    const float innerY = area.y + 0.11f * area.h;
    const float innerW = 0.95f * area.w;
    const float innerH = 0.82f * area.h;
    // A panel at least 0.8 times as wide as it is high gets two columns of three rows, a narrower
    // one a single column. The height test keeps the division away from zero. In a 200 by 200 area
    // at 0, 0 a cell is 95 by 41, and member 4 falls in column 1, row 1, at 100, 63.
    const bool wide = std::abs (area.h) >= 0.001f && area.w / area.h >= 0.8f;

    for (int32_t i = 0; i < memberCount; ++i)
    {
        Sprite cell;
        cell.w = wide ? 0.5f * innerW : innerW;
        cell.h = wide ? 0.25f * innerH : 0.125f * innerH;
        cell.x = innerX + (wide ? (float) (i / 3) * cell.w : 0.0f);
        cell.y = innerY + (float) (wide ? i % 3 : i) * cell.h;
        RegisterParameterArea (*this, 0, firstMember + i, cell);

        Sprite label;
        label.x = cell.x;
        label.y = cell.y + 0.035f * cell.h;
        label.w = cell.w;
        label.h = 0.93f * cell.h;
        label.texture = memberTextures[i];
        const bool overLabel = MouseInside (mouse, label);
        label.meter = overLabel ? 1.0f : 0.0f;
        label.colour = overLabel ? hoverLightColour : loop.currentColour;

        if (mouse.clicked != 0 && mouse.mouseTaken == 0 && ! pickerOpen && ! memberHidden[i]
            && MouseInside (mouse, label))
        {
            api->PostInterfaceCommand (0, closePluginWindowsCommand, {});
            ChoosePlace (firstMember + i, loop);
        }

        const auto place = (size_t) (firstMember + i);
        // Tests the point where the press began; the drag distances are added to it below to reach
        // the pointer. The right and bottom edges are excluded, so a press on a shared edge
        // belongs to one label.
        const bool pressedInLabel = label.x <= (float) mouse.x && (float) mouse.x < label.x + label.w
                                 && label.y <= (float) mouse.y && (float) mouse.y < label.y + label.h;
        if (mouse.dragging != 0 && mouse.rightButton == 0 && ! pickerOpen && pressedInLabel && chainNode != nullptr
            && place < chainNode->children.size())
        {
            const int32_t memberHost = chainNode->children[place].hostId;
            const auto* slot = memberHost != 0 ? api->FindSlotInfoByHostId (memberHost) : nullptr;
            if (slot != nullptr && ! slot->name.empty())
            {
                // A copy follows the pointer, centred on it, while the label stays in its cell. A
                // press at x 120, dragged by 30 with a width of 95, puts the copy at 102.5.
                Sprite dragged = label;
                dragged.x = (float) (mouse.x + mouse.dragDistanceX) - 0.5f * label.w;
                dragged.y = (float) (mouse.y + mouse.dragDistanceY) - 0.5f * label.h;
                dragged.meter = 0.0f;
                api->SetHoverTarget (memberHost, dragged);
            }
        }

        if (! memberHidden[i] && label.texture != nullptr)
        {
            label.texture->SetSize (label.w, label.h);
            loop.layers[loop.currentLayer == 1 ? 1 : 0].push_back (label);
        }
    }
}

void ChainModule::PlaceColourPicker (const Sprite& area, const MouseState& mouse, RenderLoop& loop)
{
    if (! MouseInside (mouse, area))
    {
        pickerOpen = false;
        return;
    }

    const float x = area.x, y = area.y, w = area.w, h = area.h;
    if (! pickerOpen && mouse.clicked != 0 && mouse.mouseTaken == 0 && Inside (mouse, x + 0.8f * w, y, 0.2f * w, 0.1f * h))
    {
        pickerOpen = true;
        DrawPicker();
    }
    if (! pickerOpen)
        return;

    Sprite square;
    square.w = square.h = std::min (w, 0.89f * h);
    square.x = x + 0.5f * (w - square.w);
    square.y = y + 0.11f * h;
    square.texture = pickerTexture;
    square.colour = loop.currentColour;
    if (pickerTexture != nullptr)
    {
        pickerTexture->SetSize (square.w, square.h);
        loop.layers[loop.currentLayer == 1 ? 1 : 0].push_back (square);
    }

    if (mouse.buttonDown != 0 && square.w > 0.0f && MouseInside (mouse, square))
    {
        // Both run from -0.5 to 0.5 across the square, and r is a squared distance. Above 0.125
        // (radius about 0.354) the press sets the hue, below 0.09 (radius 0.3) it moves the marker
        // in the disc; the gap between changes neither.
        const float u = ((float) (mouse.x + mouse.dragDistanceX) - square.x) / square.w - 0.5f;
        const float v = ((float) (mouse.y + mouse.dragDistanceY) - square.y) / square.w - 0.5f;
        const float r = u * u + v * v;
        if (r > 0.125f)
        {
            // With u passed first, hue 0 lies straight along positive v. A press at u 0.4, v 0 has
            // the angle pi/2 and gives 0.25.
            hue = std::atan2 (u, v) / std::numbers::pi_v<float> * 0.5f;
            DrawPicker();
        }
        else if (r < 0.09f)
        {
            // Maps -0.3..0.3 to 0..1: u 0.15 and v 0 give pickerX 0.75 and pickerY 0.5.
            pickerY = (v / 0.3f + 1.0f) * 0.5f;
            pickerX = (u / 0.3f + 1.0f) * 0.5f;
            DrawPicker();
        }
    }

    // Runs on each frame while the picker is open. GetPanelSize reads the atomic, and
    // SetSlotColour passes the same value to the rack.
    colour = ColourFromHsv (hue, pickerY - 0.25f, pickerX);
    api->SetSlotColour (api->GetHostId(), colour.load());
}

void ChainModule::DrawPicker()
{
    if (pickerTexture == nullptr)
        return;
    pickerTexture->Clear();
    pickerTexture->DrawColourPicker (hue, pickerY, pickerX);
}

PanelSize ChainModule::GetPanelSize (int32_t, int32_t)
{
    PanelSize size;
    size.width = 2.0f;
    size.colour = colour.load();
    return size;
}

ChainProcessor::ChainProcessor (ModuleAPI& motherApi, PluginHostID hostId, const LoadData& state)
    : ModuleHostProcessor (motherApi, "Chain", hostId)
{
    // GetChainModule casts this pointer to ChainModule without a check, so no other kind of module
    // may be put here.
    module = new ChainModule (moduleApi, state);
}

ProcessorCapabilities ChainProcessor::GetCapabilities()
{
    auto capabilities = ModuleHostProcessor::GetCapabilities();
    // Adding the bit keeps the role bits that the base class reports.
    capabilities.role |= 1;
    return capabilities;
}
