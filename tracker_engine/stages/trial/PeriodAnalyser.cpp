/*
 * Measures pitch from how far the harmonics' phases move over one period of a hint pitch. Estimate
 * resamples the last three periods from the ring, folds them into two overlapping windows and
 * takes the median of the pitches the stronger harmonics give. It then uses that pitch to compare
 * the last two real periods point by point. The ring is filled by PushSample; the tables are built
 * once and survive Reset.
 */
#include "tracker_engine/stages/trial/PeriodAnalyser.h"

#include "tracker_engine/stages/Wrap.h"

#include <algorithm>
#include <iterator>
#include <cmath>
#include <numbers>

namespace trial
{
    PeriodAnalyser::PeriodAnalyser (int32_t sampleRate) : rate (sampleRate)
    {
        const float twoPi = 2.0f * std::numbers::pi_v<float>;
        // The two halves of this window add up to 1 at points 32 apart, so folding two equal
        // periods onto each other gives back the period unchanged.
        for (int32_t i = 0; i < 64; ++i)
            window[i] = 0.5f - 0.5f * std::cos (twoPi * (static_cast<float> (i) + 0.5f) / 64.0f);
        for (int32_t k = 1; k <= 6; ++k)
            for (int32_t n = 0; n < 32; ++n)
            {
                const float angle = twoPi * static_cast<float> (k * n) / 32.0f;
                cosine[k - 1][n] = std::cos (angle);
                sine[k - 1][n] = -std::sin (angle);
            }
    }

    void PeriodAnalyser::Reset() noexcept
    {
        writeIndex = 0;
        std::fill (std::begin (ring), std::end (ring), 0.0f);
    }

    void PeriodAnalyser::PushSample (float x) noexcept
    {
        ring[writeIndex] = std::isfinite (x) ? std::clamp (x, -16.0f, 16.0f) : 0.0f;
        writeIndex = (writeIndex + 1) % kRingLength;
    }

    float PeriodAnalyser::Interpolated (float d) const noexcept
    {
        // Cutting off the fraction rounds down only because d is not negative. d = 2.25 gives
        // three quarters of the sample two back and a quarter of the one three back.
        const auto i = static_cast<int32_t> (d);
        const float f = d - static_cast<float> (i);
        const float a = ring[stages::Wrap (writeIndex - 1 - i, kRingLength)];
        const float b = ring[stages::Wrap (writeIndex - 2 - i, kRingLength)];
        return a + (b - a) * f;
    }

    void PeriodAnalyser::Estimate (PeriodEstimate& out, HarmonicLevels* harmonics, float x) const noexcept
    {
        out = {};
        if (! (x >= 38.0f && x <= 91.0f))
            return;

        // The hint's period in samples. The lowest hint, 38, gives about 654 at 48 kHz, so three
        // periods take some 1961 samples and fit the ring.
        const float p0 = (static_cast<float> (rate) / 440.0f) * std::exp2 ((69.0f - x) / 12.0f);
        float s[96];
        // Oldest point first, 32 to a period, so a harmonic of the hint falls on a whole bin.
        for (int32_t j = 0; j < 96; ++j)
            s[j] = Interpolated ((96.0f - static_cast<float> (j) - 0.5f) * (0.03125f * p0));

        float seg1[32];
        float seg2[32];
        for (int32_t n = 0; n < 32; ++n)
        {
            // seg1 folds the two older periods and seg2 the two newer, which puts the windows one
            // nominal period apart.
            seg1[n] = s[n] * window[n] + s[n + 32] * window[n + 32];
            seg2[n] = s[n + 32] * window[n] + s[n + 64] * window[n + 32];
        }

        if (harmonics != nullptr)
            for (int32_t j = 0; j < 8; ++j)
            {
                // The tables stop at harmonic 6, so the first row is stepped through h points at a
                // time instead. Dividing by 16, half the 32 points, turns the sum into an
                // amplitude.
                const int32_t h = j + 3;
                float re = 0.0f;
                float im = 0.0f;
                for (int32_t n = 0; n < 32; ++n)
                {
                    re += seg2[n] * cosine[0][(h * n) % 32];
                    im += seg2[n] * sine[0][(h * n) % 32];
                }
                harmonics->values[j] = std::sqrt (re * re + im * im) / 16.0f;
            }

        float pitches[6];
        float powers[6];
        for (int32_t k = 1; k <= 6; ++k)
        {
            float re1 = 0.0f, im1 = 0.0f, re2 = 0.0f, im2 = 0.0f;
            for (int32_t n = 0; n < 32; ++n)
            {
                re1 += seg1[n] * cosine[k - 1][n];
                im1 += seg1[n] * sine[k - 1][n];
                re2 += seg2[n] * cosine[k - 1][n];
                im2 += seg2[n] * sine[k - 1][n];
            }
            // The weaker of the two windows counts, so a harmonic present in just one of them
            // ranks as weak.
            powers[k - 1] = std::min (re1 * re1 + im1 * im1, re2 * re2 + im2 * im2);
            const float advance = std::atan2 (im2 * re1 - re2 * im1, re1 * re2 + im1 * im2);
            // At the hinted pitch the phase returns to the same place after a period; any advance
            // is detuning, spread over k cycles. An advance of 0.1 rad means 0.27 semitone for k =
            // 1 but 0.14 for k = 2.
            pitches[k - 1] = x + 12.0f * std::log2 (1.0f + advance / (2.0f * std::numbers::pi_v<float> * k));
        }
        out.firstHarmonicPitch = pitches[0];

        const float largest = *std::max_element (std::begin (powers), std::end (powers));
        // In near silence count stays 0 and the mismatches stay 1, though firstHarmonicPitch and
        // harmonics are already filled.
        if (largest < 1e-12f)
            return;

        float kept[6];
        int32_t count = 0;
        // Within about 25 dB of the strongest. The strongest itself passes, so count is at least 1
        // for the divisions below.
        for (int32_t k = 0; k < 6; ++k)
            if (powers[k] >= 0.003f * largest)
                kept[count++] = pitches[k];
        out.count = count;
        // Insertion sort: std::sort over six floats draws a false out-of-bounds warning from g++ 12.
        for (int32_t i = 1; i < count; ++i)
            for (int32_t j = i; j > 0 && kept[j - 1] > kept[j]; --j)
                std::swap (kept[j - 1], kept[j]);
        // Five pitches use index 2 twice; four average indices 1 and 2.
        out.pitch = (kept[(count - 1) / 2] + kept[count / 2]) / 2.0f;
        int32_t agreeing = 0;
        for (int32_t i = 0; i < count; ++i)
            if (std::fabs (kept[i] - out.pitch) < 0.24f)
                ++agreeing;
        out.agreement = static_cast<float> (agreeing) / static_cast<float> (count);

        // The period at the measured pitch: a pitch above the hint shortens it.
        const float p1 = p0 * std::exp2 ((x - out.pitch) / 12.0f);
        float e1 = 0.0f, n1 = 0.0f, e2 = 0.0f, n2 = 0.0f;
        for (int32_t d = 0; d < 32; ++d)
        {
            const float u = (static_cast<float> (d) + 0.5f) * p1 / 32.0f;
            const float a = Interpolated (u);
            const float aSlope = a - Interpolated (u + 3.0f);
            const float b = Interpolated (u + p1);
            const float bSlope = b - Interpolated (u + p1 + 3.0f);
            e1 += (a - b) * (a - b);
            n1 += a * a + b * b;
            e2 += (aSlope - bSlope) * (aSlope - bSlope);
            n2 += aSlope * aSlope + bSlope * bSlope;
        }
        // An exact repeat gives 0 and an inverted one 2, whatever the loudness.
        out.mismatch = e1 / (n1 + 1e-16f);
        out.slopeMismatch = e2 / (n2 + 1e-16f);
        out.slopeLevel = std::sqrt (n2 / 64.0f);
        out.level = std::sqrt (n1 / 64.0f);
    }
}
