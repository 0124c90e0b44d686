/*
 * Tests whether the even harmonics of note n - 12, which coincide with the harmonics of n, hold
 * more than n - 12 alone explains. Check reuses n's cached record or has Analyse rebuild it, where
 * FitOverlaps must run before FitModel because the model's misfit is measured through the
 * overlaps. Check then compares Measure with Predict in two successive windows after the analysis
 * time. The tables are fixed at construction; afterwards the records are the only state that
 * changes.
 */
#include "tracker_engine/evidence/HarmonicBank.h"

#include "tracker_engine/evidence/BaseAnalysis.h"

#include <algorithm>
#include <cmath>
#include <stdexcept>

namespace agreement57
{
    namespace
    {
        constexpr double kTwoPi = 6.283185307179586;

        std::complex<float> Phase (double angle) noexcept
        {
            float sine = 0.0f;
            float cosine = 0.0f;
            sincosf (static_cast<float> (std::remainder (angle, kTwoPi)), &sine, &cosine);
            return { cosine, sine };
        }

        float Wrap (float angle) noexcept
        {
            return static_cast<float> (std::remainder (static_cast<double> (angle), kTwoPi));
        }
    }

    // The window is counted in steps of four samples and made odd so that its centre falls on a
    // step: 9 ms at 48 kHz gives 108, then 109, with a span of 436 and a hold of 960 samples. The
    // span is computed from windowLength, which must therefore stay declared before it.
    HarmonicBank::HarmonicBank (int32_t sampleRate, float milliseconds)
        : rate (sampleRate),
          windowLength (static_cast<int32_t> (std::lround (milliseconds * 0.001 * sampleRate * 0.25)) | 1),
          span (4 * windowLength),
          hold (static_cast<int32_t> (std::lround (0.02 * sampleRate)))
    {
        // Past 48 kHz the longest bank's window no longer fits its storage.
        if (windowLength > kMaximumWindow)
            throw std::invalid_argument ("Unsupported harmonic bank rate");
        const auto n = windowLength;
        for (int32_t i = 0; i < n; ++i)
        {
            float sine = 0.0f;
            float cosine = 0.0f;
            sincosf (6.2831855f * static_cast<float> (i) / static_cast<float> (n - 1), &sine, &cosine);
            // A Hann window whose weights sum to 1, because the n cosines, both ends included, sum
            // to 1. A real sinusoid of amplitude A therefore demodulates to about A / 2 at its own
            // frequency.
            window[static_cast<size_t> (i)] = (1.0f - cosine) / static_cast<float> (n - 1);
        }

        const double centre = 0.5 * (n - 1);
        for (int32_t j = 0; j < kResponseLength; ++j)
        {
            double sum = 0.0;
            for (int32_t i = 0; i < n; ++i)
            {
                float sine = 0.0f;
                float cosine = 0.0f;
                sincosf (static_cast<float> (kTwoPi * j * (i - centre) * 4.0 / sampleRate), &sine, &cosine);
                sum += static_cast<double> (window[static_cast<size_t> (i)]) * cosine;
            }
            response[static_cast<size_t> (j)] = static_cast<float> (sum);
        }

        for (int32_t k = 0; k < kNotes; ++k)
            noteFrequencies[static_cast<size_t> (k)] = 440.0f * exp2f (static_cast<float> (k - 69) / 12.0f);

        for (int32_t k = 0; k < kNotes; ++k)
            for (int32_t h = 1; h <= kHarmonics; ++h)
            {
                // The advance of harmonic h over one window step. Demodulate walks back in time,
                // so multiplying by the positive step cancels the rotation, and the start value
                // refers the resulting phase to the window's centre.
                const double theta = 4.0 * kTwoPi * h * noteFrequencies[static_cast<size_t> (k)] / sampleRate;
                auto& phasor = phasors[static_cast<size_t> (k * kHarmonics + h - 1)];
                phasor.start = Phase (-theta * centre);
                phasor.step = Phase (theta);
            }

        // Band b turns 2 * b times over the kernel, which FitModel lays over two periods, so b is
        // the harmonic number. Other harmonics lie at least two turns away, where the periodic
        // Hann weighting cancels them if the pitch is exact.
        for (int32_t b = 1; b <= kBands; ++b)
            for (int32_t j = 0; j < kKernelLength; ++j)
            {
                float sine = 0.0f;
                float cosine = 0.0f;
                sincosf (6.2831855f * static_cast<float> (j) / kKernelLength, &sine, &cosine);
                const float weight = (1.0f - cosine) / kKernelLength;
                kernels[static_cast<size_t> ((b - 1) * kKernelLength + j)]
                    = weight * Phase (kTwoPi * 2.0 * b * j / kKernelLength);
            }
    }

    float HarmonicBank::Response (float hz) const noexcept
    {
        // The negated test sends NaN to zero along with everything from 1200 Hz, which keeps i + 1
        // inside the table. At 100.25 Hz the result is three quarters of entry 100 and one quarter
        // of entry 101.
        hz = std::fabs (hz);
        if (! (hz < static_cast<float> (kResponseLength - 1)))
            return 0.0f;
        const float whole = std::floor (hz);
        const auto i = static_cast<size_t> (whole);
        return response[i] + (response[i + 1] - response[i]) * (hz - whole);
    }

    const HarmonicBank::Phasor& HarmonicBank::HarmonicPhasor (int32_t note, int32_t harmonic) const noexcept
    {
        return phasors[static_cast<size_t> (note * kHarmonics + harmonic - 1)];
    }

    std::complex<float> HarmonicBank::Kernel (int32_t band, int32_t j) const noexcept
    {
        return kernels[static_cast<size_t> ((band - 1) * kKernelLength + j)];
    }

    // An emptied record has partner -1 and analysis time 0, so the next Check has to analyse
    // afresh even when told that the note continues.
    void HarmonicBank::Reset() noexcept
    {
        records.fill (BankNoteRecord {});
    }

    std::complex<float> HarmonicBank::Demodulate (const BaseAnalysis& analysis, int32_t note, int32_t harmonic,
                                                  uint64_t t) const noexcept
    {
        const auto& phasor = HarmonicPhasor (note, harmonic);
        const auto age = static_cast<int32_t> (analysis.sampleCount - t);
        std::complex<float> rotation = phasor.start;
        std::complex<float> sum;
        for (int32_t j = 0; j < windowLength; ++j)
        {
            sum += (window[static_cast<size_t> (j)] * analysis.Smoothed (age + 4 * j)) * rotation;
            rotation *= phasor.step;
        }
        return sum;
    }

    HarmonicBank::Measurement HarmonicBank::RemovePartner (const BankNoteRecord& record, int32_t h,
                                                           std::complex<float> atHarmonic,
                                                           const std::complex<float>* partner) const noexcept
    {
        const auto& overlap = record.overlaps[h - 1];
        const auto lower = partner[0];
        const auto upper = partner[1];
        const std::complex<float> leak { overlap.weights[0][0] * lower.real() + overlap.weights[0][1] * upper.real(),
                                         overlap.weights[1][0] * lower.imag() + overlap.weights[1][1] * upper.imag() };
        // Overlaps that are not free may have no residual left; their measurements are never scored.
        const float realResidual = std::max (overlap.residual[0], 1e-3f);
        const float imagResidual = std::max (overlap.residual[1], 1e-3f);
        // Subtracting the leak also takes away part of the harmonic itself; dividing by the
        // residual share restores its scale. With a residual of 0.5, a remainder of 0.001 becomes
        // 0.002.
        return { { (atHarmonic.real() - leak.real()) / realResidual, (atHarmonic.imag() - leak.imag()) / imagResidual },
                 std::abs (leak) };
    }

    HarmonicBank::Measurement HarmonicBank::Measure (const BaseAnalysis& analysis, int32_t n, int32_t h,
                                                     uint64_t t) const noexcept
    {
        const auto& record = Record (n);
        const auto& overlap = record.overlaps[h - 1];
        // Analyse must have filled n's record, since an empty one names partner -1. Overlap
        // indices count from 0 but Demodulate counts harmonics from 1, hence the + 1.
        const std::complex<float> partner[2] { Demodulate (analysis, record.partner, overlap.lower + 1, t),
                                               Demodulate (analysis, record.partner, overlap.upper + 1, t) };
        return RemovePartner (record, h, Demodulate (analysis, n - 12, h, t), partner);
    }

    // Carries the model from the analysis time to centre. Phase runs on at the nominal frequency
    // plus the fitted deviation per delay; magnitude follows an exponential counted from one
    // period earlier, where it was measured.
    void HarmonicBank::ModelAt (const BankNoteRecord& record, float f0, double centre, int32_t variant,
                                std::complex<float>* amplitudes) const noexcept
    {
        const double analysisTime = static_cast<double> (record.analysisTime);
        const double delay = record.delay;
        const double magnitudeTime = analysisTime - rate / static_cast<double> (f0);
        for (int32_t h = 1; h <= BankNoteRecord::kModelHarmonics; ++h)
        {
            const auto& model = record.harmonics[h - 1];
            const auto base = variant == 0 ? model.fitted : model.latest;
            const float slope = variant == 0 ? model.fittedSlope : model.latestSlope;
            const double advance = kTwoPi * h * f0 * (centre - analysisTime) / rate
                                   + model.deviation * (centre - analysisTime) / delay;
            // The floor of -3 stops the decay at about 5 percent of the base, however far ahead
            // the prediction reaches.
            const double exponent = std::max (slope * (centre - magnitudeTime) / delay, -3.0);
            amplitudes[h - 1] = base * Phase (advance) * static_cast<float> (std::exp (exponent));
        }
    }

    // Each real component reaches a demodulation frequency through the window's response at the difference and,
    // mirrored, at the sum of the two frequencies.
    std::complex<float> HarmonicBank::Leakage (const std::complex<float>* amplitudes, float f0,
                                               float frequency) const noexcept
    {
        std::complex<float> sum;
        for (int32_t h = 1; h <= BankNoteRecord::kModelHarmonics; ++h)
        {
            const float componentFrequency = static_cast<float> (h) * f0;
            const auto& amplitude = amplitudes[h - 1];
            sum += amplitude * Response (componentFrequency - frequency)
                   + std::conj (amplitude) * Response (componentFrequency + frequency);
        }
        return sum;
    }

    std::complex<float> HarmonicBank::Predict (int32_t n, int32_t h, uint64_t t, int32_t variant) const noexcept
    {
        const auto& record = Record (n);
        const float f0 = NoteFrequency (n - 12);
        const float partnerFrequency = NoteFrequency (record.partner);
        std::complex<float> amplitudes[BankNoteRecord::kModelHarmonics];
        // Demodulate refers phase to the window's centre, half of 4 * (windowLength - 1) samples
        // before t: 216 samples for 9 ms at 48 kHz.
        ModelAt (record, f0, static_cast<double> (t) - 2.0 * (windowLength - 1), variant, amplitudes);
        const auto& overlap = record.overlaps[h - 1];
        // The modelled note also leaks into the partner's frequencies. Passing that through the
        // same removal as the measurement makes the two comparable.
        const std::complex<float> partner[2] {
            Leakage (amplitudes, f0, static_cast<float> (overlap.lower + 1) * partnerFrequency),
            Leakage (amplitudes, f0, static_cast<float> (overlap.upper + 1) * partnerFrequency)
        };
        return RemovePartner (record, h, Leakage (amplitudes, f0, static_cast<float> (h) * f0), partner).value;
    }

    void HarmonicBank::FitOverlaps (BankNoteRecord& record, float f0, float partnerFrequency) const noexcept
    {
        const float b = partnerFrequency;
        record.freeSpan = 0;
        for (int32_t h = 1; h <= BankNoteRecord::kOverlaps; ++h)
        {
            auto& overlap = record.overlaps[h - 1];
            const float a = static_cast<float> (h) * f0;
            // Picks the partner harmonics k and k + 1 around a. With f0 = 220 Hz and b = 329.6 Hz,
            // h = 2 gives 440 / 329.6 = 1.33, so k = 1 and the neighbours are 329.6 and 659.3 Hz.
            // The clamp keeps both harmonic numbers in 1..30, the range of the phasor table.
            auto k = static_cast<int32_t> (std::floor (a / b));
            k = std::clamp (k, 1, 29);
            const float u = static_cast<float> (k) * b;
            const float v = static_cast<float> (k + 1) * b;
            overlap.lower = k - 1;
            overlap.upper = k;
            for (int32_t phase = 0; phase < 2; ++phase)
            {
                const float sign = phase == 0 ? 1.0f : -1.0f;
                const auto g = [&] (float p, float q) { return Response (p - q) + sign * Response (p + q); };
                const float uu = g (u, u);
                const float uv = g (u, v);
                const float vv = g (v, v);
                // The weights solve two normal equations by Cramer's rule. The floor keeps the
                // division finite when the two partner harmonics can hardly be separated in this
                // window.
                const float determinant = std::max (uu * vv - uv * uv, 1e-4f);
                const float ua = g (u, a);
                const float va = g (v, a);
                const float wu = (vv * ua - uv * va) / determinant;
                const float wv = (uu * va - uv * ua) / determinant;
                overlap.weights[phase][0] = wu;
                overlap.weights[phase][1] = wv;
                overlap.residual[phase] = g (a, a) - (ua * wu + va * wv);
            }
            const float x = a / b;
            // The distance in hertz to the nearest multiple of b: 0.335 * 329.6, about 110 Hz, in
            // the example above. A free overlap also needs enough of its own response left in both
            // phases.
            const float distance = std::fabs (x - std::round (x)) * b;
            overlap.free = distance >= 55.0f && std::min (overlap.residual[0], overlap.residual[1]) > 0.22f;
            if (overlap.free)
                record.freeSpan = std::max (record.freeSpan, k + 1);
        }
    }

    // The model of each harmonic of n - 12 follows from three measurements Z(-2), Z(-1), Z(0), one delay D apart,
    // each turned back by the harmonic's nominal advance over its distance from T. The log magnitudes and the
    // unwrapped phases are fitted as straight lines by least squares (with three equally spaced points the slopes are
    // half the end-to-end differences); slope and phase deviation are limited, and the fitted line gives the
    // amplitude at T. The second variant keeps the latest measurement and decays it by the last magnitude ratio.
    void HarmonicBank::FitModel (const BaseAnalysis& analysis, BankNoteRecord& record, int32_t n) const noexcept
    {
        const float f0 = NoteFrequency (n - 12);
        const float spacing = 2.0f * static_cast<float> (rate) / (f0 * kKernelLength);
        const uint64_t analysisTime = record.analysisTime;
        const double delay = record.delay;

        std::complex<float> measured[3][kBands];
        float points[kKernelLength];
        for (int32_t m = 0; m < 3; ++m)
        {
            const uint64_t at = analysisTime - static_cast<uint64_t> ((2 - m) * record.delay);
            const auto age = static_cast<float> (analysis.sampleCount - at);
            for (int32_t j = 0; j < kKernelLength; ++j)
                points[j] = analysis.SmoothedAt (age + static_cast<float> (j) * spacing);
            for (int32_t b = 1; b <= kBands; ++b)
            {
                std::complex<float> sum;
                const auto* kernel = &kernels[static_cast<size_t> ((b - 1) * kKernelLength)];
                for (int32_t j = 0; j < kKernelLength; ++j)
                    sum += points[j] * kernel[j];
                measured[m][b - 1] = sum;
            }
        }

        for (int32_t h = 1; h <= BankNoteRecord::kModelHarmonics; ++h)
        {
            const double expected = kTwoPi * h * f0 * delay / rate;
            // A harmonic at exactly h * f0 gives three equal phases here, so what remains between
            // them is its deviation from the nominal pitch.
            const std::complex<float> z[3] { measured[0][h - 1] * Phase (2.0 * expected),
                                             measured[1][h - 1] * Phase (expected), measured[2][h - 1] };
            // The added 1e-4 keeps the logarithm finite for a silent harmonic and is subtracted
            // again from the fitted magnitude.
            float logMagnitude[3];
            for (int32_t m = 0; m < 3; ++m)
                logMagnitude[m] = std::log (std::abs (z[m]) + 1e-4f);
            const float slope = std::clamp (0.5f * (logMagnitude[2] - logMagnitude[0]), -0.22f, 0.05f);
            const float meanLog = (logMagnitude[0] + logMagnitude[1] + logMagnitude[2]) / 3.0f;

            const float first = std::arg (z[0]);
            const float step1 = Wrap (std::arg (z[1]) - first);
            const float step2 = Wrap (std::arg (z[2]) - std::arg (z[1]));
            // The limit is 2.5 percent of the nominal advance, at most 1.15 radians: an advance of
            // 12.57 allows 0.314, while one of 50.27 would allow 1.26 and is held at 1.15.
            const float limit = std::min (0.025f * static_cast<float> (expected), 1.15f);
            const float deviation = std::clamp (0.5f * (step1 + step2), -limit, limit);
            // The mean of the unwrapped phases first, first + step1 and first + step1 + step2. It
            // belongs to the middle measurement, so adding one deviation below carries it to T, as
            // adding one slope does for the magnitude.
            const float meanPhase = first + (2.0f * step1 + step2) / 3.0f;

            auto& model = record.harmonics[h - 1];
            model.deviation = deviation;
            model.fitted = std::max (std::exp (meanLog + slope) - 1e-4f, 0.0f) * Phase (meanPhase + deviation);
            model.fittedSlope = slope;
            model.latest = z[2];
            float ratio = (std::abs (z[2]) + 1e-4f) / (std::abs (z[1]) + 1e-4f);
            ratio = std::min (ratio, 1.06f);
            if (ratio < 0.8f)
                ratio = 0.8f;
            model.latestSlope = std::log (ratio);
            model.residual = 0.0f;
        }

        // The residuals wait until every harmonic is modelled because Predict sums the leakage of
        // all 16. Measure and Predict look the record up by n, so record must be the stored entry
        // and not a copy.
        for (int32_t h = 1; h <= BankNoteRecord::kOverlaps; ++h)
            if (record.overlaps[h - 1].free)
            {
                const auto seen = Measure (analysis, n, h, analysisTime).value;
                record.harmonics[h - 1].residual = 0.35f * std::abs (seen - Predict (n, h, analysisTime, 0))
                                                   + 0.65f * std::abs (seen - Predict (n, h, analysisTime, 1));
            }
    }

    bool HarmonicBank::Analyse (const BaseAnalysis& analysis, int32_t n, int32_t c, uint64_t time,
                                int32_t partnerAge) noexcept
    {
        const float f0 = NoteFrequency (n - 12);
        const float period = static_cast<float> (rate) / f0;
        // The smallest whole number of periods that covers the span, rounded to samples. For 220
        // Hz at 48 kHz in the 9-ms bank, 436 / 218.18 is just under 2, which gives 436.
        const auto delay = static_cast<int32_t> (lroundf (std::ceil (static_cast<float> (span) / period) * period));
        // Counts back to the oldest sample the model needs: hold and partnerAge to T, two delays
        // to the first measurement, two periods for its kernel and a small margin. In the same
        // example with partnerAge 0 this is 960 + 437 + 872 + 5 = 2274.
        const int64_t reach = static_cast<int64_t> (hold) + partnerAge
                              + static_cast<int64_t> (std::ceil (2.0f * static_cast<float> (rate) / f0)) + 2 * delay
                              + 5;
        if (reach >= BaseAnalysis::kRingLength || static_cast<uint64_t> (reach) >= analysis.sampleCount
            || time != analysis.sampleCount)
            return false;

        // Nothing is written before this point, so a refused call leaves n's earlier record in
        // place.
        auto& record = records[static_cast<size_t> (n)];
        record = BankNoteRecord {};
        record.analysisTime = time - static_cast<uint64_t> (partnerAge) - static_cast<uint64_t> (hold);
        record.partner = c;
        record.delay = delay;
        FitOverlaps (record, f0, NoteFrequency (c));
        FitModel (analysis, record, n);
        return true;
    }

    BankResult HarmonicBank::Check (const BaseAnalysis& analysis, int32_t n, int32_t c, uint64_t time,
                                    int32_t partnerAge, bool continuing) noexcept
    {
        BankResult result;
        if (c < 52 || c > 78 || n < 49 || n > 78)
            return result;
        const auto& record = Record (n);
        const bool reuse = continuing && record.partner == c && record.analysisTime != 0;
        if (! reuse && ! Analyse (analysis, n, c, time, partnerAge))
            return result;
        // Both windows, ending at time and at time - span, must begin after T. At 48 kHz the 16-ms
        // bank needs 2 * 772 = 1544 samples, more than the hold of 960, so a fresh analysis passes
        // only from partnerAge 584.
        if (time < record.analysisTime + 2 * static_cast<uint64_t> (span))
            return result;

        const float f0 = NoteFrequency (n - 12);
        const double advance = kTwoPi * f0 * span / rate;
        float largest = 0.0f;
        float second = 0.0f;
        int32_t coherent = 0;
        for (int32_t slot = 0; slot < BankResult::kSlots; ++slot)
        {
            // Harmonics 2, 4 to 12 of n - 12 are harmonics 1 to 6 of n, where a sounding n adds
            // energy. Slots that are not free keep their zeros.
            const int32_t h = 2 * (slot + 1);
            if (! record.overlaps[h - 1].free)
                continue;
            ++result.freeSlots;
            const auto now = Measure (analysis, n, h, time);
            const auto before = Measure (analysis, n, h, time - static_cast<uint64_t> (span));
            const auto expectedNow = 0.35f * Predict (n, h, time, 0) + 0.65f * Predict (n, h, time, 1);
            const auto expectedBefore = 0.35f * Predict (n, h, time - static_cast<uint64_t> (span), 0)
                                        + 0.65f * Predict (n, h, time - static_cast<uint64_t> (span), 1);
            const auto differenceNow = now.value - expectedNow;
            const auto differenceBefore = before.value - expectedBefore;
            const float residual = record.harmonics[h - 1].residual;
            // Each difference is divided by a tolerance built from the partner leakage, the
            // prediction and the model's misfit; the smaller quotient counts, so the excess must
            // show in both windows. With no leakage, a prediction of 0.001 and a misfit of 0.0001,
            // the tolerance is 0.000325. Differences of 0.00065 now and 0.0003 before give 2.0 and
            // 1.4 * 0.92 = 1.29, and 1.29 is kept.
            const float ratio = std::min (
                std::abs (differenceNow)
                    / (0.13f * now.reference + 0.11f * std::abs (expectedNow) + 0.85f * residual + 0.00013f),
                1.4f * std::abs (differenceBefore)
                    / (0.13f * before.reference + 0.11f * std::abs (expectedBefore) + 0.85f * residual + 0.00013f));
            // Turns the earlier difference on by the harmonic's advance over one span. The
            // coherence is then the cosine of the phase angle left between the two, and the
            // threshold of 0.72 allows about 44 degrees.
            const auto turned = differenceBefore * Phase (advance * h);
            const float coherence = (differenceNow * std::conj (turned)).real()
                                    / (std::abs (differenceBefore) * std::abs (differenceNow) + 1e-13f);
            result.ratios[slot] = ratio;
            result.coherences[slot] = coherence;
            result.bestRatio = std::max (result.bestRatio, ratio);
            if (coherence >= 0.72f)
            {
                ++coherent;
                // Must come before largest is updated, as it needs the old value: ratios 2.0, 1.5
                // and 3.0 end with largest 3.0 and second 2.0.
                second = std::max (second, std::min (largest, ratio));
                largest = std::max (largest, ratio);
            }
        }
        result.coherentSlots = coherent;
        // Scoring by the second best coherent ratio means that one strong harmonic cannot confirm
        // a note; with fewer than two the score stays 0.
        if (coherent >= 2)
            result.score = second;
        result.analysisTime = record.analysisTime;
        result.found = true;
        result.confirmed = result.score >= sharpness;
        return result;
    }

    // Modes below 3 have the 9-ms bank alone, 3 adds 16 ms, 6 adds 12 ms, and 4, 5 and those from
    // 7 have all three. A bank left out by the mode stays null.
    HarmonicBankSet::HarmonicBankSet (int32_t rate, int32_t bankMode) : bank9 (rate, 9.0f), mode (bankMode)
    {
        if (mode == 4 || mode == 5 || mode >= 6)
            bank12 = std::make_unique<HarmonicBank> (rate, 12.0f);
        if (mode == 3 || mode == 4 || mode == 5 || mode >= 7)
            bank16 = std::make_unique<HarmonicBank> (rate, 16.0f);
    }
}
