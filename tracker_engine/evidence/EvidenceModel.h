#pragma once

#include "tracker_engine/evidence/FractionalBinKernel.h"

#include <array>
#include <complex>
#include <cstdint>
#include <memory>

namespace agreement57
{
    class FftAnalyser;

    // One note's evidence of the hop.
    struct EvidenceRow
    {
        // How strongly one odd harmonic shows a fresh attack that another odd harmonic has sustained since, 0..1.
        float onsetSustain = 0.0f;
        // The even-harmonic salience the row was evaluated with.
        float salience = 0.0f;
    };

    // The lag and harmonics behind a row's onset-sustain score.
    struct EvidenceBestLag
    {
        float lag = 0.0f;
        float onset = 0.0f;
        float sustain = 0.0f;
        int32_t onsetHarmonic = 0;
        int32_t sustainHarmonic = 0;
    };

    // Once per hop, scores for MIDI 52..73 how strongly the odd harmonics (1, 3, 5, 7) show an attack, some hops
    // back, that has been sustained until now: a 48-hop ring of per-harmonic level, onset and tonal values read at
    // lags of up to 30 hops, the notes with too little even-harmonic salience left out.
    class EvidenceModel
    {
    public:
        static constexpr int32_t kFirstNote = 52;
        static constexpr int32_t kNotes = 22;
        static constexpr int32_t kOddHarmonics = 4;
        static constexpr int32_t kRing = 48;

        // Throws std::invalid_argument unless rate is 44100 or 48000. The evidence tracker uses profile 6: the
        // harmonics snapped to the 44.1-kHz bin grid and lags that scale with the rate.
        EvidenceModel (int32_t rate, int32_t profile);
        ~EvidenceModel();

        // salience: per row, the salience of the note twelve semitones up (HarmonicBinTable). The rows stay valid
        // until the next call.
        const std::array<EvidenceRow, kNotes>& Evaluate (const FftAnalyser& analyser, const float* salience) noexcept;
        void Reset() noexcept;

        int32_t LagCount() const noexcept;
        float RateScale() const noexcept;
        // Hops and fraction of lag A (k) or B (k + 5) of k = 1..LagCount.
        int32_t LagWhole (int32_t k, bool b) const noexcept;
        float LagFraction (int32_t k, bool b) const noexcept;
        // The kernel reading odd harmonic index 0..3 of row i in the short window.
        const FractionalBinKernel& ShortKernel (int32_t i, int32_t harmonic) const noexcept;
        const EvidenceBestLag& BestLag (int32_t i) const noexcept;

    private:
        struct State;
        std::unique_ptr<State> state;
    };
}
