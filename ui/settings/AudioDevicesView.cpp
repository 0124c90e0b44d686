/*
 * Lets the user pick audio devices, channels, buffer size and sample rate, and applies the picks
 * together. The constructor fills the lists and the starting choices from what runs now; the
 * selectors then change fields of the view, except the bus layout, which goes straight into the
 * settings. Apply copies the fields into a request and hands it to the message thread. The device
 * scan and the apply job each report back through a done flag that _Draw polls, so drawing does
 * not wait for a device. _Draw returns false after Cancel or an apply without error.
 */
#include "ui/settings/AudioDevicesView.h"

#include "rack_api/ModuleAPI.h"
#include "ui/render/Texture.h"
#include "ui/settings/DevicesFile.h"
#include "ui/settings/StandaloneAudioSetup.h"
#include "ui/views/HoverLight.h"
#include "ui/views/RenderComponent.h"
#include "ui/views/SpritePlacement.h"
#include "ui/views/Style.h"

#include <algorithm>
#include <cctype>

namespace
{
    // Default panel text in dedicated mode; the plug-in counterpart below shows while a device
    // other than the host is chosen. The two notes after that appear while the pointer enters a
    // selector.
    const char* const standaloneDedicatedNote =
        "Using a dedicated audio device as input is an experimental feature and you will only get audio output if the "
        "input and output devices can agree upon the same sampling rate.";
    const char* const pluginDedicatedNote =
        "Probably you should select \"Input from DAW\". Using a dedicated audio device as input bypasses the host, "
        "and is only really useful for hexaphonic hardware.";
    const char* const sameInterfaceNote =
        "Usually you would want to use the same audio interface for input and output, but it's possible to run two "
        "audio interfaces asynchronously by dedicating an audio interface exclusively for guitar inputs.";
    const char* const pluginInputNote =
        "Normally plugins process audio from the DAW/host, but this plugin can shortcut the host and run Tavrel "
        "directly of a dedicated audio interface. This makes routing easier for hex setups and may reduce latency, "
        "but it has other limitations and requires a dedicated audio interface just for your guitar.";
    const char* const bossText =
        "Warning! Some BOSS devices have a \"USB Audio:MIX\" setting inside that can cause a nasty feedback loop of "
        "screaming sound! So, please make sure your speakers are turned all way down when setting up BOSS devices.";

    constexpr uint32_t lightGrey = 0xffe6e6e6u;

    // Gives null when the view has no API, so code that draws into the result has to test it
    // first.
    Texture* MakeTexture (View& view)
    {
        return view.Api() != nullptr ? view.Api()->CreateTexture (1) : nullptr;
    }

    void FillWhole (Texture* texture, uint32_t colour)
    {
        if (texture == nullptr)
            return;
        texture->SetColour (colour);
        texture->DrawRectangle (0.0f, 0.0f, 1.0f, 1.0f, 0.0f);
    }

    // Finds the first match, so two devices with the same name both resolve to the earlier entry;
    // -1 means the name is not listed.
    int32_t IndexOf (const std::vector<std::string>& names, const std::string& name)
    {
        const auto found = std::find (names.begin(), names.end(), name);
        return found != names.end() ? static_cast<int32_t> (found - names.begin()) : -1;
    }

    // Indices outside the list, -1 included, read as "?" instead of running past the vector.
    std::string ItemOf (const std::vector<std::string>& names, int32_t item)
    {
        return item >= 0 && item < static_cast<int32_t> (names.size()) ? names[static_cast<size_t> (item)] : "?";
    }

    // Takes the array by reference so that n is deduced: adding a text to a table widens the
    // accepted range by itself.
    template <size_t n>
    std::string TextOf (const char* const (&items)[n], int32_t item)
    {
        return item >= 0 && item < static_cast<int32_t> (n) ? items[item] : "?";
    }

    // False for the empty name (no device) and for the entry that stands for the host; _Draw uses
    // this to hide channel selectors that would have no device to act on.
    bool IsDevice (const std::string& name, const char* hostName)
    {
        return ! name.empty() && name != hostName;
    }

    // Indexed by the item of the bus layout selector, so the order has to match both BusLayoutItem
    // and the texts of ForceHexSelector.
    const char* const forceHexValues[] { "", "enabled", "octophonic", "busses" };
}

AudioDevicesView::AudioDevicesView (ModuleAPI& api, RenderComponent& component,
                                    std::shared_ptr<AudioDevicesControl> control, bool dedicatedInputMode)
    : View (api, component, 1),
      motherApi (api),
      devices (std::move (control)),
      dedicatedMode (dedicatedInputMode),
      standalone (api.IsStandalone())
{
    auto* setup = devices->GetStandaloneSetup();
    const std::string dedicatedName = devices->GetDedicatedInputDeviceName();

    // The standalone reads its lists here at once, with an empty first entry for no device. The
    // plug-in starts with the host entry and leaves the real names to the scan thread.
    if (standalone)
    {
        inputDevices.emplace_back();
        outputDevices.emplace_back();
        if (setup != nullptr)
        {
            for (auto& name : setup->GetInputDeviceNames())
                inputDevices.push_back (std::move (name));
            for (auto& name : setup->GetOutputDeviceNames())
                outputDevices.push_back (std::move (name));
            chosenOutput = setup->GetCurrentOutputDevice();
        }
        // In dedicated mode the input shown is the one the engine holds; otherwise it is the input
        // of the shared set-up, or empty when there is no set-up.
        chosenInput = dedicatedMode ? dedicatedName : setup != nullptr ? setup->GetCurrentInputDevice() : std::string();
    }
    else
    {
        inputDevices.emplace_back (inputFromDaw);
        scan = std::make_unique<DeviceScan>();
        // The thread gets its own reference to the control and a plain pointer to the scan result.
        // That pointer stays valid because both the destructor and TakeScannedDevices join the
        // thread before the result is freed.
        scanner = std::thread ([control = devices, found = scan.get()]
        {
            found->names = control->GetDedicatedInputDeviceNames();
            // Stored last and with release order, so a reader that sees the flag set also sees the
            // complete list of names.
            found->done.store (true, std::memory_order_release);
        });
        outputDevices.emplace_back (outputToDaw);
        chosenInput = dedicatedName.empty() ? inputFromDaw : dedicatedName;
    }
    // In a plug-in the list holds just the host entry at this point, so the test is repeated once
    // the scanned names arrive.
    bossWarning = std::any_of (inputDevices.begin(), inputDevices.end(), IsBossDevice);

    const bool sharedStandalone = standalone && ! dedicatedMode && setup != nullptr;
    // The channels come from the same side as the chosen input: the set-up when input and output
    // share it, the engine's dedicated input otherwise.
    inputChannelChoice = InputChannelItem (sharedStandalone ? setup->GetActiveInputChannels()
                                                            : devices->GetDedicatedInputChannels());
    if (standalone && setup != nullptr)
    {
        outputChannelChoice = OutputChannelItem (setup->GetActiveOutputChannels());
        const int32_t buffer = setup->GetCurrentBufferSize();
        // Sizes of 64, 128 and 256 have fixed items. Any other positive size, say 512, becomes
        // item 3 and is kept in runningBufferSize so that applying asks for 512 again. Zero or
        // less gives -1, which MakeRequest turns into 128.
        bufferSizeChoice = buffer == 64 ? 0 : buffer == 128 ? 1 : buffer == 256 ? 2 : buffer > 0 ? 3 : -1;
        runningBufferSize = bufferSizeChoice == 3 ? buffer : 0;
        const int32_t rate = setup->GetCurrentSampleRate();
        // A rate other than the two listed selects no item; MakeRequest then asks for 44100.
        sampleRateChoice = rate == 44100 ? 0 : rate == 48000 ? 1 : -1;
    }
    busLayoutChoice = BusLayoutItem (api.GetSetting ("forcehex"));

    // Linux asks nobody for leave to record: the answer is a grant, given at once.
    api.Log ("Record audio permission granted!", true);

    backdrop = MakeTexture (*this);
    FillWhole (backdrop, 0xd0000000u);
    reloadNote = MakeTexture (*this);
    if (reloadNote != nullptr)
    {
        reloadNote->SetColour (lightGrey);
        reloadNote->DrawText ("Changes will only apply after reloading the plugin", 4, 1, 0.0f, 0.1f, 1.0f, 0.8f);
    }
    bossNote = MakeTexture (*this);
    if (bossNote != nullptr)
    {
        bossNote->DrawRoundedRectIn (Grey (51), 0.0f, 0.0f, 1.0f, 1.0f, 0.1f, 0.0f);
        bossNote->SetColour (lightGrey);
        bossNote->DrawText (bossText, 4, 1, 0.0f, 0.1f, 1.0f, 0.8f);
    }
    if (Api() != nullptr)
    {
        applyButton = Api()->CreateButtonTexture ("Apply", 0);
        cancelButton = Api()->CreateButtonTexture ("Cancel", 0);
        inputLabel = Api()->CreateIconTileTexture ("Input Device");
        outputLabel = Api()->CreateIconTileTexture ("Output Device");
    }
    infoPanel = MakeTexture (*this);
    // Iterates by reference to the pointer, so the array itself is filled. _Draw gives each
    // selector a reel of its own by index.
    for (auto*& reel : reels)
        reel = MakeTexture (*this);

    statusLine = MakeTexture (*this);
    if (statusLine != nullptr)
    {
        // The figures are read and painted once, when the view is built. An unprepared engine
        // shows as "Clock: -1", as in "Processing: 128@48000, Channels: 1/2, Clock: -1".
        const auto status = devices->GetStatus();
        const std::string text = "Processing: " + std::to_string (status.hostBlockSize) + "@"
                                 + std::to_string (status.hostSampleRate) + ", Channels: "
                                 + std::to_string (status.inputChannels) + "/" + std::to_string (status.outputChannels)
                                 + ", Clock: " + std::to_string (status.engineRate);
        FillWhole (statusLine, 0xff000000u);
        statusLine->SetColour (0xffffffffu);
        statusLine->DrawText (text.c_str(), 1, 1, 0.0f, 0.0f, 1.0f, 1.0f);
    }
}

AudioDevicesView::~AudioDevicesView()
{
    // Destroying a joinable std::thread ends the program, and the thread still writes into the
    // scan result, so closing the view waits for a running scan. In the standalone, or after the
    // names were taken, there is nothing to join.
    if (scanner.joinable())
        scanner.join();
}

// Moves the scanned names into the input list once they are ready. Returns true when no scan is
// outstanding and false while one still runs; calling it every frame is cheap because it does not
// wait for the scan.
bool AudioDevicesView::TakeScannedDevices()
{
    if (scan == nullptr)
        return true;
    if (! scan->done.load (std::memory_order_acquire))
        return false;
    // The flag is already set, so this waits just for the thread to exit. It must come before the
    // reset, which frees what the thread wrote to.
    scanner.join();
    // Names go behind the host entry, so indices already in use stay valid.
    for (auto& name : scan->names)
        inputDevices.push_back (std::move (name));
    scan.reset();
    bossWarning = std::any_of (inputDevices.begin(), inputDevices.end(), IsBossDevice);
    return true;
}

// Maps a bit set to its selector item: 0 for none, 1 to 16 for single channels, 17 to 19 for the
// groups 1+2, 1 to 6 and 1 to 8. For example 4 (bit 2) is item 3 and 63 (six low bits) is item 18.
int32_t AudioDevicesView::InputChannelItem (uint32_t channels)
{
    if (channels == 0)
        return 0;
    for (int32_t k = 1; k <= 16; ++k)
        if (channels == (1u << (k - 1)))
            return k;
    return channels == 3u ? 17 : channels == 63u ? 18 : channels == 255u ? 19 : 0;
}

// Inverse of InputChannelItem for items 1 to 19: item 5 gives 1 << 4 = 16, item 19 gives 255. A
// new group needs an entry in both functions and in InputChannelSelector::ItemText.
uint32_t AudioDevicesView::InputChannelsOfItem (int32_t item)
{
    if (item == 17)
        return 3u;
    if (item >= 1 && item <= 16)
        return 1u << (item - 1);
    if (item == 18)
        return 63u;
    if (item == 19)
        return 255u;
    return 1u;
}

// Outputs are chosen as stereo pairs, each two neighbouring bits. A set that is none of these
// pairs is shown as the first pair.
int32_t AudioDevicesView::OutputChannelItem (uint32_t channels)
{
    switch (channels)
    {
        case 0u: return 0;
        case 3u: return 1;
        case 12u: return 2;
        case 48u: return 3;
        case 192u: return 4;
        default: return 1;
    }
}

// Shifts the pair 3 by two bits per item: item 3 gives 3 << 4 = 48, channels 5 and 6. Item 0 and
// anything out of range mean no output.
uint32_t AudioDevicesView::OutputChannelsOfItem (int32_t item)
{
    return item >= 1 && item <= 4 ? 3u << (2 * (item - 1)) : 0u;
}

bool AudioDevicesView::IsBossDevice (const std::string& name)
{
    // rfind with position 0 can match at the very start alone, which makes it a prefix test. These
    // prefixes are case-sensitive, unlike the four-letter word tested below.
    for (const char* prefix : { "GP", "SY", "VG", "GM" })
        if (name.rfind (prefix, 0) == 0)
            return true;
    if (name.size() < 4)
        return false;
    std::string start = name.substr (0, 4);
    // The character is taken as unsigned because std::tolower is undefined for negative values,
    // which bytes of non-ASCII names can be.
    std::transform (start.begin(), start.end(), start.begin(), [] (unsigned char c) { return (char) std::tolower (c); });
    return start == "boss";
}

// Any value that is not recognised, including a setting never made, falls back to item 0.
int32_t AudioDevicesView::BusLayoutItem (const std::string& forcehex)
{
    return forcehex == "enabled" ? 1 : forcehex == "octophonic" ? 2 : forcehex == "busses" ? 3 : 0;
}

// Turns the selector items into plain values and returns them as a copy, so the message thread
// does not read fields that the drawing code may be changing.
AudioDevicesView::ApplyRequest AudioDevicesView::MakeRequest() const
{
    ApplyRequest request;
    request.standalone = standalone;
    request.input = chosenInput;
    request.output = chosenOutput;
    request.inputChannels = InputChannelsOfItem (inputChannelChoice);
    request.outputChannels = OutputChannelsOfItem (outputChannelChoice);
    request.sampleRate = sampleRateChoice == 1 ? 48000 : 44100;
    request.bufferSize = bufferSizeChoice == 0   ? 64
                         : bufferSizeChoice == 2 ? 256
                         : bufferSizeChoice == 3 ? runningBufferSize
                                                 : 128;
    return request;
}

// Runs on the message thread and works from its arguments alone, without touching a view. An empty
// result means success, which _Draw takes as the sign to finish.
std::string AudioDevicesView::ApplyDevices (AudioDevicesControl& control, const ApplyRequest& request)
{
    std::string error;
    auto* setup = control.GetStandaloneSetup();
    const bool hostInput = request.input.empty() || request.input == inputFromDaw;

    if (! request.standalone)
    {
        if (hostInput)
            control.UnMountDedicatedInputDevice();
        else if (! control.MountDedicatedInputDevice (request.input, request.inputChannels))
            error = "Could not open " + request.input + " as dedicated audio input";
    }
    else if (! hostInput && request.input != request.output)
    {
        // With separate interfaces the set-up opens the output with no input device and no input
        // channels; the engine then opens the input by itself.
        if (setup != nullptr)
            error = setup->Setup ({}, 0, request.output, request.outputChannels, request.sampleRate,
                                  request.bufferSize);
        if (! control.MountDedicatedInputDevice (request.input, request.inputChannels))
            error = "Could not open " + request.input + " for input";
    }
    else
    {
        // Reached for a shared interface or no input at all. The dedicated input is let go first,
        // since the set-up may be about to open that same interface.
        control.UnMountDedicatedInputDevice();
        if (setup != nullptr)
            error = setup->Setup (request.input, request.inputChannels, request.output, request.outputChannels,
                                  request.sampleRate, request.bufferSize);
    }

    // The file records what runs now, so a failed apply leaves the device of the next start as it is.
    const std::string running = control.GetDedicatedInputDeviceName();
    // With no dedicated input running, an empty name and an empty channel set are written.
    DevicesFile::Write (running, running.empty() ? 0u : control.GetDedicatedInputChannels());
    return error;
}

// Keeps the text beside the painted texture because _Draw tests it for emptiness to decide on the
// default note. Change the panel through this method so that the two agree.
void AudioDevicesView::SetPanelText (const std::string& text)
{
    panelText = text;
    if (infoPanel == nullptr)
        return;
    // Cleared before the early return, so an empty text removes the old panel.
    infoPanel->Clear();
    if (text.empty())
        return;
    infoPanel->DrawRoundedRectIn (Grey (26), 0.0f, 0.0f, 1.0f, 1.0f, 0.1f, 0.0f);
    infoPanel->SetColour (lightGrey);
    infoPanel->DrawText (text.c_str(), 6, 1, 0.02f, 0.0f, 0.96f, 1.0f);
}

void AudioDevicesView::StartApply()
{
    auto outcome = std::make_shared<ApplyOutcome>();
    pendingApply = outcome;
    auto control = devices;
    const ApplyRequest request = MakeRequest();
    // The job holds the control, the outcome and the request by value and not the view, so it can
    // still run after the view has gone; its outcome is then simply dropped.
    control->CallOnMessageThread ([control, outcome, request]
    {
        outcome->error = ApplyDevices (*control, request);
        // Set after the error is written, so _Draw reads a finished string once it sees the flag.
        outcome->done.store (true, std::memory_order_release);
    });
}

bool AudioDevicesView::_Draw (const Sprite& area, const MouseState& mouse, const KeyState&, RenderLoop& loop)
{
    TakeScannedDevices();
    if (pendingApply != nullptr && pendingApply->done.load (std::memory_order_acquire))
    {
        // Copied before the reset, which may free the outcome that holds the string.
        const std::string error = pendingApply->error;
        pendingApply.reset();
        // Success ends the call before anything is drawn; a failure goes to the panel, and the
        // view stays open for another try.
        if (error.empty())
            return false;
        SetPanelText (error);
    }

    PlaceLight (loop, 0.5f, 0.1f, 0.5f, 0.5f);
    loop.currentColour = 0xff485d48u;
    PlaceTexture (loop, area, backdrop);

    // The layout lives in a centred square, with positions given as fractions of its side. In an
    // area 1000 wide and 600 high the side is 600 and the left edge moves in by 200, so x = 0.5
    // lands at 200 + 300 = 500.
    const float side = std::min (area.w, area.h);
    const float left = area.x + 0.5f * (area.w - side);
    const float top = area.y + 0.5f * (area.h - side);
    const auto at = [&] (float x, float y, float w, float h)
    {
        Sprite s = area;
        s.x = left + x * side;
        s.y = top + y * side;
        s.w = w * side;
        s.h = h * side;
        return s;
    };
    // The standalone moves everything below down by 0.1 to make room for the dedicated input
    // selector at 0.15.
    const float b = standalone ? 0.25f : 0.15f;
    const Style* style = &renderComponent->GetStyle();

    const Sprite dedicatedArea = at (0.0f, 0.15f, 1.0f, 0.05f);
    const Sprite inputArea = at (0.0f, b + 0.05f, 0.45f, 0.1f);
    // Entering and leaving are found by comparing with the previous frame's mouse. The panel thus
    // changes only as the pointer crosses an edge, and an error message is not overwritten on
    // every frame.
    const bool enteredDedicated = standalone && MouseOver (mouse, dedicatedArea) && ! MouseOver (previousMouse, dedicatedArea);
    const bool enteredInput = ! standalone && MouseOver (mouse, inputArea) && ! MouseOver (previousMouse, inputArea);
    const bool leftEither = (standalone && ! MouseOver (mouse, dedicatedArea) && MouseOver (previousMouse, dedicatedArea))
                       || (! standalone && ! MouseOver (mouse, inputArea) && MouseOver (previousMouse, inputArea));

    // Fills an empty panel with the default note. Leaving a selector empties the panel further
    // down, so the default note returns on the next frame.
    if (panelText.empty() && (dedicatedMode || (! standalone && chosenInput != inputFromDaw)))
        SetPanelText (standalone ? standaloneDedicatedNote : pluginDedicatedNote);
    if (enteredDedicated)
        SetPanelText (sameInterfaceNote);
    else if (enteredInput)
        SetPanelText (pluginInputNote);
    else if (leftEither)
        SetPanelText ({});

    PlaceTexture (loop, at (0.0f, 0.05f, 1.0f, 0.045f), statusLine);
    if (standalone)
        PlaceSlotMachineSelector (dedicatedSelector, &loop, dedicatedArea, reels[0], mouse, style, -1);
    PlaceTexture (loop, at (0.0f, b, 0.45f, 0.04f), inputLabel);
    PlaceTexture (loop, at (0.55f, b, 0.45f, 0.04f), outputLabel);
    PlaceSlotMachineSelector (inputSelector, &loop, inputArea, reels[1], mouse, style, -1);
    PlaceSlotMachineSelector (outputSelector, &loop, at (0.55f, b + 0.05f, 0.45f, 0.1f), reels[2], mouse, style, -1);

    if (IsDevice (chosenInput, inputFromDaw))
        PlaceSlotMachineSelector (inputChannelSelector, &loop, at (0.0f, b + 0.16f, 0.45f, 0.1f), reels[3], mouse,
                                  style, -1);
    // Shares its place with the input channel selector above; the two conditions exclude each
    // other. With no input chosen in the standalone, neither is drawn.
    if (chosenInput == inputFromDaw)
    {
        PlaceSlotMachineSelector (forceHexSelector, &loop, at (0.0f, b + 0.16f, 0.45f, 0.09f), reels[4], mouse, style,
                                  -1);
        PlaceTexture (loop, at (0.0f, b + 0.28f, 1.0f, 0.09f), reloadNote);
    }
    if (IsDevice (chosenOutput, outputToDaw))
        PlaceSlotMachineSelector (outputChannelSelector, &loop, at (0.55f, b + 0.16f, 0.45f, 0.1f), reels[5], mouse,
                                  style, -1);
    if (bossWarning)
        PlaceTexture (loop, at (0.55f, b + 0.16f, 0.45f, 0.1f), bossNote);
    if (standalone)
    {
        PlaceSlotMachineSelector (sampleRateSelector, &loop, at (0.55f, b + 0.31f, 0.126f, 0.1f), reels[6], mouse,
                                  style, -1);
        PlaceSlotMachineSelector (bufferSizeSelector, &loop, at (0.685f, b + 0.31f, 0.315f, 0.1f), reels[7], mouse,
                                  style, -1);
    }
    PlaceTexture (loop, at (0.05f, b + 0.46f, 0.9f, 0.1f), infoPanel);

    const Sprite cancelArea = at (0.3f, b + 0.61f, 0.2f, 0.09f);
    const Sprite applyArea = at (0.5f, b + 0.61f, 0.2f, 0.09f);
    PlaceButton (loop, cancelArea, cancelButton, MouseOver (mouse, cancelArea));
    PlaceButton (loop, applyArea, applyButton, MouseOver (mouse, applyArea) && pendingApply == nullptr);

    // Must follow the enter and leave tests, which need the mouse of the frame before.
    previousMouse = mouse;
    if (ClickedIn (mouse, cancelArea))
        return false;
    // A second apply is refused until the first has reported back, so pendingApply always refers
    // to the one job in flight.
    if (ClickedIn (mouse, applyArea) && pendingApply == nullptr)
        StartApply();
    return true;
}

std::string AudioDevicesView::DedicatedInputDeviceSelector::ItemText (int32_t item)
{
    static const char* const items[] { "Same audio interface for input and output",
                                       "Dedicate an audio interface exclusively for input" };
    return TextOf (items, item);
}

void AudioDevicesView::DedicatedInputDeviceSelector::DoAction (int32_t item)
{
    // Ignores the mode already shown and any item other than 0 or 1.
    if ((item == 1) == view.dedicatedMode || (item != 0 && item != 1))
        return;
    // The other mode opens as a new view on the same control. It reads its choices afresh from the
    // running devices, so picks not yet applied here are not carried over.
    view.renderComponent->PushView (new AudioDevicesView (view.motherApi, *view.renderComponent, view.devices,
                                                          item == 1));
}

std::string AudioDevicesView::InputDeviceSelector::ItemText (int32_t item)
{
    // While the scan runs, the index just past the list shows a placeholder; DoAction ignores it
    // because it lies outside the list.
    if (view.scan != nullptr && item == static_cast<int32_t> (view.inputDevices.size()))
        return scanningText;
    return ItemOf (view.inputDevices, item);
}

void AudioDevicesView::InputDeviceSelector::DoAction (int32_t item)
{
    // The choice is stored by name, not index, so it survives names being added later.
    if (item >= 0 && item < static_cast<int32_t> (view.inputDevices.size()))
        view.chosenInput = view.inputDevices[static_cast<size_t> (item)];
}

int32_t AudioDevicesView::InputDeviceSelector::Current()
{
    // Gives -1 while the chosen name is not listed, as for a mounted dedicated device whose name
    // the scan has yet to deliver.
    return IndexOf (view.inputDevices, view.chosenInput);
}

std::string AudioDevicesView::OutputDeviceSelector::ItemText (int32_t item)
{
    return ItemOf (view.outputDevices, item);
}

void AudioDevicesView::OutputDeviceSelector::DoAction (int32_t item)
{
    if (item >= 0 && item < Count())
        view.chosenOutput = view.outputDevices[static_cast<size_t> (item)];
}

int32_t AudioDevicesView::OutputDeviceSelector::Current()
{
    // The plug-in has a single output entry, the host, so its index is fixed.
    return view.standalone ? IndexOf (view.outputDevices, view.chosenOutput) : 0;
}

std::string AudioDevicesView::InputChannelSelector::ItemText (int32_t item)
{
    if (item == 0)
        return "No Input!";
    if (item == 1)
        return "Channel 1 (default)";
    if (item >= 2 && item <= 16)
        return "Channel " + std::to_string (item);
    static const char* const groups[] { "Channel 1+2", "Channel 1 ... 6", "Channel 1 ... 8 (HEX PICKUPS)" };
    // Items 17 to 19 become 0 to 2 in the group table; 20 and above read as "?".
    return TextOf (groups, item - 17);
}

// The order has to match OutputChannelsOfItem, where item 2 stands for bits 2 and 3.
std::string AudioDevicesView::OutputChannelSelector::ItemText (int32_t item)
{
    static const char* const items[] { "No Output!", "Channel 1+2 (default)", "Channel 3+4", "Channel 5+6",
                                       "Channel 7+8" };
    return TextOf (items, item);
}

// Item 3 exists for a running size outside the fixed three: 96 reads "96 buffer size" and 512
// reads "512 buffer size (too high)".
std::string AudioDevicesView::BufferSizeSelector::ItemText (int32_t item)
{
    static const char* const items[] { "64 buffer size", "128 buffer size (recommended)",
                                       "256 buffer size (slower)" };
    // Above twice the rack's block the rack reports the size as too high.
    if (item == 3 && view.runningBufferSize > 0)
        return std::to_string (view.runningBufferSize) + " buffer size" + (view.runningBufferSize > 256 ? " (too high)" : "");
    return TextOf (items, item);
}

std::string AudioDevicesView::SampleRateSelector::ItemText (int32_t item)
{
    static const char* const items[] { "44.1Khz", "48Khz" };
    return TextOf (items, item);
}

std::string AudioDevicesView::ForceHexSelector::ItemText (int32_t item)
{
    static const char* const items[] { "Ask DAW to give it 1 input channel (default).",
                                       "Ask DAW to give it 8 input channels (hex pickups).",
                                       "Ask DAW to give it an octophonic surround input (hex pickups).",
                                       "Ask DAW to give it 8 busses, each with a mono input (hex pickups))." };
    return TextOf (items, item);
}

void AudioDevicesView::ForceHexSelector::DoAction (int32_t item)
{
    // Guards the index into the four setting values.
    if (item < 0 || item > 3)
        return;
    view.busLayoutChoice = item;
    // Written at once, without waiting for Apply, so Cancel does not undo it.
    view.motherApi.SetSetting ("forcehex", forceHexValues[item]);
}

int32_t AudioDevicesView::ForceHexSelector::Current()
{
    // Reads the setting itself instead of the stored choice, so the selector shows what is really
    // set.
    return BusLayoutItem (view.motherApi.GetSetting ("forcehex"));
}
