/*
 * Turns MIDI controllers, program changes and arrow keys into patch loads and modulation values.
 * HandleMidiMessage, ArrowKeys and RequestToggle leave their input in queues or atomics; Process
 * collects it once per block together with the host's MIDI, appends one value per controller to
 * the histories, and derives latches, learning and pedal steps from them. Sources made by
 * ControllerSource point straight into the histories, so parameters follow a controller without
 * being set again. Learned controllers travel back: Process queues them and ObserveFrame applies
 * them through SetSource. The patch state holds the sources, while the two pedal numbers go to a
 * preference file.
 */
#include "modules/midi/MIDIControlModule.h"

#include "common/DataFolder.h"
#include "modules/midi/MIDIControlSettings.h"
#include "modules/midi/MidiOutputPorts.h"
#include "common/WaitForExecutionOnMainThread.h"
#include "state/ByteBuffer.h"
#include "state/LoadData.h"
#include "state/ReplaceFileAtomically.h"
#include "state/TextTree.h"
#include "modules/framework/ModuleParameterText.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <mutex>

namespace
{
    int64_t WallClockMilliseconds()
    {
        return juce::Time::currentTimeMillis();
    }

    // The parameter index a state block's key ends in: "cc3" gives 2; -1 for none in 1..10.
    int32_t BlockParameter (const std::string& key)
    {
        // Scans back over the trailing digits, so "cc10" gives 9 and "strike7" gives 6. The
        // letters before the number are ignored here; LoadState picks the kind from the block's
        // type name.
        size_t digits = key.size();
        while (digits > 0 && key[digits - 1] >= '0' && key[digits - 1] <= '9')
            --digits;
        // No digits or more than two means no parameter: "cc" and "cc123" both give -1. The limit
        // also keeps atoi far from overflow.
        if (digits == key.size() || key.size() - digits > 2)
            return -1;
        const int n = std::atoi (key.c_str() + digits);
        return n >= 1 && n <= 10 ? n - 1 : -1;
    }

    // The key's number kept within low..high; the fallback when it is missing or nan.
    float ReadFloat (const TextTreeNode* block, const char* key, float fallback, float low, float high)
    {
        const auto* child = block->FindChild (key);
        if (child == nullptr || child->childCount != 1 || child->children[0] == nullptr)
            return fallback;
        return SavedNumberInRange (*child, low, high, fallback);
    }

    // Two decimals are kept, so a floor of 0.333 is saved as 0.33 and comes back as that.
    // LoadState reads the same three keys.
    void AppendCurveLines (ByteBuffer& writer, const ModulationSource& source)
    {
        char line[64];
        std::snprintf (line, sizeof line, "floor : %.2f\n", (double) source.floor);
        AppendText (writer, line);
        std::snprintf (line, sizeof line, "ceil : %.2f\n", (double) source.ceil);
        AppendText (writer, line);
        std::snprintf (line, sizeof line, "curve : %.2f\n", (double) source.curve);
        AppendText (writer, line);
    }

    int32_t ParameterState (const ModulationSource& source)
    {
        return source.kind == ModulationSource::Controller ? 2 : 5;
    }
}

//==============================================================================
MIDIControlModule::MIDIControlModule (ModuleAPI& moduleApi, ModuleEngine& engine, MidiDeviceService& deviceService,
                                      MidiControlEngineLink& engineLink, const LoadData* state, Clock clock)
    : SkelmorModule (moduleApi),
      AbstractMIDIInputModule (moduleApi, engine, deviceService, moduleApi.IsStandalone()),
      isKeyDown (&juce::KeyPress::isKeyCurrentlyDown), link (engineLink),
      now (clock != nullptr ? clock : &WallClockMilliseconds)
{
    for (auto& texture : controllerTextures)
        texture = api->CreateTexture (1);
    labelTexture = api->CreateTexture (1);
    deviceTexture = api->CreateTexture (1);

    // HandleClick, DoAction and Current go through the back pointer and the row number, so both
    // must be set before a selector is used.
    for (int32_t i = 0; i < selectorCount; ++i)
    {
        selectors[(size_t) i].module = this;
        selectors[(size_t) i].row = i;
    }

    if (sources != nullptr)
    {
        const ModulationSource defaults[10] = {
            ControllerSource (64, false), ControllerSource (1, false), ControllerSource (2, false),
            ControllerSource (3, false),  ControllerSource (4, false), ControllerSource (5, false),
            NoteDrivenSource (ModulationSource::Strike), NoteDrivenSource (ModulationSource::Pressure),
            NoteDrivenSource (ModulationSource::Brightness), ControllerSource (9, false)
        };
        for (int32_t p = 0; p < 10; ++p)
            SetSource (p, defaults[p]);
    }

    auto loaded = LoadMIDIControlSettings (IsStandalone());
    // Saved and active numbers start equal, which is how SaveMIDIControlPreferences can tell later
    // whether this instance changed one.
    savedPrevPatch.store (loaded.prevPatchCC);
    activePrevPatch.store (loaded.prevPatchCC);
    savedNextPatch.store (loaded.nextPatchCC);
    activeNextPatch.store (loaded.nextPatchCC);
    SetRouting (std::move (loaded.routing));

    // Runs after the defaults are in place, because LoadState replaces just the parameters whose
    // blocks it can read and the others keep what they had.
    if (state != nullptr && state->state != nullptr)
        LoadState (*state);
}

// Inputs are closed on the message thread where possible. The close runs right here when there is
// no message manager, when this is already its thread, when it is stopping, or when the wait
// reports failure.
MIDIControlModule::~MIDIControlModule()
{
    closing.store (true);
    auto* manager = juce::MessageManager::getInstanceWithoutCreating();
    if (manager == nullptr || manager->isThisTheMessageThread() || manager->hasStopMessageBeenSent()
        || ! waitForExecutionOnMainThread ([this] { CloseInputs(); }))
        CloseInputs();
}

ModulationSource MIDIControlModule::ControllerSource (int32_t controller, bool latched)
{
    ModulationSource source = NoteDrivenSource (ModulationSource::Controller);
    source.link = &histories[(size_t) (latched ? 128 + controller : controller)][historyLength - 1];
    source.linkNumber = controller;
    source.mode = latched ? 2 : 0;
    return source;
}


// A default source with no controller chosen. Process gives a moved controller to the first
// parameter whose kind is Scalar.
ModulationSource MIDIControlModule::LearnSource()
{
    return ModulationSource();
}

// Changes the source and reports its parameter state together, so the two stay in step. The index
// is not checked and must be 0..9; without sources the call does nothing.
void MIDIControlModule::SetSource (int32_t parameter, const ModulationSource& source)
{
    if (sources == nullptr)
        return;
    sources[parameter] = source;
    api->SetParameterState (0, parameter, ParameterState (source));
}

//==============================================================================
void MIDIControlModule::HandleMidiMessage (const juce::MidiMessage& message)
{
    const int size = message.getRawDataSize();
    // Longer messages such as system exclusive are dropped, since an entry takes at most three
    // bytes. Process does the decoding, so nothing is filtered by kind here.
    if (size < 1 || size > 3)
        return;
    ShortMidiMessage entry;
    std::copy_n (message.getRawData(), size, entry.bytes);
    entry.size = (uint8_t) size;
    messages.Push (entry);
}

void MIDIControlModule::PushStep (DropOldestQueue<StepEvent, 9>& queue, int32_t step, int64_t time)
{
    queue.Push ({ step, time });
}

// Merges one block of host MIDI into the working controller values. The caller must make sure that
// audioSources is not null. Of several program changes in the block, the last one is queued.
void MIDIControlModule::ReadHostMidi (std::array<float, 128>& working, int32_t& lastController, int64_t time)
{
    if (IsStandalone())
        return;
    const uint32_t word = GetHostMidiSettings();
    if ((word & wantedBit) == 0)
        return;
    std::span<const int> inserted;
    const auto* midi = link.GetHostBlockMidi (inserted);
    if (midi == nullptr)
        return;

    // The low 16 bits of the settings word hold the channel, with 0 accepting every channel; the
    // flags tested by wantedBit and programChangeBit share the same word.
    const int channel = (int) (word & 0xffffu);
    int program = -1;
    int position = 0;
    auto nextInserted = inserted.begin();
    for (const auto event : *midi)
    {
        // Counts every event, also those skipped below, because the inserted positions refer to
        // places in the whole block.
        const int index = position++;
        // The positions ascend, so one cursor walks them beside the events.
        while (nextInserted != inserted.end() && *nextInserted < index)
            ++nextInserted;
        const bool ownEvent = nextInserted != inserted.end() && *nextInserted == index;
        if (event.numBytes < 2 || event.numBytes > 3)
            continue;
        const int status = event.data[0];
        const int kind = status & 0xf0;
        if (kind != 0xb0 && kind != 0xc0)
            continue;
        // Inserted events bypass both the channel filter and the program change switch.
        if (! ownEvent)
        {
            // The status nibble counts channels from 0, the setting from 1: status 0xb2 is channel
            // 3.
            if (channel != 0 && (status & 0x0f) + 1 != channel)
                continue;
            if (kind == 0xc0 && (word & programChangeBit) == 0)
                continue;
        }
        if (kind == 0xc0)
        {
            program = event.data[1];
            continue;
        }
        const int controller = event.data[1];
        if (controller < 1 || controller > 9 || event.numBytes < 3)
            continue;
        // Host controllers 1..9 address parameters 0..8, not controller numbers. If parameter 2 is
        // linked to controller 64, host controller 3 with value 127 sets working[64] to 1.0, and
        // 64 is also what counts as the last moved controller. Parameters without a controller
        // source ignore the event.
        const auto& source = audioSources[controller - 1];
        if (source.kind == ModulationSource::Controller && source.linkNumber >= 0 && source.linkNumber < 128)
        {
            working[(size_t) source.linkNumber] = (float) event.data[2] / 127.0f;
            lastController = source.linkNumber;
        }
    }
    if (program >= 0)
        PushStep (programs, program, time);
}

// Runs once per block, in an order that matters: host MIDI, digit toggle and device messages
// update the working values, the histories take them over, and then learning and pedal edges read
// the histories. The frame is returned untouched.
SkelmorFrame* MIDIControlModule::Process (AudioBlock*, SkelmorFrame* frame, bool*)
{
    const int64_t time = now();
    std::array<float, 128> working {};
    // Starts from the newest values, so a controller without a message in this block keeps its
    // position.
    for (size_t k = 0; k < 128; ++k)
        working[k] = histories[k][historyLength - 1];
    int32_t lastController = -1;

    if (audioSources != nullptr)
        ReadHostMidi (working, lastController, time);

    // The exchange takes a request once. Flipping goes by the 0.5 threshold: 0.7 becomes 0.0 and
    // 0.3 becomes 1.0. Device messages are read afterwards, so one for the same controller
    // overrides the flip.
    if (const int32_t toggle = toggleRequest.exchange (0); toggle >= 1 && toggle <= 9)
    {
        working[(size_t) toggle] = working[(size_t) toggle] > 0.5f ? 0.0f : 1.0f;
        lastController = toggle;
    }

    while (const auto message = messages.Pop())
    {
        const int kind = message->bytes[0] & 0xf0;
        if (kind == 0xc0 && message->size >= 2)
            PushStep (programs, message->bytes[1], time);
        else if (kind == 0xb0 && message->size >= 3 && message->bytes[1] >= 1 && message->bytes[1] <= 127)
        {
            working[message->bytes[1]] = std::min (message->bytes[2] / 127.0f, 1.0f);
            lastController = message->bytes[1];
        }
    }

    // Shifts each history one place towards the start, so that the newest value stays at the fixed
    // address the sources link to and the slot before it holds the previous block's value.
    for (size_t k = 0; k < 128; ++k)
    {
        auto& values = histories[k];
        std::copy (values.begin() + 1, values.end(), values.begin());
        values[historyLength - 1] = working[k];

        auto& latched = histories[128 + k];
        std::copy (latched.begin() + 1, latched.end(), latched.begin());
        // A latch flips when its controller rises through 0.5 and ignores the fall. With values 0,
        // 1, 1, 0, 1 over five blocks, a latch starting at 0 goes 0, 1, 1, 1, 0.
        if (values[historyLength - 1] > 0.5f && values[historyLength - 2] <= 0.5f)
            latched[historyLength - 1] = std::lround (latched[historyLength - 1]) == 0 ? 1.0f : 0.0f;
    }

    // The last controller moved in this block fills one waiting place: first the next patch pedal,
    // then the previous patch pedal, where 0 means waiting, then the first parameter with a Scalar
    // source. The parameter case is queued for ObserveFrame instead of changing the source here.
    if (lastController >= 1 && lastController <= 127)
    {
        if (activeNextPatch.load() == 0)
            activeNextPatch.store (lastController);
        else if (activePrevPatch.load() == 0)
            activePrevPatch.store (lastController);
        else if (audioSources != nullptr)
        {
            for (int32_t p = 0; p < 10; ++p)
            {
                if (audioSources[p].kind == ModulationSource::Scalar)
                {
                    learnedSources.Push ({ p, ControllerSource (lastController, false) });
                    break;
                }
            }
        }
    }

    // Loaded after learning, so a pedal learned in this block can already step a patch with the
    // same press.
    const std::pair<int32_t, int32_t> pedals[] = { { activePrevPatch.load(), -1 }, { activeNextPatch.load(), 1 } };
    for (const auto& [controller, step] : pedals)
    {
        if (controller < 1 || controller > 127)
            continue;
        const float x = histories[(size_t) controller][historyLength - 1];
        const float y = histories[(size_t) controller][historyLength - 2];
        // Pressing through 0.5 queues a step and starts the repeat timer; coming back down queues
        // 0, which ends the run.
        if (x > 0.5f && y <= 0.5f)
        {
            PushStep (pedalSteps, step, time);
            lastStepTime.store (time);
        }
        else if (x <= 0.5f && y > 0.5f)
        {
            PushStep (pedalSteps, 0, time);
            lastStepTime.store (0);
        }
        else if (x > 0.5f && y > 0.5f)
        {
            const double held = (double) (time - lastStepTime.load()) * 0.001;
            // A held pedal repeats once more than a second has passed since the last step, and
            // each repeat restarts the timer. The upper bound stops repeats when that time is far
            // back, as after a release sets it to 0 while the other pedal is still down.
            if (held > 1.0 && held < 2.0)
            {
                PushStep (pedalSteps, step, time);
                lastStepTime.store (time);
            }
        }
    }

    // Pedal and key steps add into one count, shown as pending until a 0 event requests the load.
    // Holding next through two repeats gives 1, 1, 1, 0: the pending step grows to 3 and one load
    // by 3 is requested. A step forward and one back cancel out, and no load is requested.
    for (auto* queue : { &pedalSteps, &keySteps })
    {
        while (const auto event = queue->Pop())
        {
            if (event->value == 1 || event->value == -1)
            {
                stepCount += event->value;
                link.SetPendingPatchStep (stepCount);
            }
            else if (event->value == 0)
            {
                if (stepCount != 0)
                    api->RequestPatchLoad ({ PatchLoadRequest::Kind::step, stepCount });
                stepCount = 0;
                link.SetPendingPatchStep (0);
            }
        }
    }

    int32_t program = -1;
    // Only the newest program change matters. Host changes were queued before device ones, so a
    // device message wins within the same block.
    while (const auto event = programs.Pop())
        program = event->value;
    if (program >= 0)
        api->RequestPatchLoad ({ PatchLoadRequest::Kind::program, program });

    return frame;
}

// Applies what Process learned, then picks the voice that the face shows.
void MIDIControlModule::ObserveFrame (SkelmorFrame* output)
{
    while (const auto learned = learnedSources.Pop())
        SetSource (learned->parameter, learned->source);

    const SkelmorFrame::Voice* loudest = nullptr;
    float loudestPressure = 0.0f;
    for (int32_t i = 0; output != nullptr && i < output->count; ++i)
    {
        // Pressures below 1 count as 1, and a later voice must be strictly louder to win. With
        // pressures 0.2 and 0.7 the first voice stays; with 0.7 and 40 the second is taken.
        const float pressure = std::max (1.0f, output->voices[i].NewestPressure());
        if (loudest == nullptr || pressure > loudestPressure)
        {
            loudest = &output->voices[i];
            loudestPressure = pressure;
        }
    }
    // Without a frame or voices, a default voice replaces the old one, so the face does not keep
    // showing a note that has ended.
    displayVoice = loudest != nullptr ? *loudest : SkelmorFrame::Voice();
    displayVoice.strike = std::min (displayVoice.strike, 127.0f);
    auto& newest = displayVoice.pressure[displayVoice.pressureHead];
    newest = std::min (newest, 127.0f);
}

//==============================================================================
void MIDIControlModule::ArrowKeys (int32_t heldStep, bool keyEvent)
{
    const int64_t time = now();
    if (heldStep != 0 && arrowKeyState <= 0.5f && keyEvent)
    {
        PushStep (keySteps, heldStep, time);
        lastStepTime.store (time);
    }
    else if (heldStep != 0 && arrowKeyState > 0.5f)
    {
        const double held = (double) (time - lastStepTime.load()) * 0.001;
        if (held > 1.0 && held < 2.0)
        {
            PushStep (keySteps, heldStep, time);
            lastStepTime.store (time);
        }
    }
    else if (heldStep == 0 && arrowKeyState > 0.5f)
    {
        PushStep (keySteps, 0, time);
        lastStepTime.store (0);
    }
    arrowKeyState = heldStep != 0 ? 1.0f : 0.0f;
}

void MIDIControlModule::RequestToggle (int32_t controller)
{
    // Holds a single request: a second digit before the next block replaces the first.
    if (controller >= 1 && controller <= 9)
        toggleRequest.store (controller);
}

//==============================================================================
void MIDIControlModule::Shutdown()
{
    closing.store (true);
    if (juce::MessageManager::existsAndIsCurrentThread())
        CloseInputs();
    else
        RequestUpdate();
}

bool MIDIControlModule::SaveSettings (ByteBuffer& writer)
{
    for (int32_t p = 0; sources != nullptr && p < 10; ++p)
    {
        const auto& source = sources[p];
        // Blocks are numbered from 1, the reverse of BlockParameter: parameter 2 on controller 7
        // is written as "cc3" with "cc : 7" inside.
        const auto n = std::to_string (p + 1);
        switch (source.kind)
        {
            case ModulationSource::Strike: AppendText (writer, ("strike" + n + " : StrikeModulation\n{\n").c_str()); break;
            case ModulationSource::Pressure: AppendText (writer, ("pressure" + n + " : PressureModulation\n{\n").c_str()); break;
            case ModulationSource::Brightness: AppendText (writer, ("brightness" + n + " : BrightnessModulation\n{\n").c_str()); break;
            case ModulationSource::Controller:
                AppendText (writer, ("cc" + n + " : Modulation\n{\n").c_str());
                AppendIntLine (writer, "cc : ", source.linkNumber, true);
                if (source.mode == 2)
                    AppendIntLine (writer, "latch : ", 2, true);
                break;
            // Continues the outer loop, so a source of another kind writes no block at all,
            // neither curve lines nor a closing brace.
            default: continue;
        }
        AppendCurveLines (writer, source);
        AppendText (writer, "}\n");
    }
    SaveMIDIControlPreferences();
    return true;
}

// Reads the blocks that SaveSettings writes. Blocks with an unusable number, type or controller
// are skipped and leave their parameter as it was; if two blocks name the same parameter, the
// later one wins.
bool MIDIControlModule::LoadState (const LoadData& data)
{
    const auto* node = data.state;
    if (node == nullptr)
        return false;

    for (int32_t i = 0; i < node->childCount; ++i)
    {
        const auto* block = node->children[i];
        if (block == nullptr)
            continue;
        const int32_t p = BlockParameter (block->name);
        if (p < 0)
            continue;

        ModulationSource source;
        if (block->typeName == "Modulation")
        {
            const int controller = ReadIntSetting (block, "cc", p);
            if (controller < 1 || controller > 127)
                continue;
            source = ControllerSource (controller, ReadIntSetting (block, "latch", 0) == 2);
        }
        else if (block->typeName == "StrikeModulation")
            source = NoteDrivenSource (ModulationSource::Strike);
        else if (block->typeName == "PressureModulation")
            source = NoteDrivenSource (ModulationSource::Pressure);
        else if (block->typeName == "BrightnessModulation")
            source = NoteDrivenSource (ModulationSource::Brightness);
        else
            continue;
        // Missing or unusable curve values get these fallbacks, and others are kept within the
        // given limits.
        source.floor = ReadFloat (block, "floor", 0.0f, 0.0f, 1.0f);
        source.ceil = ReadFloat (block, "ceil", 0.5f, 0.0f, 1.0f);
        source.curve = ReadFloat (block, "curve", 0.0f, -1.0f, 1.0f);
        SetSource (p, source);
    }

    deviceSelector.Invalidate();
    for (auto& selector : selectors)
        selector.Invalidate();
    return true;
}

//==============================================================================
void MIDIControlModule::SaveMIDIControlPreferences()
{
    const bool standalone = IsStandalone();
    // Nothing to write: no routing waits to be saved and both pedal numbers match those last
    // loaded or written by this instance.
    const auto unchanged = [this]
    {
        return GetPendingSave() == nullptr && activePrevPatch.load() == savedPrevPatch.load()
            && activeNextPatch.load() == savedNextPatch.load();
    };
    if (! standalone && unchanged())
        return;

    // One lock for all instances in the process, because the file is read, merged and replaced as
    // one step. The test is repeated under the lock, since another thread may have saved this
    // module's changes while this one waited.
    static std::mutex fileLock;
    const std::scoped_lock lock (fileLock);
    if (! standalone && unchanged())
        return;

    const auto pending = GetPendingSave();
    // Taken once, so that a pedal changed during the write still differs from the saved number and
    // is written by the next call.
    const int32_t prev = activePrevPatch.load();
    const int32_t next = activeNextPatch.load();
    juce::String text;
    if (standalone)
        text = WriteMIDIControlSettings (*GetPublishedRouting(), prev, next);
    else
    {
        // Merges with the file as it is now, so that settings written by other instances survive.
        // If this instance moved prev from 14 to 16 and left next at 15, while the file says 20
        // for next, the result is 16 and 20.
        const auto file = LoadMIDIControlSettings (false);
        text = WriteMIDIControlSettings (pending != nullptr ? *pending : file.routing,
                                         prev == savedPrevPatch.load() ? file.prevPatchCC : prev,
                                         next == savedNextPatch.load() ? file.nextPatchCC : next);
    }

    const auto target = DataFolderFile ("").getChildFile (MIDIControlPreferencePath (standalone));
    const bool written = target.getParentDirectory().createDirectory().wasOk()
                      && ReplaceFileAtomically (target, text.toRawUTF8(), text.getNumBytesAsUTF8());
    // The saved numbers and the pending routing stay untouched on failure, so a later call tries
    // again.
    if (! written)
    {
        api->ShowMessage ("Could not write MIDI controller preferences to " + target.getFullPathName().toStdString());
        return;
    }
    savedPrevPatch.store (prev);
    savedNextPatch.store (next);
    ClearPendingSave (pending);
}

//==============================================================================
std::string MIDIControlModule::CCSelector::ItemText (int32_t item)
{
    static const char* named[] = { "LEARN CC", "STRIKE", "PRESSURE", "BRIGHTNESS" };
    if (item >= 0 && item < 4)
        return named[item];
    if (item < 4 || item > 130)
        return {};
    char text[16];
    std::snprintf (text, sizeof text, "CC %03d", item - 3);
    return text;
}

bool MIDIControlModule::CCSelector::HandleClick()
{
    // Just notes the row; DrawPanel picks it up and opens the list, as it has the render component
    // at hand.
    module->openSelector.store (row);
    return true;
}

// Applies a chosen item. A patch row needs a real controller, so items below 4 become controller
// 1. For a parameter row the latch survives a change from one controller to another, while floor,
// ceil and curve come from the fresh source.
void MIDIControlModule::CCSelector::DoAction (int32_t item)
{
    if (row < 2)
    {
        (row == 0 ? module->activePrevPatch : module->activeNextPatch).store (std::max (item, 4) - 3);
        return;
    }
    const int32_t p = row - 2;
    if (module->sources == nullptr)
        return;
    const auto& current = module->sources[p];
    ModulationSource source;
    if (item == 0)
        source = LearnSource();
    else if (item >= 1 && item <= 3)
        source = NoteDrivenSource (item);
    else if (item >= 4 && item <= 130)
        source = module->ControllerSource (item - 3, current.kind == ModulationSource::Controller && current.mode == 2);
    else
        return;
    // The controller fields stay for the kinds that do not use them.
    if (source.kind != ModulationSource::Controller)
    {
        source.link = current.link;
        source.linkNumber = current.linkNumber;
        source.mode = current.mode;
    }
    module->SetSource (p, source);
}

// The inverse of DoAction: controller 14 is item 17. For note-driven sources the kind's own number
// serves as the item, so Strike to Brightness must keep matching items 1..3.
int32_t MIDIControlModule::CCSelector::Current()
{
    if (row == 0)
        return module->activePrevPatch.load() + 3;
    if (row == 1)
        return module->activeNextPatch.load() + 3;
    if (module->sources == nullptr)
        return 0;
    const auto& source = module->sources[row - 2];
    if (source.kind >= ModulationSource::Strike && source.kind <= ModulationSource::Brightness)
        return source.kind;
    return source.kind == ModulationSource::Controller ? source.linkNumber + 3 : 0;
}

//==============================================================================
MIDIControlProcessor::MIDIControlProcessor (ModuleAPI& motherApi, PluginHostID hostId, ModuleEngine& engine,
                                            const LoadData& state)
    : ModuleHostProcessor (motherApi, "MIDI Control", hostId), engineLink (std::make_unique<EngineMidiControlLink> (engine))
{
    // Created in the body because it needs both the base class's moduleApi and the link made in
    // the initializer list.
    module = new MIDIControlModule (moduleApi, engine, MidiOutputPorts::Shared().GetService(), *engineLink, &state);
}

// The parameter engineLink hides the member of that name, which stays empty here. The caller keeps
// ownership, and the link must outlive the module, which stores a reference to it.
MIDIControlProcessor::MIDIControlProcessor (ModuleAPI& motherApi, PluginHostID hostId, ModuleEngine& engine,
                                            const LoadData& state, MidiDeviceService& deviceService,
                                            MidiControlEngineLink& engineLink, MIDIControlModule::Clock clock)
    : ModuleHostProcessor (motherApi, "MIDI Control", hostId)
{
    module = new MIDIControlModule (moduleApi, engine, deviceService, engineLink, &state, clock);
}

juce::String GetMIDIControlSettingsText (VSTHostProcessor* processor)
{
    // The cast gives null for a null pointer as well as for another kind of processor, so both
    // return an empty text.
    auto* control = dynamic_cast<MIDIControlProcessor*> (processor);
    if (control == nullptr)
        return {};
    const auto routing = control->GetControlModule().Input().GetPublishedRouting();
    return WriteMIDIControlSettings (*routing, -1, -1);
}
