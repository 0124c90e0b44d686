#include "shell/Ryn2AudioProcessor.h"

#include "interface/InterfaceReaper.h"
#include "interface/TavrelInterfaceCommands.h"
#include "shell/RYNLookAndFeel.h"
#include "shell/Ryn2AudioProcessorEditor.h"
#include "shell/engine/SkelmorEngine.h"
#include "shell/media/AppleTapImplementation.h"
#include "shell/media/MpvVideoWindow.h"
#include "shell/platform/SurviveLostDisplay.h"
#include "modules/media/RecorderBackingMediaModule.h"
#include "shell/RYNAudioProcessorParameter.h"
#include "state/HostStateChunk.h"
#include "common/Utf8Text.h"

#include <sys/stat.h>

#include <cstring>
#include <mutex>
#include <optional>

namespace
{
    std::atomic<int> nextInstanceIndex { 0 };

    bool EndsWithPositiveNumber (const std::string& text)
    {
        const auto lastSpace = text.find_last_of (' ');
        if (lastSpace == std::string::npos || lastSpace + 1 >= text.size())
            return false;
        const auto digits = text.substr (lastSpace + 1);
        for (char c : digits)
            if (c < '0' || c > '9')
                return false;
        return std::stol (digits.substr (0, 9)) > 0;
    }

    std::string CutBeforeLastSpace (const std::string& text)
    {
        return text.substr (0, text.find_last_of (' '));
    }

    // The media modules' movie windows and system sound, handed to them once for the process.
    void InstallMediaBackends()
    {
        static std::once_flag installed;
        std::call_once (installed, [] {
            MediaModule::videoWindows = MpvVideoWindow::Open;
            RecorderBackingMediaModule::systemAudioTaps = AppleTapImplementation::Make;
        });
    }

    bool IsStandalone (const juce::AudioProcessor& processor)
    {
        return processor.wrapperType == juce::AudioProcessor::wrapperType_Standalone;
    }

    // Why the standalone must not load the patch its saved state names; empty when it may. Names without a path
    // stay inside the patches folder when they are looked up.
    juce::String PatchPathProblem (const std::string& path)
    {
        const auto text = TextFromUtf8 (path);
        if (! juce::File::isAbsolutePath (text))
            return {};
        const juce::File file (text);
        struct stat status {};
        if (::stat (file.getFullPathName().toRawUTF8(), &status) != 0)
            return "The patch " + text + " is missing.";
        if (! S_ISREG (status.st_mode) || ! (file.hasFileExtension (".patch") || file.hasFileExtension (".opatch")))
            return "The saved state names " + text + ", which is no patch file.";
        if (! juce::FileInputStream (file).openedOk())
            return "The patch " + text + " cannot be read.";
        return {};
    }
}

//==============================================================================
Ryn2AudioProcessor::Rack::Rack (const std::string& productFamilyName, const std::string& productName,
                                const std::string& version, int wrapperType, int instanceNumber)
    : tavrelInterface (productFamilyName, productName, version, wrapperType, instanceNumber, {},
                       builder)
{
    tavrelInterface.SetHostParameters (&hostParameters);
}

// The interface goes first: its teardown may still draw with the look-and-feel.
Ryn2AudioProcessor::Rack::~Rack() = default;

//==============================================================================
std::string Ryn2AudioProcessor::BaseProductName (const std::string& productName)
{
    std::string base = productName;
    const auto lower = juce::String (productName).toLowerCase().toStdString();
    const auto forLogic = lower.rfind (" for logic");
    if (forLogic != std::string::npos)
        base = productName.substr (0, forLogic);
    if (EndsWithPositiveNumber (base))
        base = CutBeforeLastSpace (base);
    return base;
}

std::string Ryn2AudioProcessor::ShortProductName (const std::string& productName)
{
    return EndsWithPositiveNumber (productName) ? CutBeforeLastSpace (productName) : productName;
}

juce::AudioChannelSet Ryn2AudioProcessor::EightChannelInput (int variant)
{
    using Set = juce::AudioChannelSet;
    // The VST3 wrapper maps a bus's channels through speaker positions it can name: discrete channels and the wide
    // pair of the octagonal set have none, and their channels came out at index -1 (the crash on the first block).
    // These sets are the eight-channel arrangements VST3 names ("8.0 Cine", and "8.0 Music", the octagon with side
    // speakers for the wide pair) whose speaker order is the channels' order here, so channel n of the host's file is
    // input n of the rack.
    if (variant == variantOctagonal)
        return Set::channelSetWithChannels ({ Set::left, Set::right, Set::centre, Set::leftSurround, Set::rightSurround,
                                              Set::centreSurround, Set::leftSurroundSide, Set::rightSurroundSide });
    return Set::channelSetWithChannels ({ Set::left, Set::right, Set::centre, Set::leftSurround, Set::rightSurround,
                                          Set::leftCentre, Set::rightCentre, Set::centreSurround });
}

juce::AudioProcessor::BusesProperties Ryn2AudioProcessor::BusesForVariant (int variant)
{
    BusesProperties buses;
    switch (variant)
    {
        case variantDiscreteEight:
        case variantOctagonal:
            buses = buses.withInput ("Input", EightChannelInput (variant), true);
            break;
        case variantEightBuses:
            for (int i = 1; i <= 8; ++i)
                buses = buses.withInput ("Input " + juce::String (i), juce::AudioChannelSet::mono(), true);
            break;
        default:
            buses = buses.withInput ("Input", juce::AudioChannelSet::mono(), true);
            break;
    }
    return buses.withOutput ("Output", juce::AudioChannelSet::stereo(), true);
}

Ryn2AudioProcessor::Ryn2AudioProcessor (int variantToUse)
    : juce::AudioProcessor (BusesForVariant (variantToUse)),
      variant (variantToUse),
      bypassParameter (std::make_unique<juce::AudioParameterBool> (juce::ParameterID { bypassParameterId, 1 }, "Bypass",
                                                                   false))
{
    InstallMediaBackends();
    if (! IsStandalone (*this))
        SurviveLostDisplay (productNameConstant);
    rack = std::make_unique<Rack> (BaseProductName (productNameConstant), ShortProductName (productNameConstant),
                                   versionText, (int) wrapperType, nextInstanceIndex.fetch_add (1));
    tavrelInterface = &rack->tavrelInterface;

    tavrelInterface->Log ("Loading Patch Settings and MIDI Control", false);
    tavrelInterface->LoadModuleIntoSlot (32, "MIDI Control", {}, false);
    tavrelInterface->LoadModuleIntoSlot (34, "Patch Settings", {}, false);

    auto& hostParameters = rack->hostParameters;
    for (int index = 1; index <= numHostParameters; ++index)
    {
        addParameter (new RYNAudioProcessorParameter (*this, index));
        hostParameters.changed[(size_t) index].store (false);
        hostParameters.values[(size_t) index].store (0.0f);
    }

    engineSink = std::make_unique<EngineBlockSink> (*tavrelInterface, *rack->builder.player, rack->playHead);
    const HostBlockBridge::HostParameters parameters {
        std::span<std::atomic<bool>, numHostParameters> (hostParameters.changed.data() + 1, numHostParameters),
        std::span<const std::atomic<float>, numHostParameters> (hostParameters.values.data() + 1, numHostParameters)
    };
    bridge = std::make_unique<HostBlockBridge> (*engineSink, parameters, getCallbackLock(),
                                                wrapperType == wrapperType_Standalone);
    // A rack's latency changes with what the rack holds and with the host's largest block.
    startTimer (200);
}

Ryn2AudioProcessor::~Ryn2AudioProcessor()
{
    stopTimer();
    bridge.reset();
    engineSink.reset();
    rack->playHead.hostPlayHead.store (nullptr);
    tavrelInterface = nullptr;
    auto& rackInterface = rack->tavrelInterface;
    InterfaceReaper::Dispose (std::shared_ptr<Rack> (std::move (rack)), rackInterface);
}

//==============================================================================
void Ryn2AudioProcessor::SetParameterValue (int index, float value)
{
    rack->hostParameters.values[(size_t) index].store (value);
    rack->hostParameters.changed[(size_t) index].store (true);
}

void Ryn2AudioProcessor::prepareToPlay (double sampleRate, int maximumExpectedSamplesPerBlock)
{
    bridge->prepareToPlay (sampleRate, maximumExpectedSamplesPerBlock);

    // The editor loads the start patch when it is first shown; a host that plays first (an offline render, a session
    // with no saved state for this instance) gets it here, once, and an offline render waits until it plays.
    if (! startPatchRequested)
    {
        startPatchRequested = true;
        tavrelInterface->LoadStartPatch (false, isNonRealtime());
    }
    // Told here, on whatever thread the host prepares from, so the host reads it as it activates the plug-in.
    ReportLatency (true);
}

void Ryn2AudioProcessor::ReportLatency (bool prepared)
{
    {
        // The timer, on the message thread, tells only what the rack changes: a prepare's figure is told by the
        // prepare, on the host's thread, and never ahead of it.
        const std::scoped_lock lock (latencyLock);
        if (prepared)
        {
            bridgeLatency = bridge->GetLatency();
            hostFramesPerEngineFrame = bridge->GetStageFactor();
        }
        const int latency = bridgeLatency + GetPlayer().GetAddedLatency() * hostFramesPerEngineFrame;
        if (latency == playedLatency.load())
            return;
        playedLatency.store (latency);
        bridge->SetBypassDelay (latency);
    }
    TellPlayedLatency();
}

// Telling the host calls into it, which may prepare again on this thread before it returns, so no lock is held
// across the call. One thread tells at a time; a thread that finds another telling leaves its figure to it, and the
// teller tells again until what it told last is the latency that plays. Every step is sequentially consistent: were
// the teller's release allowed to pass its read of the figure (a release store, then a load), it could read the old
// figure while a thread that had just stored the new one still found it telling, and neither would tell the new one.
void Ryn2AudioProcessor::TellPlayedLatency()
{
    while (! latencyTelling.exchange (true))
    {
        const int latency = playedLatency.load();
        setLatencySamples (latency);
        latencyTelling.store (false);
        if (playedLatency.load() == latency)
            return;
    }
}

void Ryn2AudioProcessor::releaseResources()
{
    bridge->releaseResources();
}

void Ryn2AudioProcessor::reset()
{
    bridge->reset();
}

void Ryn2AudioProcessor::setNonRealtime (bool isNonRealtime) noexcept
{
    juce::AudioProcessor::setNonRealtime (isNonRealtime);
    bridge->setNonRealtime (isNonRealtime);
    rack->builder.engine->SetNonRealtime (isNonRealtime);
}

void Ryn2AudioProcessor::processBlock (juce::AudioBuffer<float>& buffer, juce::MidiBuffer& midi)
{
    if (bypassParameter->get())
        bridge->processBlockBypassed (buffer, midi, HostBlockBridge::HostLayout::Of (*this));
    else
        bridge->processBlock (buffer, midi, HostBlockBridge::HostLayout::Of (*this));
}

void Ryn2AudioProcessor::processBlockBypassed (juce::AudioBuffer<float>& buffer, juce::MidiBuffer& midi)
{
    bridge->processBlockBypassed (buffer, midi, HostBlockBridge::HostLayout::Of (*this));
}

juce::AudioProcessorEditor* Ryn2AudioProcessor::createEditor()
{
    if (rack->lookAndFeel == nullptr)
    {
        rack->lookAndFeel = std::make_unique<RYNLookAndFeel>();
        juce::Desktop::getInstance().setDefaultLookAndFeel (rack->lookAndFeel.get());
    }
    return new Ryn2AudioProcessorEditor (*this);
}

//==============================================================================
void Ryn2AudioProcessor::setPlayHead (juce::AudioPlayHead* newPlayHead)
{
    juce::AudioProcessor::setPlayHead (newPlayHead);
    rack->playHead.hostPlayHead.store (newPlayHead);
}

void Ryn2AudioProcessor::getStateInformation (juce::MemoryBlock& destination)
{
    if (IsStandalone (*this))
        tavrelInterface->WritePreferences();
    else if (const auto refused = tavrelInterface->RefusedHostStateToHandBack())
    {
        destination.replaceAll (refused->getData(), refused->getSize());
        return;
    }
    auto patch = tavrelInterface->CaptureSettledPatch();
    if (patch == nullptr)
        return;

    if (IsStandalone (*this))
    {
        destination.reset();
        destination.append (statePrefix, std::strlen (statePrefix));
        destination.append (patch->getData(), patch->getSize());
        return;
    }
    auto chunk = HostStateChunk::Wrap (patch->getData(), patch->getSize());
    if (! chunk.isEmpty())
        destination.swapWith (chunk);
}

void Ryn2AudioProcessor::RefuseState (const juce::String& reason)
{
    tavrelInterface->Log ("The saved state was not loaded. " + reason, true);
}

void Ryn2AudioProcessor::setStateInformation (const void* data, int sizeInBytes)
{
    const auto* bytes = static_cast<const char*> (data);
    const auto prefixLength = (int) std::strlen (statePrefix);
    const bool pathForm = bytes != nullptr && sizeInBytes >= prefixLength
                          && std::memcmp (bytes, statePrefix, (size_t) prefixLength) == 0;

    if (! IsStandalone (*this))
    {
        juce::String refusal;
        std::optional<HostStateChunk::Body> body;
        if (pathForm)
            refusal = "It names a patch file, which only the standalone application loads.";
        else
            body = HostStateChunk::Read (data, sizeInBytes, refusal);
        if (! body)
            RefuseState (refusal);
        // The host keeps what it gave until the rack changes: its session is not lost to the rack that plays instead.
        if (! body || ! tavrelInterface->LoadHostState (body->data, body->size, {}))
            tavrelInterface->KeepRefusedHostState (data, sizeInBytes);
        return;
    }

    if (! pathForm)
    {
        RefuseState ("It is not the standalone application's own.");
        return;
    }
    const auto* pathStart = bytes + prefixLength;
    const auto* pathEnd = static_cast<const char*> (std::memchr (pathStart, 0, (size_t) (sizeInBytes - prefixLength)));
    const std::string path (pathStart, pathEnd != nullptr ? pathEnd : bytes + sizeInBytes);
    if (path.empty())
    {
        RefuseState ("It names no patch.");
        return;
    }
    tavrelInterface->PostCommand (std::make_unique<TavrelInterface::SetupDedicatedAudioCommand>());
    tavrelInterface->PostCommand (std::make_unique<TavrelInterface::ScanForPluginsCommand> (false, std::string {}));
    if (const auto problem = PatchPathProblem (path); problem.isNotEmpty())
        RefuseState (problem + " The rack stays as it is.");
    else
        tavrelInterface->PostCommand (std::make_unique<TavrelInterface::LoadPatchCommand> (path));
}

bool Ryn2AudioProcessor::isBusesLayoutSupported (const BusesLayout& layouts) const
{
    const auto input = layouts.getMainInputChannelSet();
    // The forced variants declare an eight-channel main input; it must pass its own layout check.
    const auto ownInput = BusesForVariant (variant).inputLayouts.isEmpty()
                              ? juce::AudioChannelSet()
                              : BusesForVariant (variant).inputLayouts.getReference (0).defaultLayout;
    if (! input.isDisabled() && input != juce::AudioChannelSet::mono() && input != juce::AudioChannelSet::stereo()
        && input != ownInput)
        return false;

    return layouts.outputBuses.size() > 0 && layouts.getMainOutputChannelSet().size() >= 1;
}
