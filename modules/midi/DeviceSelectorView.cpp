/*
 * Draws a two-column list of MIDI devices and channels and, once a device is chosen, a band with
 * its name and three reels at the foot. State flows one way: a click or a reel's action asks the
 * module to change its routing, and texts, greys and current items are then read back from the
 * module's published routing. The view itself keeps just the chosen device's name and the reels
 * bound to it. ClickItem drops and rebuilds those reels, and their presence is what makes _Draw
 * show the band and keep presses on it from the list.
 */
#include "modules/midi/DeviceSelectorView.h"

#include "rack_api/ModuleAPI.h"
#include "modules/framework/PanelWidgets.h"
#include "ui/render/Texture.h"
#include "ui/views/MouseState.h"
#include "ui/views/RenderComponent.h"
#include "common/Utf8Text.h"

#include <algorithm>

namespace
{
    // Alpha stays 0xff and the level is repeated in the three colour bytes, so 77 gives
    // 0xff4d4d4d. Clamping keeps a level above 255 from spilling into the neighbouring byte.
    uint32_t OpaqueGrey (int32_t level)
    {
        const auto g = (uint32_t) std::clamp (level, 0, 255);
        return 0xff000000u | (g << 16) | (g << 8) | g;
    }

}

//==============================================================================
AbstractMIDIInputModule::DeviceEnabledSelector::DeviceEnabledSelector (AbstractMIDIInputModule& owner,
                                                                       juce::String deviceName,
                                                                       DeviceSelectorView& listView)
    : SlotMachineSelector (3), module (owner), name (std::move (deviceName)), view (listView)
{
}

std::string AbstractMIDIInputModule::DeviceEnabledSelector::ItemText (int32_t item)
{
    // Any other index yields an empty text, so a caller may ask beyond Count().
    return item == 0 ? "Disabled" : item == 1 ? "Enabled" : "";
}

void AbstractMIDIInputModule::DeviceEnabledSelector::DoAction (int32_t item)
{
    if (item == 0 || item == 1)
        module.ChangeDeviceSettings ({ item == 1, name, -1 });
    // The list's greys depend on the routing, so its rows are dropped after a change here.
    view.ForgetRows();
}

int32_t AbstractMIDIInputModule::DeviceEnabledSelector::Current()
{
    // One routing is held for both tests, so they can't mix two publications. While any is set the
    // device reads as Enabled, whatever its own entry says.
    const auto routing = module.GetPublishedRouting();
    return routing->any || FindDeviceSettings (*routing, name).enabled ? 1 : 0;
}

AbstractMIDIInputModule::ProgramChangeSelector::ProgramChangeSelector (AbstractMIDIInputModule& owner,
                                                                       juce::String deviceName)
    : SlotMachineSelector (3), module (owner), name (std::move (deviceName))
{
}

std::string AbstractMIDIInputModule::ProgramChangeSelector::ItemText (int32_t item)
{
    return item == 0 ? "Discard Program Change" : item == 1 ? "Receive Program Change" : "";
}

void AbstractMIDIInputModule::ProgramChangeSelector::DoAction (int32_t item)
{
    // No rows are forgotten here, because neither RowText nor RowGrey reads the program change
    // setting.
    if (item == 0 || item == 1)
        module.SetProgramChange (name, item == 1);
}

int32_t AbstractMIDIInputModule::ProgramChangeSelector::Current()
{
    return FindDeviceSettings (*module.GetPublishedRouting(), name).programChange ? 1 : 0;
}

AbstractMIDIInputModule::ChannelSelector::ChannelSelector (AbstractMIDIInputModule& owner, DeviceSelectorView& listView,
                                                           juce::String deviceName)
    : SlotMachineSelector (3), module (owner), view (listView), name (std::move (deviceName))
{
}

std::string AbstractMIDIInputModule::ChannelSelector::ItemText (int32_t item)
{
    if (item == 0)
        return "Any Channel (OMNI)";
    return item > 0 && item < 17 ? "MIDI Channel " + std::to_string (item) : "";
}

void AbstractMIDIInputModule::ChannelSelector::DoAction (int32_t item)
{
    // The item is the channel number itself, 0 for OMNI and 1 to 16 for one channel, so it passes
    // to the module unshifted.
    if (item < 0 || item >= 17)
        return;
    module.SetChannel (name, item);
    view.ForgetRows();
}

int32_t AbstractMIDIInputModule::ChannelSelector::Current()
{
    return FindDeviceSettings (*module.GetPublishedRouting(), name).channel;
}

//==============================================================================
AbstractMIDIInputModule::DeviceSelectorView::DeviceSelectorView (AbstractMIDIInputModule& owner, ModuleAPI& api,
                                                                 RenderComponent& component)
    : SlotMachineSelectorView (api, component, owner.deviceSelector), module (owner)
{
    columnCount = 2;
    // Without an API the textures stay null; DrawItem and SetTitle return early on a null texture.
    if (Api() != nullptr)
    {
        title = Api()->CreateTexture (1);
        for (auto& texture : reelTextures)
            texture = Api()->CreateTexture (1);
        backdrop = Api()->CreateTexture (1);
    }
    // Painted once and reused by each _Draw: black with alpha 0xd0, about 82 percent opaque.
    if (backdrop != nullptr)
        backdrop->DrawRectangleIn (0xd0000000u, 0.0f, 0.0f, 1.0f, 1.0f, 0.0f);
}

AbstractMIDIInputModule::DeviceSelectorView::~DeviceSelectorView() = default;

int32_t AbstractMIDIInputModule::DeviceSelectorView::GetItemCount (int32_t section)
{
    // Section 1 keeps its 19 rows with no device chosen; RowText then leaves them empty. The rows
    // are the name, a blank, OMNI and 16 channels.
    return section == 0 ? module.deviceSelector.Count() : section == 1 ? channelRows : 0;
}

std::string AbstractMIDIInputModule::DeviceSelectorView::RowText (int32_t item, int32_t section)
{
    if (section == 0)
        return item < 2 ? " " : module.deviceSelector.ItemText (item);
    if (section != 1 || selectedName.isEmpty())
        return {};
    if (item == 0)
        return selectedName.toStdString();
    if (item == 2)
        return "Any MIDI Channel (OMNI)";
    // Rows 3 to 18 are channels 1 to 16, so row 5 reads "MIDI Channel 3". Row 1 falls through to
    // the empty text and acts as a spacer.
    return item >= 3 && item < channelRows ? "MIDI Channel " + std::to_string (item - 2) : "";
}

int32_t AbstractMIDIInputModule::DeviceSelectorView::RowGrey (int32_t item, int32_t section)
{
    const auto routing = module.GetPublishedRouting();
    if (section == 0)
    {
        if (item < 2)
            return item == module.deviceSelector.Current() ? 255 : 77;
        // The reel's devices start at item 2, so item 5 looks up wanted[2]. The list can be longer
        // than wanted, and a row beyond its end stays dim.
        const auto index = (size_t) (item - 2);
        return index < routing->wanted.size() && routing->wanted[index] ? 255 : 77;
    }
    if (item == 0)
        return 255;
    // Channel 0 lights row 2 (OMNI) and channel 16 lights row 18, the same shift by 2 that
    // ClickItem undoes.
    return item == 2 + FindDeviceSettings (*routing, selectedName).channel ? 255 : 89;
}

void AbstractMIDIInputModule::DeviceSelectorView::DrawItem (Texture* texture, int32_t item, int32_t section, uint32_t)
{
    // The colour handed in is ignored; the grey comes from the routing through RowGrey.
    if (texture == nullptr)
        return;
    const auto text = RowText (item, section);
    texture->SetColour (OpaqueGrey (RowGrey (item, section)));
    texture->DrawText (text.c_str(), 1, 1, 0.0f, 0.0f, 1.0f, 1.0f);
}

void AbstractMIDIInputModule::DeviceSelectorView::SetTitle (const std::string& text, uint32_t colour)
{
    if (title == nullptr)
        return;
    // Cleared first, or the new name would be drawn over the old one.
    title->Clear();
    title->SetColour (colour);
    title->DrawText (text.c_str(), 1, 1, 0.0f, 0.0f, 1.0f, 1.0f);
}

bool AbstractMIDIInputModule::DeviceSelectorView::ClickItem (int32_t item, int32_t section, float)
{
    // A reel's device name is const, so a new choice needs new reels. They go first, which leaves
    // none behind when the choice ends up empty.
    enabledSelector.reset();
    programChangeSelector.reset();
    channelSelector.reset();

    if (section == 0)
    {
        const auto text = TextFromUtf8 (module.deviceSelector.ItemText (item));
        if (text.isEmpty() || text == noControllerItem || text == anyControllerItem)
        {
            selectedName = {};
            SetTitle (" ", OpaqueGrey (179));
        }
        else
        {
            selectedName = text;
            SetTitle (text.toStdString(), OpaqueGrey (179));
        }
    }
    else if (section == 1 && item >= 2 && item < channelRows && selectedName.isNotEmpty())
    {
        // Picking a channel also enables the device. Row 2 sends 0 for OMNI and row 5 sends
        // channel 3; the name and spacer rows change nothing.
        module.ChangeDeviceSettings ({ true, selectedName, item - 2 });
    }

    // The reels of a device still chosen come back fresh, following the routing just published.
    if (selectedName.isNotEmpty())
    {
        enabledSelector = std::make_unique<DeviceEnabledSelector> (module, selectedName, *this);
        programChangeSelector = std::make_unique<ProgramChangeSelector> (module, selectedName);
        channelSelector = std::make_unique<ChannelSelector> (module, *this, selectedName);
    }
    ForgetRows();
    return true;
}

SkelmorModule::SlotMachineSelector* AbstractMIDIInputModule::DeviceSelectorView::DeviceReel (int32_t index) const
{
    // The view keeps ownership, and the pointer dies with the next ClickItem. It is null until a
    // device is chosen.
    if (index == 0)
        return enabledSelector.get();
    if (index == 1)
        return programChangeSelector.get();
    return index == 2 ? channelSelector.get() : nullptr;
}

Sprite AbstractMIDIInputModule::DeviceSelectorView::BandArea (const Sprite& area)
{
    // The lowest 15 percent of the view: an area at y 100 with height 400 gives a band from 440 to
    // 500.
    Sprite band = area;
    band.texture = nullptr;
    band.y = area.y + 0.85f * area.h;
    band.h = 0.15f * area.h;
    return band;
}

bool AbstractMIDIInputModule::DeviceSelectorView::_Draw (const Sprite& area, const MouseState& mouse,
                                                         const KeyState& keys, RenderLoop& loop)
{
    QueueTextured (loop, area, backdrop);

    // A press on the band belongs to its reels, not to the list under it.
    const Sprite band = BandArea (area);
    // Only the list's copy is marked as taken; the reels below still get the real mouse state.
    MouseState listMouse = mouse;
    if (enabledSelector != nullptr && PressInside (mouse, band))
        listMouse.mouseTaken = 1;
    const bool keep = ListView::_Draw (area, listMouse, keys, loop);

    // Tested after the list has drawn, so a click handled there already decides whether the band
    // appears.
    if (enabledSelector == nullptr)
        return keep;

    const Style* style = &renderComponent->GetActiveStyle();
    Sprite cell = band;
    cell.w = band.w / 4.0f;
    QueueTextured (loop, cell, title);
    for (int32_t i = 0; i < 3; ++i)
    {
        // Four equal cells, the title in the first: a band 800 wide puts the reels at offsets 200,
        // 400 and 600.
        cell.x = band.x + (float) (i + 1) * band.w / 4.0f;
        if (auto* reel = DeviceReel (i))
            PlaceSlotMachineSelector (*reel, &loop, cell, reelTextures[i], mouse, style, -1);
    }
    return keep;
}
