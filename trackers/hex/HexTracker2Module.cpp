/*
 * Sets up the fast hex tracker's knobs, reels and one Tavrel32Core per string, and changes a core
 * when its string is retuned. The timer compares the interface's tunings with those in use and
 * leaves a new core in pending; SwapRetunedCores installs it and leaves the old one in retired,
 * which a later tick deletes. Atomics carry the cores across, so building and deleting stay out of
 * the swap. Configure must supply a sample rate before any retuned core is built.
 */
#include "trackers/hex/HexTracker2Module.h"

#include "rack_api/ModulationSource.h"
#include "ui/render/Texture.h"
#include "ui/views/Style.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

HexTracker2Module::HexTracker2Module (ModuleAPI& moduleApi, DedicatedInputSource& engine)
    : DirectInputThreadedSkelmorModule (moduleApi, engine, 8)
{
    trackingTexture = api->CreateTexture (1);
    summaryTexture = api->CreateTexture (1);
    if (summaryTexture != nullptr)
    {
        static const Style standard;
        const Style& style = GetStyle() != nullptr ? *GetStyle() : standard;
        summaryTexture->DrawBuiltInShape (1, 0.1f, 0.18f, 1.0f, -0.78f, 0.0f, 0.0f,
                                          style.backgroundLevel - (style.flatLook != 0 ? 0.05f : 0.1f));
    }

    const int host = api->GetHostId();
    SetParameter (pickupParameter, std::clamp (api->GetInputBrightness(), 0.0f, 1.0f));
    api->SetParameterHelpText (host, pickupParameter, "For bright pickups, set higher. For dark pickups, set lower.");
    SetParameter (qualityParameter, 0.77f);
    api->SetParameterHelpText (host, qualityParameter, "Some kind of latency/quality tradeoff... will be removed again");
    SetParameter (bendTriggerParameter, std::clamp (api->GetInputSensitivity(), 0.0f, 1.0f));
    api->SetParameterHelpText (host, bendTriggerParameter, "Some kind of slide vs bend tweak");
    // The knob covers -20 to 20 dB, so 0 dB sits at 0.5.
    SetParameter (gainParameter, std::clamp ((api->GetInputGain() + 20.0f) / 40.0f, 0.0f, 1.0f));

    for (int32_t s = 0; s < stringCount; ++s)
    {
        SetParameter (firstGateParameter + s, std::clamp (api->GetStringGate (s), 0.0f, 1.0f));
        stringChannel[(size_t) s].store (api->GetStringChannel (s));
    }
    for (int32_t s = 0; s < stringCount; ++s)
    {
        // The selector holds a reference to this stringChannel entry, so a choice on the reel
        // reaches the module's value directly.
        stringChannelSelectors[(size_t) s]
            = std::make_unique<HexStringChannelSelector> (*api, s, stringChannel[(size_t) s]);
        channelTextures[(size_t) s] = api->CreateTexture (1);
    }
    for (int32_t s = 0; s < stringCount; ++s)
    {
        stringTuningSelectors[(size_t) s] = std::make_unique<HexStringTuningSelector> (*api, s, nullptr);
        tuningTextures[(size_t) s] = api->CreateTexture (1);
        gateLabels[(size_t) s] = api->CreateTexture (1);
        shownGateNotes[(size_t) s] = -1;
    }

    // JUCE timers need the message manager. Without one the timer stays off, and so do the core
    // rebuilding and the overflow log it drives.
    if (juce::MessageManager::getInstanceWithoutCreating() != nullptr)
        startTimer (200);
}

HexTracker2Module::~HexTracker2Module()
{
    // The worker must be gone before the cores and the frame it uses.
    StopDedicatedInput();
    // Stopped before the waiting cores are deleted, since a tick could otherwise add new ones.
    stopTimer();
    for (int32_t s = 0; s < stringCount; ++s)
    {
        // The atomics own their cores through raw pointers, so whatever still waits there has to
        // be deleted by hand.
        delete pending[(size_t) s].exchange (nullptr);
        delete retired[(size_t) s].exchange (nullptr);
    }
    for (int32_t s = stringCount - 1; s >= 0; --s)
        cores[(size_t) s].reset();
}

PanelSize HexTracker2Module::GetPanelSize (int32_t, int32_t)
{
    PanelSize size;
    size.width = 2.0f;
    size.colour = 0xff808080;
    return size;
}

void HexTracker2Module::SetParameter (int32_t index, float value)
{
    if (sources != nullptr)
        StoreModulationValue (sources[index], value);
}

float HexTracker2Module::NoteFrequency (float pitch)
{
    // The long constant is ln 2, so the frequency doubles every 12 semitones: pitch 69 gives 6.875
    // * 64 = 440 Hz.
    return (float) (6.875 * std::exp (((double) pitch + 3.0) / 12.0 * 0.69314718055995));
}

// For open note 45 the core gets the frequency of pitch 44.5, about 106.9 Hz, where the string
// itself is at 110 Hz.
std::unique_ptr<Tavrel32Core> HexTracker2Module::NewCore (int32_t openNote, double rate) const
{
    // Half a semitone below the open string, so that a flat string is still heard.
    auto core = std::make_unique<Tavrel32Core> (*api, NoteFrequency ((float) openNote - 0.5f));
    core->maxPeaksPerList = 3;
    core->sampleRate = std::floor (rate + 0.5);
    core->gateLevelScale = 0.5f;
    core->SetLowestNote (openNote);
    return core;
}

// Replaces the cores directly and destroys the old ones, so no analysis may be using them during
// this call. Waiting cores are dropped because they were built for the earlier rate.
void HexTracker2Module::Configure (int32_t rate)
{
    sampleRate.store (rate);
    dcBlocker.Prepare (rate);
    for (int32_t s = 0; s < stringCount; ++s)
    {
        delete pending[(size_t) s].exchange (nullptr);
        const int32_t note = api->GetStringTuning (s);
        cores[(size_t) s] = NewCore (note, rate);
        // Recorded so that the next timer tick finds this note in use and builds nothing.
        coreTuning[(size_t) s].store (note);
    }
    output.msPerStep = (float) (hopLength * 1000.0 / std::max ((double) rate, 1.0));
}

void HexTracker2Module::ResetAnalysis()
{
    dcBlocker.Reset();
    // Cores are null until Configure has run.
    for (auto& core : cores)
        if (core != nullptr)
            core->ClearState();
}

// Builds at most one waiting core per string. If the tuning goes from 40 to 38 and back before the
// swap, the core for 38 is still installed, and the next tick then sees 40 differ from 38 and
// builds again.
void HexTracker2Module::PrepareRetunedCores()
{
    const double rate = sampleRate.load();
    for (int32_t s = 0; s < stringCount; ++s)
    {
        delete retired[(size_t) s].exchange (nullptr);
        const int32_t note = api->GetStringTuning (s);
        if (rate <= 0.0 || note == coreTuning[(size_t) s].load() || pending[(size_t) s].load() != nullptr)
            continue;
        // The note is stored before the core, so code that sees the pointer also finds the note
        // that belongs to it.
        pendingTuning[(size_t) s].store (note);
        pending[(size_t) s].store (NewCore (note, rate).release());
    }
}

// Moves pointers only, with nothing allocated or deleted. While an older core still waits in
// retired, the string keeps its present core until a tick has freed the place.
void HexTracker2Module::SwapRetunedCores()
{
    for (int32_t s = 0; s < stringCount; ++s)
    {
        if (pending[(size_t) s].load() == nullptr || retired[(size_t) s].load() != nullptr)
            continue;
        Tavrel32Core* retuned = pending[(size_t) s].load();
        coreTuning[(size_t) s].store (pendingTuning[(size_t) s].load());
        retired[(size_t) s].store (cores[(size_t) s].release());
        cores[(size_t) s].reset (retuned);
        // Cleared last, so PrepareRetunedCores cannot leave another core here before this swap has
        // stored the new tuning.
        pending[(size_t) s].store (nullptr);
        followedVoiceId[(size_t) s] = 0;
    }
}

void HexTracker2Module::ReportDedicatedOverflows()
{
    // The exchange reads and clears in one step: several overflows give one message, and one
    // counted meanwhile goes into the next report.
    if (dedicatedOverflows.exchange (0) > 0)
        api->Log ("Dedicated input device overflow", true);
}

void HexTracker2Module::timerCallback()
{
    PrepareRetunedCores();
    // Five ticks make a second.
    if (++timerTicks % 5 == 0)
        ReportDedicatedOverflows();
}

void HexTracker2Module::DrawHeader (const std::string&)
{
    SkelmorModule::DrawHeader ("Tavrel 3 HEX");
}

void HexTracker2Module::DrawParameter (int32_t index, Texture* texture, bool highlight)
{
    if (texture == nullptr)
        return;
    const Style* style = GetStyle();
    const float v = GetParameterValue (index, false);
    if (index >= firstGateParameter && index < firstGateParameter + stringCount)
    {
        const std::string value = std::to_string ((int) std::floor (100.0f * v + 0.5f));
        // The string's note stands beside the knob, where the strip has room for it.
        texture->DrawParameterKnob (highlight, style, nullptr, value.c_str(), 101, v);
        return;
    }
    switch (index)
    {
        case 0: texture->DrawParameterKnob (highlight, style, "?", nullptr, 0, v); break;
        case pickupParameter: texture->DrawParameterKnob (highlight, style, "PICKUP", nullptr, 101, v); break;
        case gainParameter:
        {
            char text[16] {};
            // Adding 0.5 before floor rounds negative values to the nearest whole number too: 0.24
            // is -10.4 dB and prints as -10dB, where 0.25 is exactly -10.
            std::snprintf (text, sizeof (text), "%ddB", (int) std::floor (40.0 * v - 20.0 + 0.5));
            texture->DrawParameterKnob (highlight, style, "INPUT GAIN", text, 41, v);
            break;
        }
        case qualityParameter: texture->DrawParameterKnob (highlight, style, "QUALITY", nullptr, 101, v); break;
        case bendTriggerParameter: texture->DrawParameterKnob (highlight, style, "BEND/TRIG", nullptr, 101, v); break;
        default: break;
    }
}
