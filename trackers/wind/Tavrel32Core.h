#pragma once

#include "rack_api/FixedList.h"
#include "rack_api/SkelmorFrame.h"
#include "trackers/recognition/spectral/SpectralPeak.h"

#include <array>
#include <atomic>
#include <cstdint>
#include <memory>

class ModuleAPI;
class STFT;
struct MonoBuffer;

// The pitch tracker of the wind tracker and of each string of the fast hexaphonic tracker: one note at a time from a
// lowest note up. Four Welch-windowed transforms of 1.5, 2, 3 and 6 periods of the lowest note give four spectra;
// six harmonic salience curves give peak lists; peaks continue pitch tracks, and a new note starts only when it is
// at least as high as every sounding track, ending all of them. The tracks become the voices of the frame the core
// returns, with a re-strike when a track's harmonic profile changes without a change of note.
//
// SetLowestNote allocates (the transforms) and runs between blocks; ProcessBlock, AdoptTuning and ClearState allocate
// nothing. They run on the owner's analysis thread; only gateThreshold and gateLevel are shared with other threads,
// and BuildTuning may run on any.
class Tavrel32Core
{
public:
    static constexpr int32_t trackCount = 128;
    static constexpr int32_t spectrumBins = 1024;
    static constexpr int32_t harmonicCount = 11;
    static constexpr int32_t profileLength = 128;
    static constexpr int32_t changeLength = 100;
    static constexpr int32_t thirdBins = 3 * spectrumBins;
    static constexpr int32_t salienceLength = 768;
    // Local maxima of at most 3 x 199 salience points.
    static constexpr int32_t peakCapacity = 300;

    // One candidate pitch followed from block to block; inactive while salience is 0.
    struct PitchTrack
    {
        int32_t frames = 0;
        float frequency = 0.0f;
        float pitchFrequency = 0.0f;
        float salience = 0.0f;
        // Entry 0 stays 0; entries 1..11 are the medium spectrum at the harmonics of frequency.
        float harmonicAmplitudes[harmonicCount + 1] {};
        // Square roots of the magnitudes found at harmonic numbers 1..127 (entry 0 unused).
        float profile[profileLength] {};
        bool weak = false;
        // How much the profile changed, one value a block.
        float profileChange[changeLength] {};
        int32_t changeHead = 0;

        void PushChange (float change);
    };

    struct Contrast
    {
        float linear = 0.0f;
        float amplitude = 0.0f;
    };

    struct Lobes
    {
        float fraction = 0.0f;
        float total = 0.0f;
    };

    using PeakList = FixedList<SpectralPeak, peakCapacity>;

    // The transforms and sizes for one lowest note at one rate.
    struct Tuning
    {
        Tuning();
        ~Tuning();

        int32_t note = 0;
        double rate = 0.0;
        double lowestFrequency = 0.0;
        float frequencyRaise = 0.0f;
        float analysisFrequency = 0.0f;
        int32_t fftSize = 4096;
        int32_t binCount = 0;
        float upperFundamental = 0.0f;
        double topFrequency = 0.0;
        // Built in the order medium, short, long, very long; analysed short, medium, long, very long.
        std::unique_ptr<STFT> shortStft, mediumStft, longStft, veryLongStft;
    };

    // Reads the interface's input gate as the starting gate threshold. Creates no transform.
    Tavrel32Core (ModuleAPI& api, float lowestFrequencyHz);
    ~Tavrel32Core();

    Tavrel32Core (const Tavrel32Core&) = delete;
    Tavrel32Core& operator= (const Tavrel32Core&) = delete;

    // Retunes for a lowest MIDI note at sampleRate; the same note at the same rate keeps everything. At a rate of 0
    // or below the transforms are dropped and blocks give an empty frame.
    void SetLowestNote (int32_t note);
    // The tuning SetLowestNote would build; null at a rate of 0 or below.
    static std::unique_ptr<Tuning> BuildTuning (int32_t note, double rate);
    // Swaps in a tuning built at the core's rate, its transforms with empty histories, and hands the one it held back
    // through the argument, to be freed off the analysis thread. A tuning of another rate is refused and left there.
    bool AdoptTuning (std::unique_ptr<Tuning>& next);
    // The lowest note of the tuning, 0 while untuned.
    int32_t TunedNote() const;
    // No tracks, no voices and empty histories, as after tuning afresh; the tuning stays.
    void ClearState();
    // One block of mono samples (at most 256); the frame stays the core's and is overwritten by the next call.
    SkelmorFrame* ProcessBlock (MonoBuffer* block);

    // 12 log2 (f / 6.875) - 3, 0 below 1 Hz; and its rounded note.
    static float Pitch (double frequency);
    static int32_t RoundedNote (float frequency);
    // max (a, b) / min (a, b).
    static float Ratio (float a, float b);

    // The spectrum interpolated at a fractional bin; 0 at bin 1023 and above.
    static float Interpolated (const float* spectrum, float x);
    Contrast HarmonicContrast (const float* spectrum, float b, float weight) const;
    Lobes HarmonicLobeFraction (const float* spectrum, float b, float* scratch) const;
    // Writes the path's bins, highest first, and answers their count.
    int32_t HarmonicPath (const float* spectrum, int32_t n, float b, int32_t* path);
    float RefineTrackPitch (PitchTrack& track, float frequency);
    // The long spectrum below twice the analysis frequency, the medium one below four times it, else the short one.
    const float* SpectrumFor (float frequency) const;
    // Lobe fraction times harmonic amplitude contrast on the spectrum that suits the frequency, scaled like the gate.
    float GateStrength (float frequency) const;

    // The stages of ProcessBlock after the spectra, for tests that write spectra and tracks themselves.
    void FollowTracks();
    void Rearticulate();
    void WriteVoices();
    // The track of that index as it stood at the start of the block before.
    PitchTrack& ReferenceTrack (int32_t index) { return (*referenceTracks)[(size_t) index]; }
    // Puts the frame's distinct keys on the guitar strings of standard tuning at the least cost.
    static void AssignStrings (SkelmorFrame& frame);

    bool IsTuned() const { return tuning != nullptr; }
    int32_t WindowLength (int32_t spectrum) const;

    int32_t fftSize = 4096;
    int32_t binCount = 941;
    // The bin limit of the lobe fractions; SetLowestNote keeps it equal to binCount.
    int32_t lobeBinCount = 256;
    std::array<PitchTrack, trackCount> tracks {};
    double sampleRate = 0.0;
    double lowestFrequency;
    double topFrequency = 5230.69989776;
    float frequencyRaise = 0.0f;
    float analysisFrequency = 80.0f;
    int32_t SpectrumMode = 0;
    int32_t blockCounter = 0;
    float steadyThreshold = 0.95f;
    int32_t maxPeaksPerList = 13;
    bool restartEnabled = true;
    SkelmorFrame frame;
    std::array<int32_t, trackCount> trackVoiceIds {};
    // One zero bin past the end, so the third-bin interpolation may read bin 1024.
    std::array<float, spectrumBins + 1> shortSpectrum {};
    std::array<float, spectrumBins + 1> mediumSpectrum {};
    std::array<float, spectrumBins + 1> longSpectrum {};
    std::array<float, spectrumBins + 1> veryLongSpectrum {};
    float upperFundamental = 1250.0f;
    float instrumentBrightness = 0.0f;
    float triggerCoefficient = 0.9985f;
    std::atomic<float> gateThreshold { 0.5f };
    std::atomic<float> gateLevel { 0.0f };
    float gateLevelScale = 0.3f;

    // The lists of the last block, sorted strongest first.
    PeakList contrastPeaks, bestPeaks, longPeaks, veryLongPeaks, mediumPeaks, shortPeaks;
    PeakList steadyPeaks, harmonicPeaks;
    FixedList<SpectralPeak, 1> newNoteCandidates;

private:
    void ComputeSpectra (const float* samples, int32_t count);
    void ComputeSalience();
    void FindPeaks();
    const PeakList& ChooseSpectrum();
    void KeepDistinctContrastPeaks();
    void FindSteadyAndHarmonicPeaks();
    // Continues the live tracks not yet matched in this block with the nearest peak within a semitone, or only on
    // the same note.
    void MatchTracks (const PeakList& peaks, bool sameNoteOnly);
    void FindNewNoteCandidate();
    bool IsSteady (float frequency) const;
    bool PassesBestList (float frequency) const;
    void StartNewNote();
    float ProfileChange (const PitchTrack& live, const PitchTrack& reference) const;
    void MeasureHarmonicAmplitudes (PitchTrack& track, float frequency) const;
    bool HasLiveTrackNear (float frequency) const;
    void EmptyFrame();
    SkelmorFrame::Voice* FindVoice (int32_t nid);
    void RemoveVoice (int32_t nid);

    std::unique_ptr<Tuning> tuning;

    // Per-block scratch, kept here so that a block allocates nothing.
    std::unique_ptr<std::array<PitchTrack, trackCount>> blockStartTracks;
    std::unique_ptr<std::array<PitchTrack, trackCount>> referenceTracks;
    std::array<bool, trackCount> matched {};
    std::array<float, thirdBins + 1> thirdShort {}, thirdMedium {}, thirdLong {};
    std::array<float, salienceLength> veryLongSalience {}, longSalience {}, mediumSalience {}, shortSalience {},
        bestSalience {}, contrastSalience {};
    mutable std::array<float, spectrumBins> lobeScratch {};
    std::array<int32_t, spectrumBins> pathBins {};
    std::array<int32_t, spectrumBins> pathPredecessor {};
    std::array<float, spectrumBins> pathScore {};
};
