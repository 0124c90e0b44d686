#pragma once

#include "dsp/fft/FFT.h"
#include "tracker_engine/core_tracker/CoreFrame.h"
#include "tracker_engine/core_tracker/GuitarTrackerConfig.h"
#include "tracker_engine/core_tracker/HarmonicBandIndex.h"
#include "tracker_engine/core_tracker/ProjectionWindow.h"
#include "tracker_engine/live/TrackerConstructionHook.h"

#include <array>
#include <cstdint>
#include <memory>
#include <vector>

// The scorer's verdict on one MIDI note in the latest hop; all zero where the note was not evaluated.
struct NoteScore
{
    float score = 0.0f;
    float secondScore = 0.0f;
    // Bit 0: the note was dropped in this hop or its after-release countdown still runs.
    uint8_t released = 0;
};

// The core tracker's polyphonic analysis object: the completed configuration and everything its per-hop pass reads
// and writes, allocated here once; Reset and the per-hop pass allocate nothing.
class LearnedAdmissionScorer
{
public:
    static constexpr int32_t kTableNotes = 128;
    static constexpr int32_t kCaptureLength = 8192;
    static constexpr int32_t kGridBins = 321;

    // A windowed real transform of window samples zero-padded to the transform's size.
    struct SpectrumAnalyserSetup
    {
        // Periodic Hann window.
        std::vector<float> window;
        std::unique_ptr<FFT> transform;
    };

    struct GridRecord
    {
        std::array<float, kGridBins> bins {};
        std::array<float, 2> tail {};
    };

    // Copies the calling thread's construction hook, completes and checks the configuration (std::invalid_argument
    // "Invalid guitar tracker configuration") and builds the analysers, windows and band indexes. monoGuided: the
    // owner runs the monophonic tracker beside the scorer and guides it.
    LearnedAdmissionScorer (const GuitarTrackerConfig& configuration, bool monoGuided);

    // Clears the per-hop state; the configuration, flags, sizes, windows, transforms and band indexes stay.
    void Reset() noexcept;

    // Takes count samples (null for silence; non-finite samples as 0, the rest clamped to -16..16) into the rings.
    // At the end of every hop it stamps frame with the time and the hop's RMS, clears noteScores, runs the hop step
    // and then calls callback, when given, with context and frame, before the next sample is taken.
    void Process (const float* samples, uint64_t count, CoreFrameCallback callback, void* context) noexcept;

    // The per-hop pass: fills frame's count and notes, noteScores and noteStrikeTimes from the rings. Without a
    // pass a hop reports no notes.
    using HopPass = void (*) (void* context, LearnedAdmissionScorer& scorer);
    struct HopStep
    {
        HopPass pass = nullptr;
        void* context = nullptr;
    };
    HopStep hopStep;

    // The constructing thread's hook at construction; the per-hop passes ask its callback, when set.
    live::TrackerConstructionHook hook;

    // The single note of the owner's previous output (0, -1, 0 when there is none), written before each span.
    uint64_t hintKey = 0;
    int32_t hintNote = -1;
    float hintPitch = 0.0f;

    // Copies of the latest monophonic estimate, written by the owner before each span.
    float monoHarmonicity = 0.0f;
    uint64_t monoTime = 0;
    float monoPitch = 0.0f;
    float monoClarity = 0.0f;
    bool monoVoiced = false;
    // A voice that follows no scorer note is linked to the current monophonic note, at this pitch.
    bool monoContinuesVoice = false;
    float monoVoicePitch = 0.0f;

    bool monoGuided = false;
    // The configuration is the stock one and the scorer is guided.
    bool stockConfiguration = false;
    // The owner runs the stock configuration with its stock arguments.
    bool trackerStockConfiguration = false;

    // 24 ms at the configured rate when guided, and when the configuration is the stock one; else 12 ms at 48 kHz.
    ProjectionWindow guidedProjection;
    ProjectionWindow stockProjection;

    // The newest input samples, written only when guided.
    std::array<float, kCaptureLength> captureRing {};
    int32_t captureWrite = 0;

    GuitarTrackerConfig configuration;

    // Long transform size N: the smallest power of two of at least twice the window.
    int32_t transformSize = 0;
    int32_t frameWrite = 0;
    int32_t hopPhase = 0;
    // The hold time in whole hops, at least 1.
    int32_t holdHops = 0;
    // Input samples consumed since construction or Reset: the time of the scorer's frames.
    uint64_t sampleCount = 0;
    uint64_t nextNoteKey = 1;
    // 10^(levelFloorDb / 20).
    float levelFloor = 0.0f;

    // Ring of the newest windowSize input samples, the next one written at frameWrite.
    std::vector<float> longFrame;
    std::vector<float> longSpectrum;
    SpectrumAnalyserSetup longAnalyser;
    std::vector<float> longWork;

    // Half the long window, and its transform size.
    int32_t shortWindowSize = 0;
    int32_t shortTransformSize = 0;
    std::vector<float> shortSpectrum;
    std::vector<double> longBands;
    std::vector<double> shortBands;
    SpectrumAnalyserSetup shortAnalyser;
    std::vector<float> shortWork;

    // One record per hop of the last 128 ms (plus one), read 32 ms apart.
    std::vector<GridRecord> gridHistory;
    int32_t gridPosition = 0;
    int32_t hopsPer32Ms = 0;
    std::vector<double> shortGrid;
    std::vector<double> shortGridPrevious;

    // The hop's candidate notes, handed to the owner after each hop.
    CoreFrame frame;
    std::array<NoteScore, kTableNotes> noteScores {};
    // The hop time at which a MIDI note was last re-struck under a new key.
    std::array<uint64_t, kTableNotes> noteStrikeTimes {};

    HarmonicBandIndex shortProjection;
    HarmonicBandIndex longProjection;
};
