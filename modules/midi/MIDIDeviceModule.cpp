/*
 * Feeds notes and control changes from MIDI inputs into a rack module. The input callback queues
 * short messages; once per block the processor drains them into a voice frame and into controller
 * histories, and the module merges that frame with the one it is given. Controller slots hold
 * modulation sources whose links point straight into those histories, so the histories must stay
 * in place while a source is in use. Learned assignments travel back through a second queue and
 * are stored by ObserveFrame. Device choice goes by name: the name is stored first, then the
 * matching ports are reopened, and the drawing code shows it through the selectors.
 */
#include "modules/midi/MIDIDeviceModule.h"

#include "modules/framework/PanelWidgets.h"
#include "modules/framework/SkelmorModule.h"
#include "ui/views/SlotMachineSelectorView.h"
#include "modules/midi/MidiOutputPorts.h"
#include "modules/midi/OwnMidiPortNames.h"
#include "common/WaitForExecutionOnMainThread.h"
#include "state/ByteBuffer.h"
#include "state/LoadData.h"
#include "state/TextTree.h"
#include "ui/render/Texture.h"
#include "ui/views/RenderComponent.h"
#include "common/Utf8Text.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>

namespace
{
    // Closes the gap by moving later voices down one place, which keeps their order. An id that is
    // not in the frame changes nothing.
    void RemoveVoice (SkelmorFrame& frame, int32_t nid)
    {
        for (int32_t i = 0; i < frame.count; ++i)
        {
            if (frame.voices[i].nid != nid)
                continue;
            for (int32_t k = i + 1; k < frame.count; ++k)
                frame.voices[k - 1] = frame.voices[k];
            --frame.count;
            return;
        }
    }

    // The parameter index a block key ends in ("cc3" gives 2); -1 for none in 1..10.
    int32_t DeviceBlockParameter (const std::string& key)
    {
        // Walks back over the trailing digits, so the letters before them are not checked. "cc10"
        // stops at 2 and gives 9, while "cc11" and "cc" give -1.
        size_t digits = key.size();
        while (digits > 0 && key[digits - 1] >= '0' && key[digits - 1] <= '9')
            --digits;
        if (digits == key.size() || key.size() - digits > 2)
            return -1;
        const int n = std::atoi (key.c_str() + digits);
        return n >= 1 && n <= 10 ? n - 1 : -1;
    }
}

//==============================================================================
SkelmorFrame* MIDIDeviceModule::Processor::ProcessNotes()
{
    // Starting from the newest stored values lets a controller without a message hold its level.
    // Several messages for one controller in the same block leave just the last value.
    std::array<float, 128> working {};
    for (size_t c = 0; c < 128; ++c)
        working[c] = controllers[c][historyLength - 1];
    int32_t lastController = 0;

    while (const auto message = incoming.Pop())
    {
        // Masking off the low four bits drops the channel, so notes and controllers from different
        // channels share the same tables.
        const int kind = message->bytes[0] & 0xf0;
        const int data1 = message->bytes[1];
        const int data2 = message->bytes[2];
        if (message->size < 3)
            continue;
        // A note-on with velocity 0 fails this test and is handled below as a note-off, as MIDI
        // defines it.
        if (kind == 0x90 && data2 > 0)
        {
            // A key struck again without a release first loses its old voice, since noteIds can
            // hold one voice per key.
            if (noteIds[(size_t) data1] != 0)
            {
                RemoveVoice (frame, noteIds[(size_t) data1]);
                noteIds[(size_t) data1] = 0;
            }
            const int32_t nid = NextNoteId.fetch_add (1);
            // A note refused here leaves noteIds at 0, so its later note-off finds nothing to
            // remove.
            if (data1 >= 2 && frame.count <= SkelmorFrame::admissionLimit)
            {
                auto& voice = frame.voices[frame.count++];
                voice = SkelmorFrame::Voice();
                voice.nid = nid;
                voice.key = data1;
                voice.strike = (float) data2;
                // Fills sixteen past steps with the strike values, so the new voice starts with a
                // flat history instead of a ramp from zero. Pitch is the key number, and pressure
                // the raw velocity, not scaled to 1.
                for (int32_t i = 1; i <= 16; ++i)
                {
                    voice.pitch[i] = (float) data1;
                    voice.pressure[i] = (float) data2;
                    voice.brightness[i] = 0.5f;
                }
                voice.pitchHead = voice.pressureHead = voice.brightnessHead = voice.auxHead = 16;
                noteIds[(size_t) data1] = nid;
            }
        }
        else if (kind == 0x80 || kind == 0x90)
        {
            if (noteIds[(size_t) data1] != 0)
            {
                RemoveVoice (frame, noteIds[(size_t) data1]);
                noteIds[(size_t) data1] = 0;
            }
        }
        else if (kind == 0xb0 && data1 >= 1)
        {
            working[(size_t) data1] = std::min (1.0f, (float) data2 / 127.0f);
            lastController = data1;
        }
    }

    // Repeats each voice's newest values for this step, so held notes go on producing history
    // without new messages. The clamps keep pitch within 1 to 127 and pressure at 1 or more.
    for (int32_t i = 0; i < frame.count; ++i)
    {
        auto& voice = frame.voices[i];
        PushHistory (voice.pitch, voice.pitchHead, std::clamp (voice.NewestPitch(), 1.0f, 127.0f));
        PushHistory (voice.pressure, voice.pressureHead, std::clamp (voice.NewestPressure(), 1.0f, 1000.0f));
        PushHistory (voice.brightness, voice.brightnessHead, voice.NewestBrightness());
        ++voice.age;
    }

    // Shifts each history by one so that the newest value is always at the last index. Sources
    // link to that very element, so the position must not move, as it would in a ring buffer.
    for (size_t c = 0; c < 128; ++c)
    {
        auto& raw = controllers[c];
        std::copy (raw.begin() + 1, raw.end(), raw.begin());
        raw[historyLength - 1] = working[c];

        // After the shift the last element still has its old value, which is how the latch holds
        // its state between presses.
        auto& latched = controllers[128 + c];
        std::copy (latched.begin() + 1, latched.end(), latched.begin());
        // Flips only on a rise through one half. A controller going from 0 to 127 reads 0 then 1
        // and toggles the latch; going back to 0 does nothing, and the next rise toggles it back.
        // A value of 64 is just above the threshold (0.504), 63 just below (0.496).
        if (raw[historyLength - 1] > 0.5f && raw[historyLength - 2] <= 0.5f)
            latched[historyLength - 1] = std::lround (latched[historyLength - 1]) == 0 ? 1.0f : 0.0f;
    }

    // Learning: the last controller moved in this block is offered to the first slot that has no
    // controller source. When every slot has one, nothing is assigned.
    if (lastController > 0 && audioSources != nullptr)
    {
        for (int32_t slot = 0; slot < controllerParameters; ++slot)
        {
            if (audioSources[slot].kind != ModulationSource::Controller)
            {
                // Matches what ControllerSource builds for an unlatched controller; keep the two
                // in step.
                ControllerAssignment assignment;
                assignment.slot = slot;
                assignment.source.kind = ModulationSource::Controller;
                assignment.source.value = 0.5f;
                assignment.source.floor = 0.0f;
                assignment.source.ceil = 0.5f;
                assignment.source.curve = 0.0f;
                assignment.source.link = &controllers[(size_t) lastController][historyLength - 1];
                assignment.source.linkNumber = lastController;
                // The slot is not written here. ObserveFrame takes the assignment from the queue
                // and stores it in sources.
                assignments.Push (assignment);
                break;
            }
        }
    }
    return &frame;
}

//==============================================================================
MIDIDeviceModule::MIDIDeviceModule (ModuleAPI& moduleApi, MidiDeviceService& deviceService, const LoadData* state)
    : SkelmorModule (moduleApi), service (deviceService), deviceName (std::make_shared<const juce::String>()),
      processor (audioSources)
{
    // Room for the voice ids of two full frames, input and MIDI, so that gathering up to that many
    // in ProcessNotes needs no allocation.
    followedIds.reserve (2 * SkelmorFrame::voiceCapacity);
    for (auto& texture : selectorTextures)
        texture = api->CreateTexture (1);
    deviceSelectorTexture = api->CreateTexture (1);
    for (int32_t p = 0; p < controllerParameters; ++p)
    {
        ccSelectors[(size_t) p].module = this;
        ccSelectors[(size_t) p].parameter = p;
        // Slot 0 starts on controller 64 and the others on the controller of their own index,
        // because index 0 would name a controller that ProcessNotes ignores.
        if (sources != nullptr)
            sources[p] = ControllerSource (p == 0 ? 64 : p, false);
        api->SetParameterState (0, p, 2);
    }

    // The name list is filled before the watcher exists. On a device change, the choice of any
    // controller reopens the ports so that a newly connected one joins; with a single named device
    // only the list is refreshed.
    runOnMessageThreadOrHere ([this]
    {
        RefreshDeviceList();
        watcher = std::make_unique<MidiDeviceListWatcher> ([this] { return service.GetInputDevices(); }, [this]
        {
            if (GetDeviceName() == anyControllerItem)
            {
                SetDeviceName (anyControllerItem);
                OpenSelectedDevices();
            }
            RefreshDeviceList();
        });
    });

    // Comes last so that saved slots replace the defaults set above, and slots absent from the
    // state keep them.
    if (state != nullptr && state->state != nullptr)
        LoadState (*state);
}

MIDIDeviceModule::~MIDIDeviceModule()
{
    // The watcher goes first because its callback can open ports and fill inputs again. The inputs
    // then close while the processor, whose queue their callback writes to, still exists.
    runOnMessageThreadOrHere ([this]
    {
        watcher.reset();
        inputs.clear();
    });
}

// Histories 0 to 127 hold raw values and 128 to 255 the latched ones, so latched controller 64
// reads history 192. The link points into this module's processor, so the source must not outlive
// the module. Mode 2 marks the latch, and SaveSettings and CCSelector test for it.
ModulationSource MIDIDeviceModule::ControllerSource (int32_t controller, bool latched)
{
    ModulationSource source;
    source.kind = ModulationSource::Controller;
    source.value = 0.5f;
    source.floor = 0.0f;
    source.ceil = 0.5f;
    source.curve = 0.0f;
    source.link = &processor.controllers[(size_t) (latched ? 128 + controller : controller)][historyLength - 1];
    source.linkNumber = controller;
    source.mode = latched ? 2 : 0;
    return source;
}

void MIDIDeviceModule::SetDeviceName (const juce::String& name)
{
    // Swaps in a whole new string, so a reader on another thread gets either the old name or the
    // new one, never a half-written one.
    std::atomic_store (&deviceName, std::make_shared<const juce::String> (name));
}

std::vector<std::string> MIDIDeviceModule::GetDeviceNames()
{
    const juce::ScopedLock lock (namesLock);
    // Returns a copy, so callers can index it after the lock is released, though it may by then be
    // older than the current list.
    return deviceNames;
}

void MIDIDeviceModule::RefreshDeviceList()
{
    // Built without the lock, which is then held just for the move. "No MIDI Controller" is first
    // and "Any MIDI Controller" last, with devices between them; ports carrying the program's own
    // names are left out.
    std::vector<std::string> names { noControllerItem };
    for (const auto& device : service.GetInputDevices())
        if (! BeginsWithOwnPortName (device.name))
            names.push_back (device.name.toStdString());
    names.emplace_back (anyControllerItem);
    const juce::ScopedLock lock (namesLock);
    deviceNames = std::move (names);
}

void MIDIDeviceModule::SelectDevice (const juce::String& name)
{
    // Must come before the ports are opened, because OpenSelectedDevices reads the name back.
    SetDeviceName (name);
    runOnMessageThreadOrHere ([this] { OpenSelectedDevices(); });
}

// Closes the current ports before it opens others, so a device that stays selected is released and
// opened afresh.
void MIDIDeviceModule::OpenSelectedDevices()
{
    const auto name = GetDeviceName();
    for (auto& input : inputs)
        input->Stop();
    inputs.clear();

    if (name != noControllerItem)
    {
        const bool any = name == anyControllerItem;
        for (const auto& device : service.GetInputDevices())
        {
            // A named choice opens every port with exactly that name, so two identical devices
            // both play. The program's own ports are refused in either case.
            const bool chosen = any ? ! BeginsWithOwnPortName (device.name)
                                    : ! ContainsOwnPortName (device.name) && device.name == name;
            if (! chosen)
                continue;
            auto input = service.OpenInput (device.identifier, this);
            // A port that does not open is passed over, and the chosen name stays as it is.
            if (input == nullptr || input->GetName().isEmpty())
                continue;
            api->Log ("Opening MIDI controller: " + input->GetName().toStdString(), true);
            input->Start();
            inputs.push_back (std::move (input));
        }
    }
    deviceSelector.Invalidate();
}

// JUCE calls this on its MIDI thread, so it does no more than filter and queue. Just three-byte
// note-offs, note-ons and control changes get through, which is what Processor::ProcessNotes can
// handle.
void MIDIDeviceModule::handleIncomingMidiMessage (juce::MidiInput*, const juce::MidiMessage& message)
{
    const int size = message.getRawDataSize();
    if (size != 3)
        return;
    const int kind = message.getRawData()[0] & 0xf0;
    if (kind != 0x80 && kind != 0x90 && kind != 0xb0)
        return;
    ShortMidiMessage entry;
    std::copy_n (message.getRawData(), 3, entry.bytes);
    entry.size = 3;
    processor.incoming.Push (entry);
}

//==============================================================================
SkelmorFrame* MIDIDeviceModule::ProcessNotes (SkelmorFrame* in)
{
    if (in != nullptr)
        processor.frame.msPerStep = in->msPerStep;
    const SkelmorFrame* midi = processor.ProcessNotes();

    // Without an input frame these fields keep the values of the last one received.
    if (in != nullptr)
    {
        output.flags = in->flags;
        output.program = in->program;
        output.controllers = in->controllers;
        output.msPerStep = in->msPerStep;
        output.playHead = in->playHead;
    }
    // Cleared once per call and handed to both merges, so the final step sees ids from the input
    // and from MIDI together. Clearing it between them would lose the input's ids.
    followedIds.clear();
    if (in != nullptr)
        FollowSourceVoices (output, *in, followedIds);
    FollowSourceVoices (output, *midi, followedIds);
    KeepListedVoices (output, followedIds);
    return &output;
}

// Drains the queue even when there are no sources, in which case the assignments are discarded.
void MIDIDeviceModule::ObserveFrame (SkelmorFrame*)
{
    while (const auto assignment = processor.assignments.Pop())
        if (sources != nullptr)
            sources[assignment->slot] = assignment->source;
}

PanelSize MIDIDeviceModule::GetPanelSize (int32_t, int32_t)
{
    PanelSize size;
    size.width = 1.5f;
    size.colour = 0xff000000;
    return size;
}

bool MIDIDeviceModule::SaveSettings (ByteBuffer& writer)
{
    const auto name = GetDeviceName();
    // The name is empty until a device has been chosen or loaded, and then no line is written.
    if (name.isNotEmpty())
        AppendText (writer, ("device : " + QuoteStateText (name.toStdString()) + "\n").c_str());
    for (int32_t p = 0; sources != nullptr && p < visibleSlotCount; ++p)
    {
        const auto& source = sources[p];
        if (source.kind != ModulationSource::Controller)
            continue;
        // Block keys count from 1, so slot 0 is saved as "cc1"; DeviceBlockParameter takes the 1
        // off again.
        AppendText (writer, ("cc" + std::to_string (p + 1) + " : Modulation\n{\n").c_str());
        AppendIntLine (writer, "cc : ", source.linkNumber, true);
        if (source.mode == 2)
            AppendIntLine (writer, "latch : ", 2, true);
        AppendText (writer, "}\n");
    }
    return true;
}

bool MIDIDeviceModule::LoadState (const LoadData& data)
{
    const auto* node = data.state;
    if (node == nullptr)
        return false;
    for (int32_t i = 0; i < node->childCount; ++i)
    {
        const auto* child = node->children[i];
        if (child == nullptr)
            continue;
        if (child->name == "device" && child->typeName.empty() && child->childCount == 1 && child->children[0] != nullptr)
        {
            // The quotes are kept for the test below, which accepts nothing but a quoted name. The
            // size check stops a lone quote from counting as both ends.
            auto text = child->children[0]->GetText (false);
            if (text.size() >= 2 && text.front() == '"' && text.back() == '"')
            {
                StripQuotes (text);
                SelectDevice (TextFromUtf8 (text));
            }
        }
        else if (child->typeName == "Modulation")
        {
            const int32_t p = DeviceBlockParameter (child->name);
            if (p < 0 || sources == nullptr)
                continue;
            // The slot index is the fallback controller: "cc3" without a number gives controller
            // 2. For "cc1" the fallback is 0, which the range check rejects, so that slot keeps
            // its source.
            const int controller = ReadIntSetting (child, "cc", p);
            if (controller < 1 || controller > 127)
                continue;
            sources[p] = ControllerSource (controller, ReadIntSetting (child, "latch", 0) == 2);
        }
    }
    // The reels may have been laid out with the earlier choices, so they are refreshed after the
    // new ones are in place.
    deviceSelector.Invalidate();
    for (auto& selector : ccSelectors)
        selector.Invalidate();
    return true;
}

//==============================================================================
int32_t MIDIDeviceModule::DeviceSelector::Count()
{
    return (int32_t) module.GetDeviceNames().size();
}

std::string MIDIDeviceModule::DeviceSelector::ItemText (int32_t item)
{
    const auto names = module.GetDeviceNames();
    return item >= 0 && item < (int32_t) names.size() ? names[(size_t) item] : std::string();
}

void MIDIDeviceModule::DeviceSelector::DoAction (int32_t item)
{
    const auto names = module.GetDeviceNames();
    // The list can change between drawing and choosing, so the index is checked against a fresh
    // copy.
    if (item >= 0 && item < (int32_t) names.size())
        module.SelectDevice (TextFromUtf8 (names[(size_t) item]));
}

int32_t MIDIDeviceModule::DeviceSelector::Current()
{
    const auto names = module.GetDeviceNames();
    const auto current = module.GetDeviceName().toStdString();
    const auto found = std::find (names.begin(), names.end(), current);
    // A chosen device that is not in the list shows as item 0, but the stored name is not changed.
    return found != names.end() ? (int32_t) (found - names.begin()) : 0;
}

std::string MIDIDeviceModule::CCSelector::ItemText (int32_t item)
{
    if (item == 0)
        return "LEARN CC";
    if (item < 1 || item > 127)
        return {};
    char text[16];
    // Pads to three digits, so item 7 reads "CC 007".
    std::snprintf (text, sizeof text, "CC %03d", item);
    return text;
}

float MIDIDeviceModule::DeviceSelector::HitTest (const Sprite& area, const MouseState& mouse)
{
    // drawnCount starts at -1, so the first call lays the reel out too.
    if (const int32_t count = Count(); count != drawnCount)
    {
        drawnCount = count;
        Invalidate();
    }
    return SlotMachineSelector::HitTest (area, mouse);
}

void MIDIDeviceModule::Render (const Sprite& area, const MouseState& mouse, RenderLoop& loop)
{
    SkelmorModule::Render (area, mouse, loop);
    const Style* style = GetStyle();

    Sprite deviceRow;
    SubSprite (deviceRow, area, 0.0f, 0.165f, 1.0f, 0.11f);
    PlaceSlotMachineSelector (deviceSelector, &loop, deviceRow, deviceSelectorTexture, mouse, style,
                              deviceSelector.Current());

    // Three rows of 0.22 start at 0.33, 0.55 and 0.77 of the panel height, below the device row.
    // In each, the knob has the upper three quarters and the reel the middle half of the lower
    // quarter.
    const float rowHeight = 0.66f / (float) visibleSlotCount;
    for (int32_t p = 0; p < visibleSlotCount; ++p)
    {
        Sprite row, reel;
        SubSprite (row, area, 0.0f, 0.33f + rowHeight * (float) p, 1.0f, rowHeight);
        SubSprite (reel, row, 0.25f, 0.75f, 0.5f, 0.25f);
        auto& selector = ccSelectors[(size_t) p];
        PlaceSlotMachineSelector (selector, &loop, reel, selectorTextures[(size_t) p], mouse, style, selector.Current());
        // A slot without a controller still shows its reel, so one can be chosen, but gets no knob
        // and no parameter area.
        if (sources == nullptr || sources[p].kind != ModulationSource::Controller || parameterTextures[p] == nullptr)
            continue;
        Sprite knob;
        SubSprite (knob, row, 0.0f, 0.0f, 1.0f, 0.75f);
        knob = FitSquare (knob);
        parameterTextures[p]->SetSize (knob.w, knob.h);
        knob.texture = parameterTextures[p];
        knob.meter = EvaluateModulationSource (&sources[p], api->GetSongPosition());
        knob.colour = loop.currentColour;
        loop.layers[loop.currentLayer == 1 ? 1 : 0].push_back (knob);
        RegisterParameterArea (*this, 0, p, knob);
    }

    auto* component = dynamic_cast<RenderComponent*> (&loop);
    if (component == nullptr)
        return;
    // The exchange clears the request as it reads it, so one click opens one list. When the loop
    // is not a RenderComponent the method has already returned, and the request waits for a later
    // pass.
    if (const int32_t p = pendingListRequest.exchange (-1); p >= 0 && p < controllerParameters)
        component->PushView (new SlotMachineSelectorView (*api, *component, ccSelectors[(size_t) p]));
}

void MIDIDeviceModule::DrawParameter (int32_t, Texture* texture, bool highlight)
{
    if (texture != nullptr)
        texture->DrawKnob (highlight, 0, GetStyle(), nullptr);
}

bool MIDIDeviceModule::CCSelector::HandleClick()
{
    // Opening the list needs the RenderComponent that Render receives, so the click just records
    // the slot. A second click before the next pass replaces the first.
    module->pendingListRequest.store (parameter);
    return true;
}

void MIDIDeviceModule::CCSelector::DoAction (int32_t item)
{
    auto* sources = module->sources;
    if (sources == nullptr)
        return;
    auto& source = sources[parameter];
    // Changing to another controller carries the slot's latch over. Item 0, "LEARN CC", resets the
    // slot to a default source instead.
    if (item >= 1 && item <= 127)
        source = module->ControllerSource (item, source.kind == ModulationSource::Controller && source.mode == 2);
    else
        source = ModulationSource();
}

int32_t MIDIDeviceModule::CCSelector::Current()
{
    const auto* sources = module->sources;
    // Returning 0 makes a slot without a controller show "LEARN CC".
    if (sources == nullptr || sources[parameter].kind != ModulationSource::Controller)
        return 0;
    return sources[parameter].linkNumber;
}

//==============================================================================
MIDIDeviceProcessor::MIDIDeviceProcessor (ModuleAPI& motherApi, PluginHostID hostId, const LoadData& state)
    : MIDIDeviceProcessor (motherApi, hostId, state, MidiOutputPorts::Shared().GetService())
{
}

MIDIDeviceProcessor::MIDIDeviceProcessor (ModuleAPI& motherApi, PluginHostID hostId, const LoadData& state,
                                          MidiDeviceService& deviceService)
    : ModuleHostProcessor (motherApi, "MIDI Device", hostId)
{
    // GetDeviceModule casts module to MIDIDeviceModule without a check, so nothing of another type
    // may be stored here.
    module = new MIDIDeviceModule (moduleApi, deviceService, &state);
}
