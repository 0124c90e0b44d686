/*
 * Sets up a hexaphonic tracker that runs a separate tracking module for each string, and keeps its
 * knobs, saved state and figures. The constructor fills the knobs from the module API before
 * loading the saved state, and Configure later builds the string trackers once a usable sample
 * rate is known. Gate and dynamics exist both as API settings and as knob values, so loading
 * writes both. Counters held in atomics are turned into whole numbers for display by the figure
 * methods.
 */
#include "trackers/hex/HexTrackerModule.h"

#include "modules/framework/ModuleParameterText.h"
#include "rack_api/ModulationSource.h"
#include "state/ByteBuffer.h"
#include "state/LoadData.h"
#include "state/TextTree.h"
#include "ui/render/Texture.h"
#include "ui/views/Style.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

namespace
{
    // One grey byte is repeated in all three colour channels under full alpha: 0.5 rounds to 128,
    // or 0x80, and gives 0xff808080.
    uint32_t Grey (float level)
    {
        const auto g = (uint32_t) std::lround (255.0f * std::clamp (level, 0.0f, 1.0f));
        return 0xff000000u + g * 0x010101u;
    }

    // The static default outlives the call, so the returned reference stays valid when the module
    // has no style.
    const Style& StyleOf (SkelmorModule& module)
    {
        static const Style standard;
        const Style* style = module.GetStyle();
        return style != nullptr ? *style : standard;
    }

    // The child's one value, all of it a number, kept to 0..1; 0 when it holds other than one value or no number
    // ("0.5 0.6" holds two).
    float SavedLevel (const TextTreeNode& child)
    {
        if (child.childCount != 1 || child.children[0] == nullptr)
            return 0.0f;
        return SavedNumberInRange (child, 0.0f, 1.0f, 0.0f, SavedNumberText::whole);
    }

    // Rounds to the nearest whole number with halves going up: 2.5 becomes 3 and -2.5 becomes -2.
    // The buffer leaves room for seven characters, and snprintf cuts off anything longer.
    std::string DecibelText (double dB)
    {
        char text[8] {};
        std::snprintf (text, sizeof (text), "%ddB", (int) std::floor (dB + 0.5));
        return text;
    }
}

HexTrackerModule::HexTrackerModule (ModuleAPI& moduleApi, DedicatedInputSource& engine, const LoadData& state)
    : DirectInputThreadedSkelmorModule (moduleApi, engine, 8),
      trackerApi (moduleApi),
      builder (trackerApi)
{
    stringBlock.monoPlane = std::make_unique<MonoBuffer>();
    latencyTexture = api->CreateTexture (1);
    shortNoteTexture = api->CreateTexture (1);
    trackedShareTexture = api->CreateTexture (1);
    trackingTexture = api->CreateTexture (1);
    headerMarkTexture = api->CreateTexture (1);
    configureTexture = api->CreateButtonTexture ("CONFIGURE", 0);
    noticeTexture = api->CreateButtonTexture ("", 0);

    api->SetInstrument (17);

    // Noise floor and tolerance keep these values unless something later sets them; gain and gate
    // are replaced below by what the API holds.
    SetParameter (noiseFloorParameter, 0.5f);
    SetParameter (gateParameter, 0.25f);
    SetParameter (gainParameter, 0.5f);
    SetParameter (toleranceParameter, 1.0f);
    SetParameter (dynamicsParameter, std::clamp (api->GetInputDynamics(), 0.0f, 1.0f));
    // Undoes the knob's 40 * v - 20 mapping: 0 dB gives 0.5 and -20 dB gives 0. Gains beyond 20 dB
    // either way stop at the knob's end.
    SetParameter (gainParameter, std::clamp ((api->GetInputGain() + 20.0f) / 40.0f, 0.0f, 1.0f));
    SetParameter (gateParameter, std::clamp (api->GetInputGate(), 0.0f, 1.0f));

    for (int32_t s = 0; s < stringCount; ++s)
    {
        // Filled before the selector below is handed the same atomic.
        stringChannels[(size_t) s].store (api->GetStringChannel (s));
        channelSelectors[(size_t) s] = std::make_unique<HexStringChannelSelector> (*api, s, stringChannels[(size_t) s],
                                                                                   &stringActive[(size_t) s]);
        channelTextures[(size_t) s] = api->CreateTexture (1);
        tuningSelectors[(size_t) s] = std::make_unique<HexStringTuningSelector> (*api, s, &stringActive[(size_t) s]);
        tuningTextures[(size_t) s] = api->CreateTexture (1);
    }
    DrawNotice();

    // Comes after the starting values, which would otherwise overwrite the restored ones.
    LoadSavedState (state);

    // JUCE timers need a message loop, so without a message manager the module runs with no timer.
    if (juce::MessageManager::getInstanceWithoutCreating() != nullptr)
        startTimer (1000);
}

HexTrackerModule::~HexTrackerModule()
{
    // The worker must be gone before the trackers and frames it uses.
    StopDedicatedInput();
    stopTimer();
}

PanelSize HexTrackerModule::GetPanelSize (int32_t, int32_t)
{
    PanelSize size;
    size.width = 2.0f;
    size.colour = 0xff808080;
    return size;
}

// Does nothing while the module has no parameter sources.
void HexTrackerModule::SetParameter (int32_t index, float value)
{
    if (sources != nullptr)
        StoreModulationValue (sources[index], value);
}

void HexTrackerModule::DrawNotice()
{
    if (noticeTexture == nullptr)
        return;
    noticeTexture->SetColour (Grey (StyleOf (*this).textLevel));
    noticeTexture->DrawText ("NO HEX INPUT!", 3, 1, 0.0f, 0.0f, 1.0f, 1.0f);
}

// Only 44100 and 48000 Hz are accepted. Any other rate is stored as 0 and builds no trackers.
void HexTrackerModule::Configure (int32_t rate)
{
    if (rate != 44100 && rate != 48000)
    {
        sampleRate.store (0);
        return;
    }
    // Must be stored before the loop, because CreateStringTracker reads the rate from here.
    sampleRate.store (rate);
    for (int32_t s = 0; s < stringCount; ++s)
        CreateStringTracker (s, TuningOf (s));
}

// Clears the trackers in place without rebuilding them. Entries are null until Configure has
// accepted a rate.
void HexTrackerModule::ResetAnalysis()
{
    for (auto& tracker : stringTrackers)
        if (tracker != nullptr)
            tracker->ClearTracking();
}

// Limits the open note to 23..88, so a stored 20 is tracked as 23.
int32_t HexTrackerModule::TuningOf (int32_t string) const
{
    return std::clamp (api->GetStringTuning (string), 23, 88);
}

// The open note is recorded beside the tracker, so it tells which tuning the tracker was built
// for.
void HexTrackerModule::CreateStringTracker (int32_t string, int32_t openNote)
{
    stringTrackers[(size_t) string] = NewStringTracker (trackerApi, openNote, sampleRate.load());
    openNotes[(size_t) string].store (openNote);
}

// Works from its arguments and installs nothing itself; the tracker is already prepared when the
// caller receives it.
std::unique_ptr<MonoTrackingModule> HexTrackerModule::NewStringTracker (ModuleAPI& trackerServices, int32_t openNote,
                                                                        int32_t rate)
{
    auto tracker = std::make_unique<MonoTrackingModule> (trackerServices, openNote, rate);
    tracker->Prepare (false, rate, 128);
    return tracker;
}

void HexTrackerModule::ReportDedicatedOverflows()
{
    // Reading and clearing in one step loses no overflow counted meanwhile. Several overflows
    // since the last report give a single log line.
    if (dedicatedOverflows.exchange (0) > 0)
        api->Log ("Dedicated input device overflow", true);
}

void HexTrackerModule::ClearStatistics()
{
    latencySumMs.store (0.0f);
    newVoiceCount.store (0);
    shortVoiceAgeSum.store (0);
    endedVoiceCount.store (0);
    youngContinuationCount.store (0);
    sumsCleared.store (true);
    trackedShare.store (0.0f);
}

// The average latency of new voices in whole milliseconds: 45 ms over 3 voices is 45 / 3.01, shown
// as 15. The added 0.01 gives 0 instead of a division by zero when nothing has been counted.
int32_t HexTrackerModule::LatencyFigure() const
{
    return (int32_t) std::floor (latencySumMs.load() / ((double) newVoiceCount.load() + 0.01) + 0.5);
}

// The summed ages as a percentage of three per ended voice: a sum of 6 over 4 voices is 600 /
// 12.01, shown as 50.
int32_t HexTrackerModule::ShortNoteFigure() const
{
    return (int32_t) std::floor (100.0 * shortVoiceAgeSum.load() / (3.0 * endedVoiceCount.load() + 0.01) + 0.5);
}

int32_t HexTrackerModule::TrackedShareFigure() const
{
    return (int32_t) std::floor (100.0 * trackedShare.load() + 0.5);
}

// Takes the values from the API, not from the knobs. The two names must match those LoadState
// looks for.
bool HexTrackerModule::SaveSettings (ByteBuffer& writer)
{
    AppendFloatLine (writer, "gate : ", api->GetInputGate());
    AppendFloatLine (writer, "dynamics : ", api->GetInputDynamics());
    return true;
}

// Unknown entries are skipped, and a missing one leaves its setting as it was. An entry without
// exactly one valid number sets 0, and if a name is repeated the last one counts. Returns false
// only when there is no state node.
bool HexTrackerModule::LoadState (const LoadData& state)
{
    const TextTreeNode* node = state.state;
    if (node == nullptr)
        return false;

    for (int32_t i = 0; i < node->childCount; ++i)
    {
        const TextTreeNode* child = node->children[i];
        if (child == nullptr)
            continue;
        if (child->name == "gate")
        {
            const float v = SavedLevel (*child);
            api->SetInputGate (v);
            SetParameter (gateParameter, v);
        }
        else if (child->name == "dynamics")
        {
            const float v = SavedLevel (*child);
            api->SetInputDynamics (v);
            SetParameter (dynamicsParameter, v);
        }
    }
    return true;
}

void HexTrackerModule::DrawHeader (const std::string& newTitle)
{
    SkelmorModule::DrawHeader (newTitle);
    if (headerTexture != nullptr)
        headerTexture->DrawText ("QUORVANE", 1, 2, 0.0f, 0.5f, 1.0f, 0.3f);
    if (headerMarkTexture != nullptr)
    {
        // In the panel's own grey, as the other trackers draw the same mark.
        const Style& style = StyleOf (*this);
        // Removes the earlier mark first, since the header can be drawn again with another style.
        headerMarkTexture->Clear();
        headerMarkTexture->DrawBuiltInShape (1, 0.1f, 0.18f, 1.0f, -0.78f, 0.0f, 0.0f,
                                             style.backgroundLevel - (style.flatLook != 0 ? 0.05f : 0.1f));
    }
}

// The decibel texts are worked out from the 0..1 value: a noise floor of 0.5 reads -78dB, a gain
// of 0.75 reads 10dB and dynamics of 0.25 read -5dB. Each temporary string lives until its draw
// call returns, so the texture must not be expected to read that pointer later.
void HexTrackerModule::DrawParameter (int32_t index, Texture* texture, bool highlight)
{
    if (texture == nullptr)
        return;
    const Style* style = GetStyle();
    const float v = GetParameterValue (index, false);
    switch (index)
    {
        case noiseFloorParameter:
            texture->DrawParameterKnob (highlight, style, "NOISE FLOOR", DecibelText (20.0 * v - 88.0).c_str(), 21, v);
            break;
        case gateParameter:
            // Gate and tolerance pass no value text, so these two knobs have no decibel reading.
            texture->DrawParameterKnob (highlight, style, "GATE", nullptr, 101, v);
            break;
        case gainParameter:
            texture->DrawParameterKnob (highlight, style, "INPUT GAIN", DecibelText (40.0 * v - 20.0).c_str(), 41, v);
            break;
        case toleranceParameter:
            texture->DrawParameterKnob (highlight, style, "TOLERANCE", nullptr, 0, v);
            break;
        case dynamicsParameter:
            texture->DrawParameterKnob (highlight, style, "DYNAMICS", DecibelText (20.0 * v - 10.0).c_str(), 41, v);
            break;
        case 19:
            texture->DrawGlyphButton (80, false, highlight ? 1 : 0, style);
            break;
        default:
            break;
    }
}
