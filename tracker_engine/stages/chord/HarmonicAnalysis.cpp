/*
 * Measures how strongly and at what pitch harmonics sound, from the phase they gain between two
 * successive hops. PushSample fills a ring, AnalyseHop windows its newest samples and transforms
 * them into one of two alternating banks, and EstimateHarmonic compares both banks at one
 * frequency through Interpolate. SpectrumAt reads the newest bank alone. AnalyseHop must therefore
 * run once per hop, after that hop's samples and before any reading, with times that are 128
 * samples apart.
 */
#include "tracker_engine/stages/chord/HarmonicAnalysis.h"

#include "dsp/fft/VectorRoutines.h"

#include <algorithm>
#include <cmath>
#include <numbers>
#include <stdexcept>

namespace chord
{
    namespace
    {
        std::unique_ptr<FFT> CreateHarmonicFFT()
        {
            // A null result and a standard exception both fall through to the one error below, so
            // callers have a single failure to handle.
            try
            {
                auto fft = CreateFFT (HarmonicAnalysis::kSize);
                if (fft != nullptr)
                    return fft;
            }
            catch (const std::exception&)
            {
            }
            throw std::runtime_error ("Could not allocate harmonic analysis.");
        }

        // A Hann window at half-sample offsets with unit sum, so that a sinusoid of amplitude A on a bin reads A.
        std::vector<float> UnitSumHann (int32_t rate, float seconds)
        {
            // The seconds given are half the window's full length: 0.018 at 48000 makes 1728
            // samples, or 36 ms. Doubling after rounding keeps the length even, so it centres
            // exactly in the transform.
            const int32_t length = 2 * static_cast<int32_t> (std::lroundf (seconds * static_cast<float> (rate)));
            std::vector<float> w (static_cast<size_t> (length));
            for (int32_t i = 0; i < length; ++i)
                w[static_cast<size_t> (i)]
                    = static_cast<float> ((1.0 - std::cos (2.0 * std::numbers::pi * (i + 0.5) / length)) / length);
            return w;
        }

        // Passes through the middle points, p1 at t = 0 and p2 at t = 1, so a frequency right on a
        // bin reads that bin's own value.
        float CatmullRom (float p0, float p1, float p2, float p3, float t) noexcept
        {
            return p1
                   + 0.5f * t
                         * ((p2 - p0) + t * ((2.0f * p0 - 5.0f * p1 + 4.0f * p2 - p3) + t * (3.0f * (p1 - p2) + p3 - p0)));
        }
    }

    HarmonicAnalysis::HarmonicAnalysis (int32_t rate)
        : rate (rate), ring (2 * kSize, 0.0f), frame (kSize, 0.0f)
    {
        const float durations[2] { 0.018f, 0.03f };
        for (int32_t w = 0; w < 2; ++w)
        {
            windows[w].weights = UnitSumHann (rate, durations[w]);
            windows[w].real.assign (2 * kBins, 0.0f);
            windows[w].imag.assign (2 * kBins, 0.0f);
        }
        fft = CreateHarmonicFFT();
    }

    float HarmonicAnalysis::CleanSample (float x) noexcept
    {
        // A single NaN or infinity would spread into every bin of each transform whose window
        // covers it; clamp alone would let a NaN through.
        return std::isfinite (x) ? std::clamp (x, -16.0f, 16.0f) : 0.0f;
    }

    void HarmonicAnalysis::Reset() noexcept
    {
        std::fill (ring.begin(), ring.end(), 0.0f);
        writeIndex = 0;
        bank = 0;
        for (auto& w : windows)
        {
            // The banks need no clearing: a lastTime of 0 denies the first hop any estimates, and
            // by the second both banks have been rewritten.
            w.lastTime = 0;
            w.contiguous = false;
        }
    }

    void HarmonicAnalysis::PushSample (float x) noexcept
    {
        const float clean = CleanSample (x);
        ring[static_cast<size_t> (writeIndex)] = clean;
        // The second copy, kSize further on, lets AnalyseHop read the newest samples as one
        // unbroken run ending just before writeIndex + kSize, wherever the ring has wrapped.
        ring[static_cast<size_t> (writeIndex + kSize)] = clean;
        writeIndex = (writeIndex + 1) & (kSize - 1);
    }

    void HarmonicAnalysis::AnalyseHop (uint64_t time, bool withLong) noexcept
    {
        bank = 1 - bank;
        for (int32_t index = 0; index < (withLong ? 2 : 1); ++index)
        {
            auto& w = windows[index];
            // Phase advance is converted to pitch for exactly 128 samples, so a skipped hop makes
            // the older bank useless for comparison.
            w.contiguous = w.lastTime != 0 && time == w.lastTime + 128;
            w.lastTime = time;

            const auto length = static_cast<int32_t> (w.weights.size());
            std::fill (frame.begin(), frame.end(), 0.0f);
            VectorRoutines::Multiply (ring.data() + writeIndex + kSize - length, w.weights.data(),
                                      frame.data() + (kSize - length) / 2, static_cast<size_t> (length));
            fft->ForwardPacked (frame.data(), w.real.data() + bank * kBins, w.imag.data() + bank * kBins);
        }
    }

    bool HarmonicAnalysis::Interpolate (const Window& window, int32_t bankIndex, float frequency,
                                        std::complex<float>& value) const noexcept
    {
        const float b = frequency * static_cast<float> (kSize) / static_cast<float> (rate);
        // Leaves room for the four bins k - 1 to k + 2 and keeps bin 0 out; the negated form also
        // rejects NaN. At 48000, 440 Hz is b = 37.55 and reads bins 36 to 39.
        if (! (b >= 2.0f && b < static_cast<float> (kBins - 2)))
            return false;
        const auto k = static_cast<int32_t> (std::floor (b));
        const float t = b - static_cast<float> (k);
        const float* re = window.real.data() + bankIndex * kBins;
        const float* im = window.imag.data() + bankIndex * kBins;
        float pr[4];
        float pi[4];
        for (int32_t j = 0; j < 4; ++j)
        {
            const int32_t bin = k - 1 + j;
            // Refers each bin's phase to the centre of the frame, where the window sits.
            const float sign = (bin & 1) != 0 ? -1.0f : 1.0f;
            pr[j] = sign * re[bin];
            pi[j] = sign * im[bin];
        }
        // Blending real and imaginary parts works because the sign flip above has removed the
        // alternation between neighbouring bins, which would otherwise cancel.
        value = { CatmullRom (pr[0], pr[1], pr[2], pr[3], t), CatmullRom (pi[0], pi[1], pi[2], pi[3], t) };
        return true;
    }

    HarmonicEstimate HarmonicAnalysis::EstimateHarmonic (int32_t window, int32_t h, float f0) const noexcept
    {
        const auto& w = windows[window];
        if (! w.contiguous)
            return {};
        const float fh = f0 * static_cast<float> (h);
        std::complex<float> current;
        std::complex<float> previous;
        if (! Interpolate (w, bank, fh, current) || ! Interpolate (w, 1 - bank, fh, previous))
            return {};
        // The weaker of the two hops counts, so a partial that has just begun or ended does not
        // pass as strong.
        const float magnitude = std::min (std::abs (current), std::abs (previous));
        if (! (magnitude >= 3e-5f))
            return {};
        const float phi = std::arg (current * std::conj (previous)) / (2.0f * std::numbers::pi_v<float>);
        const float expected = fh * 128.0f / static_cast<float> (rate);
        // The advance unwrapped to the whole number of cycles nearest the expected one.
        const float cycles = static_cast<float> (std::lroundf (expected - phi)) + phi;
        // The logarithm below needs a positive advance.
        if (cycles <= 0.0f)
            return {};
        // 56320 is 440 times the 128-sample hop, so A at 440 Hz comes out as 69. For 440 Hz at
        // 48000, 1.173 cycles are expected; a phi of 0.18 unwraps to 1.18, which is 442.5 Hz and a
        // pitch of about 69.10.
        const float pitch
            = 12.0f * std::log2 (cycles * static_cast<float> (rate) / (static_cast<float> (h) * 56320.0f)) + 69.0f;
        return { magnitude, pitch };
    }

    std::complex<float> HarmonicAnalysis::SpectrumAt (int32_t window, float frequency) const noexcept
    {
        std::complex<float> value;
        if (! Interpolate (windows[window], bank, frequency, value))
            return {};
        return value;
    }

    int32_t HarmonicAnalysis::WindowLength (int32_t window) const noexcept
    {
        return static_cast<int32_t> (windows[window].weights.size());
    }
}
