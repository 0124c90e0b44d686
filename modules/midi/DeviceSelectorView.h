#pragma once

#include "modules/framework/SkelmorModule.h"
#include "ui/views/SlotMachineSelectorView.h"
#include "modules/midi/AbstractMIDIInputModule.h"

#include <memory>

// Whether a device is listened to.
class AbstractMIDIInputModule::DeviceEnabledSelector final : public SkelmorModule::SlotMachineSelector
{
public:
    DeviceEnabledSelector (AbstractMIDIInputModule& owner, juce::String deviceName, DeviceSelectorView& listView);
    int32_t Count() override { return 2; }
    std::string ItemText (int32_t item) override;
    void DoAction (int32_t item) override;
    int32_t Current() override;

private:
    AbstractMIDIInputModule& module;
    const juce::String name;
    DeviceSelectorView& view;
};

// Whether program changes from a device count.
class AbstractMIDIInputModule::ProgramChangeSelector final : public SkelmorModule::SlotMachineSelector
{
public:
    ProgramChangeSelector (AbstractMIDIInputModule& owner, juce::String deviceName);
    int32_t Count() override { return 2; }
    std::string ItemText (int32_t item) override;
    void DoAction (int32_t item) override;
    int32_t Current() override;

private:
    AbstractMIDIInputModule& module;
    const juce::String name;
};

// The MIDI channel a device is heard on: 0 every channel, 1 to 16 one channel.
class AbstractMIDIInputModule::ChannelSelector final : public SkelmorModule::SlotMachineSelector
{
public:
    ChannelSelector (AbstractMIDIInputModule& owner, DeviceSelectorView& listView, juce::String deviceName);
    int32_t Count() override { return 17; }
    std::string ItemText (int32_t item) override;
    void DoAction (int32_t item) override;
    int32_t Current() override;

private:
    AbstractMIDIInputModule& module;
    DeviceSelectorView& view;
    const juce::String name;
};

// The device list: section 0 the device reel's items with the devices listened to in white; section 1 the chosen
// device's channels. A chosen device also shows its three reels in a band at the foot of the view.
class AbstractMIDIInputModule::DeviceSelectorView final : public SlotMachineSelectorView
{
public:
    static constexpr int32_t channelRows = 19;

    DeviceSelectorView (AbstractMIDIInputModule& owner, ModuleAPI& api, RenderComponent& renderComponent);
    ~DeviceSelectorView() override;

    bool _Draw (const Sprite& area, const MouseState& mouse, const KeyState& keys, RenderLoop& loop) override;
    void DrawItem (Texture* texture, int32_t item, int32_t section, uint32_t colour) override;
    bool ClickItem (int32_t item, int32_t section, float xFraction) override;
    bool FocusItem (int32_t item, int32_t section) override { return ClickItem (item, section, 0.0f); }
    int32_t GetItemCount (int32_t section) override;

    // The text and grey level (0..255) of a row.
    std::string RowText (int32_t item, int32_t section);
    int32_t RowGrey (int32_t item, int32_t section);
    // The band of the per-device reels inside the view's area.
    static Sprite BandArea (const Sprite& area);

    const juce::String& SelectedName() const { return selectedName; }
    SkelmorModule::SlotMachineSelector* DeviceReel (int32_t index) const;

private:
    void SetTitle (const std::string& text, uint32_t colour);

    AbstractMIDIInputModule& module;
    juce::String selectedName;
    std::unique_ptr<DeviceEnabledSelector> enabledSelector;
    std::unique_ptr<ProgramChangeSelector> programChangeSelector;
    std::unique_ptr<ChannelSelector> channelSelector;
    Texture* title = nullptr;
    Texture* reelTextures[3] {};
    Texture* backdrop = nullptr;
};
