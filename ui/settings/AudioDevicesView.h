#pragma once

#include "ui/views/SlotMachineSelector.h"
#include "ui/settings/AudioDevicesControl.h"
#include "ui/views/MouseState.h"
#include "ui/views/View.h"

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

class Texture;

// The overlay on which the user picks where the guitar comes from and where the sound goes: in a plug-in host the
// host's input or a dedicated input device, and the bus layout asked of the host; in the standalone build its audio
// interface, channels, rate and buffer size, or a second interface only for the input. Apply changes the devices on
// the message thread without waiting for it, records the dedicated input in "Preferences/devices.txt" and closes the
// view in a later frame, or keeps it open and shows the error.
class AudioDevicesView : public View
{
public:
    static constexpr const char* inputFromDaw = "Input from DAW";
    static constexpr const char* outputToDaw = "Output to DAW";
    // The last input item while the devices are being scanned.
    static constexpr const char* scanningText = "Scanning audio devices...";

    // The choices Apply carries out.
    struct ApplyRequest
    {
        bool standalone = false;
        std::string input;
        std::string output;
        uint32_t inputChannels = 1;
        uint32_t outputChannels = 0;
        int32_t sampleRate = 44100;
        int32_t bufferSize = 128;
    };

    // The outcome of one Apply, filled on the message thread and read by the view's frames.
    struct ApplyOutcome
    {
        std::atomic<bool> done { false };
        std::string error;
    };

    AudioDevicesView (ModuleAPI& api, RenderComponent& component, std::shared_ptr<AudioDevicesControl> devices,
                      bool dedicatedInputMode);
    ~AudioDevicesView() override;

    bool _Draw (const Sprite& area, const MouseState& mouse, const KeyState& keys, RenderLoop& loop) override;

    // Message thread: changes the devices as asked and writes the devices file whatever came of it; the error text,
    // empty on success.
    static std::string ApplyDevices (AudioDevicesControl& devices, const ApplyRequest& request);
    // The request the view's current choices make.
    ApplyRequest MakeRequest() const;
    // Adds the devices a worker found once it is done; true from then on. ALSA and JACK can take long to answer, so
    // they are never asked on the drawing thread.
    bool TakeScannedDevices();

    // Channel sets and the channel items that stand for them.
    static int32_t InputChannelItem (uint32_t channels);
    static uint32_t InputChannelsOfItem (int32_t item);
    static int32_t OutputChannelItem (uint32_t channels);
    static uint32_t OutputChannelsOfItem (int32_t item);
    // Whether the device may be a BOSS unit whose mix setting can feed back.
    static bool IsBossDevice (const std::string& name);
    static int32_t BusLayoutItem (const std::string& forcehex);

    struct Selector : SlotMachineSelector
    {
        Selector (AudioDevicesView& owner, int32_t rows) : SlotMachineSelector (rows), view (owner) {}
        AudioDevicesView& view;
    };
    struct DedicatedInputDeviceSelector final : Selector
    {
        using Selector::Selector;
        int32_t Count() override { return 2; }
        std::string ItemText (int32_t item) override;
        void DoAction (int32_t item) override;
        int32_t Current() override { return view.dedicatedMode ? 1 : 0; }
    };
    struct InputDeviceSelector final : Selector
    {
        using Selector::Selector;
        int32_t Count() override { return static_cast<int32_t> (view.inputDevices.size()) + (view.scan != nullptr ? 1 : 0); }
        std::string ItemText (int32_t item) override;
        void DoAction (int32_t item) override;
        int32_t Current() override;
    };
    struct OutputDeviceSelector final : Selector
    {
        using Selector::Selector;
        int32_t Count() override { return static_cast<int32_t> (view.outputDevices.size()); }
        std::string ItemText (int32_t item) override;
        void DoAction (int32_t item) override;
        int32_t Current() override;
    };
    struct InputChannelSelector final : Selector
    {
        using Selector::Selector;
        int32_t Count() override { return 20; }
        std::string ItemText (int32_t item) override;
        void DoAction (int32_t item) override { view.inputChannelChoice = item; }
        int32_t Current() override { return view.inputChannelChoice; }
    };
    struct OutputChannelSelector final : Selector
    {
        using Selector::Selector;
        int32_t Count() override { return 5; }
        std::string ItemText (int32_t item) override;
        void DoAction (int32_t item) override { view.outputChannelChoice = item; }
        int32_t Current() override { return view.outputChannelChoice; }
    };
    // 64, 128 and 256 frames, and the size the interface runs at when it is another, so that the reel shows it.
    struct BufferSizeSelector final : Selector
    {
        using Selector::Selector;
        int32_t Count() override { return view.runningBufferSize > 0 ? 4 : 3; }
        std::string ItemText (int32_t item) override;
        void DoAction (int32_t item) override { view.bufferSizeChoice = item; }
        int32_t Current() override { return view.bufferSizeChoice; }
    };
    struct SampleRateSelector final : Selector
    {
        using Selector::Selector;
        int32_t Count() override { return 2; }
        std::string ItemText (int32_t item) override;
        void DoAction (int32_t item) override { view.sampleRateChoice = item; }
        int32_t Current() override { return view.sampleRateChoice; }
    };
    struct ForceHexSelector final : Selector
    {
        using Selector::Selector;
        int32_t Count() override { return 4; }
        std::string ItemText (int32_t item) override;
        void DoAction (int32_t item) override;
        int32_t Current() override;
    };

    ModuleAPI& motherApi;
    std::shared_ptr<AudioDevicesControl> devices;
    const bool dedicatedMode;
    const bool standalone;
    std::vector<std::string> inputDevices;
    std::vector<std::string> outputDevices;
    std::string chosenInput;
    std::string chosenOutput;
    int32_t inputChannelChoice = 0;
    int32_t outputChannelChoice = 0;
    int32_t bufferSizeChoice = -1;
    // The standalone interface's block size when it is none of the three offered; 0 otherwise.
    int32_t runningBufferSize = 0;
    int32_t sampleRateChoice = -1;
    int32_t busLayoutChoice = 0;
    bool bossWarning = false;
    MouseState previousMouse;
    std::string panelText;
    std::shared_ptr<ApplyOutcome> pendingApply;

    struct DeviceScan
    {
        std::atomic<bool> done { false };
        std::vector<std::string> names;
    };
    // Null once the scanned devices are in the list.
    std::unique_ptr<DeviceScan> scan;
    std::thread scanner;

    DedicatedInputDeviceSelector dedicatedSelector { *this, 1 };
    InputDeviceSelector inputSelector { *this, 3 };
    OutputDeviceSelector outputSelector { *this, 3 };
    InputChannelSelector inputChannelSelector { *this, 3 };
    OutputChannelSelector outputChannelSelector { *this, 3 };
    BufferSizeSelector bufferSizeSelector { *this, 3 };
    SampleRateSelector sampleRateSelector { *this, 3 };
    ForceHexSelector forceHexSelector { *this, 3 };

    Texture* backdrop = nullptr;
    Texture* statusLine = nullptr;
    Texture* inputLabel = nullptr;
    Texture* outputLabel = nullptr;
    Texture* infoPanel = nullptr;
    Texture* reloadNote = nullptr;
    Texture* bossNote = nullptr;
    Texture* applyButton = nullptr;
    Texture* cancelButton = nullptr;
    Texture* reels[8] {};

private:
    void SetPanelText (const std::string& text);
    void StartApply();
};
