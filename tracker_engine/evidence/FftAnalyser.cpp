#include "tracker_engine/evidence/FftAnalyser.h"

#include "tracker_engine/evidence/OnsetTemplateTable.h"

#include "tracker_engine/live/NoteFrequency.h"

#include <algorithm>
#include <cmath>
#include <stdexcept>
#include <vector>

namespace agreement57
{
    namespace
    {
        constexpr float kHarmonicWeights[FftAnalyser::kHarmonics] { 1.0f, 0.91f, 0.83f, 0.77f, 0.71f, 0.67f, 0.63f, 0.6f };
        constexpr int32_t kValueTypes = 5;

        float Sinc (double u)
        {
            return static_cast<float> (std::fabs (u) < 1e-8 ? 1.0 : std::sin (M_PI * u) / (M_PI * u));
        }

        int32_t Slot (int32_t slot) { return (slot + 2 * FftAnalyser::kHistory) % FftAnalyser::kHistory; }

        // Per note (MIDI 38..86) and value type, the harmonic sums of one bank.
        struct NoteSums
        {
            float p[kValueTypes];
            float q[kValueTypes];
            float d[kValueTypes];
            float f[kValueTypes];
            float mx[kValueTypes];
        };

        float Contrast (float a, float b, float epsilon) { return (a - b) / (a + b + epsilon); }
    }

    FftAnalyser::FftAnalyser (int32_t sampleRate, const float* configuration)
        : rate (sampleRate),
          shortLag (static_cast<int32_t> (std::lround (sampleRate * 0.009 * 0.0078125))),
          longLag (static_cast<int32_t> (std::lround (sampleRate * 0.02 * 0.0078125))),
          binSpacing (static_cast<float> (sampleRate) * 0.00048828125f)
    {
        // Other rates would not fit the long window into the transform.
        if (rate != 44100 && rate != 48000)
            throw std::invalid_argument ("Unsupported FFT analyser rate");
        std::copy (configuration, configuration + kModelValues, model.begin());
        BuildBank (banks[0], 0.017);
        BuildBank (banks[1], 0.034);
        std::vector<float> block0 (kTemplateBlockRows * kBins), block1 (kTemplateBlockRows * kBins);
        TemplateBlock (0, block0.data());
        TemplateBlock (1, block1.data());
        onsets = std::make_unique<TemplateOnsetAnalysis> (rate, block0.data(), block1.data());
        Reset();
    }

    void FftAnalyser::BuildBank (SpectrumBank& bank, double seconds)
    {
        bank.transform = std::make_unique<ComplexFFT> (kTransformLength);
        const int32_t n = static_cast<int32_t> (std::lround (seconds * rate * 0.25));
        bank.windowLength = n;
        for (int32_t i = 0; i < n; ++i)
            bank.window[static_cast<size_t> (i)]
                = static_cast<float> (2.0 * (1.0 - std::cos (2.0 * M_PI * (i + 0.5) / n)) / n);
        for (int32_t k = 0; k < kBins; ++k)
        {
            const float x = static_cast<float> (k) * binSpacing / 410.0f;
            bank.tilt[static_cast<size_t> (k)] = x < 0.25f ? 0.726986229f : std::pow (std::min (x, 9.0f), 0.23f);
        }
        for (int32_t note = 0; note < kTemplateNotes; ++note)
        {
            const double f = live::NoteFrequency (note + kFirstTemplateNote);
            for (int32_t h = 1; h <= kHarmonics; ++h)
            {
                bank.harmonicBins[static_cast<size_t> (note)][static_cast<size_t> (h - 1)]
                    = static_cast<int32_t> (std::lround (h * f / binSpacing));
                bank.valleyBins[static_cast<size_t> (note)][static_cast<size_t> (h - 1)]
                    = static_cast<int32_t> (std::lround ((h + 0.5) * f / binSpacing));
            }

            const auto& amplitudes = kOnsetTemplateTable[note];
            for (int32_t half = 0; half < 2; ++half)
            {
                auto& row = bank.templates[static_cast<size_t> (2 * note + half)];
                double norm = 0.0;
                for (int32_t k = 0; k < kBins; ++k)
                {
                    float value = 0.0f;
                    if (k > 1)
                    {
                        const double fk = static_cast<double> (static_cast<float> (k) * binSpacing);
                        float sum = 0.0f;
                        for (int32_t h = 1; h <= kHarmonics; ++h)
                        {
                            const double x = (fk - h * f) * n / (rate * 0.25);
                            if (std::fabs (x) > 2.5)
                                continue;
                            const float lobe = std::fabs (Sinc (x) + 0.5f * (Sinc (x - 1.0) + Sinc (x + 1.0)));
                            sum += amplitudes[half * kHarmonics + h - 1] * lobe;
                        }
                        value = bank.tilt[static_cast<size_t> (k)] * std::sqrt (sum);
                    }
                    row[static_cast<size_t> (k)] = value;
                    norm += static_cast<double> (value) * value;
                }
                const auto scale = static_cast<float> (std::sqrt (std::max (1e-12, norm)));
                for (auto& value : row)
                    value /= scale;
            }
        }
    }

    void FftAnalyser::PushSamples (const float* samples, size_t count) noexcept
    {
        decimator.Push (samples, count);
    }

    void FftAnalyser::AnalyseHop() noexcept
    {
        hopCounter = (hopCounter + 1) % kHistory;
        const int32_t c = hopCounter;
        for (auto& bank : banks)
        {
            float* real = bank.transform->Real();
            float* imag = bank.transform->Imag();
            std::fill (real, real + kTransformLength, 0.0f);
            std::fill (imag, imag + kTransformLength, 0.0f);
            const float* newest = decimator.Newest (bank.windowLength);
            for (int32_t i = 0; i < bank.windowLength; ++i)
                real[i] = newest[i] * bank.window[static_cast<size_t> (i)];
            bank.transform->Forward();
            auto& magnitudes = bank.magnitudes[static_cast<size_t> (c)];
            for (int32_t k = 0; k < kBins; ++k)
                magnitudes[static_cast<size_t> (k)] = std::sqrt (real[k] * real[k] + imag[k] * imag[k]);

            const auto& shortAgo = bank.magnitudes[static_cast<size_t> (Slot (c - shortLag))];
            const auto& longAgo = bank.magnitudes[static_cast<size_t> (Slot (c - longLag))];
            for (int32_t k = 2; k < kBins; ++k)
            {
                const auto i = static_cast<size_t> (k);
                bank.onset[i] = bank.tilt[i]
                                * std::sqrt (std::max (0.0f, 0.975f * magnitudes[i] - 0.7f * shortAgo[i]
                                                                 - 0.3f * longAgo[i] - 1.8e-5f));
            }
        }
    }

    void FftAnalyser::ComputeFeatures (float* rows) noexcept
    {
        const int32_t c = hopCounter;
        for (int32_t b = 0; b < kBanks; ++b)
        {
            auto& bank = banks[static_cast<size_t> (b)];
            float values[kValueTypes][kBins] {};
            float s0 = 0.1f, s1 = 0.1f, s3 = 0.1f;
            const auto& newer = bank.history;
            const float* real = bank.transform->Real();
            const float* imag = bank.transform->Imag();
            const auto& magnitudes = bank.magnitudes[static_cast<size_t> (c)];
            const auto& shortAgo = bank.magnitudes[static_cast<size_t> (Slot (c - shortLag))];
            const auto& longAgo = bank.magnitudes[static_cast<size_t> (Slot (c - longLag))];
            for (int32_t k = 2; k < kBins; ++k)
            {
                const auto i = static_cast<size_t> (k);
                std::complex<float> sum;
                float newEnergy = 0.0f, oldEnergy = 0.0f;
                for (int32_t d = 0; d < 3; ++d)
                {
                    const auto& recent = newer[static_cast<size_t> (Slot (c - shortLag - d))][i];
                    const auto& older = newer[static_cast<size_t> (Slot (c - 2 * shortLag - d))][i];
                    sum += recent * std::conj (older);
                    newEnergy += std::norm (recent);
                    oldEnergy += std::norm (older);
                }
                const float turn = Magnitude (sum);
                const float gain = std::min (turn / (oldEnergy + 1e-9f), 1.12f);
                const float coherence = std::min (turn / std::sqrt (newEnergy * oldEnergy + 1e-16f), 1.0f);
                const auto y = newer[static_cast<size_t> (Slot (c - shortLag))][i] * sum * gain / (turn + 1e-14f);
                const std::complex<float> x { real[k], imag[k] };
                pairs[static_cast<size_t> (b)][i] = { x, y };

                const float m = magnitudes[i];
                const float expected = 0.7f * shortAgo[i] + 0.3f * longAgo[i];
                const float fall = std::max (0.0f, 0.975f * expected - m - 1.8e-5f);
                const float deviation = Magnitude (x - y);
                const float phase = std::max (
                    0.0f, coherence * std::sqrt (std::max (0.0f, deviation * deviation
                                                                     - (m - Magnitude (y)) * (m - Magnitude (y))))
                              - 1.8e-5f);
                const float novelty = std::max (
                    0.0f, coherence * deviation + (1.0f - coherence) * std::max (0.0f, m - expected) - 1.8e-5f);
                const float tilt = bank.tilt[i];
                values[0][k] = bank.onset[i];
                values[1][k] = tilt * std::sqrt (fall);
                values[2][k] = tilt * std::sqrt (phase);
                values[3][k] = tilt * std::sqrt (novelty);
                values[4][k] = tilt * std::sqrt (m);
                s0 += values[0][k];
                s1 += values[1][k];
                s3 += values[3][k];
                bank.history[static_cast<size_t> (c)][i] = x;
            }

            // Notes 40..79 are all the candidates and their octave and semitone neighbours read.
            NoteSums sums[kTemplateNotes] {};
            for (int32_t note = 40; note <= 79; ++note)
            {
                auto& s = sums[note - kFirstTemplateNote];
                const auto& harmonicBins = bank.harmonicBins[static_cast<size_t> (note - kFirstTemplateNote)];
                const auto& valleyBins = bank.valleyBins[static_cast<size_t> (note - kFirstTemplateNote)];
                for (int32_t i = 0; i < kValueTypes; ++i)
                    for (int32_t h = 1; h <= kHarmonics; ++h)
                    {
                        const int32_t bin = harmonicBins[static_cast<size_t> (h - 1)];
                        const int32_t valley = valleyBins[static_cast<size_t> (h - 1)];
                        if (bin < 2 || valley > kBins - 1)
                            continue;
                        const float w = kHarmonicWeights[h - 1];
                        const float at = w * values[i][bin];
                        s.p[i] += at;
                        s.q[i] += w * values[i][valley];
                        if (h % 2 == 1)
                            s.d[i] += at;
                        if (h == 1)
                            s.f[i] = values[i][bin];
                        s.mx[i] = std::max (s.mx[i], at);
                    }
            }

            constexpr float e1 = 0.04f, e2 = 0.035f, e3 = 0.045f;
            for (int32_t m = kFirstCandidate; m < kFirstCandidate + kCandidates; ++m)
            {
                const auto& s = sums[m - kFirstTemplateNote];
                const auto& below = sums[m - 12 - kFirstTemplateNote];
                const auto& lower = sums[m - 1 - kFirstTemplateNote];
                const auto& upper = sums[m + 1 - kFirstTemplateNote];
                const auto nb = [&] (int32_t i) { return std::max (lower.p[i], upper.p[i]); };
                float* f = rows + (m - kFirstCandidate) * kFeatures + b * kFeaturesPerBank;
                f[0] = s.p[0];
                f[1] = Contrast (s.p[0], s.q[0], e1);
                f[2] = (s.p[0] - s.mx[0]) / (s.p[0] + e2);
                f[3] = s.f[0];
                f[4] = s.d[0] / (s.p[0] + e2);
                f[5] = s.p[0] / s0;
                f[6] = Contrast (s.p[0], below.p[0], e3);
                f[7] = Contrast (s.p[0], nb (0), e3);
                f[8] = s.p[4];
                f[9] = Contrast (s.p[4], s.q[4], e1);
                f[10] = s.p[1];
                f[11] = Contrast (s.p[1], s.q[1], e1);
                f[12] = (s.p[1] - s.mx[1]) / (s.p[1] + e2);
                f[13] = Contrast (s.p[1], below.p[1], e3);
                f[14] = s.p[1] / s1;
                f[15] = std::min (s.p[0], s.p[1]);
                f[16] = Contrast (s.p[0], s.p[1], e3);
                f[17] = Contrast (s.p[1], nb (1), e3);
                f[18] = s.p[2];
                f[19] = Contrast (s.p[2], s.q[2], e1);
                f[20] = (s.p[2] - s.mx[2]) / (s.p[2] + e2);
                f[21] = Contrast (s.p[2], below.p[2], e3);
                f[22] = s.p[3];
                f[23] = Contrast (s.p[3], s.q[3], e1);
                f[24] = (s.p[3] - s.mx[3]) / (s.p[3] + e2);
                f[25] = s.p[3] / s3;
                f[26] = Contrast (s.p[3], below.p[3], e3);
                f[27] = Contrast (s.p[3], nb (3), e3);
            }
        }
    }

    void FftAnalyser::TemplateBlock (int32_t bank, float* destination) const noexcept
    {
        for (int32_t row = 0; row < kTemplateBlockRows; ++row)
            std::copy_n (banks[static_cast<size_t> (bank)].templates[static_cast<size_t> (row)].begin(), kBins,
                         destination + row * kBins);
    }

    void FftAnalyser::Reset() noexcept
    {
        hopCounter = 0;
        decimator.Reset();
        for (auto& bank : banks)
        {
            bank.onset.fill (0.0f);
            for (auto& slot : bank.magnitudes)
                slot.fill (0.0f);
            for (auto& slot : bank.history)
                slot.fill ({});
        }
        for (auto& bank : pairs)
            bank.fill ({});
        onsets->Reset();
        candidates = OnsetCandidates {};
    }
}
