/*
 * Samples enter one at a time through PushSample, which feeds a full-rate ring, a ring decimated
 * by 4 and a running energy of second differences. FindCandidates closes a hop: AnalyseHop turns
 * those into a new record of the hop ring, then MeasureNote reads this record and older ones at
 * the probes of a watched note. A detector's peak shows one frame late, so a candidate carries the
 * previous frame's measurement and a time shifted back by the detector's delay. The samples of a
 * hop must therefore be pushed before its frame is handed over, and the slots carry each key's
 * history from frame to frame.
 */
#include "tracker_engine/stages/repick/RepickAnalysis.h"

#include "tracker_engine/stages/NoteNumber.h"
#include "tracker_engine/stages/Wrap.h"

#include <algorithm>
#include <cmath>
#include <functional>
#include <numbers>

namespace repick
{
    namespace
    {
        constexpr int32_t kTransformLength = 512;
        constexpr int32_t kShortLength = 256;
        constexpr int32_t kDecimation = 4;
        constexpr int32_t kBroadbandBins = 100;
        constexpr int32_t kBandRecords = 16;
        constexpr int32_t kBands = 7;
        constexpr std::array<float, kBands + 1> kBandEdges { 850.0f, 1450.0f, 2250.0f, 3400.0f,
                                                             5100.0f, 7500.0f, 10900.0f, 16100.0f };
        constexpr int32_t kCoherenceProbes = 8;

        using Complex = std::complex<float>;

        float Norm (Complex z) noexcept { return z.real() * z.real() + z.imag() * z.imag(); }

        // Re(a conj(b))
        float RealOfProduct (Complex a, Complex b) noexcept { return a.real() * b.real() + a.imag() * b.imag(); }

        // Keeps the phase and cuts only the length. It bounds the per-hop growth factors below, so
        // that a nearly silent older bin cannot produce a prediction that explodes.
        Complex LimitMagnitude (Complex z, float limit) noexcept
        {
            const float magnitude = std::abs (z);
            return magnitude > limit ? z * (limit / magnitude) : z;
        }

        // The values up to length sum to 1, so a steady partial shows the same magnitude under the
        // short and the long window. The rest of the 256 entries stay 0.
        std::vector<float> RaisedCosine (int32_t length)
        {
            std::vector<float> w (static_cast<size_t> (kShortLength), 0.0f);
            for (int32_t n = 0; n < length; ++n)
                w[static_cast<size_t> (n)]
                    = static_cast<float> ((1.0 - std::cos (2.0 * std::numbers::pi * (n + 0.5) / length)) / length);
            return w;
        }

        // Decimated samples in seconds, made even.
        int32_t EvenLength (int32_t rate, double seconds)
        {
            // The factor 0.125 is half of the decimation's 1/4, and doubling after rounding makes
            // the result even: 48000 Hz and 0.018 s give 2 × 108 = 216, 44100 Hz and 0.008 s give
            // 2 × 44 = 88. Transform relies on length / 2 being the centre.
            return 2 * static_cast<int32_t> (std::lround (rate * seconds * 0.125));
        }

        // At 48000 Hz a frequency of 440 Hz gives x = 18.77, thus bin 18 and fraction 0.77. High
        // partials can land beyond the stored bins, as note 76's 12th harmonic does at bin 367 for
        // 44100 Hz, so readers must compare bin with kHighestProbeBin before calling At.
        RepickAnalysis::HarmonicProbe ProbeAt (float frequency, int32_t rate)
        {
            RepickAnalysis::HarmonicProbe probe {};
            const float x = frequency * static_cast<float> (kDecimation * kTransformLength) / static_cast<float> (rate);
            probe.bin = static_cast<int32_t> (x);
            probe.fraction = x - static_cast<float> (probe.bin);
            probe.frequency = frequency;
            for (size_t k = 0; k < probe.rotation.size(); ++k)
            {
                const double theta = 2.0 * std::numbers::pi * frequency * live::kHopLength * static_cast<double> (k) / rate;
                probe.rotation[k] = { static_cast<float> (std::cos (theta)), static_cast<float> (std::sin (theta)) };
            }
            return probe;
        }

        // The smallest of the pairwise means of r(2..6), and r(2) itself.
        float Baseline (const std::array<float, 7>& r) noexcept
        {
            // The two newest hops are left out so that an attack does not raise its own reference,
            // and pairing keeps one quiet hop among the older ones from setting it alone. With
            // r(2..6) = 4, 2, 2, 6, 6 the terms are 4, 3, 2, 4, 6 and the baseline is 2.
            return std::min ({ r[2], (r[2] + r[3]) * 0.5f, (r[3] + r[4]) * 0.5f, (r[4] + r[5]) * 0.5f,
                               (r[5] + r[6]) * 0.5f });
        }
    }

    RepickAnalysis::RepickAnalysis (int32_t sampleRate, int32_t mask, bool strictMode)
        : rate (sampleRate),
          detectorMask (mask),
          strict (strictMode),
          lengthA (EvenLength (sampleRate, 0.008)),
          lengthB (EvenLength (sampleRate, 0.018)),
          transform (kTransformLength),
          shortTransform (kShortLength),
          shortWindow (RaisedCosine (kShortLength)),
          windowA (RaisedCosine (lengthA)),
          windowB (RaisedCosine (lengthB)),
          input (static_cast<size_t> (kShortLength), 0.0f),
          decimated (static_cast<size_t> (kTransformLength), 0.0f),
          previousBins (static_cast<size_t> (kBroadbandBins)),
          binsBefore (static_cast<size_t> (kBroadbandBins)),
          bands (static_cast<size_t> (kBandRecords)),
          hops (static_cast<size_t> (kHopSlots)),
          probes (static_cast<size_t> (kHighestNote - kLowestNote + 1))
    {
        // The table is filled once here, which keeps trigonometry out of the per-hop work. Frame
        // steps of 3 and 2 reach at most 9 hops back over four frames, which is the last index of
        // a probe's rotation table.
        for (int32_t m = kLowestNote; m <= kHighestNote; ++m)
        {
            auto& row = probes[static_cast<size_t> (m - kLowestNote)];
            row.frameStep = m < 52 ? 3 : 2;
            const float f0 = 440.0f * std::exp2 (static_cast<float> (m - 69) / 12.0f);
            for (int32_t h = 1; h <= kProbes; ++h)
            {
                row.harmonic[static_cast<size_t> (h - 1)] = ProbeAt (static_cast<float> (h) * f0, rate);
                row.interharmonic[static_cast<size_t> (h - 1)] = ProbeAt ((static_cast<float> (h) - 0.5f) * f0, rate);
            }
        }
        Reset();
    }

    void RepickAnalysis::Reset() noexcept
    {
        // With analysedHops at 0, MeasureNote returns zeros again until enough hops have passed,
        // so the cleared rings are not taken for a silent past that a note broke.
        decimatedWrite = decimationPhase = hopHead = analysedHops = inputWrite = bandHead = 0;
        accumulator = previousSample = previousDifference = secondDifferenceEnergy = 0.0f;
        std::fill (input.begin(), input.end(), 0.0f);
        std::fill (decimated.begin(), decimated.end(), 0.0f);
        std::fill (previousBins.begin(), previousBins.end(), Complex {});
        std::fill (binsBefore.begin(), binsBefore.end(), Complex {});
        std::fill (bands.begin(), bands.end(), BandRecord {});
        std::fill (hops.begin(), hops.end(), HopSpectrum {});
        slots = {};
    }

    void RepickAnalysis::PushSample (float x) noexcept
    {
        // A NaN left in the rings would spread to all bins of each transform whose window covers
        // it.
        if (! std::isfinite (x))
            x = 0.0f;
        input[static_cast<size_t> (inputWrite)] = x;
        inputWrite = (inputWrite + 1) % kShortLength;

        // The second difference favours high frequencies, so a pick's click stands out against the
        // smoother ringing of a string. Both previous values carry over hop borders, which avoids
        // a false jump at the start of a hop.
        const float d = x - previousSample;
        const float s = d - previousDifference;
        previousSample = x;
        previousDifference = d;
        secondDifferenceEnergy += s * s;

        accumulator += x;
        if (++decimationPhase == kDecimation)
        {
            decimated[static_cast<size_t> (decimatedWrite)] = accumulator * 0.25f;
            decimatedWrite = (decimatedWrite + 1) % kTransformLength;
            decimationPhase = 0;
            accumulator = 0.0f;
        }
    }

    const RepickAnalysis::HopSpectrum& RepickAnalysis::HopBack (int32_t hopsBack) const noexcept
    {
        return hops[static_cast<size_t> (stages::Wrap (hopHead - hopsBack, kHopSlots))];
    }

    const RepickAnalysis::NoteProbes& RepickAnalysis::ProbesOf (int32_t note) const noexcept
    {
        return probes[static_cast<size_t> (std::clamp (note, kLowestNote, kHighestNote) - kLowestNote)];
    }

    // The ring head moves first, so HopBack (0) is the record being filled. Roughness has to be
    // stored before the novelty loop reads it back, and the energy sum is cleared for the next
    // hop's samples.
    void RepickAnalysis::AnalyseHop (bool withBroadband) noexcept
    {
        hopHead = (hopHead + 1) % kHopSlots;
        // The count stops at 100, since it is needed only for the comparison with
        // kHopsBeforeMeasuring and then cannot overflow.
        analysedHops = std::min (analysedHops + 1, 100);
        auto& current = hops[static_cast<size_t> (hopHead)];

        current.broadband = withBroadband ? BroadbandOnsetScore() : 0.0f;
        current.roughness = std::sqrt (secondDifferenceEnergy * (1.0f / 128.0f));
        secondDifferenceEnergy = 0.0f;

        std::array<float, 7> r {};
        for (int32_t k = 0; k < 7; ++k)
            r[static_cast<size_t> (k)] = HopBack (k).roughness;
        const float baseline = Baseline (r);
        // Relative rise over the baseline: a roughness of 9 over a baseline of 2 gives about 3.5,
        // a fall gives 0. The small constant keeps silence from dividing by zero.
        current.novelty = std::max (0.0f, (r[0] - baseline) / (baseline + 3e-6f));

        Transform (lengthA, windowA.data(), current.a.data());
        Transform (lengthB, windowB.data(), current.b.data());
    }

    // The last length decimated samples under the window, its centre turned to index 0, so that a bin's phase is
    // the phase at the window's centre.
    void RepickAnalysis::Transform (int32_t length, const float* window, Complex* out) noexcept
    {
        // The transform works in place, so both buffers still hold the last result and must be
        // cleared. The window fills just part of the 512 points; the zeros between its two wrapped
        // halves give the finer bin spacing that the probes interpolate on.
        float* re = transform.Real();
        float* im = transform.Imag();
        std::fill (re, re + kTransformLength, 0.0f);
        std::fill (im, im + kTransformLength, 0.0f);
        for (int32_t j = 0; j < length; ++j)
        {
            const float sample = decimated[static_cast<size_t> (stages::Wrap (decimatedWrite - length + j, kTransformLength))];
            re[stages::Wrap (j - length / 2, kTransformLength)] = sample * window[j];
        }
        transform.Forward();
        for (int32_t k = 0; k < kStoredBins; ++k)
            out[k] = { re[k], im[k] };
    }

    float RepickAnalysis::BroadbandOnsetScore() noexcept
    {
        float* re = shortTransform.Real();
        float* im = shortTransform.Imag();
        for (int32_t j = 0; j < kShortLength; ++j)
        {
            // inputWrite is the next slot to be overwritten, hence the oldest sample, so the
            // buffer is read from oldest to newest.
            re[j] = input[static_cast<size_t> ((inputWrite + j) % kShortLength)] * shortWindow[static_cast<size_t> (j)];
            im[j] = 0.0f;
        }
        shortTransform.Forward();

        bandHead = (bandHead + 1) % kBandRecords;
        auto& record = bands[static_cast<size_t> (bandHead)];
        record = {};

        int32_t band = 0;
        for (int32_t j = 1; j < kBroadbandBins; ++j)
        {
            const float f = static_cast<float> (rate) * static_cast<float> (j) / static_cast<float> (kShortLength);
            if (f < kBandEdges[0])
                continue;
            // Bands include their lower edge and exclude the upper one. At 44100 Hz the bins are
            // about 172 Hz apart, so the first bin used is 5 (861 Hz) and the loop ends at 94
            // (16193 Hz).
            while (band < kBands && ! (kBandEdges[static_cast<size_t> (band + 1)] > f))
                ++band;
            if (band == kBands)
                break;

            const Complex x { re[j], im[j] };
            const Complex p = previousBins[static_cast<size_t> (j)];
            const Complex q = binsBefore[static_cast<size_t> (j)];
            // u is the factor by which the bin turned and grew from the hop before last to the
            // last one. Applying it once more predicts a steady partial, while an onset departs
            // from the prediction. Growth is held to 3 percent per hop, so a fast rise still
            // counts as deviation.
            const Complex u = LimitMagnitude (p * std::conj (q) / (Norm (q) + 1e-12f), 1.03f);
            const Complex prediction = u * p;
            float deviation = Norm (x - prediction);
            float energy = Norm (x);
            if (! std::isfinite (deviation))
                deviation = INFINITY;
            if (! std::isfinite (energy))
                energy = INFINITY;
            record.deviation[static_cast<size_t> (band)] += deviation;
            record.energy[static_cast<size_t> (band)] += energy;
            // The older value must be replaced before the newer one moves on, as the next hop
            // needs both for its prediction.
            binsBefore[static_cast<size_t> (j)] = p;
            previousBins[static_cast<size_t> (j)] = x;
        }

        std::array<float, kBands> score {};
        for (size_t b = 0; b < kBands; ++b)
        {
            float pastDeviation = 0.0f;
            float pastEnergy = 0.0f;
            // The reference is the mean of the records 3 to 7 hops back, hence the factor 0.2. The
            // two records just before the current one are skipped, so an onset that builds up over
            // them does not hide itself.
            for (int32_t k = 3; k <= 7; ++k)
            {
                const auto& past = bands[static_cast<size_t> (stages::Wrap (bandHead - k, kBandRecords))];
                pastDeviation += past.deviation[b];
                pastEnergy += past.energy[b];
            }
            const float change
                = std::min (std::sqrt (record.deviation[b] / (0.2f * pastDeviation + 0.008f * pastEnergy + 2e-10f)), 8.0f);
            // The amplitude ratio less 1: energy at four times the past mean gives 1, unchanged or
            // falling energy gives 0. As the band's score is a product, a deviation without a rise
            // scores nothing.
            const float rise
                = std::min (std::max (std::sqrt (record.energy[b] / (0.2f * pastEnergy + 2e-10f)) - 1.0f, 0.0f), 16.0f);
            score[b] = change * rise;
        }
        std::sort (score.begin(), score.end(), std::greater<float>());
        // The second and fourth largest of seven bands are combined, so at least four bands must
        // react. Sorted scores 9, 4, 2, 1, 0, 0, 0 give sqrt (4 × 1) = 2, and a single loud band
        // gives 0.
        return std::sqrt (score[1] * score[3]);
    }

    // Interpolating complex values works because the window was centred on index 0: neighbouring
    // bins of one partial then agree in phase and do not cancel. The probe's bin must be at most
    // kHighestProbeBin, which both callers check first.
    Complex RepickAnalysis::At (const HarmonicProbe& probe, Window window, int32_t hopsBack) const noexcept
    {
        const auto& record = HopBack (hopsBack);
        const auto& bins = window == Window::a ? record.a : record.b;
        const Complex low = bins[static_cast<size_t> (probe.bin)];
        const Complex high = bins[static_cast<size_t> (probe.bin + 1)];
        return low + probe.fraction * (high - low);
    }

    // Looks two hops to either side of the expected one, so 8 covers hops 6 to 10, because a delay
    // rounded to hops can miss the exact one.
    float RepickAnalysis::LargestNovelty (int32_t around) const noexcept
    {
        float largest = 0.0f;
        for (int32_t k = std::max (around, 2) - 2; k <= around + 2; ++k)
            largest = std::max (largest, HopBack (k).novelty);
        return largest;
    }

    std::array<float, RepickAnalysis::kProbes> RepickAnalysis::InterferenceWeights (int32_t note,
                                                                                   const TrackerFrame& frame) const noexcept
    {
        std::array<float, kProbes> weights;
        weights.fill (1.0f);
        const auto& row = ProbesOf (note);
        const int32_t count = std::clamp (frame.count, 0, TrackerFrame::kMaximumNotes);
        for (int32_t i = 0; i < count; ++i)
        {
            const float g = frame.notes[i].frequency;
            if (stages::NoteNumber (frame.notes[i].pitch) == note || ! (g > 0.0f))
                continue;
            for (size_t h = 0; h < kProbes; ++h)
            {
                const float f = row.harmonic[h].frequency;
                const float ratio = f / g;
                // The partial of g nearest f, when it is one of g's first 16.
                if (! (ratio >= 0.5f && ratio < 16.5f))
                    continue;
                const float l = std::round (ratio);
                // The distance is measured in units of 1 / window length. At 48000 Hz window b
                // lasts 0.018 s, so 30 Hz apart gives (0.54 - 0.14) / 0.83 = 0.48, and from about
                // 54 Hz the weight is 1. The floor of 0.035 keeps a covered probe from vanishing
                // altogether.
                const float x = (static_cast<float> (lengthB) * std::abs (f - l * g) * 4.0f / static_cast<float> (rate)
                                 - 0.14f)
                                / 0.83f;
                const float weight = x < 0.035f ? 0.035f : std::min (1.0f, x);
                weights[h] = std::min (weights[h], weight);
            }
        }
        return weights;
    }

    // The two newer frames form one pair and the two older ones another. What the older pair
    // explains is subtracted from the newer, and the remainder counts as new energy where both
    // newer frames agree on it.
    RepickAnalysis::Coherence RepickAnalysis::HarmonicCoherence (const HarmonicProbe* row, Window window,
                                                                 int32_t hopOffset, int32_t frameStep,
                                                                 const std::array<float, kProbes>& weights,
                                                                 bool newEnergyOnly) const noexcept
    {
        struct Frames
        {
            Complex y0, y1, mOld, mNew;
            float variation;
        };
        std::array<Frames, kCoherenceProbes> frames {};
        std::array<bool, kCoherenceProbes> used {};

        float dot = 0.0f;
        float oldEnergy = 0.0f;
        for (int32_t i = 0; i < kCoherenceProbes; ++i)
        {
            const auto& probe = row[i];
            const float w = weights[static_cast<size_t> (i)];
            if (probe.bin > kHighestProbeBin || w == 0.0f)
                continue;
            // Each older frame is turned forward by the phase a steady partial gains up to the
            // newest frame, so a note that just rings on gives four nearly equal values that can
            // be averaged and subtracted directly.
            std::array<Complex, 4> y;
            for (int32_t k = 0; k < 4; ++k)
                y[static_cast<size_t> (k)] = At (probe, window, hopOffset + k * frameStep)
                                             * probe.rotation[static_cast<size_t> (k * frameStep)];
            auto& f = frames[static_cast<size_t> (i)];
            f.y0 = y[0];
            f.y1 = y[1];
            f.mOld = (y[2] + y[3]) * 0.5f;
            f.mNew = (y[0] + y[1]) * 0.5f;
            f.variation = (Norm (y[2] - y[3]) + Norm (y[0] - y[1])) * 0.5f;
            used[static_cast<size_t> (i)] = true;
            dot += w * RealOfProduct (f.mNew, f.mOld);
            oldEnergy += w * Norm (f.mOld);
        }
        // The share of the old sound still present in the new pair, fitted over the used probes
        // together. The upper limit of 1 means that growth beyond the old level is left over as
        // new energy.
        const float continued = std::clamp (dot / (oldEnergy + 1e-13f), 0.0f, 1.0f);

        float fresh = 0.0f;
        float freshOdd = 0.0f;
        float largest = 0.0f;
        float variation = 0.0f;
        float gained = 0.0f;
        for (int32_t i = 0; i < kCoherenceProbes; ++i)
        {
            if (! used[static_cast<size_t> (i)])
                continue;
            const auto& f = frames[static_cast<size_t> (i)];
            const float w = weights[static_cast<size_t> (i)];
            const Complex predicted = continued * f.mOld;
            // The product of the two remainders is large when they share a phase, as a new partial
            // at the probe's frequency does; unrelated remainders largely cancel. Part of the
            // frame-to-frame variation is then taken off, so fluctuation alone does not pass as an
            // attack.
            const float agreement = std::max (RealOfProduct (f.y0 - predicted, f.y1 - predicted), 0.0f);
            const float d = w * std::max (agreement - 0.75f * f.variation, 0.0f);
            fresh += d;
            // Even indices are the odd harmonics, since index 0 is the fundamental. A note an
            // octave higher adds energy to the even harmonics only.
            if (i % 2 == 0)
                freshOdd += d;
            largest = std::max (largest, d);
            variation += w * f.variation;
            gained += w * std::max (Norm (f.mNew) - Norm (f.mOld), 0.0f);
        }

        // Used for the probes between the harmonics, where odd and even have no meaning and the
        // energy serves just as a reference.
        if (newEnergyOnly)
            return { 0.0f, fresh, 0.0f };
        // The last two factors shrink the score when odd harmonics hold less than 22 percent of
        // the new energy, or when the probes other than the strongest hold less than 19 percent.
        // With 90 percent in one probe, the last factor is 0.1 / 0.19 = 0.53 under the root.
        const float score = std::sqrt (fresh / (variation + 0.035f * oldEnergy + 2e-10f)
                                       * std::clamp (freshOdd / (0.22f * fresh + 1e-12f), 0.0f, 1.0f)
                                       * std::clamp ((fresh - largest) / (0.19f * fresh + 1e-12f), 0.0f, 1.0f));
        return { score, fresh, std::sqrt (gained / (oldEnergy + 2e-10f)) };
    }

    float RepickAnalysis::ResidualCoherence (const HarmonicProbe& probe, Window window, int32_t hopOffset) const noexcept
    {
        if (probe.bin > kHighestProbeBin)
            return 0.0f;
        std::array<Complex, 12> f {};
        // Frames 3 and 4 are left out as the gap in which the attack falls: 0 to 2 are the new
        // side, 5 to 11 the old.
        for (int32_t k : { 0, 1, 2, 5, 6, 7, 8, 9, 10, 11 })
            f[static_cast<size_t> (k)] = At (probe, window, hopOffset + k);

        Complex change {};
        float older = 0.0f;
        for (size_t k = 5; k <= 10; ++k)
        {
            change += f[k] * std::conj (f[k + 1]);
            older += Norm (f[k + 1]);
        }
        // rho is the least-squares factor per hop from an older frame to the next newer one. It is
        // fitted to the old sound itself, so a partial slightly off the probe's frequency is still
        // predicted. Its powers carry frame 5 on to frames 2, 1 and 0.
        const Complex rho = LimitMagnitude (change / (older + 1e-12f), 1.035f);
        const Complex rho3 = rho * rho * rho;
        const Complex w = rho3 * f[5];
        const Complex q = rho * w;
        const Complex r = rho * q;

        // One gain for all three predictions lets the old note have been damped in between, down
        // to 0, but not amplified.
        const float z = std::clamp ((RealOfProduct (f[2], w) + RealOfProduct (f[1], q) + RealOfProduct (f[0], r))
                                        / (Norm (w) + Norm (q) + Norm (r) + 1e-12f),
                                    0.0f, 1.0f);
        const Complex r0 = f[0] - z * r;
        const Complex r1 = f[1] - z * q;
        const Complex r2 = f[2] - z * w;
        // The remainders of frames 1 and 2 are turned to the time of frame 0. Taking the smaller
        // product means that both must agree with it, so one stray frame is not enough.
        const float agreement = std::min (RealOfProduct (r1 * probe.rotation[1], r0), RealOfProduct (r2 * probe.rotation[2], r0));

        // The same three-hop prediction tested within the old frames shows how well it works
        // without an attack; a note that was already unsteady needs a larger remainder for the
        // same score.
        float unexplained = 0.0f;
        for (size_t k = 5; k <= 8; ++k)
            unexplained += Norm (f[k] - rho3 * f[k + 3]);
        const float total = older;
        return std::min (18.0f, std::sqrt (std::max (agreement, 0.0f) / (0.45f * unexplained + 0.0015f * total + 1e-10f)));
    }

    // Coherence and residual measures are each taken under both windows and multiplied, so a
    // change must show in the short and the long spectrum to count.
    RepickMeasurement RepickAnalysis::MeasureNote (int32_t note, const TrackerFrame& frame, int32_t mask) const noexcept
    {
        RepickMeasurement m;
        if (note < kLowestNote || note > kHighestNote || analysedHops < kHopsBeforeMeasuring)
            return m;

        const auto& row = ProbesOf (note);
        const int32_t step = row.frameStep;
        const auto weights = InterferenceWeights (note, frame);
        // The centre of a window lies 2 × length input samples back. Reading window a this many
        // hops earlier lines its centre up with window b's: (216 - 96) × 2 / 128 rounds to 2 hops
        // at 48000 Hz.
        const auto hopOffset = static_cast<int32_t> (std::lround ((lengthB - lengthA) * 2 / 128.0));

        const bool coherence = (mask & (kCoherenceDetector | kBroadbandDetector)) != 0;
        if (coherence)
        {
            std::array<float, kProbes> ones;
            ones.fill (1.0f);
            const auto b = HarmonicCoherence (row.harmonic.data(), Window::b, 0, step, weights, false);
            const auto a = HarmonicCoherence (row.harmonic.data(), Window::a, hopOffset, step, weights, false);
            const auto between = HarmonicCoherence (row.interharmonic.data(), Window::b, 0, step, ones, true);
            m.coherenceB = b.score;
            m.coherenceA = a.score;
            m.growth = b.growth;
            m.harmonicContrast = std::sqrt (b.newEnergy / (between.newEnergy + 2e-10f));
            // Samples from the newest hop back to the supposed change: 1.5 frame steps (192 per
            // step) to the middle between the new and old pairs, plus the distance to the centre
            // of window b. With step 2 at 48000 Hz this is 384 + 432 = 816.
            m.coherenceDelay = 192 * step + 2 * lengthB;
            m.coherenceNovelty = LargestNovelty (static_cast<int32_t> (std::lround (m.coherenceDelay / 128.0)));
        }

        if ((mask & (kResidualDetector | kBroadbandDetector)) != 0)
        {
            std::array<float, kProbes> p {};
            std::array<float, kProbes> q {};
            float largestOdd = 0.0f;
            for (size_t h = 0; h < kProbes; ++h)
            {
                p[h] = std::sqrt (ResidualCoherence (row.harmonic[h], Window::b, 0)
                                  * ResidualCoherence (row.harmonic[h], Window::a, hopOffset))
                       * std::sqrt (weights[h]);
                q[h] = std::sqrt (ResidualCoherence (row.interharmonic[h], Window::b, 0)
                                  * ResidualCoherence (row.interharmonic[h], Window::a, hopOffset));
                if (h % 2 == 0)
                    largestOdd = std::max (largestOdd, p[h]);
            }
            std::sort (p.begin(), p.end(), std::greater<float>());
            std::sort (q.begin(), q.end(), std::greater<float>());
            // Needs two strong probes, and is capped by the best odd harmonic. If harmonics 2 and
            // 4 lead with 9 and 4 while the best odd one has 2, the result is min (3.2, 6) = 3.2.
            // largestOdd has to be found before sorting, which loses the harmonic order.
            m.residual = std::min (1.6f * largestOdd, std::sqrt (p[0] * p[1]));
            m.residualContrast = (p[1] + 0.3f + p[2]) / (q[1] + 0.6f + q[2]);
            m.residualDelay = 2 * lengthB + 384;
            const auto back = static_cast<int32_t> (std::lround (m.residualDelay / 128.0));
            m.residualNovelty = LargestNovelty (back);
            // The score is read from the hop where the residual measure places the change, so both
            // describe the same moment. It is 0 when that hop was analysed without the broadband
            // score.
            m.broadband = HopBack (back).broadband;
            m.combined = coherence ? std::max (0.75f * m.residual, std::sqrt (m.coherenceB * m.coherenceA))
                                   : 0.75f * m.residual;
        }
        return m;
    }

    int32_t RepickAnalysis::EstimateOnsetOffset() const noexcept
    {
        const auto hopsIn35ms = static_cast<int32_t> (rate * 0.035 * (1.0 / 128.0));
        if (hopsIn35ms <= 0)
            return 64;
        int32_t best = 0;
        // The strict comparison keeps the newest of equal hops. A best of 3 gives 128 × 3 + 64 =
        // 448 samples, the middle of that hop.
        for (int32_t k = 1; k < hopsIn35ms; ++k)
            if (HopBack (k).novelty > HopBack (best).novelty)
                best = k;
        return 128 * best + 64;
    }

    RepickCandidateList RepickAnalysis::FindCandidates (const TrackerFrame& frame) noexcept
    {
        // Runs even when the frame holds no notes, because the ring must advance on every hop for
        // the distances in hops to stay true.
        AnalyseHop ((detectorMask & kBroadbandDetector) != 0);
        RepickCandidateList list;
        std::array<NoteSlot, TrackerFrame::kMaximumNotes> next {};

        const uint64_t t = frame.header;
        const int32_t n = std::clamp (frame.count, 0, TrackerFrame::kMaximumNotes);
        const auto watchLimit = static_cast<uint64_t> (rate * 0.128);
        const auto earliness = static_cast<uint64_t> (rate * 0.002);
        const auto attackGap = static_cast<uint64_t> (rate * 0.014);

        for (int32_t i = 0; i < n; ++i)
        {
            const uint64_t key = frame.notes[i].key;
            const int32_t b = stages::NoteNumber (frame.notes[i].pitch);
            const NoteSlot* match = nullptr;
            int32_t samePitch = 0;
            for (const auto& slot : slots)
            {
                if (slot.key == key)
                    match = &slot;
                if (slot.key != 0 && slot.note == b)
                    ++samePitch;
            }

            auto& slot = next[static_cast<size_t> (i)];
            if (match != nullptr)
            {
                slot = *match;
                // A key that moved to another pitch is dropped for the rest of its life, since its
                // history belongs to the old note's probes.
                if (slot.note != b)
                {
                    slot.eligible = false;
                    slot.note = b;
                    continue;
                }
            }
            else
            {
                slot.key = key;
                slot.note = b;
                slot.start = t;
                // Slots of the previous frame are counted, so exactly one means that the new key
                // followed a single note of this pitch. Should that old key go on as well, the
                // sharing test below rules the note out.
                slot.unique = samePitch == 1;
                const auto offset = static_cast<uint64_t> (EstimateOnsetOffset());
                slot.onset = t > offset ? t - offset : 0;
                slot.eligible = samePitch <= 1 && (slot.unique || ! strict) && b >= kLowestNote && b <= kHighestNote;
            }

            int32_t sharing = 0;
            for (int32_t j = 0; j < n; ++j)
                sharing += stages::NoteNumber (frame.notes[j].pitch) == b ? 1 : 0;
            // The note itself is counted, so 1 means it is alone at its pitch. Two keys on one
            // pitch share the same probes, and an attack could not be assigned to either.
            if (sharing != 1)
            {
                slot.eligible = false;
                continue;
            }
            if (! slot.eligible || t - slot.start > watchLimit)
                continue;

            const auto m = MeasureNote (b, frame, detectorMask);
            for (int32_t d = 0; d < 3; ++d)
            {
                if ((detectorMask & (1 << d)) == 0)
                    continue;
                const float value = d == 0 ? std::sqrt (m.coherenceB * m.coherenceA) : d == 1 ? m.residual : m.broadband;
                auto& h = slot.history[static_cast<size_t> (d)];
                // A peak is recognised one frame later, when the stored value exceeds the one
                // before and the new value is not higher. The strict first comparison reports a
                // plateau once: in 0.2, 0.9, 0.9, 0.5 it fires at the second 0.9 and not again.
                if (match != nullptr && h[0] > 0.0f && h[0] > h[1] && h[0] >= value)
                {
                    const auto& p = slot.previous;
                    // The extra 128 is the frame by which the peak is recognised late. For the
                    // broadband score the delay is first rounded to the hop that was read, and
                    // another 128 reaches the middle of its 256-sample window: 816 becomes 768 +
                    // 256 = 1024.
                    const uint64_t delay = d == 0   ? static_cast<uint64_t> (p.coherenceDelay) + 128
                                           : d == 1 ? static_cast<uint64_t> (p.residualDelay) + 128
                                                    : 128 * static_cast<uint64_t> ((p.residualDelay + 64) / 128) + 256;
                    const uint64_t time = t > delay ? t - delay : 0;
                    // The attack may lie at most 2 ms before the key appeared and must come at
                    // least 14 ms after the key's estimated onset, so the note's first attack is
                    // not reported as a second one.
                    if (time + earliness >= slot.start && time >= slot.onset + attackGap)
                    {
                        auto& c = list.candidates[static_cast<size_t> (list.count++)];
                        c.key = key;
                        c.time = time;
                        c.note = b;
                        c.unique = slot.unique;
                        c.measurement = p;
                        // Compares the peak with the lowest value two to six frames before it: 0.9
                        // over 0.1 gives 0.9 / 0.18 = 5. The history has not been shifted yet, so
                        // h[0] is still the peak.
                        c.strength = h[0] / (std::min ({ h[2], h[3], h[4], h[5], h[6] }) + 0.08f);
                        c.kind = d;
                    }
                }
                std::copy_backward (h.begin(), h.end() - 1, h.end());
                h[0] = value;
            }
            // Stored after the detector loop, because p above refers to this field and each
            // detector needs the measurement of the peak's frame.
            slot.previous = m;
        }
        // Only notes of this frame survive. A key missing for one frame starts over as a new key
        // without history.
        slots = next;
        return list;
    }
}
