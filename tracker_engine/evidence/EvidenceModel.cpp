/*
 * Scores each note by pairing an onset in one odd harmonic some hops ago with a tonal, sustained
 * level in a different odd harmonic now. The constructor prepares kernels, lags and phase advances
 * for the given rate and profile. Each Evaluate call then writes one slot of per-harmonic measures
 * into a ring and searches earlier slots for the best pair. Lags count calls, so Evaluate has to
 * run once per hop of 128 samples, and Reset is needed wherever the signal is not continuous.
 */
#include "tracker_engine/evidence/EvidenceModel.h"

#include "tracker_engine/evidence/FftAnalyser.h"

#include <algorithm>
#include <cmath>
#include <stdexcept>

namespace agreement57
{
    namespace
    {
        // The value at a lag of whole + fraction hops, from the values at whole and whole + 1 hops.
        float AtLag (float atWhole, float atNext, float fraction) { return atWhole + fraction * (atNext - atWhole); }
    }

    // Holds the tables fixed at construction (harmonics, lags, taper) next to the running history
    // (ring, slot, fill) and the latest results. Reset clears only the last two groups.
    struct EvidenceModel::State
    {
        struct FractionalLag
        {
            int32_t whole = 0;
            float fraction = 0.0f;
        };

        // Splits a lag in hops for interpolation between two slots: 6 hops scaled by 48000 / 44100
        // is 6.53, giving whole 6 and fraction 0.53.
        static FractionalLag SplitLag (double lag)
        {
            const double whole = std::floor (lag);
            return { static_cast<int32_t> (whole), static_cast<float> (lag - whole) };
        }

        struct Slot
        {
            std::complex<float> x1;
            float level;
            float onset;
            float tonal;
        };

        // A phase check against the value some hops back, at a fractional hop count.
        struct PhaseLag
        {
            FractionalLag lag;
            std::array<std::complex<float>, 2> advance;
        };

        struct Harmonic
        {
            FractionalBinKernel shortWindow, longWindow, lowerSide, upperSide;
            PhaseLag shortLag, longLag;
        };

        int32_t slot = 0;
        int32_t fill = 0;
        int32_t lagCount = 0;
        double scale = 1.0;
        std::array<std::array<std::array<Slot, kOddHarmonics>, kNotes>, kRing> ring {};
        std::array<std::array<Harmonic, kOddHarmonics>, kNotes> harmonics {};
        std::array<FractionalLag, 32> lagA {};
        std::array<FractionalLag, 32> lagB {};
        std::array<float, 32> taper {};
        FractionalLag level6 {}, level10 {};
        std::array<EvidenceRow, kNotes> rows {};
        std::array<EvidenceBestLag, kNotes> best {};

        // Zero hops is the slot being written. The second modulo brings a negative index back into
        // range. A count of kRing or more would wrap round to a newer slot, so the longest lag
        // plus one must stay below kRing. Slots not yet written read as zero.
        const Slot& Back (int32_t hops, int32_t note, int32_t h) const noexcept
        {
            return ring[static_cast<size_t> (((slot - hops) % kRing + kRing) % kRing)][static_cast<size_t> (note)][static_cast<size_t> (h)];
        }

        float LevelAt (FractionalLag lag, int32_t note, int32_t h) const noexcept
        {
            return AtLag (Back (lag.whole, note, h).level, Back (lag.whole + 1, note, h).level, lag.fraction);
        }

        float OnsetAt (FractionalLag lag, int32_t note, int32_t h) const noexcept
        {
            return AtLag (Back (lag.whole, note, h).onset, Back (lag.whole + 1, note, h).onset, lag.fraction);
        }

        // 0..1: how well the value now continues the value lag hops back with the harmonic's phase advance.
        float Coherence (std::complex<float> now, const PhaseLag& check, int32_t note, int32_t h) const noexcept
        {
            // Both past values are first turned forward to the present by their own advance, then
            // blended. Blending them unturned would mix different phases and could cancel a steady
            // tone.
            std::complex<float> prediction = Back (check.lag.whole, note, h).x1 * check.advance[0];
            if (check.lag.fraction != 0.0f)
                prediction += check.lag.fraction * (Back (check.lag.whole + 1, note, h).x1 * check.advance[1] - prediction);
            const std::complex<float> product = now * std::conj (prediction);
            // This is the cosine of the phase error. The small term keeps silence from dividing
            // zero by zero and yields 0. Cosines up to 0.24 map to 0, and an error of 60 degrees
            // gives (0.5 - 0.24) / 0.76 = 0.34.
            const float c = product.real() / (Magnitude (product) + 1e-10f);
            return std::clamp ((c - 0.24f) / 0.76f, 0.0f, 1.0f);
        }
    };

    EvidenceModel::EvidenceModel (int32_t rate, int32_t profile)
    {
        if (rate != 44100 && rate != 48000)
            throw std::invalid_argument ("Unsupported evidence rate");
        state = std::make_unique<State>();
        auto& s = *state;

        double binWidth = 44100.0 / 2048.0;
        bool snap = true;
        if (profile == 6)
        {
            // Stretches lags so that they span the same time at either rate: 10 hops at 44100
            // become 10.88 hops at 48000, both about 29 ms.
            s.scale = rate / 44100.0;
            s.lagCount = 30;
        }
        else
        {
            // The lag tables hold 32 entries and index 0 is unused, so 31 is the limit. At 44100
            // this gives 30; at 48000 it gives 32, cut to 31.
            s.lagCount = std::min (static_cast<int32_t> (std::ceil (0.085 * rate / 128.0)), 31);
            // Profiles 4, 5 and 6 keep the 44100 bin grid at both rates; the others use the grid
            // of the actual rate.
            if (profile != 4 && profile != 5)
                binWidth = rate / 2048.0;
            snap = profile != 2 && profile != 3;
        }
        for (int32_t k = 1; k <= s.lagCount; ++k)
        {
            s.lagA[static_cast<size_t> (k)] = State::SplitLag (k * s.scale);
            // Lag B lies five hops before lag A, so it samples the level from before the onset
            // that lag A looks at.
            s.lagB[static_cast<size_t> (k)] = State::SplitLag ((k + 5) * s.scale);
            // Favours recent onsets slightly: with 30 lags the factor is 0.92 at lag 15 and 0.84
            // at lag 30.
            s.taper[static_cast<size_t> (k)] = 1.0f - 0.16f * static_cast<float> (k) / static_cast<float> (s.lagCount);
        }
        s.level6 = State::SplitLag (6.0 * s.scale);
        s.level10 = State::SplitLag (10.0 * s.scale);

        const int32_t shortWindow = static_cast<int32_t> (std::lround (0.017 * rate / 4.0));
        const int32_t longWindow = static_cast<int32_t> (std::lround (0.034 * rate / 4.0));
        // Bins are counted at the actual rate, so a frequency on the 44100 grid can fall between
        // bins at 48000: bin 20 becomes 18.375. The clamp bounds the kernel centres, which matters
        // for high harmonics and their upper sides.
        const auto toBin = [rate] (double f) { return std::clamp (f * 2048.0 / rate, 2.0, 239.0); };
        const auto phaseLag = [&] (double f, double lag) {
            State::PhaseLag check { State::SplitLag (lag), {} };
            for (int32_t n = 0; n < 2; ++n)
            {
                // The phase a partial at f gains over the whole hops and over one more, matching
                // the two slots that Coherence blends.
                const auto angle = static_cast<float> (2.0 * M_PI * f * 128.0 * (check.lag.whole + n) / rate);
                check.advance[static_cast<size_t> (n)] = { std::cos (angle), std::sin (angle) };
            }
            return check;
        };
        for (int32_t i = 0; i < kNotes; ++i)
        {
            // Row 0 is MIDI 52 and row 17 is MIDI 69 at 440 Hz.
            const double f0 = 440.0f * std::exp2 (static_cast<float> (i - 17) / 12.0f);
            // The side distance is a whole number of bins, so sides of a snapped partial stay on
            // its grid. For 440 Hz on the 44100 grid, 75 / 21.53 = 3.48 rounds to 3 bins, or 64.6
            // Hz.
            auto sideBins = std::lround (std::min (0.37 * f0, 75.0) / binWidth);
            if (sideBins < 3)
                sideBins = 2;
            const double halfWidth = static_cast<double> (sideBins) * binWidth;
            for (int32_t a = 0; a < kOddHarmonics; ++a)
            {
                const double exactFrequency = (2 * a + 1) * f0;
                // Snapping 440 Hz on the 44100 grid gives bin 20, or 430.7 Hz. Each harmonic is
                // snapped on its own, so the results are not exact multiples.
                const double f = snap ? static_cast<double> (std::lround (exactFrequency / binWidth)) * binWidth : exactFrequency;
                auto& h = s.harmonics[static_cast<size_t> (i)][static_cast<size_t> (a)];
                h.shortWindow = FractionalBinKernel (toBin (f), shortWindow);
                h.longWindow = FractionalBinKernel (toBin (f), longWindow);
                h.lowerSide = FractionalBinKernel (toBin (f - halfWidth), longWindow);
                h.upperSide = FractionalBinKernel (toBin (f + halfWidth), longWindow);
                h.shortLag = phaseLag (f, 2.0 * s.scale);
                h.longLag = phaseLag (f, 5.0 * s.scale);
            }
        }
    }

    // Defined here because destroying the owned State needs its complete type.
    EvidenceModel::~EvidenceModel() = default;

    const std::array<EvidenceRow, EvidenceModel::kNotes>& EvidenceModel::Evaluate (const FftAnalyser& analyser,
                                                                                    const float* salience) noexcept
    {
        auto& s = *state;
        s.slot = (s.slot + 1) % kRing;
        // Counts written slots and stops at kRing.
        s.fill = std::min (s.fill, kRing - 1) + 1;
        const BinPair* shortBank = analyser.Pairs (0);
        const BinPair* longBank = analyser.Pairs (1);

        // Runs for every note, salient or not, because a note that becomes salient later needs its
        // earlier slots.
        for (int32_t i = 0; i < kNotes; ++i)
            for (int32_t a = 0; a < kOddHarmonics; ++a)
            {
                const auto& h = s.harmonics[static_cast<size_t> (i)][static_cast<size_t> (a)];
                const std::complex<float> x1 = h.shortWindow.Evaluate (shortBank);
                const float m2 = Magnitude (h.longWindow.Evaluate (longBank));
                const float m = 0.72f * Magnitude (x1) + 0.28f * m2;
                auto& now = s.ring[static_cast<size_t> (s.slot)][static_cast<size_t> (i)][static_cast<size_t> (a)];
                now.x1 = x1;
                now.level = m;

                const float coherence = 0.42f * s.Coherence (x1, h.shortLag, i, a) + 0.58f * s.Coherence (x1, h.longLag, i, a);
                const float sides = 0.5f * (Magnitude (h.lowerSide.Evaluate (longBank)) + Magnitude (h.upperSide.Evaluate (longBank)));
                // Sides as loud as the partial still leave about 0.42; they must reach about 1.7
                // times its magnitude to bring this to 0. The term in the divisor keeps faint
                // input low.
                const float contrast = std::clamp ((m2 - 0.58f * sides) / (m2 + 6e-5f), 0.0f, 1.0f);
                const float past = 0.55f * s.LevelAt (s.level6, i, a) + 0.45f * s.LevelAt (s.level10, i, a);
                // Needs a level more than 1.18 times the past one. A level of 0.002 against 0.001
                // gives 0.000775 / 0.00212 = 0.37.
                const float rise = std::clamp ((m - 1.18f * past - 4.5e-5f) / (m + 1.2e-4f), 0.0f, 1.0f);
                const float normalised = m / (m + 3.2e-4f);
                // Without a rise the onset is zero, whereas poor contrast and coherence only
                // reduce it, to no less than 0.24 of its value. The tonal measure below drops to
                // zero if either is missing.
                now.onset = std::sqrt (normalised) * rise * (0.37f + 0.63f * contrast) * (0.64f + 0.36f * coherence);
                now.tonal = std::sqrt (contrast) * normalised * coherence;
            }

        for (int32_t i = 0; i < kNotes; ++i)
        {
            auto& row = s.rows[static_cast<size_t> (i)];
            auto& best = s.best[static_cast<size_t> (i)];
            // Cleared before the skip below, so a note that is no longer salient does not keep its
            // old score.
            row = EvidenceRow { 0.0f, salience[i] };
            best = EvidenceBestLag {};
            if (salience[i] < 0.13f || s.fill < 6)
                continue;
            std::array<float, kOddHarmonics> sustain {};
            std::array<float, kOddHarmonics> onset {};
            for (int32_t k = 1; k <= s.lagCount; ++k)
            {
                const auto& lagA = s.lagA[static_cast<size_t> (k)];
                // Lags grow with k, so once one reaches past the written slots the rest do too.
                // Lag B is not checked: where it reaches further back it reads zeros, as if
                // silence came before.
                if (lagA.whole >= s.fill)
                    break;
                const auto& lagB = s.lagB[static_cast<size_t> (k)];
                for (int32_t a = 0; a < kOddHarmonics; ++a)
                {
                    onset[static_cast<size_t> (a)] = s.OnsetAt (lagA, i, a);
                    const auto& now = s.Back (0, i, a);
                    // Asks whether the level now is still above 0.9 of that before the onset. A
                    // level of 0.002 against 0.001 gives 0.52, and its root 0.72 scales the tonal
                    // measure.
                    const float rise = std::clamp ((now.level - 0.9f * s.LevelAt (lagB, i, a) - 2.2e-5f) / (now.level + 9e-5f), 0.0f, 1.0f);
                    sustain[static_cast<size_t> (a)] = std::sqrt (rise) * now.tonal;
                }
                float largest = 0.0f;
                int32_t bestA = 0, bestB = 0;
                for (int32_t a = 0; a < kOddHarmonics; ++a)
                    for (int32_t b = 0; b < kOddHarmonics; ++b)
                        if (a != b && onset[static_cast<size_t> (a)] * sustain[static_cast<size_t> (b)] > largest)
                        {
                            largest = onset[static_cast<size_t> (a)] * sustain[static_cast<size_t> (b)];
                            bestA = a;
                            bestB = b;
                        }
                const float score = std::sqrt (largest) * s.taper[static_cast<size_t> (k)];
                // The strict comparison keeps the shorter lag on a tie and leaves the best lag at
                // its default when nothing scores.
                if (score > row.onsetSustain)
                {
                    row.onsetSustain = score;
                    best = { static_cast<float> (k * s.scale), onset[static_cast<size_t> (bestA)],
                             sustain[static_cast<size_t> (bestB)], 2 * bestA + 1, 2 * bestB + 1 };
                }
            }
        }
        // The reference stays bound to the model's own rows, which the next Evaluate or Reset
        // overwrites.
        return s.rows;
    }

    void EvidenceModel::Reset() noexcept
    {
        auto& s = *state;
        s.slot = 0;
        s.fill = 0;
        // Resetting fill alone would not do: Coherence and LevelAt read slots without checking it,
        // so old sound would count as the past of the new.
        for (auto& slot : s.ring)
            slot = {};
        s.rows = {};
        s.best = {};
    }

    int32_t EvidenceModel::LagCount() const noexcept { return state->lagCount; }
    float EvidenceModel::RateScale() const noexcept { return static_cast<float> (state->scale); }

    // Valid k runs from 1 to LagCount(); b picks the lag before the onset instead of the onset's
    // own.
    int32_t EvidenceModel::LagWhole (int32_t k, bool b) const noexcept
    {
        return (b ? state->lagB : state->lagA)[static_cast<size_t> (k)].whole;
    }

    float EvidenceModel::LagFraction (int32_t k, bool b) const noexcept
    {
        return (b ? state->lagB : state->lagA)[static_cast<size_t> (k)].fraction;
    }

    // Takes the harmonic's index, not its number: 0, 1, 2 stand for harmonics 1, 3, 5.
    const FractionalBinKernel& EvidenceModel::ShortKernel (int32_t i, int32_t harmonic) const noexcept
    {
        return state->harmonics[static_cast<size_t> (i)][static_cast<size_t> (harmonic)].shortWindow;
    }

    const EvidenceBestLag& EvidenceModel::BestLag (int32_t i) const noexcept { return state->best[static_cast<size_t> (i)]; }
}
