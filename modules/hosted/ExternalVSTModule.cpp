#include "modules/hosted/ExternalVSTModule.h"

#include "modules/framework/AudioBlock.h"
#include "modules/framework/ModuleEngine.h"
#include "modules/framework/ModuleParameterText.h"
#include "modules/framework/PanelWidgets.h"
#include "modules/hosted/ParameterSelectorView.h"
#include "modules/hosted/PluginBlockText.h"
#include "modules/midi/AbstractMIDIOutputProcessor.h"
#include "rack_api/ModuleAPI.h"
#include "state/ByteBuffer.h"
#include "state/FileTree.h"
#include "state/LoadData.h"
#include "state/TextTree.h"
#include "ui/render/Texture.h"
#include "ui/views/HoverLight.h"
#include "ui/views/MouseState.h"
#include "ui/views/RenderComponent.h"
#include "ui/views/RenderLoop.h"
#include "ui/views/Style.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstring>

namespace
{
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

    float ReadFraction (const TextTreeNode* node, const char* key)
    {
        const auto* line = node->FindChild (key);
        return line != nullptr && line->childCount == 1 ? SavedNumberInRange (*line, 0.0f, 1.0f, 0.0f) : 0.0f;
    }

    bool ReadWholeNumber (const TextTreeNode* node, const char* key, int32_t low, int32_t high, int32_t& out)
    {
        const auto text = ReadStringSetting (node, key, true);
        int32_t value = 0;
        const auto [end, error] = std::from_chars (text.data(), text.data() + text.size(), value);
        if (error != std::errc {} || end != text.data() + text.size() || value < low || value > high)
            return false;
        out = value;
        return true;
    }

    void AppendLine (ByteBuffer& writer, const std::string& line)
    {
        AppendText (writer, (line + "\n").c_str());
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
    for (int32_t c = 0; c < scratchChannels; ++c)
        scratchPointers[(size_t) c] = scratch.data() + (size_t) c * scratchSamples;
    // Sized once here so that the audio thread's exchange never grows it.
    pendingMidi.ensureSize (4096);
    echo.ensureSize (4096);

    if (state != nullptr)
    {
        const bool read = state->state != nullptr && LoadState (*state);
        if (! read && state->binaryBegin != nullptr && state->binaryEnd > state->binaryBegin)
            LoadBinaryState (state->binaryBegin, (int32_t) (state->binaryEnd - state->binaryBegin));
    }
    programSelector = std::make_unique<ProgramSelector> (instance);
    programTexture = api->CreateTexture (1);
    for (auto*& ask : askTextures)
        ask = api->CreateButtonTexture ("?", 0);
}

void ExternalVSTModule::DrawHeader (const std::string& newTitle)
{
    AbstractMIDIOutputModule::DrawHeader (newTitle);
    if (headerTexture == nullptr || ! acceptsMidi || panelWidth != 4)
        return;
    static const Style defaults;
    const Style* style = GetStyle() != nullptr ? GetStyle() : &defaults;
    const auto grey = (uint32_t) std::lround (255.0f * std::clamp (style->textLevel - 0.25f, 0.0f, 1.0f));
    headerTexture->SetColour (0xff000000u | grey << 16 | grey << 8 | grey);
    headerTexture->DrawText ("set to what the synth expects", 1, 0, 0.3f, 0.5f, 0.4f, 0.12f);
}

void ExternalVSTModule::DrawParameter (int32_t index, Texture* texture, bool highlight)
{
    const int32_t k = index - firstKnobWidget;
    if (k < 0 || k >= knobCount)
    {
        AbstractMIDIOutputModule::DrawParameter (index, texture, highlight);
        return;
    }
    const auto* widget = knobs[(size_t) k].get();
    if (texture == nullptr || sources == nullptr || widget == nullptr)
        return;
    const auto& source = sources[index];
    if (source.kind == ModulationSource::Cable)
    {
        texture->DrawKnob (highlight, 0, GetStyle(), widget->label.c_str());
        return;
    }
    const float v = EvaluateModulationSource (&source, SongPosition());
    const std::string text = std::to_string (std::lround (100.0f * v));
    texture->DrawParameterKnob (highlight, GetStyle(), widget->label.c_str(), text.c_str(), 0, v);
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
    const bool click = mouse.clicked > 0 && mouse.mouseTaken == 0;

    // The programs, where a click opens the plug-in's own window.
    if (programSelector != nullptr && programTexture != nullptr)
    {
        const Sprite programs = showChannelSelector ? part (0.27f, 0.11f, 0.46f, 0.21f) : part (0.04f, 0.11f, 0.92f, 0.21f);
        if (click && MouseInside (mouse, programs))
            api->PostInterfaceCommand (hostId, InterfaceCommandKind::showPluginWindow, {});
        PlaceSlotMachineSelector (*programSelector, &loop, programs, programTexture, mouse, GetStyle(), -1);
    }

    float bandLeft = 0.0f, bandWidth = 1.0f;
    if (showChannelSelector)
    {
        bandLeft = panelWidth == 3 ? 0.33f : 0.25f;
        bandWidth = panelWidth == 3 ? 0.67f : 0.5f;
    }
    const Sprite grid = part (bandLeft + 0.05f * bandWidth, 0.33f, 0.9f * bandWidth, 0.44f);
    for (int32_t k = 0; k < knobCount; ++k)
    {
        const Sprite cell { grid.x + (float) (k % 2) * grid.w / 2.0f, grid.y + (float) (k / 2) * grid.h / 2.0f,
                            grid.w / 2.0f, grid.h / 2.0f, nullptr, 0.0f, area.kind, 0 };
        const int32_t parameter = firstKnobWidget + k;
        if (knobs[(size_t) k] != nullptr)
        {
            const Sprite square = FitSquare (cell);
            if (mouse.clicked >= 2 && mouse.mouseTaken == 0 && MouseInside (mouse, square))
            {
                RemoveKnob (k);
                continue;
            }
            const int32_t assignment = GetKnobAssignment (k);
            if (HandleKnobMouse (*this, square, parameter, mouse) && assignment >= 0)
                PushParameterChange (assignment, EvaluateModulationSource (&sources[parameter], SongPosition()));
            if (Texture* texture = parameterTextures[parameter])
            {
                texture->SetSize (square.w, square.h);
                Sprite knob = square;
                knob.texture = texture;
                knob.colour = loop.currentColour;
                loop.layers[loop.currentLayer == 1 ? 1 : 0].push_back (knob);
            }
            RegisterParameterArea (*this, 0, parameter, square);
            continue;
        }
        const float side = 0.95f * std::min (cell.w, cell.h);
        const Sprite ask { cell.x + 0.5f * (cell.w - side), cell.y + 0.5f * (cell.h - side), side, side, nullptr, 0.0f,
                           area.kind, 0 };
        PlaceButton (loop, ask, askTextures[(size_t) k], MouseInside (mouse, ask));
        if (click && MouseInside (mouse, ask))
            if (auto* component = dynamic_cast<RenderComponent*> (&loop))
            {
                pendingKnob = k;
                component->PushView (new ParameterSelectorView (*this, k, instance != nullptr ? &instance->getParameterTree()
                                                                                              : nullptr,
                                                                *component));
            }
    }

    // The beat light: lit for the first fifth of every quarter note while the host plays.
    const Sprite beat = panelWidth == 3   ? part (0.83f, 0.01f, 0.08f, 0.07f)
                        : panelWidth == 4 ? part (0.88f, 0.012f, 0.05f, 0.067f)
                                          : part (0.79f, 0.01f, 0.1f, 0.07f);
    const float position = GetPluginSongPosition();
    const bool onBeat = position >= 0.0f && position - std::floor (position) < 0.2f;
    PlaceToggle (*this, beat, parameterTextures[beatParameter], beatParameter, onBeat ? 1.0f : 0.0f, 35, mouse);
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
    for (const auto metadata : processor->GetOutput())
        if (metadata.samplePosition >= 0)
            pendingMidi.addEvent (metadata.getMessage(), metadata.samplePosition);
}

void ExternalVSTModule::PushParameterChange (int32_t index, float value)
{
    const int32_t w = writePosition.load();
    const int32_t next = (w + 1) % ringCapacity;
    int32_t r = readPosition.load();
    // Full: the oldest change gives way, unless the audio thread has just taken it.
    while (next == r && ! readPosition.compare_exchange_weak (r, (r + 1) % ringCapacity))
    {
    }
    ring[(size_t) w].store (PackChange (index, value));
    writePosition.store (next);
}

void ExternalVSTModule::ApplyParameter (int32_t index, float value)
{
    const auto& parameters = instance->getParameters();
    if (index >= 0 && index < parameters.size())
        if (auto* parameter = parameters[index])
            parameter->setValue (value);
}

void ExternalVSTModule::DeliverMidi (AudioBlock* block, const SkelmorFrame& converted, const juce::MidiBuffer& midi,
                                     juce::MidiBuffer& echo)
{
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
        const auto position = converted.playHead->getPosition();
        if (position.hasValue() && position->getIsPlaying() && position->getPpqPosition().hasValue())
            songPosition = (float) *position->getPpqPosition();
        else
            songPosition = (float) engine.timing.beatClock.load();
    }

    const int32_t samples = block != nullptr ? block->count : ModuleEngine::blockSize;
    SkelmorFrame::Voice lead;
    int32_t noteOffset = -samples;
    float leadPressure = 0.0f;
    bool found = false;
    for (int32_t i = 0; i < std::min (converted.count, SkelmorFrame::voiceCapacity); ++i)
    {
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
        const auto change = UnpackChange (ring[(size_t) r].load());
        // A failed exchange means the panel dropped this entry meanwhile: read again from the new oldest.
        if (readPosition.compare_exchange_strong (r, (r + 1) % ringCapacity))
            ApplyParameter (change.index, change.value);
    }

    const auto* table = KnobSources();
    const int32_t parameterTotal = instance->getParameters().size();
    for (int32_t k = 0; k < knobCount && table != nullptr; ++k)
    {
        const int32_t assignment = processor->knobAssignments[(size_t) k].load();
        const auto& source = table[firstKnobWidget + k];
        if (assignment < 0 || assignment >= parameterTotal || source.kind != ModulationSource::Cable)
            continue;
        float value = 0.0f;
        if (! EvaluateModulationSourceForNote (&source, &lead, &value, 1, noteOffset, (float) sampleRate, songPosition))
            value = 0.0f;
        ApplyParameter (assignment, value);
    }

    float mix = table != nullptr ? EvaluateModulationSource (&table[enableParameter], api->GetSongPosition()) : 1.0f;
    mix = std::clamp (std::isfinite (mix) ? mix : 0.0f, 0.0f, 1.0f);
    MixInto (block, echo, mix);
}

void ExternalVSTModule::MixInto (AudioBlock* block, juce::MidiBuffer& echo, float mix)
{
    const int32_t channels = std::max (inputChannels, outputChannels);
    const int32_t samples = block != nullptr ? block->count : ModuleEngine::blockSize;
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
    clearScratch (copied, channels);
    juce::AudioBuffer<float> buffer (scratchPointers.data(), channels, samples);
    instance->processBlock (buffer, echo);
    const float* left = scratchPointers[0];
    const float* right = instance->getMainBusNumOutputChannels() == 1 ? scratchPointers[0] : scratchPointers[1];
    for (int32_t i = 0; i < samples; ++i)
    {
        stereo->left[i] = left[i] * mix + stereo->left[i] * (1.0f - mix);
        stereo->right[i] = right[i] * mix + stereo->right[i] * (1.0f - mix);
    }
}

const ExternalVSTModule::KnobWidget* ExternalVSTModule::GetKnobWidget (int32_t k) const
{
    return k >= 0 && k < knobCount ? knobs[(size_t) k].get() : nullptr;
}

int32_t ExternalVSTModule::GetKnobAssignment (int32_t k) const
{
    return k >= 0 && k < knobCount ? processor->knobAssignments[(size_t) k].load() : AbstractProcessor::noAssignment;
}

void ExternalVSTModule::AssignKnob (int32_t k, int32_t p, const std::string& label, float v)
{
    if (p < 0 || k < 0 || k >= knobCount)
        return;
    auto widget = std::make_unique<KnobWidget>();
    widget->label = label;
    knobs[(size_t) k] = std::move (widget);
    processor->knobAssignments[(size_t) k].exchange (p);
    for (auto* table : { sources, audioSources })
        if (table != nullptr && table[firstKnobWidget + k].kind != ModulationSource::Controller)
            StoreModulationValue (table[firstKnobWidget + k], std::clamp (v, 0.0f, 1.0f));
    DrawParameter (firstKnobWidget + k, parameterTextures[firstKnobWidget + k], false);
    pendingKnob = -1;
}

void ExternalVSTModule::AssignController (int32_t k, int32_t n)
{
    if (k < 0 || k >= knobCount || n < 1 || n > 127)
        return;
    auto widget = std::make_unique<KnobWidget>();
    widget->label = "CC " + std::to_string (n);
    knobs[(size_t) k] = std::move (widget);
    processor->knobAssignments[(size_t) k].exchange (-n);
    for (auto* table : { sources, audioSources })
        if (table != nullptr && table[firstKnobWidget + k].kind != ModulationSource::Controller)
            StoreModulationValue (table[firstKnobWidget + k], 0.5f);
    DrawParameter (firstKnobWidget + k, parameterTextures[firstKnobWidget + k], false);
}

void ExternalVSTModule::RemoveKnob (int32_t k)
{
    if (k < 0 || k >= knobCount)
        return;
    api->ResetParameter (hostId, firstKnobWidget + k);
    knobs[(size_t) k].reset();
    processor->knobAssignments[(size_t) k].exchange (AbstractProcessor::noAssignment);
    for (auto* table : { sources, audioSources })
        if (table != nullptr && table[firstKnobWidget + k].kind != ModulationSource::Controller)
            StoreModulationValue (table[firstKnobWidget + k], 0.0f);
}

bool ExternalVSTModule::SaveState (ByteBuffer& writer, FileTree* patchArchive, bool exporting)
{
    if (exporting)
        api->ShowMessage (exportMessage);

    WriteEnableSetting (writer);
    if (acceptsMidi)
        WriteConverterSettings (writer, processor->channelCable.load() != 2 && sources != nullptr
                                            && sources[channelParameter].kind == ModulationSource::Cable);

    AppendText (writer, "widgets :\n{\n");
    for (int32_t k = 0; k < knobCount; ++k)
    {
        AppendLine (writer, "knob" + std::to_string (k) + " : Knob\n{");
        const auto* widget = knobs[(size_t) k].get();
        if (widget != nullptr && ! widget->label.empty())
        {
            const int32_t assignment = processor->knobAssignments[(size_t) k].load();
            if (assignment >= -127 && assignment <= -1)
                AppendIntLine (writer, "cc : ", -assignment, true);
            else if (assignment >= 0)
                AppendIntLine (writer, "parameter : ", assignment, true);
            AppendLine (writer, "label : " + QuoteStateText (widget->label));
            WriteModuleParameter (*this, writer, "value", firstKnobWidget + k);
        }
        AppendText (writer, "}\n");
    }
    AppendText (writer, "}\n");

    if (instance == nullptr)
        return true;

    juce::MemoryBlock chunk;
    instance->getStateInformation (chunk);
    if (chunk.isEmpty())
    {
        if (instance->getNumPrograms() > 0)
            AppendIntLine (writer, "native program : ", instance->getCurrentProgram(), true);
        return true;
    }
    if (patchArchive != nullptr)
    {
        const auto resource = "plugin " + std::to_string (api->GetHostId()) + ".bin";
        if (patchArchive->WriteFile (resource, chunk.getData(), (int32_t) chunk.getSize()))
            AppendLine (writer, "state : " + QuoteStateText (resource));
        return true;
    }
    if (chunk.getSize() <= (size_t) inlineStateLimit)
        AppendLine (writer, "state : " + QuoteStateText (EncodePluginBlockText (chunk)));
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
            const bool resource = value.size() >= 4 && value.size() <= 99 && value.ends_with (".bin");
            // Patch resources are plain names inside the patch itself.
            const bool plainName = value.find_first_of ("/\\") == std::string::npos
                                && value.find ("..") == std::string::npos;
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
        const int32_t program = ReadIntSetting (node, "native program", -1);
        if (program >= 0 && program < instance->getNumPrograms())
            instance->setCurrentProgram (program);
    }

    for (int32_t i = 0; i < node->childCount; ++i)
    {
        const auto* child = node->children[i];
        if (child == nullptr)
            continue;
        if (child->name == "widgets")
            ReadKnobs (*child);
        else
            ReadConverterSetting (*node, *child);
    }

    processor->channelCable.exchange (sources != nullptr && sources[channelParameter].kind == ModulationSource::Cable ? 1 : 0);
    return true;
}

void ExternalVSTModule::ReadKnobs (const TextTreeNode& widgets)
{
    if (widgets.FindChild ("Width") != nullptr)
    {
        const int32_t width = ReadIntSetting (&widgets, "Width", 2);
        panelWidth = width < 3 ? 2 : std::min (width, 8);
    }

    int32_t k = 0;
    for (int32_t i = 0; i < widgets.childCount && k < knobCount; ++i)
    {
        const auto* child = widgets.children[i];
        if (child == nullptr || child->typeName == "Label" || child->name == "Width")
            continue;
        if (child->typeName != "Knob")
        {
            ++k;
            continue;
        }

        auto widget = std::make_unique<KnobWidget>();
        if (const auto* layout = child->FindChild ("Layout"))
        {
            widget->x = ReadFraction (layout, "x");
            widget->y = ReadFraction (layout, "y");
            widget->w = ReadFraction (layout, "w");
            widget->h = ReadFraction (layout, "h");
        }
        widget->label = ReadStringSetting (child, "label", true);
        if (const auto* value = child->FindChild ("value"))
            ReadModuleParameter (*this, *value, firstKnobWidget + k, ScalarSource (0.0f));

        int32_t assignment = 0;
        bool assigned = false;
        if (child->FindChild ("parameter") != nullptr)
        {
            assigned = true;
            if (ReadWholeNumber (child, "parameter", 0, 999, assignment))
                processor->knobAssignments[(size_t) k].exchange (assignment);
        }
        else if (child->FindChild ("cc") != nullptr)
        {
            assigned = true;
            if (ReadWholeNumber (child, "cc", 1, 127, assignment))
                processor->knobAssignments[(size_t) k].exchange (-assignment);
        }
        if (assigned)
            knobs[(size_t) k] = std::move (widget);
        ++k;
    }
}

bool ExternalVSTModule::LoadBinaryState (const void* data, int32_t size)
{
    if (instance != nullptr && data != nullptr && size > 0)
        instance->setStateInformation (data, size);
    processor->bendRange.exchange (2);
    processor->format.exchange (midiMultiChannel);
    return true;
}

ExternalVSTModule::ProgramSelector::ProgramSelector (juce::AudioPluginInstance* pluginInstance)
    : SlotMachineSelector (3), instance (pluginInstance)
{
    const int32_t programs = instance != nullptr ? std::min (instance->getNumPrograms(), maxItems) : 0;
    for (int32_t i = 0; i < programs; ++i)
        items.push_back (instance->getProgramName (i).toStdString());
    if (items.empty())
        items.emplace_back (noProgramsItem);
    current = instance != nullptr ? std::max (0, instance->getCurrentProgram()) : 0;
}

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
