#pragma once

#include "rack_api/FixedList.h"
#include "rack_api/SkelmorFrame.h"
#include "modules/framework/SkelmorModule.h"

#include <cstdint>

class DFTModule;

// Follows an upstream tracker's voices under ids of its own and strikes a voice again when a fresh attack shows on
// a note the upstream tracker keeps holding, or when a young upstream voice moves to another key. Measures on the
// short-window spectrum of a DFTModule.
class RetriggerTrackerModule2 : public SkelmorModule
{
public:
    static constexpr int32_t historyLength = 200;
    static constexpr int32_t historyHarmonics = 9;
    static constexpr int32_t outputCapacity = 8;

    // Levels of harmonics 1 to 9 of one upstream voice, hop by hop; head is the newest entry.
    struct HarmonicHistory
    {
        float rings[historyHarmonics][historyLength] {};
        int32_t head = 0;
    };

    // A small id-to-id map in the object: a frame holds at most 16 voices, so it never needs the heap.
    class IdMap
    {
    public:
        // Null when absent.
        const int32_t* Find (int32_t key) const;
        void Set (int32_t key, int32_t value);
        void Erase (int32_t key);
        void Clear() { links.clear(); }

    private:
        struct Link
        {
            int32_t key;
            int32_t value;
        };
        FixedList<Link, SkelmorFrame::voiceCapacity> links;
    };

    RetriggerTrackerModule2 (ModuleAPI& moduleApi, DFTModule* source);
    ~RetriggerTrackerModule2() override;

    void Prepare (bool flag, int32_t rate, int32_t blockSize) override;
    // Forgets every voice, history and loudness, as constructed; allocates nothing.
    void ClearState();
    SkelmorFrame* ProcessNotes (SkelmorFrame* in) override { return in; }
    SkelmorFrame* Process (AudioBlock* audio, SkelmorFrame* frame, bool* extra) override;
    void DrawHeader (const std::string& newTitle) override;
    void DrawParameter (int32_t index, Texture* texture, bool highlight) override;
    void Render (const Sprite&, const MouseState&, RenderLoop&) override {}
    PanelSize GetPanelSize (int32_t slot, int32_t columns) override;

    // The header the highway tracker starts its own with.
    static void DrawGreyHeader (Texture& texture);

    SkelmorFrame output;
    DFTModule* spectrumSource = nullptr;
    IdMap inputToOutputId;
    IdMap outputToInputId;
    float noteLoudness[128] {};
    bool resetPending = true;
    bool retriggerEnabled = false;
    double sampleRate = 0.0;

private:
    struct HistoryRecord
    {
        int32_t id = 0;
        bool used = false;
        HarmonicHistory history;
    };

    HarmonicHistory& HistoryOf (int32_t upstreamId);
    void EraseHistory (int32_t upstreamId);
    // Histories of upstream voices that left the input and that no output voice follows.
    void ForgetAbsentHistories (const SkelmorFrame& input);
    void RemoveStaleVoices (const SkelmorFrame& input);
    bool AttackTest (const HarmonicHistory& history, const SkelmorFrame::Voice& voice, double gate) const;
    void UpdateNoteLoudness (const float* spectrum, double binsPerHz);

    // Per upstream voice id (harmonicHistory).
    HistoryRecord harmonicHistory[SkelmorFrame::voiceCapacity];
};
