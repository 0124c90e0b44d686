#pragma once

#include "modules/framework/AudioBlock.h"
#include "modules/framework/ModuleParameterText.h"
#include "rack_api/SkelmorFrame.h"
#include "modules/framework/SkelmorModule.h"
#include "modules/framework/tracker/DirectInputThreadedSkelmorModule.h"
#include "modules/framework/tracker/TrackerInputDcBlocker.h"
#include "trackers/hex/HexInputRouting.h"
#include "trackers/hex/HexSelectors.h"
#include "trackers/modules/OutputNoteSummary.h"
#include "trackers/wind/Tavrel32Core.h"

#include <juce_events/juce_events.h>

#include <array>
#include <atomic>
#include <cstdint>
#include <memory>
#include <string>

// The fast tracker of a hexaphonic pickup ("Tavrel 3 HEX FLASH"): every 128 samples each string's channel runs
// through a core of its own, and each string's voice follows the strongest note of its core. A voice starts only
// when the note's harmonic comb is strongest on its own string, which keeps neighbouring strings' bleed out. The rest
// of the rack hears the strings in string order.
class HexTracker2Module : public DirectInputThreadedSkelmorModule, private juce::Timer
{
public:
    static constexpr int32_t stringCount = 6;
    static constexpr int32_t hopLength = 128;
    static constexpr int32_t pickupParameter = 1;
    static constexpr int32_t gainParameter = 2;
    static constexpr int32_t firstGateParameter = 3;
    static constexpr int32_t qualityParameter = 9;
    static constexpr int32_t bendTriggerParameter = 10;

    HexTracker2Module (ModuleAPI& moduleApi, DedicatedInputSource& engine);
    ~HexTracker2Module() override;

    void Configure (int32_t rate) override;
    // Retuned strings reach the analysis as prepared cores, so a restart only clears the cores.
    void ResetAnalysis() override;
    int32_t GetHopSize() override { return hopLength; }
    PanelSize GetPanelSize (int32_t slot, int32_t columns) override;
    SkelmorFrame* AnalyseHop128 (AudioBlock& block) override;
    void ProcessOutputAudio (AudioBlock& block) override;
    bool QueueDedicatedInput (const float* const* inputs, int32_t inputCount, int32_t sampleCount,
                              SkelmorQueue& target) override;

    // Tunings, channels, gates, gain, pickup and sensitivity live in the preferences: the patch keeps none of them,
    // not even the knobs that show them, only a cable that drives one.
    bool SaveSettings (ByteBuffer&) override
    {
        for (int32_t i = 0; i < knobCount; ++i)
            MarkPlainModuleParameterSaved (*this, i);
        return true;
    }
    bool LoadState (const LoadData&) override { return false; }
    void DrawHeader (const std::string& newTitle) override;
    void DrawParameter (int32_t index, Texture* texture, bool highlight) override;
    void Render (const Sprite& area, const MouseState& mouse, RenderLoop& loop) override;

    // How much more the spectrum of the core holds at the harmonics of f than half-way between them.
    static float CombScore (const Tavrel32Core& core, float frequency);
    // Follows the strongest voice of a string's core frame with the string's output voice (analysis thread).
    void FollowString (int32_t string, const SkelmorFrame& coreFrame, float pickup);

    // Message thread: builds the cores of retuned strings for the analysis to swap in at its next hop, deletes the
    // cores it swapped out, and logs the dedicated-input overflows counted since the last report.
    void PrepareRetunedCores();
    void ReportDedicatedOverflows();

    // The frequency of a MIDI pitch, 440 Hz at 69.
    static float NoteFrequency (float pitch);
    // Analysis thread, or before analysis starts.
    Tavrel32Core* Core (int32_t string) const { return cores[(size_t) string].get(); }
    int32_t CoreTuning (int32_t string) const { return coreTuning[(size_t) string].load(); }
    const SkelmorFrame& MergedFrame() const { return output; }
    OutputNoteSummary GetNoteSummary() const { return noteSummary.Load(); }

    HexInputRouting::AtomicChannels stringChannel {};
    // Dedicated-input blocks dropped since the last report.
    std::atomic<int32_t> dedicatedOverflows { 0 };

    // "Flash" is this module.
    // Two rows, both items large enough to read.
    HexTrackingSelector trackingSelector { *api, 2, 1, "Tavrel 3 HEX { model : Expressive }" };
    std::array<std::unique_ptr<HexStringChannelSelector>, stringCount> stringChannelSelectors;
    std::array<std::unique_ptr<HexStringTuningSelector>, stringCount> stringTuningSelectors;

private:
    void timerCallback() override;
    void SetParameter (int32_t index, float value);
    std::unique_ptr<Tavrel32Core> NewCore (int32_t openNote, double rate) const;
    void SwapRetunedCores();
    void StartVoice (int32_t string, const SkelmorFrame::Voice& best);
    void RemoveStringVoice (int32_t string);

    std::atomic<double> sampleRate { 0.0 };
    std::array<int32_t, stringCount> followedVoiceId {};
    std::array<std::atomic<int32_t>, stringCount> coreTuning {};
    SkelmorFrame output;
    MultiChannelBuffer inputCopy;
    std::array<std::unique_ptr<Tavrel32Core>, stringCount> cores;
    // A core built for a retuned string waits in pending until a hop swaps it in; the one it replaced waits in
    // retired until the message thread deletes it.
    std::array<std::atomic<Tavrel32Core*>, stringCount> pending {};
    std::array<std::atomic<int32_t>, stringCount> pendingTuning {};
    std::array<std::atomic<Tavrel32Core*>, stringCount> retired {};
    SharedOutputNoteSummary noteSummary;
    MonoBuffer work;
    // One history a string.
    TrackerInputDcBlocker dcBlocker;
    int32_t timerTicks = 0;

    Texture* summaryTexture = nullptr;
    Texture* trackingTexture = nullptr;
    std::array<Texture*, stringCount> channelTextures {};
    std::array<Texture*, stringCount> tuningTextures {};
    // Each string's open note beside its gate knob, and the note it shows.
    std::array<Texture*, stringCount> gateLabels {};
    std::array<int32_t, stringCount> shownGateNotes {};
};
