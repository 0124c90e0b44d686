/*
 * Measures how much unexpected energy the harmonics of one note gained while another note sounds.
 * PushSample fills a ring, AnalyseHop turns its newest stretch into a short and a long spectrum
 * per hop, and Compare reads the last 25 hops of both. For each harmonic, Excitation removes the
 * other note's leakage, extrapolates the older hops and scores what the newest hops add to that.
 * AnalyseHop has to run at a steady spacing of 128 samples, because the harmonic table holds the
 * phase advance for that distance.
 */
#include "tracker_engine/stages/octave/SourceModel.h"

#include "tracker_engine/live/ComplexMagnitude.h"
#include "tracker_engine/stages/Wrap.h"

#include <algorithm>
#include <cmath>
#include <numbers>
#include <stdexcept>

namespace octave
{
    namespace
    {
        constexpr int32_t kNotes = SourceModel::kHighestNote - SourceModel::kLowestNote + 1;
        constexpr int32_t kHistory = 25;

        std::unique_ptr<FFT> CreateSourceFFT()
        {
            // A null transform and a standard exception end in the same error, so the caller has
            // one failure to handle.
            try
            {
                auto fft = CreateFFT (SourceModel::kRingLength);
                if (fft != nullptr)
                    return fft;
            }
            catch (const std::exception&)
            {
            }
            throw std::runtime_error ("Could not initialize the source model.");
        }

        // The weights sum to 1, so a steady partial reads equally large through the short and the
        // long window. Entries from length up to the ring length stay 0.
        std::vector<float> CentredHann (int32_t length)
        {
            std::vector<float> w (SourceModel::kRingLength, 0.0f);
            for (int32_t i = 0; i < length; ++i)
                w[static_cast<size_t> (i)] = static_cast<float> (
                    (1.0 - std::cos (2.0 * std::numbers::pi * (i + 0.5) / length)) / length);
            return w;
        }

        // An even length lets Transform centre the window exactly in the 2048-sample frame. At
        // 48000 Hz, 18 ms gives 864 samples and 34 ms gives 1632.
        int32_t EvenLength (int32_t rate, double seconds)
        {
            return 2 * static_cast<int32_t> (std::lroundf (static_cast<float> (rate * seconds * 0.5)));
        }

        float Sinc (float u) noexcept
        {
            if (std::abs (u) < 0.0001f)
                return 1.0f;
            const float x = std::numbers::pi_v<float> * u;
            return std::sin (x) / x;
        }
    }

    SourceModel::SourceModel (int32_t sampleRate)
        : rate (sampleRate),
          shortLength (EvenLength (sampleRate, 0.018)),
          longLength (EvenLength (sampleRate, 0.034)),
          fft (CreateSourceFFT()),
          input (2 * kRingLength, 0.0f),
          shortWindow (CentredHann (shortLength)),
          longWindow (CentredHann (longLength)),
          frame (kRingLength, 0.0f),
          splitReal (kRingLength / 2, 0.0f),
          splitImag (kRingLength / 2, 0.0f),
          shortSpectra (static_cast<size_t> (kHopSlots * kStoredBins)),
          longSpectra (static_cast<size_t> (kHopSlots * kStoredBins)),
          harmonics (static_cast<size_t> (kNotes * kHarmonics))
    {
        for (int32_t n = kLowestNote; n <= kHighestNote; ++n)
        {
            const float fundamental = 440.0f * exp2f (static_cast<float> (n - 69) / 12.0f);
            for (int32_t h = 1; h <= kHarmonics; ++h)
            {
                auto& entry = harmonics[static_cast<size_t> ((n - kLowestNote) * kHarmonics + h - 1)];
                entry.frequency = static_cast<float> (h) * fundamental;
                // The harmonic's place in fractional bins. For 440 Hz at 48000 Hz it is 18.77, so
                // firstBin is 17 and the four cubic interpolation weights cover bins 17 to 20 with
                // t = 0.77. The weights sum to 1.
                const double p = entry.frequency * static_cast<double> (kRingLength) / rate;
                const double whole = std::trunc (p);
                const auto t = static_cast<float> (p - whole);
                entry.firstBin = static_cast<int32_t> (whole) - 1;
                entry.weight = { -0.5f * t * (1 - t) * (1 - t), 1 - 2.5f * t * t + 1.5f * t * t * t,
                                 0.5f * t + 2 * t * t - 1.5f * t * t * t, -0.5f * t * t * (1 - t) };
                // Phase a steady partial gains over one hop of 128 samples; Excitation uses it to
                // turn older hops onto the newest.
                const double phi = 2.0 * std::numbers::pi * entry.frequency * 128.0 / rate;
                entry.hopCos = static_cast<float> (std::cos (phi));
                entry.hopSin = static_cast<float> (std::sin (phi));
            }
        }
    }

    SourceModel::~SourceModel() = default;

    // The spectra are not cleared. Setting hopsAnalysed to 0 is enough, because Compare answers
    // only after 25 new hops have overwritten the slots it reads.
    void SourceModel::Reset() noexcept
    {
        writeIndex = hopSlot = hopsAnalysed = 0;
        std::fill (input.begin(), input.end(), 0.0f);
        level = 0.0f;
    }

    void SourceModel::PushSample (float x) noexcept
    {
        x = std::isfinite (x) ? std::clamp (x, -16.0f, 16.0f) : 0.0f;
        // Each sample is stored twice, one ring length apart, so that the newest samples can be
        // read as one unbroken run wherever writeIndex stands.
        input[static_cast<size_t> (writeIndex)] = x;
        input[static_cast<size_t> (writeIndex + kRingLength)] = x;
        writeIndex = (writeIndex + 1) % kRingLength;
    }

    void SourceModel::Transform (int32_t length, const std::vector<float>& window, std::complex<float>* out) noexcept
    {
        std::fill (frame.begin(), frame.end(), 0.0f);
        const float* newest = input.data() + writeIndex + kRingLength - length;
        float* target = frame.data() + (kRingLength - length) / 2;
        for (int32_t i = 0; i < length; ++i)
            target[i] = newest[i] * window[static_cast<size_t> (i)];
        fft->ForwardPacked (frame.data(), splitReal.data(), splitImag.data());
        // Alternating signs move the phase reference to the frame centre.
        for (int32_t k = 0; k < kStoredBins; ++k)
        {
            const float sign = (k & 1) != 0 ? -1.0f : 1.0f;
            out[k] = { sign * splitReal[static_cast<size_t> (k)], sign * splitImag[static_cast<size_t> (k)] };
        }
    }

    void SourceModel::AnalyseHop() noexcept
    {
        // Advanced before writing, so hopSlot names the newest spectra and hopSlot - j those of j
        // hops earlier.
        hopSlot = (hopSlot + 1) % kHopSlots;
        hopsAnalysed = std::min (hopsAnalysed + 1, kHopSlots);
        Transform (shortLength, shortWindow, shortSpectra.data() + hopSlot * kStoredBins);
        std::complex<float>* longest = longSpectra.data() + hopSlot * kStoredBins;
        Transform (longLength, longWindow, longest);

        float energy = 0.0f;
        for (int32_t k = 0; k < kStoredBins; ++k)
            energy += std::norm (longest[k]);
        // A slow average of the overall spectral size. Excitation scales its noise floor and its
        // salience by it, which keeps the scores largely independent of input gain.
        level = 0.9f * level + 0.1f * std::sqrt (energy);
    }

    const SourceModel::Harmonic& SourceModel::HarmonicOf (int32_t note, int32_t h) const noexcept
    {
        return harmonics[static_cast<size_t> ((note - kLowestNote) * kHarmonics + h - 1)];
    }

    std::pair<float, float> SourceModel::Compare (int32_t x, int32_t y) const noexcept
    {
        // The range checks also protect the harmonic table, which HarmonicOf indexes without a
        // check of its own.
        if (x == y || x < kLowestNote || x > kHighestNote || y < kLowestNote || y > kHighestNote
            || hopsAnalysed < kHopsBeforeAnswers)
            return { 0.0f, 0.0f };
        return { Excitation (x, y), Excitation (y, x) };
    }

    // Sums a score over the harmonics of x that can be told apart from those of y. A harmonic
    // scores when its newest hops exceed the prediction, in phase with the partial itself.
    float SourceModel::Excitation (int32_t x, int32_t y) const noexcept
    {
        const float interfererBase = HarmonicOf (y, 1).frequency;
        float total = 0.0f;
        float largest = 0.0f;
        bool any = false;
        for (int32_t i = 1; i <= kHarmonics; ++i)
        {
            const auto& own = HarmonicOf (x, i);
            // Interpolation reads four bins from firstBin, so 252 is the last start that stays
            // within the 256 stored.
            if (own.firstBin > kStoredBins - 4)
                continue;
            const float fi = own.frequency;
            // The harmonic of y nearest to this one. With x at 220 Hz and y at 440 Hz, the third
            // harmonic at 660 Hz is set against 880 Hz, while the second falls on 440 Hz and is
            // skipped below as shared.
            const auto c = std::clamp (static_cast<int32_t> (std::lroundf (fi / interfererBase)), 1, kHarmonics);
            const auto& other = HarmonicOf (y, c);
            const float g = other.frequency;
            // A harmonic shared with the other note cannot tell which of the two was plucked.
            if (std::abs (g - fi) < std::max (0.008f * fi, 8.0f))
                continue;

            // The lower five harmonics use the long window, which separates close partials better;
            // the higher ones use the short window, which reacts faster.
            const bool useLong = i < 6;
            const int32_t n = useLong ? longLength : shortLength;
            const std::complex<float>* spectra = useLong ? longSpectra.data() : shortSpectra.data();

            float leak = 0.0f;
            if (other.firstBin >= 1 && other.firstBin <= kStoredBins - 4
                && std::abs (g - fi) < 2.6f * static_cast<float> (rate) / static_cast<float> (n))
            {
                // The Hann window's response at the distance between the two partials, in units of
                // rate / n. One unit apart gives 0.5, so half of the neighbour's amplitude shows
                // up here.
                const float delta = (g - fi) * static_cast<float> (n) / static_cast<float> (rate);
                leak = Sinc (delta) + 0.5f * (Sinc (delta + 1.0f) + Sinc (delta - 1.0f));
            }
            // Near 1 the two partials are hardly separable, and dividing by 1 - leak² would blow
            // up the noise.
            if (std::abs (leak) > 0.89f)
                continue;

            std::array<std::complex<float>, kHistory> z;
            const std::complex<float> advance (own.hopCos, own.hopSin);
            std::complex<float> rotor (1.0f, 0.0f);
            for (int32_t j = 0; j < kHistory; ++j)
            {
                const std::complex<float>* s = spectra + stages::Wrap (hopSlot - j, kHopSlots) * kStoredBins;
                std::complex<float> u {};
                for (int32_t k = 0; k < 4; ++k)
                    u += own.weight[static_cast<size_t> (k)] * s[own.firstBin + k];
                if (leak != 0.0f)
                {
                    std::complex<float> v {};
                    for (int32_t k = 0; k < 4; ++k)
                        v += other.weight[static_cast<size_t> (k)] * s[other.firstBin + k];
                    // Both readings mix the two partials: u = a + leak·b and v = b + leak·a.
                    // Solving for a gives this line; with leak 0.5 the numerator is 0.75a and the
                    // divisor 0.75.
                    u = (u - leak * v) / (1.0f - leak * leak);
                }
                // Undoes the phase advance over j hops, so a steady partial gives nearly the same
                // z in every hop and differences show real change.
                z[static_cast<size_t> (j)] = u * rotor;
                rotor *= advance;
            }

            // The growth of the recent change, from consecutive differences 8..19 hops back.
            const auto d = [&z] (int32_t j) { return z[static_cast<size_t> (j)] - z[static_cast<size_t> (j + 1)]; };
            std::complex<float> q {};
            float e = 0.0f;
            for (int32_t j = 8; j <= 19; ++j)
            {
                q += d (j - 1) * std::conj (d (j));
                e += std::norm (d (j));
            }
            // The least-squares factor from one difference to the next newer one. The small
            // constant gives 0 in silence, and limiting the size to 1 keeps the extrapolation from
            // growing.
            std::complex<float> h = q / (e + 1e-15f);
            if (live::ComplexMagnitude (h) > 1.0f)
                h /= live::ComplexMagnitude (h);
            // The sum h + h² + h³ + h⁴ + h⁵ carries the last known difference over five hops. With
            // h = 1 it is 5, a straight-line continuation; with h = 0.5 it is about 0.97.
            const std::complex<float> g5 = h * (1.0f + h * (1.0f + h * (1.0f + h * (1.0f + h))));
            const auto predicted = [&] (int32_t k)
            {
                return z[static_cast<size_t> (k + 5)] + g5 * (z[static_cast<size_t> (k + 5)] - z[static_cast<size_t> (k + 6)]);
            };

            const std::complex<float> residual = 0.45f * (z[0] - predicted (0)) + 0.34f * (z[1] - predicted (1))
                                                 + 0.21f * (z[2] - predicted (2));
            const std::complex<float> recent = 0.45f * z[0] + 0.34f * z[1] + 0.21f * z[2];
            // The same prediction tested on five older hops shows how far it usually misses for
            // this harmonic; the floor takes the mean of those misses.
            float background = 0.0f;
            float amplitude = 0.0f;
            for (int32_t k = 8; k <= 16; k += 2)
            {
                background += live::ComplexMagnitude (z[static_cast<size_t> (k)] - predicted (k));
                amplitude += live::ComplexMagnitude (z[static_cast<size_t> (k)]);
            }
            const float floor = 0.2f * background + 0.008f * amplitude + 0.00022f * level + 1e-8f;

            const float r = live::ComplexMagnitude (residual);
            // The cosine between the partial and its unexplained part. A sudden loss of energy
            // points the other way and, below -0.12, scores nothing.
            const float coherence = (recent * std::conj (residual)).real() / (live::ComplexMagnitude (recent) * r + 1e-15f);
            // The unexplained part must exceed the floor about 1.65 times before it scores at all.
            const float novelty = std::log (std::max (r / floor, 1.0f)) - 0.5f;
            const float salience = std::sqrt (r / (0.004f * level + 1e-8f));
            const float score = std::clamp (coherence + 0.12f, 0.0f, 1.0f) * std::max (novelty, 0.0f)
                                * std::min (salience, 2.5f) / (1.0f + 0.065f * static_cast<float> (i));
            total += score;
            largest = any ? std::max (largest, score) : score;
            any = true;
        }
        // Most of the largest term is taken away: one loud harmonic alone counts for little.
        return any ? total - 0.58f * largest : 0.0f;
    }
}
