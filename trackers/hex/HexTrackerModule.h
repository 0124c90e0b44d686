#pragma once

#include "modules/framework/AudioBlock.h"
#include "rack_api/SkelmorFrame.h"
#include "modules/framework/SkelmorModule.h"
#include "ui/views/SlotMachineSelector.h"
#include "modules/framework/tracker/DirectInputThreadedSkelmorModule.h"
#include "trackers/hex/HexInputRouting.h"
#include "trackers/hex/HexSelectors.h"
#include "trackers/hex/StringTrackerAPI.h"
#include "trackers/hex/StringTrackerBuilder.h"
#include "trackers/modules/MonoTrackingModule.h"
#include "trackers/modules/OutputNoteSummary.h"

#include <juce_events/juce_events.h>

#include <array>
#include <atomic>
#include <cstdint>
#include <memory>
#include <string>

struct LoadData;

// The tracker of a hexaphonic pickup ("Tavrel 3 HEX"): each string arrives on a channel of an eight-channel input and
// has a string tracker of its own. Every 256 samples the strings are tracked one after the other, each string's
// loudest candidates are vetted against the spectra of all six, and the survivors are merged into one frame that
// holds at most one voice per string, each carrying its string index. The rest of the rack hears the strings in
// string order.
class HexTrackerModule : public DirectInputThreadedSkelmorModule, private juce::Timer
{
public:
    static constexpr int32_t stringCount = 6;
    static constexpr int32_t noiseFloorParameter = 0;
    static constexpr int32_t gateParameter = 1;
    static constexpr int32_t gainParameter = 2;
    static constexpr int32_t toleranceParameter = 3;
    static constexpr int32_t dynamicsParameter = 9;

    class VersionSelector : public SkelmorModule::SlotMachineSelector
    {
    public:
        explicit VersionSelector (HexTrackerModule& owner) : SlotMachineSelector (1), module (owner) {}
        int32_t Count() override { return 3; }
        std::string ItemText (int32_t item) override;
        void DoAction (int32_t item) override { module.version.store (item); }
        int32_t Current() override { return module.version.load(); }

    private:
        HexTrackerModule& module;
    };

    class JitterSelector : public SkelmorModule::SlotMachineSelector
    {
    public:
        explicit JitterSelector (HexTrackerModule& owner) : SlotMachineSelector (1), module (owner) {}
        int32_t Count() override { return 2; }
        std::string ItemText (int32_t item) override;
        void DoAction (int32_t item) override { module.jitterRemoval.store (item); }
        int32_t Current() override { return module.jitterRemoval.load(); }

    private:
        HexTrackerModule& module;
    };

    class BlockLowSelector : public SkelmorModule::SlotMachineSelector
    {
    public:
        explicit BlockLowSelector (HexTrackerModule& owner) : SlotMachineSelector (1), module (owner) {}
        int32_t Count() override { return 2; }
        std::string ItemText (int32_t item) override;
        void DoAction (int32_t item) override { module.blockLow.store (item != 0); }
        int32_t Current() override { return module.blockLow.load() ? 1 : 0; }

    private:
        HexTrackerModule& module;
    };

    HexTrackerModule (ModuleAPI& moduleApi, DedicatedInputSource& engine, const LoadData& state);
    ~HexTrackerModule() override;

    void Configure (int32_t rate) override;
    // Retuned strings reach the analysis through the builder, so a restart only clears the trackers.
    void ResetAnalysis() override;
    void ReleaseAnalysis() override { sampleRate.store (0); }
    PanelSize GetPanelSize (int32_t slot, int32_t columns) override;
    SkelmorFrame* AnalyseHop256 (AudioBlock& block) override;
    void ProcessOutputAudio (AudioBlock& block) override;
    bool QueueDedicatedInput (const float* const* inputs, int32_t inputCount, int32_t sampleCount,
                              SkelmorQueue& target) override;

    bool SaveSettings (ByteBuffer& writer) override;
    bool LoadState (const LoadData& state) override;
    void DrawHeader (const std::string& newTitle) override;
    void DrawParameter (int32_t index, Texture* texture, bool highlight) override;
    void Render (const Sprite& area, const MouseState& mouse, RenderLoop& loop) override;

    // Passes when the strongest harmonic of f on the string comes within the peak tolerance of the string's strongest
    // peak; always at a tolerance above 0.49.
    bool HarmonicPeakTest (MonoTrackingModule& tracker, float f) const;
    // Message thread: logs the dedicated-input overflows counted since the last report, in one line.
    void ReportDedicatedOverflows();
    // The statistics the GATE knob clears.
    void ClearStatistics();

    // The three statistics the face shows: mean latency of started voices in ms, share of short ended voices and
    // tracked share, in %.
    int32_t LatencyFigure() const;
    int32_t ShortNoteFigure() const;
    int32_t TrackedShareFigure() const;

    // The string whose tracker was built for a note (analysis thread only, or before analysis starts).
    MonoTrackingModule* StringTracker (int32_t string) const { return stringTrackers[(size_t) string].get(); }
    // The frame the hops merge into, for callers that run hops themselves.
    const SkelmorFrame& MergedFrame() const { return mergedFrame; }
    OutputNoteSummary GetNoteSummary() const { return noteSummary.Load(); }

    std::atomic<int32_t> sampleRate { 0 };
    std::array<std::atomic<int32_t>, stringCount> openNotes {};
    HexInputRouting::AtomicChannels stringChannels {};
    std::atomic<int32_t> version { 1 };
    std::atomic<bool> blockLow { true };
    std::atomic<int32_t> jitterRemoval { 0 };

    std::array<std::atomic<float>, stringCount> stringActive {};
    std::array<std::atomic<float>, stringCount> stringInputLevel {};
    std::atomic<float> gateMeter { 0.0f };
    std::atomic<float> trackedShare { 0.0f };
    std::atomic<bool> hexInputPresent { false };
    std::atomic<bool> configureMode { false };

    std::atomic<float> latencySumMs { 0.0f };
    std::atomic<int32_t> newVoiceCount { 0 };
    std::atomic<int32_t> endedVoiceCount { 0 };
    std::atomic<int32_t> shortVoiceAgeSum { 0 };
    std::atomic<int32_t> youngContinuationCount { 0 };
    std::atomic<bool> shortVoiceLastHop { false };
    // Dedicated-input frames dropped since the last report.
    std::atomic<int32_t> dedicatedOverflows { 0 };

    VersionSelector versionSelector { *this };
    JitterSelector jitterSelector { *this };
    BlockLowSelector blockLowSelector { *this };
    // "Expressive" is this module.
    HexTrackingSelector trackingSelector { *api, 1, 0, "Tavrel 3 HEX FLASH { model : Flash }" };
    // A sounding string lights its reels.
    std::array<std::unique_ptr<HexStringChannelSelector>, stringCount> channelSelectors;
    std::array<std::unique_ptr<HexStringTuningSelector>, stringCount> tuningSelectors;

protected:
    // One string's tracker, prepared for the rate; a subclass may build another kind.
    virtual std::unique_ptr<MonoTrackingModule> NewStringTracker (ModuleAPI& trackerServices, int32_t openNote,
                                                                  int32_t rate);

private:
    struct StringScore
    {
        int32_t key = 0;
        float score = 0.0f;
    };

    struct Candidate
    {
        float sortKey = 0.0f;
        SkelmorFrame::Voice voice;
        bool valid = false;
    };

    // Candidates in ascending sort key (the loudest first), one per key: at most two per string.
    class CandidateMap
    {
    public:
        static constexpr int32_t capacity = 2 * stringCount;

        // An entry of the same key is replaced when replace is set, else left as it is.
        void Put (const SkelmorFrame::Voice& voice, bool valid, bool replace);
        void clear() { count = 0; }
        Candidate* begin() { return entries.data(); }
        Candidate* end() { return entries.data() + count; }

    private:
        std::array<Candidate, capacity> entries {};
        int32_t count = 0;
    };

    // Which output voice a string tracker's voice continues.
    struct IdLink
    {
        int32_t trackerId = 0;
        int32_t outputId = 0;
    };

    static float SortKey (const SkelmorFrame::Voice& voice);
    void timerCallback() override { ReportDedicatedOverflows(); }

    void SetParameter (int32_t index, float value);
    void CreateStringTracker (int32_t string, int32_t openNote);
    void SwapRetunedTrackers();
    float NormalisedLevel (MonoTrackingModule& tracker, float magnitude) const;
    float HarmonicContrast (MonoTrackingModule& tracker, float f0, int32_t harmonics) const;
    float HarmonicMagnitude (MonoTrackingModule& tracker, float f0) const;
    void GatherCandidates();
    void ScoreCandidates (float gate);
    void CheckAcrossStrings();
    void CheckWithinStrings();
    void Merge();
    void EndVoices();
    void PublishHop();
    int32_t OutputIdOf (int32_t trackerId) const;
    void Link (int32_t trackerId, int32_t outputId);
    // The interface's open note of the string, within the notes a string tracker is built for.
    int32_t TuningOf (int32_t string) const;
    void DrawNotice();
    void DrawStatistic (Texture* texture, int32_t& shown, int32_t figure, const char* unit);

    StringTrackerAPI trackerApi;
    std::array<std::unique_ptr<MonoTrackingModule>, stringCount> stringTrackers;
    StringTrackerBuilder builder;
    SkelmorFrame mergedFrame;
    SkelmorFrame timingFrame;
    std::array<StringScore, stringCount> stringScores {};
    std::array<const SkelmorFrame*, stringCount> stringFrames {};
    SharedOutputNoteSummary noteSummary;
    double trackedMagnitudeSum = 0.0;
    double peakMagnitudeTotal = 0.0;
    // Set by the face; the hop clears the two sums it alone writes.
    std::atomic<bool> sumsCleared { false };

    // Per-hop working data, kept so a hop allocates nothing.
    AudioBlock stringBlock { AudioBlock::mono, 256 };
    CandidateMap candidates;
    FixedList<int32_t, SkelmorFrame::voiceCapacity> keptIds;
    std::array<IdLink, SkelmorFrame::voiceCapacity> links {};
    int32_t linkCount = 0;
    std::array<bool, stringCount> stringTaken {};
    std::array<bool, stringCount> stringScored {};
    bool voiceStarted = false;

    // The block's eight channels before they are put in string order.
    MultiChannelBuffer unrouted;

    Texture* latencyTexture = nullptr;
    Texture* shortNoteTexture = nullptr;
    Texture* trackedShareTexture = nullptr;
    Texture* trackingTexture = nullptr;
    Texture* headerMarkTexture = nullptr;
    Texture* configureTexture = nullptr;
    Texture* noticeTexture = nullptr;
    std::array<Texture*, stringCount> channelTextures {};
    std::array<Texture*, stringCount> tuningTextures {};
    int32_t shownLatency = -1;
    int32_t shownShortNotes = -1;
    int32_t shownTrackedShare = -1;
    float meterLines[4 * stringCount] {};
    float meterShapes[8 * stringCount] {};
};
