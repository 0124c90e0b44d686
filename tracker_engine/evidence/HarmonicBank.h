#pragma once

#include <array>
#include <complex>
#include <cstdint>
#include <memory>

namespace agreement57
{
    class BaseAnalysis;

    // How one harmonic of the note an octave below overlaps the partner note's two nearest harmonics in a bank's
    // window: least-squares weights of the partner harmonics, per phase (0: real parts, 1: imaginary parts).
    struct HarmonicOverlap
    {
        // Partner harmonic indices counted from 0.
        int32_t lower = 0;
        int32_t upper = 1;
        float weights[2][2] {};
        float residual[2] { 1.0f, 1.0f };
        bool free = false;
    };

    // The model of one harmonic of the note an octave below, fitted to three pitch-synchronous measurements one
    // delay D apart (the last at the analysis time T). Amplitudes are half amplitudes with their phase at T; their
    // magnitude belongs to the measuring window's centre, one period before T.
    struct HarmonicModel
    {
        // The least-squares variant: log-magnitude and unwrapped phase (after the expected advance) fitted as lines.
        std::complex<float> fitted;
        float fittedSlope = 0.0f;
        // The latest measurement, decaying by the last magnitude ratio.
        std::complex<float> latest;
        float latestSlope = 0.0f;
        // Phase deviation per D beyond the harmonic's nominal advance, shared by both variants.
        float deviation = 0.0f;
        // How far the model missed the bank window's own measurement at T.
        float residual = 0.0f;
    };

    // One bank's cached analysis of one note.
    struct BankNoteRecord
    {
        static constexpr int32_t kOverlaps = 12;
        static constexpr int32_t kModelHarmonics = 16;

        uint64_t analysisTime = 0;
        int32_t partner = -1;
        int32_t freeSpan = 0;
        HarmonicOverlap overlaps[kOverlaps] {};
        HarmonicModel harmonics[kModelHarmonics] {};
        int32_t delay = 0;
    };

    struct BankResult
    {
        static constexpr int32_t kSlots = 6;

        uint64_t analysisTime = 0;
        bool found = false;
        bool confirmed = false;
        int32_t freeSlots = 0;
        int32_t coherentSlots = 0;
        float score = 0.0f;
        float bestRatio = 0.0f;
        float ratios[kSlots] {};
        float coherences[kSlots] {};
        // Filled by the cascade of banks: window in ms (0 when nothing was found), banks consulted, free slots.
        int32_t window = 0;
        int32_t mask = 0;
        int32_t count = 0;
    };

    // A bank measures, at quarter rate over a Hann window of a few milliseconds, whether a note n shows harmonics of
    // its own beyond what the note an octave below (n - 12) predicts, once a partner note's leakage is taken out.
    class HarmonicBank
    {
    public:
        static constexpr int32_t kNotes = 91;
        static constexpr int32_t kHarmonics = 30;
        static constexpr int32_t kBands = 16;
        static constexpr int32_t kKernelLength = 160;
        static constexpr int32_t kResponseLength = 1201;
        static constexpr int32_t kMaximumWindow = 256;

        struct Phasor
        {
            std::complex<float> start;
            std::complex<float> step;
        };

        // One bank measurement of a harmonic of n - 12 with the partner's leakage taken out.
        struct Measurement
        {
            std::complex<float> value;
            // The magnitude of the partner leakage that was taken out.
            float reference = 0.0f;
        };

        HarmonicBank (int32_t rate, float milliseconds);

        int32_t WindowLength() const noexcept { return windowLength; }
        int32_t Span() const noexcept { return span; }
        int32_t Hold() const noexcept { return hold; }
        float Sharpness() const noexcept { return sharpness; }
        float Window (int32_t i) const noexcept { return window[static_cast<size_t> (i)]; }
        // The window's amplitude response at hz, linear between whole hertz, 0 from 1200 Hz.
        float Response (float hz) const noexcept;
        float NoteFrequency (int32_t note) const noexcept { return noteFrequencies[static_cast<size_t> (note)]; }
        const Phasor& HarmonicPhasor (int32_t note, int32_t harmonic) const noexcept;
        std::complex<float> Kernel (int32_t band, int32_t j) const noexcept;
        const BankNoteRecord& Record (int32_t note) const noexcept { return records[static_cast<size_t> (note)]; }

        // Note n against partner c at the query time (the analysis's sample count), the partner's run or track
        // having started partnerAge samples before.
        BankResult Check (const BaseAnalysis& analysis, int32_t n, int32_t c, uint64_t time, int32_t partnerAge,
                          bool continuing) noexcept;

        // The overlaps and the model of n - 12 at T = time - partnerAge - hold, into n's record; false when the ring
        // does not reach back far enough.
        bool Analyse (const BaseAnalysis& analysis, int32_t n, int32_t c, uint64_t time, int32_t partnerAge) noexcept;

        // The bank window ending at time t, demodulated at harmonic h (1..12) of n - 12 with the partner leakage of
        // n's record taken out.
        Measurement Measure (const BaseAnalysis& analysis, int32_t n, int32_t h, uint64_t t) const noexcept;

        // What Measure would give at t for the modelled n - 12 alone; variant 0 the fitted, 1 the latest model.
        std::complex<float> Predict (int32_t n, int32_t h, uint64_t t, int32_t variant) const noexcept;

        // Every note record back to empty.
        void Reset() noexcept;

    private:
        std::complex<float> Demodulate (const BaseAnalysis& analysis, int32_t note, int32_t harmonic,
                                        uint64_t t) const noexcept;
        // The model's half amplitudes of the 16 harmonics at a time.
        void ModelAt (const BankNoteRecord& record, float f0, double centre, int32_t variant,
                      std::complex<float>* amplitudes) const noexcept;
        // What modelled harmonics give when the bank window is demodulated at a frequency.
        std::complex<float> Leakage (const std::complex<float>* amplitudes, float f0, float frequency) const noexcept;
        Measurement RemovePartner (const BankNoteRecord& record, int32_t h, std::complex<float> atHarmonic,
                                   const std::complex<float>* partner) const noexcept;
        void FitOverlaps (BankNoteRecord& record, float f0, float partnerFrequency) const noexcept;
        void FitModel (const BaseAnalysis& analysis, BankNoteRecord& record, int32_t n) const noexcept;

        int32_t rate;
        int32_t windowLength;
        int32_t span;
        int32_t hold;
        float sharpness = 1.4f;
        std::array<float, kMaximumWindow> window {};
        std::array<float, kResponseLength> response {};
        std::array<float, kNotes> noteFrequencies {};
        std::array<Phasor, kNotes * kHarmonics> phasors {};
        std::array<BankNoteRecord, kNotes> records {};
        std::array<std::complex<float>, kBands * kKernelLength> kernels {};
    };

    // The 9-ms bank always; the 12-ms and 16-ms banks by mode.
    struct HarmonicBankSet
    {
        HarmonicBankSet (int32_t rate, int32_t mode);

        HarmonicBank bank9;
        std::unique_ptr<HarmonicBank> bank12;
        std::unique_ptr<HarmonicBank> bank16;
        int32_t mode;
    };
}
