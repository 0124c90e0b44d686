#pragma once

#include "rack_api/SkelmorFrame.h"
#include "modules/framework/SkelmorModule.h"
#include "trackers/highway/RetriggerTrackerModule2.h"
#include "trackers/recognition/spectral/SpectralPeak.h"

#include <atomic>
#include <cstdint>
#include <vector>

class DFTModule;

// The guitar recogniser's companion in the expressive model. Each hop it tries alternative voice sets built from its
// own voices and the recogniser's young notes (keep all, add one, drop one, re-pitch one), scores each against the
// short, mid and long spectra of a DFTModule, keeps the best, releases voices that fell silent or decayed, and places
// new notes on the six strings. Pitch moves (bends, vibrato, slides) stay in the same voice.
class HighwayTrackerModule : public SkelmorModule
{
public:
    static constexpr int32_t binCount = 2048;
    static constexpr int32_t maximumVoices = 8;
    static constexpr int32_t midHistoryLength = 12;
    static constexpr int32_t shapeHistoryLength = 9;
    static constexpr int32_t shapeBins = 256;
    static constexpr int32_t similarityLength = 100;
    static constexpr int32_t stabilitySpan = 20;
    static constexpr int32_t divisorCount = 5;
    static constexpr int32_t associatedHarmonics = 5;
    // Resolutions, by kind: 0 short window, 1 mid window, 2 long window.
    static constexpr int32_t resolutionCount = 3;

    using Peak = SpectralPeak;

    // Per divisor d = 1..5 (index d - 1): the best ratio at which another peak sits on a multiple of f / d.
    struct SubharmonicFit
    {
        float ratio[divisorCount] { 99999.0f, 99999.0f, 99999.0f, 99999.0f, 99999.0f };
        // Fits are worked out when a scoring first asks for them; most peaks are never asked about.
        bool matched = false;
    };

    struct NoteCandidate
    {
        float fundamental = 0.0f;
        // 1 for a suggestion of the recogniser, 0 for the monophonic hint.
        float source = 0.0f;
        // Harmonic energy now over twelve hops earlier.
        float growth = 0.0f;
    };

    // A voice set under trial: a frame's voices without the rest of the frame.
    struct Candidate
    {
        int32_t count = 0;
        SkelmorFrame::Voice voices[SkelmorFrame::voiceCapacity];
    };

    struct Score
    {
        float score = 0.0f;
        float kind = 0.0f;
    };

    // The peaks nearest to harmonics 1 to 5 of one voice in one resolution, kept for the whole hop.
    struct PeakAssociation
    {
        int32_t nid = 0;
        float distance[associatedHarmonics] {};
        Peak peak[associatedHarmonics] {};
    };

    struct EstimateDetails
    {
        float fundamental[maximumVoices] {};
        Peak match[maximumVoices][SkelmorFrame::harmonicCount] {};
    };

    HighwayTrackerModule (ModuleAPI& moduleApi, DFTModule* source);
    ~HighwayTrackerModule() override;

    void Prepare (bool flag, int32_t rate, int32_t blockSize) override;
    // Forgets every voice and history, as constructed; allocates nothing.
    void ClearState();
    SkelmorFrame* ProcessNotes (SkelmorFrame* in) override { return in; }
    // One hop after the DFTModule's: the recogniser's frame in, the tracker's own voices out. Reads only the
    // block's sample count.
    SkelmorFrame* Process (AudioBlock* audio, SkelmorFrame* frame, bool* extra) override;
    void DrawHeader (const std::string& newTitle) override;
    void DrawParameter (int32_t index, Texture* texture, bool highlight) override;
    PanelSize GetPanelSize (int32_t slot, int32_t columns) override;

    // Strings for the distinct keys of the voices, as a guitarist would finger them; fewer than six keys take the
    // cheapest placement (the higher strings on a tie), six or more the six lowest keys on strings 0 to 5.
    static void AssignStrings (SkelmorFrame::Voice* voices, int32_t count);

    SkelmorFrame output;
    DFTModule* spectrumSource = nullptr;
    RetriggerTrackerModule2 retrigger;
    Candidate bestFrame;
    float hopMilliseconds = 0.0f;
    int32_t polyphonyLimit = 6;
    std::atomic<float> kindMeter { 0.0f };
    std::atomic<float> stability { 0.0f };
    float similarityRing[similarityLength] {};
    int32_t similarityIndex = 0;
    Texture* headerTextureA = nullptr;
    Texture* headerTextureB = nullptr;
    float bestScore = 0.0f;
    int32_t lastKind = 0;
    float noteLoudness[128] {};
    // Rings: the newest entry at the head index, the oldest just after it.
    float midHistory[midHistoryLength][binCount] {};
    int32_t midHead = midHistoryLength - 1;
    float shapeHistory[shapeHistoryLength][shapeBins] {};
    int32_t shapeHead = shapeHistoryLength - 1;
    bool resetPending = true;
    double sampleRate = 0.0;

private:
    // What every scoring of one hop reads: the spectra and what was derived from them.
    struct Resolution
    {
        const float* spectrum = nullptr;
        // Where each spectral peak region starts, ascending; found on the hop's first question about a region.
        std::vector<int32_t> regionStarts;
        bool regionsFound = false;
        std::vector<Peak> peaks;
        std::vector<SubharmonicFit> fits;
        std::vector<PeakAssociation> associations;
    };

    // Hop features.
    // Index of the peak region that holds bin: the last region starting at or before it, 0 before the first.
    int32_t RegionOf (Resolution& resolution, int32_t bin);
    void UpdateShapeAndStability (const float* shortSpectrum, double gateDb);
    float NewestStability() const;
    void BuildPeakList (const float* spectrum, const float* reference, int32_t keep, bool confirm,
                        std::vector<Peak>& list);
    void BuildNoteSuggestions (const SkelmorFrame& recogniser);
    // The fit of peak index of the list against the other peaks of the list.
    static SubharmonicFit MatchSubharmonics (const std::vector<Peak>& list, size_t index);
    const SubharmonicFit& FitOf (Resolution& resolution, size_t index) const;
    // Harmonic energy (harmonics 1 to 11) of a note in the newest and in the oldest mid spectrum of the history.
    void MidEnergies (float fundamental, double& newest, double& oldest) const;

    // The decision stage.
    void Search();
    bool PassesHarmonicGate (float frequency) const;
    Score TryNewVoices (const Candidate& context, const NoteCandidate* notes, int32_t noteCount, Candidate& destination);
    void ReleaseVoices();
    void UpdateNoteLoudness();

    // Scoring.
    Score ScoreCandidate (Candidate& candidate);
    float ExplainPeaks (const Candidate& candidate, int32_t kind, EstimateDetails& details);
    const PeakAssociation& AssociationOf (const SkelmorFrame::Voice& voice, Resolution& resolution);
    float Loudness (const float* spectrum, float frequency) const;

    Resolution resolutions[resolutionCount];
    std::vector<int32_t> regionPeaks;
    std::vector<Peak> sortedPeaks;
    NoteCandidate suggestions[maximumVoices];
    int32_t suggestionCount = 0;
    float hopStability = 0.0f;
    int32_t hopLastKind = 0;
    double binsPerHz = 0.0;
    double gateDb = -80.0;
    // Scratch of the search, kept here to spare the stack.
    Candidate trial;
    Candidate contextScratch;
    Candidate destinationScratch;
    Candidate tryWorking;
    EstimateDetails details[resolutionCount];
    PeakAssociation scratchAssociation;
};
