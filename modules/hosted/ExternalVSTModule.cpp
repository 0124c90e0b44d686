/*
 * Runs a plug-in instance as a rack module: it feeds the plug-in MIDI, parameter values and audio
 * block by block, blends the result with the incoming audio, and saves and restores its state.
 * DeliverMidi gathers the events, applies parameter changes and cable modulation, and ends in
 * MixInto, which calls the plug-in. Panel edits reach it through an atomic ring that
 * PushParameterChange fills and DeliverMidi drains, and Reset leaves its events in pendingMidi for
 * the next block. The constructor restores saved state before it builds the program selector. The
 * instance may be null, so code that uses it checks first or relies on a caller that did.
 */
#include "modules/hosted/ExternalVSTModule.h"

#include "common/PluginDisplayName.h"
#include "common/PluginThumbnailFile.h"
#include "modules/framework/AudioBlock.h"
#include "modules/framework/ModuleEngine.h"
#include "modules/framework/ModuleParameterText.h"
#include "modules/framework/PanelWidgets.h"
#include "modules/hosted/PluginBlockText.h"
#include "modules/midi/AbstractMIDIOutputProcessor.h"
#include "rack_api/ModuleAPI.h"
#include "state/ByteBuffer.h"
#include "state/FileTree.h"
#include "state/LoadData.h"
#include "state/TextTree.h"
#include "ui/render/Texture.h"
#include "ui/views/MouseState.h"
#include "ui/views/RenderLoop.h"
#include "ui/views/Style.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace
{
    // Puts the index in the high half and the float's raw bits in the low half, so that one atomic
    // store carries both and a reader never pairs an index with another change's value. Index 3
    // with value 1.0 becomes 0x000000033F800000.
    uint64_t PackChange (int32_t index, float value)
    {
        uint32_t bits = 0;
        std::memcpy (&bits, &value, sizeof bits);
        return uint64_t { (uint32_t) index } << 32 | bits;
    }

    PluginParameterChange UnpackChange (uint64_t word)
    {
        PluginParameterChange change;
        change.index = (int32_t) (uint32_t) (word >> 32);
        const auto bits = (uint32_t) word;
        std::memcpy (&change.value, &bits, sizeof bits);
        return change;
    }

    // The picture of the plug-in's window that opening the window kept, as an image surface half as high as it is
    // wide, so that every thumbnail has the same 2 : 1 shape: the picture's top rows that fit, the rest left empty.
    Texture* LoadThumbnail (ModuleAPI& api, const juce::AudioPluginInstance& instance)
    {
        constexpr int imageSurface = 2;
        const auto file = PluginThumbnailFile (PluginDisplayName (instance.getPluginDescription()));
        const auto picture = ReadPluginThumbnail (file);
        const int width = picture.getWidth();
        // Integer division: a picture one pixel wide, or an invalid one, gives height 0 and so no
        // thumbnail.
        const int height = width / 2;
        if (! picture.isValid() || height < 1)
            return nullptr;
        auto* texture = api.CreateTexture (imageSurface);
        if (texture == nullptr)
            return nullptr;
        texture->SetSize ((float) width, (float) height);
        const auto pixels = picture.convertedToFormat (juce::Image::ARGB);
        const juce::Image::BitmapData rows (pixels, juce::Image::BitmapData::readOnly);
        // A 400 by 300 picture gets a 200-row surface and shows its first 200 rows; a 400 by 120
        // one fills 120 rows. The minimum also keeps the read inside the picture.
        texture->DrawImage (rows.data, rows.lineStride, 0, 0, width, std::min (height, pixels.getHeight()));
        return texture;
    }
}

ExternalVSTModule::ExternalVSTModule (ModuleAPI& moduleApi, PluginHostID slotHostId, ModuleEngine& owningEngine,
                                      const juce::PluginDescription& pluginDescription,
                                      juce::AudioPluginInstance* pluginInstance, int32_t inputs, int32_t outputs,
                                      bool takesMidi, bool, const LoadData* state)
    : AbstractMIDIOutputModule (moduleApi, owningEngine, pluginDescription, takesMidi),
      hostId (slotHostId), instance (pluginInstance), inputChannels (inputs), outputChannels (outputs),
      midiEffect (inputs == 0 && (outputs == 0 || (pluginInstance != nullptr && pluginInstance->isMidiEffect()))),
      acceptsMidi (takesMidi), scratch ((size_t) scratchChannels * scratchSamples, 0.0f)
{
    showFormatSelector = takesMidi;
    showPressureAndBendSelectors = takesMidi;
    // All channels share one allocation, one after the other. These pointers hold only as long as
    // scratch is not resized.
    for (int32_t c = 0; c < scratchChannels; ++c)
        scratchPointers[(size_t) c] = scratch.data() + (size_t) c * scratchSamples;
    // Sized once here so that the audio thread's exchange never grows it.
    pendingMidi.ensureSize (4096);
    // DeliverMidi swaps the storage of pendingMidi with the buffer it is given, so a partner needs
    // the same reserve for pendingMidi to keep its room.
    echo.ensureSize (4096);

    if (state != nullptr)
    {
        // LoadState fails only when there is no text node, so text state wins when both forms are
        // present and the binary range serves as the fallback.
        const bool read = state->state != nullptr && LoadState (*state);
        if (! read && state->binaryBegin != nullptr && state->binaryEnd > state->binaryBegin)
            LoadBinaryState (state->binaryBegin, (int32_t) (state->binaryEnd - state->binaryBegin));
    }
    // Built after the state is restored, because the selector copies the program names and the
    // current program once, at construction.
    programSelector = std::make_unique<ProgramSelector> (instance);
    programTexture = api->CreateTexture (1);
    CreateKnobCells();
    if (instance != nullptr && GetStyle() != nullptr && GetStyle()->thumbs != 0)
        thumbnailTexture = LoadThumbnail (*api, *instance);
}

void ExternalVSTModule::DrawHeader (const std::string& newTitle)
{
    AbstractMIDIOutputModule::DrawHeader (newTitle);
    DrawSettingsHint (0.5f, 0.12f);
}

void ExternalVSTModule::Render (const Sprite& area, const MouseState& mouse, RenderLoop& loop)
{
    AbstractMIDIOutputModule::Render (area, mouse, loop);
    if (sources == nullptr || area.w < 10.0f || area.h < 10.0f)
        return;
    const auto part = [&] (float x, float y, float w, float h)
    {
        Sprite s;
        SubSprite (s, area, x, y, w, h);
        return s;
    };
    // A click that something else has already claimed does not count here.
    const bool click = mouse.clicked > 0 && mouse.mouseTaken == 0;

    // The programs, or the picture of the plug-in's window; a click opens the window.
    if (programSelector != nullptr && programTexture != nullptr)
    {
        // While the channel selector shows, the programs keep to the middle, from 0.27 to 0.73 of
        // the width; otherwise they span 0.04 to 0.96.
        const Sprite programs = showChannelSelector ? part (0.27f, 0.11f, 0.46f, 0.21f) : part (0.04f, 0.11f, 0.92f, 0.21f);
        if (click && MouseInside (mouse, programs))
            api->PostInterfaceCommand (hostId, InterfaceCommandKind::showPluginWindow, {});
        // The picture takes the selector's place entirely. Its 2 : 1 fit matches the surface
        // LoadThumbnail makes, so it is not stretched.
        if (thumbnailTexture != nullptr)
            QueueTextured (loop, FitAspect (programs, 2.0f), thumbnailTexture);
        else
            PlaceSlotMachineSelector (*programSelector, &loop, programs, programTexture, mouse, GetStyle(), -1);
    }

    RenderKnobCells (area, mouse, loop);

    // The beat light follows the plug-in's song position while the host plays.
    PlaceBeatToggle (area, mouse, GetPluginSongPosition());
    PlaceEnableSwitch (*this, area, mouse, false, 32);
}

ExternalVSTModule::~ExternalVSTModule() = default;

void ExternalVSTModule::Reset()
{
    processor->ReleaseAll();
    processor->ClearConversion();
    processor->inputFrame.count = 0;
    processor->restartVoices = false;
    displayVoice = SkelmorFrame::Voice {};
    displayVoice.string = -1;
    if (instance == nullptr)
        return;
    instance->reset();
    // What the processor's output holds after the release is kept for the plug-in and not sent
    // here. The next DeliverMidi swaps it in before adding that block's events, so at an equal
    // sample position these come first. Events at negative positions are dropped.
    for (const auto metadata : processor->GetOutput())
        if (metadata.samplePosition >= 0)
            pendingMidi.addEvent (metadata.getMessage(), metadata.samplePosition);
}

// The producing side of the ring. It reads and stores writePosition without an exchange, so only
// one thread at a time may call it. One slot stays free to tell a full ring from an empty one,
// which leaves room for ringCapacity - 1 changes.
void ExternalVSTModule::PushParameterChange (int32_t index, float value)
{
    const int32_t w = writePosition.load();
    const int32_t next = (w + 1) % ringCapacity;
    // A failed exchange reloads r: a spurious failure tries again, while a read by the audio
    // thread makes r differ from next and ends the loop.
    int32_t r = readPosition.load();
    // Full: the oldest change gives way, unless the audio thread has just taken it.
    while (next == r && ! readPosition.compare_exchange_weak (r, (r + 1) % ringCapacity))
    {
    }
    ring[(size_t) w].store (PackChange (index, value));
    // Published after the slot is written; the other way round, the reader could take the slot's
    // previous content as the new change.
    writePosition.store (next);
}

const juce::AudioProcessorParameterGroup* ExternalVSTModule::GetParameterTree() const
{
    return instance != nullptr ? &instance->getParameterTree() : nullptr;
}

// Needs a non-null instance, which DeliverMidi checks before calling. It uses setValue, which does
// not notify the parameter's listeners. An index outside the plug-in's list is ignored.
void ExternalVSTModule::ApplyParameter (int32_t index, float value)
{
    const auto& parameters = instance->getParameters();
    if (index >= 0 && index < parameters.size())
        if (auto* parameter = parameters[index])
            parameter->setValue (value);
}

// Handles one block in a fixed order: events, play head, queued panel changes, cable modulation,
// then the plug-in itself. Parameters are thus in place before the block is rendered, and a cable
// overrides a panel change to the same parameter because it is applied later.
void ExternalVSTModule::DeliverMidi (AudioBlock* block, const SkelmorFrame& converted, const juce::MidiBuffer& midi,
                                     juce::MidiBuffer& echo)
{
    // Cleared first because the swap below hands this buffer to pendingMidi, which has to start
    // collecting from empty. Without a plug-in the echo stays empty and the block's audio passes
    // unchanged.
    echo.clear();
    if (instance == nullptr)
        return;

    echo.swapWith (pendingMidi);
    for (const auto metadata : midi)
        if (metadata.samplePosition >= 0)
            echo.addEvent (metadata.data, metadata.numBytes, metadata.samplePosition);

    if (converted.playHead != nullptr)
    {
        instance->setPlayHead (converted.playHead);
        // The host's position counts only while it is playing and reports one in quarter notes;
        // otherwise the engine's beat clock stands in. With no play head at all, songPosition
        // keeps its last value.
        const auto position = converted.playHead->getPosition();
        if (position.hasValue() && position->getIsPlaying() && position->getPpqPosition().hasValue())
            songPosition = (float) *position->getPpqPosition();
        else
            songPosition = (float) engine.timing.beatClock.load();
    }

    const int32_t samples = block != nullptr ? block->count : ModuleEngine::blockSize;
    SkelmorFrame::Voice lead;
    // The value used when no voice sounds: one block before a note's start.
    int32_t noteOffset = -samples;
    float leadPressure = 0.0f;
    bool found = false;
    for (int32_t i = 0; i < std::min (converted.count, SkelmorFrame::voiceCapacity); ++i)
    {
        // Pressures below 1 count as 1, and only a strictly greater one takes the lead. Voices at
        // 0.3 and 0.8 tie, so the first stays; at 0.4, 2.0 and 2.0 the second voice leads.
        const float pressure = std::max (converted.voices[i].NewestPressure(), 1.0f);
        if (! found || pressure > leadPressure)
        {
            lead = converted.voices[i];
            leadPressure = pressure;
            found = true;
        }
    }
    if (found)
        noteOffset = (lead.age - 1) * samples;

    for (int32_t r = readPosition.load(); r != writePosition.load(); r = readPosition.load())
    {
        // Copied before readPosition moves, because the producer may reuse the slot as soon as it
        // has. The change is applied only if the exchange succeeds, so a dropped entry never
        // reaches the plug-in.
        const auto change = UnpackChange (ring[(size_t) r].load());
        // A failed exchange means the panel dropped this entry meanwhile: read again from the new oldest.
        if (readPosition.compare_exchange_strong (r, (r + 1) % ringCapacity))
            ApplyParameter (change.index, change.value);
    }

    const auto* table = KnobSources();
    const int32_t parameterTotal = instance->getParameters().size();
    for (int32_t k = 0; k < knobCellCount && table != nullptr; ++k)
    {
        // Read anew for each block, since the assignment is atomic and may change meanwhile. A
        // knob without a valid parameter, or whose source is not a cable, leaves the plug-in's
        // value alone.
        const int32_t assignment = processor->knobAssignments[(size_t) k].load();
        const auto& source = table[firstKnobWidget + k];
        if (assignment < 0 || assignment >= parameterTotal || source.kind != ModulationSource::Cable)
            continue;
        float value = 0.0f;
        // The lead voice drives every cabled knob. A source that yields nothing sets the parameter
        // to 0 instead of holding its last value.
        if (! EvaluateModulationSourceForNote (&source, &lead, &value, 1, noteOffset, (float) sampleRate, songPosition))
            value = 0.0f;
        ApplyParameter (assignment, value);
    }

    float mix = table != nullptr ? EvaluateModulationSource (&table[enableParameter], api->GetSongPosition()) : 1.0f;
    // The finite test comes first because clamping would let a NaN through into the audio. Such a
    // value becomes 0, which leaves only the incoming audio.
    mix = std::clamp (std::isfinite (mix) ? mix : 0.0f, 0.0f, 1.0f);
    MixInto (block, echo, mix);
}

// Runs the plug-in on scratch memory so that the block still holds the incoming audio for the
// blend: mix 0.25 gives a quarter plug-in and three quarters input. The plug-in is called even at
// mix 0, so its own state keeps advancing. The echo buffer goes in with the events and comes back
// with whatever the plug-in leaves in it.
void ExternalVSTModule::MixInto (AudioBlock* block, juce::MidiBuffer& echo, float mix)
{
    // JUCE processes in place, so one buffer has to hold the larger of the two channel counts.
    const int32_t channels = std::max (inputChannels, outputChannels);
    const int32_t samples = block != nullptr ? block->count : ModuleEngine::blockSize;
    // Anything the scratch memory cannot hold is silenced without calling the plug-in, which keeps
    // the copies below within bounds.
    if (channels > scratchChannels || samples > scratchSamples || samples <= 0)
    {
        SilenceBlock (block);
        return;
    }

    auto clearScratch = [this, samples] (int32_t from, int32_t to)
    {
        for (int32_t c = from; c < to; ++c)
            std::fill_n (scratchPointers[(size_t) c], samples, 0.0f);
    };

    // Comes before the check for a missing block, because a MIDI effect has to run without audio
    // too. It gets silent channels, and the block's own audio is left as it is.
    if (midiEffect)
    {
        clearScratch (0, channels);
        juce::AudioBuffer<float> buffer (scratchPointers.data(), channels, samples);
        instance->processBlock (buffer, echo);
        return;
    }
    if (block == nullptr || channels == 0)
    {
        SilenceBlock (block);
        return;
    }

    // The main bus alone receives the block's audio; the total channel count may include further
    // buses.
    const int32_t mainInputs = instance->getMainBusNumInputChannels();
    if (channels == 1)
    {
        auto* mono = block->GetMono();
        float* local = scratchPointers[0];
        if (mainInputs > 0)
            std::copy_n (mono->samples, samples, local);
        else
            std::fill_n (local, samples, 0.0f);
        juce::AudioBuffer<float> buffer (scratchPointers.data(), 1, samples);
        instance->processBlock (buffer, echo);
        for (int32_t i = 0; i < samples; ++i)
            mono->samples[i] = local[i] * mix + mono->samples[i] * (1.0f - mix);
        return;
    }

    // From here on there are at least two channels, so both scratch pointers used below lie within
    // the buffer.
    auto* stereo = block->GetStereo();
    int32_t copied = 0;
    if (mainInputs >= 2)
    {
        std::copy_n (stereo->left, samples, scratchPointers[0]);
        std::copy_n (stereo->right, samples, scratchPointers[1]);
        copied = 2;
    }
    else if (mainInputs == 1)
    {
        std::copy_n (stereo->left, samples, scratchPointers[0]);
        copied = 1;
    }
    // The remaining channels still hold an earlier block's output, which the plug-in would take as
    // input. With two main inputs and four channels, channels 2 and 3 are cleared.
    clearScratch (copied, channels);
    juce::AudioBuffer<float> buffer (scratchPointers.data(), channels, samples);
    instance->processBlock (buffer, echo);
    const float* left = scratchPointers[0];
    // A single main output plays on both sides. Scratch channel 1 is then not a main output and
    // may hold a copy of the right input.
    const float* right = instance->getMainBusNumOutputChannels() == 1 ? scratchPointers[0] : scratchPointers[1];
    for (int32_t i = 0; i < samples; ++i)
    {
        stereo->left[i] = left[i] * mix + stereo->left[i] * (1.0f - mix);
        stereo->right[i] = right[i] * mix + stereo->right[i] * (1.0f - mix);
    }
}

bool ExternalVSTModule::SaveState (ByteBuffer& writer, FileTree* patchArchive, bool exporting)
{
    if (exporting)
        api->ShowMessage (exportMessage);

    WriteEnableSetting (writer);
    if (acceptsMidi)
        WriteConverterSettings (writer, processor->channelCable.load() != 2 && sources != nullptr
                                            && sources[channelParameter].kind == ModulationSource::Cable);

    WriteKnobCells (writer);

    if (instance == nullptr)
        return true;

    juce::MemoryBlock chunk;
    instance->getStateInformation (chunk);
    if (chunk.isEmpty())
    {
        // A plug-in that reports no state is remembered by its program number, which LoadState
        // reads only when there is no state line.
        if (instance->getNumPrograms() > 0)
            AppendIntLine (writer, "native program : ", instance->getCurrentProgram(), true);
        return true;
    }
    if (patchArchive != nullptr)
    {
        const auto resource = "plugin " + std::to_string (api->GetHostId()) + ".bin";
        // The text names the resource only if the file was written. Host ID 7 gives "plugin
        // 7.bin", a name LoadState recognises by its ending.
        if (patchArchive->WriteFile (resource, chunk.getData(), (int32_t) chunk.getSize()))
            AppendText (writer, ("state : " + QuoteStateText (resource) + "\n").c_str());
        return true;
    }
    // Without an archive the state travels inside the text. One above the limit is left out with a
    // message, while the settings already written stay.
    if (chunk.getSize() <= (size_t) inlineStateLimit)
        AppendText (writer, ("state : " + QuoteStateText (EncodePluginBlockText (chunk)) + "\n").c_str());
    else
        api->ShowMessage (cannotShareMessage);
    return true;
}

bool ExternalVSTModule::LoadState (const LoadData& data)
{
    const auto* node = data.state;
    if (node == nullptr)
        return false;

    if (const auto* stateNode = node->FindChild ("state"); stateNode != nullptr)
    {
        auto value = ReadStringSetting (node, "state", false);
        if (StripQuotes (value) && instance != nullptr)
        {
            // The ending and length tell a resource name from inline state: "plugin 7.bin" has 12
            // characters and passes.
            const bool resource = value.size() >= 4 && value.size() <= 99 && value.ends_with (".bin");
            // Patch resources are plain names inside the patch itself.
            const bool plainName = value.find_first_of ("/\\") == std::string::npos
                                && value.find ("..") == std::string::npos;
            // A resource name that is not plain, or that comes without an archive, is skipped and
            // not decoded as inline state.
            if (resource && plainName && data.archive != nullptr)
            {
                ByteBuffer bytes;
                const auto error = data.archive->ReadFile (value, bytes);
                if (! error.empty())
                    api->ShowMessage (error);
                else
                    instance->setStateInformation (bytes.data, bytes.size);
            }
            else if (! resource)
            {
                juce::MemoryBlock chunk;
                if (DecodePluginBlockText (value, chunk))
                    instance->setStateInformation (chunk.getData(), (int) chunk.getSize());
            }
        }
    }
    else if (instance != nullptr)
    {
        // The default of -1 fails the range check, so a patch without this line leaves the
        // plug-in's program alone. The check also covers a plug-in that now has fewer programs.
        const int32_t program = ReadIntSetting (node, "native program", -1);
        if (program >= 0 && program < instance->getNumPrograms())
            instance->setCurrentProgram (program);
    }

    for (int32_t i = 0; i < node->childCount; ++i)
        if (const auto* child = node->children[i])
            ReadConverterSetting (*node, *child);

    // Derived from the channel source as it stands now, not read from the patch; without sources
    // it becomes 0.
    processor->channelCable.exchange (sources != nullptr && sources[channelParameter].kind == ModulationSource::Cable ? 1 : 0);
    return true;
}

bool ExternalVSTModule::LoadBinaryState (const void* data, int32_t size)
{
    if (instance != nullptr && data != nullptr && size > 0)
        instance->setStateInformation (data, size);
    // The bytes go to the plug-in whole and carry no converter settings, so these get fixed
    // values, even without a plug-in.
    processor->bendRange.exchange (2);
    processor->format.exchange (midiMultiChannel);
    return true;
}

ExternalVSTModule::ProgramSelector::ProgramSelector (juce::AudioPluginInstance* pluginInstance)
    : SlotMachineSelector (3), instance (pluginInstance)
{
    // Names are copied once and capped at maxItems, so drawing the selector does not ask the
    // plug-in for them.
    const int32_t programs = instance != nullptr ? std::min (instance->getNumPrograms(), maxItems) : 0;
    for (int32_t i = 0; i < programs; ++i)
        items.push_back (instance->getProgramName (i).toStdString());
    // A placeholder keeps the list from being empty when there are no programs or no plug-in.
    if (items.empty())
        items.emplace_back (noProgramsItem);
    current = instance != nullptr ? std::max (0, instance->getCurrentProgram()) : 0;
}

// The current program may lie beyond the capped list; such an item reads as empty text.
std::string ExternalVSTModule::ProgramSelector::ItemText (int32_t item)
{
    return item >= 0 && item < (int32_t) items.size() ? items[(size_t) item] : std::string();
}

void ExternalVSTModule::ProgramSelector::DoAction (int32_t item)
{
    current = item;
    if (instance != nullptr)
        instance->setCurrentProgram (item);
}
