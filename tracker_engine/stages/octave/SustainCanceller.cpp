/*
 * Predicts the sustained part of the sound and returns what the prediction leaves over. PushSample
 * lowpasses the input, keeps every fourth sample and subtracts the notes' predicted waves, each
 * scaled by a gain that ComponentFit adapts. At every third hop CapturePartials measures the
 * partials of the held notes and writes their decaying continuation into a ring of templates. The
 * newest template waits until the next capture before it is mixed in, so a fresh pluck is not at
 * once explained away by its own analysis. AnalyseHop belongs after the samples of its hop, since
 * a capture reads the newest filtered samples.
 */
#include "tracker_engine/stages/octave/SustainCanceller.h"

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
        constexpr int32_t kFilterTaps = 24;
        // Distance between two captures in quarter-rate samples, three hops of 128 input samples:
        // 3 × 128 / 4. The phase arithmetic in CapturePartials depends on this spacing being
        // exact.
        constexpr int32_t kAnalysisSpacing = 96;
        constexpr int32_t kListedLimit = 140;
        // Room for one projection window, which is 528 samples at 48000 Hz and 485 at 44100 Hz.
        constexpr int32_t kBasisLength = 580;
        constexpr int32_t kSideBySide = 8;
        // The peaks' basis rows, rounded up to whole groups of rotors turned side by side.
        constexpr int32_t kBasisRows = (SustainCanceller::kMaximumPeaks + kSideBySide - 1) / kSideBySide * kSideBySide;
        constexpr double kTwoPi = 2.0 * std::numbers::pi;

        // Called from the constructor's initialisers, so an unsupported rate throws before the
        // constructor body runs.
        int32_t CheckedSustainRate (int32_t rate)
        {
            if (rate != 44100 && rate != 48000)
                throw std::invalid_argument ("Sustain analysis requires 44.1 or 48 kHz.");
            return rate;
        }

        float RoundHalfAway (float x) noexcept { return std::round (x); }

        // A compiler vector type whose arithmetic works lane by lane; single lanes can be indexed
        // like an array.
        typedef float Lanes __attribute__ ((vector_size (kSideBySide * sizeof (float))));

        // (re + i·im) *= (stepRe + i·stepIm) in every lane, in the complex product's own order of operations.
        inline void TurnLanes (Lanes& re, Lanes& im, Lanes stepRe, Lanes stepIm) noexcept
        {
            // Kept in r because the next line still needs the old re.
            const Lanes r = re * stepRe - im * stepIm;
            im = re * stepIm + im * stepRe;
            re = r;
        }
    }

    // The averaging constant for a time of 6.5 ms at one update per four input samples; about
    // 0.0127 at 48000 Hz.
    ComponentFit::ComponentFit (int32_t rate) noexcept
        : smoothing (static_cast<float> (1.0 - std::exp (-4.0 / (rate * 0.0065))))
    {
        Reset();
    }

    void ComponentFit::Reset() noexcept
    {
        // Gains start at 1, so a template is trusted as measured until enough samples have been
        // seen to correct it.
        slotNote.fill (-1);
        correlation.fill (0.0f);
        gain.fill (1.0f);
        for (auto& row : covariance)
            row.fill (0.0f);
        slotCount = 0;
        updatePhase = 0;
    }

    // Returns e less the gain-weighted sum of the note waves. The running averages of wave against
    // input and wave against wave feed the gains, and a refresh of the gains takes effect from the
    // next sample on.
    float ComponentFit::Update (const float* values, float e) noexcept
    {
        const int32_t n = slotCount;
        const float a = smoothing;
        float prediction = 0.0f;
        float trace = 0.0f;
        for (int32_t i = 0; i < n; ++i)
        {
            correlation[i] += a * (values[i] * e - correlation[i]);
            for (int32_t j = 0; j < n; ++j)
                covariance[i][j] += a * (values[i] * values[j] - covariance[i][j]);
            prediction += gain[i] * values[i];
            trace += covariance[i][i];
        }

        const int32_t oldPhase = updatePhase;
        updatePhase = (updatePhase + 1) % 8;
        // The gains are solved at every eighth update to spare work; the averages above are kept
        // up at each one.
        if (oldPhase == 7)
        {
            // Two sweeps of coordinate-wise solving: each gain is fitted to what the other slots
            // leave unexplained, using the gains already renewed in this sweep.
            for (int32_t sweep = 0; sweep < 2; ++sweep)
                for (int32_t i = 0; i < n; ++i)
                {
                    // Added above and below the fraction, the ridge pulls the gain towards 1 where
                    // a wave has little energy. With one slot, a covariance of 1 and an explained
                    // part of 0.5, the ridge is 0.0186 and the gain 0.509. A silent wave gives
                    // exactly 1.
                    const float ridge = 0.018f * covariance[i][i] + 0.0006f * trace + 1e-14f;
                    float explained = correlation[i];
                    for (int32_t j = 0; j < n; ++j)
                        if (j != i)
                            explained -= covariance[i][j] * gain[j];
                    gain[i] = std::clamp ((explained + ridge) / (covariance[i][i] + ridge), 0.0f, 1.04f);
                }
        }
        return e - prediction;
    }

    // Moves the learned statistics along with their notes when the slots are dealt anew. From
    // notes {40, 52} to {52, 57}, slot 0 takes over what slot 1 had learned, and slot 1 starts
    // with gain 1 and empty averages.
    void ComponentFit::Remap (const int32_t* notes, int32_t count) noexcept
    {
        count = std::clamp (count, 0, kSlots);
        std::array<int32_t, kSlots> wanted;
        wanted.fill (-1);
        std::copy (notes, notes + count, wanted.begin());
        if (count == slotCount && wanted == slotNote)
            return;

        std::array<int32_t, kSlots> oldSlot;
        for (int32_t i = 0; i < count; ++i)
        {
            oldSlot[i] = -1;
            for (int32_t j = 0; j < slotCount; ++j)
                if (slotNote[j] == wanted[i])
                    oldSlot[i] = j;
        }

        // Built in separate arrays, because old and new slots overlap and copying in place would
        // overwrite values still to be read.
        std::array<float, kSlots> newCorrelation {};
        std::array<float, kSlots> newGain;
        newGain.fill (1.0f);
        std::array<std::array<float, kSlots>, kSlots> newCovariance {};
        for (int32_t i = 0; i < count; ++i)
        {
            if (oldSlot[i] < 0)
                continue;
            newCorrelation[i] = correlation[oldSlot[i]];
            newGain[i] = gain[oldSlot[i]];
            // A covariance survives where both notes of the pair were there before; otherwise it
            // starts at 0.
            for (int32_t j = 0; j < count; ++j)
                if (oldSlot[j] >= 0)
                    newCovariance[i][j] = covariance[oldSlot[i]][oldSlot[j]];
        }
        slotNote = wanted;
        correlation = newCorrelation;
        gain = newGain;
        covariance = newCovariance;
        slotCount = count;
    }

    // At 48000 Hz the analysis window has 948 quarter-rate samples and the projection 528. The
    // constant 4454400 is 4350 Hz times the 1024 points of the transform, which makes upperBin 371
    // at that rate. The buffers get their full size here, so the work per sample and per hop
    // reuses them.
    SustainCanceller::SustainCanceller (int32_t sampleRate, int32_t mode)
        : matchMode (mode),
          fit (CheckedSustainRate (sampleRate)),
          rate (sampleRate),
          quarterRate (static_cast<float> (sampleRate * 0.25)),
          analysisLength (static_cast<int32_t> (std::lround (sampleRate * 0.079 * 0.25))),
          projectionLength (static_cast<int32_t> (std::lround (sampleRate * 0.044 * 0.25))),
          upperBin (std::min (static_cast<int32_t> (4454400.0 / (sampleRate * 0.25)), 511)),
          fft (CreateFFT (kRingLength)),
          filtered (2 * kRingLength, 0.0f),
          analysisWindow (kRingLength, 0.0f),
          frameBuffer (kRingLength, 0.0f),
          splitReal (kRingLength / 2, 0.0f),
          splitImag (kRingLength / 2, 0.0f),
          magnitude (kRingLength / 2, 0.0f),
          spectrum (kRingLength / 2),
          previousSpectrum (kRingLength / 2),
          listed (kListedLimit),
          peaks (kMaximumPeaks),
          cosBasis (static_cast<size_t> (kBasisRows * kBasisLength), 0.0f),
          sinBasis (static_cast<size_t> (kBasisRows * kBasisLength), 0.0f),
          previousPeaks (kMaximumPeaks),
          templates (kTemplates),
          projection (kBasisLength, 0.0f),
          continuation (static_cast<size_t> (kSideBySide * kWaveLength), 0.0f)
    {
        double sum = 0.0;
        std::array<double, kFilterTaps> h {};
        for (int32_t i = 0; i < kFilterTaps; ++i)
        {
            // The centre lies between two taps, so u is never 0 and the division is defined. The
            // cutoff is 0.104 of the input rate, 4992 Hz at 48000 Hz, below the 6000 Hz that the
            // decimated signal can carry.
            const double u = i - 11.5;
            h[i] = std::sin (0.6534513 * u) / (std::numbers::pi * u) * (0.5 - 0.5 * std::cos (kTwoPi * (i + 0.5) / 24.0));
            sum += h[i];
        }
        for (int32_t i = 0; i < kFilterTaps; ++i)
            lowpass[i] = static_cast<float> (h[i] / sum);

        for (int32_t i = 0; i < analysisLength; ++i)
            analysisWindow[i] = static_cast<float> (0.5 - 0.5 * std::cos (kTwoPi * (i + 0.5) / analysisLength));

        for (auto& t : templates)
        {
            t.componentWave.assign (static_cast<size_t> (kTemplateNotes * kWaveLength), 0.0f);
            t.totalWave.assign (kWaveLength, 0.0f);
        }
        Reset();
    }

    SustainCanceller::~SustainCanceller() = default;

    void SustainCanceller::Reset() noexcept
    {
        fit.Reset();
        std::fill (filtered.begin(), filtered.end(), 0.0f);
        recentInput.fill (0.0f);
        std::fill (spectrum.begin(), spectrum.end(), std::complex<float> {});
        std::fill (previousSpectrum.begin(), previousSpectrum.end(), std::complex<float> {});
        noteAge.fill (0);
        ringIndex = inputIndex = decimationPhase = hopCounter = templateIndex = 0;
        peakCount = previousPeakCount = 0;
        decimatedCount = 0;
        residual = lastFiltered = 0.0f;
        for (auto& t : templates)
        {
            t.time = kEmptyTime;
            // The waves keep their old samples; a count of 0 hides them, and CapturePartials
            // clears a wave when it claims it.
            t.componentCount = 0;
        }
        for (auto& p : previousPeaks)
            p.note = -1;
        slotOfComponent.fill (0);
    }

    // 0 is the template of the latest capture, 1 the one before it; the index wraps within the
    // ring.
    SustainCanceller::SustainTemplate& SustainCanceller::TemplateAgo (int32_t analysesBack) noexcept
    {
        return templates[static_cast<size_t> (stages::Wrap (templateIndex - analysesBack, kTemplates))];
    }

    const SustainCanceller::SustainTemplate& SustainCanceller::TemplateAgo (int32_t analysesBack) const noexcept
    {
        return templates[static_cast<size_t> (stages::Wrap (templateIndex - analysesBack, kTemplates))];
    }

    // The filtered signal is stored twice, one ring length apart, so this run of samples is
    // contiguous. Length must not exceed kRingLength.
    const float* SustainCanceller::Newest (int32_t length) const noexcept
    {
        return filtered.data() + ringIndex + kRingLength - length;
    }

    float SustainCanceller::PushSample (float x) noexcept
    {
        x = std::isfinite (x) ? std::clamp (x, -16.0f, 16.0f) : 0.0f;
        recentInput[inputIndex] = x;
        inputIndex = (inputIndex + 1) % kFilterTaps;

        const int32_t oldPhase = decimationPhase;
        decimationPhase = (decimationPhase + 1) % 4;
        // Three input samples out of four just repeat the last residual; the filter and the fit
        // run on the fourth.
        if (oldPhase != 3)
            return residual;

        float e = 0.0f;
        // After its increment inputIndex points to the oldest sample, so k runs from oldest to
        // newest.
        for (int32_t k = 0; k < kFilterTaps; ++k)
            e += lowpass[k] * recentInput[(inputIndex + k) % kFilterTaps];

        float values[ComponentFit::kSlots];
        // The prediction has to come before decimatedCount moves on, because MixComponents takes
        // that count as the index of the sample being explained.
        MixComponents (values);
        const float r = fit.Update (values, e);

        residual = r;
        lastFiltered = e;
        filtered[ringIndex] = e;
        filtered[ringIndex + kRingLength] = e;
        ringIndex = (ringIndex + 1) % kRingLength;
        ++decimatedCount;
        return r;
    }

    void SustainCanceller::MixComponents (float* values) const noexcept
    {
        std::fill (values, values + ComponentFit::kSlots, 0.0f);
        const auto now = static_cast<int64_t> (decimatedCount);
        // The fade from the older to the newer template after a capture: 24 samples on it stands
        // at 0.25, from 96 on at 1. At the next capture the faded-in template becomes the older
        // one with weight 1, so the mix has no jump.
        const float o = std::clamp (static_cast<float> (now - TemplateAgo (0).time) / kAnalysisSpacing, 0.0f, 1.0f);

        const auto add = [&] (const SustainTemplate& t, float weight, int32_t slotBase)
        {
            // Age 0 is the first sample after the template's analysis window. Beyond the end of
            // the stored wave the template adds nothing.
            const int64_t age = now - t.time;
            if (age < 0 || age >= kWaveLength)
                return;
            for (int32_t m = 0; m < t.componentCount; ++m)
                values[slotOfComponent[slotBase + m]]
                    += weight * t.componentWave[static_cast<size_t> (m * kWaveLength + age)];
        };
        add (TemplateAgo (1), o, 0);
        add (TemplateAgo (2), 1.0f - o, kTemplateNotes);
    }

    void SustainCanceller::AnalyseHop (const TrackerFrame& frame) noexcept
    {
        std::array<bool, 128> present {};
        const int32_t count = std::clamp (frame.count, 0, TrackerFrame::kMaximumNotes);
        for (int32_t i = 0; i < count; ++i)
        {
            const float p = frame.notes[i].pitch;
            // The limits make the rounded pitch land within 0..127, and NaN is dropped.
            if (std::isfinite (p) && p > -0.5f && p < 127.5f)
                present[static_cast<size_t> (std::lroundf (p))] = true;
        }
        for (size_t n = 0; n < present.size(); ++n)
            noteAge[n] = present[n] ? std::min (noteAge[n] + 1, 255) : 0;

        const int32_t oldCounter = hopCounter;
        hopCounter += 1;
        // Captures run at every third call, which gives the spacing of 96 quarter-rate samples.
        if (oldCounter == 2)
        {
            hopCounter = 0;
            CapturePartials (frame);
        }
    }

    // Finds the held note whose harmonic lies nearest to the frequency, or returns -1 and leaves
    // harmonic as it was. In a mode other than 0 no partial is ever matched, so the templates stay
    // empty and the residual is the lowpassed input.
    int32_t SustainCanceller::MatchNote (const TrackerFrame& frame, float frequency, int32_t& harmonic) const noexcept
    {
        if (matchMode != 0)
            return -1;
        int32_t winner = -1;
        float best = 1.0f;
        const int32_t count = std::clamp (frame.count, 0, TrackerFrame::kMaximumNotes);
        for (int32_t i = 0; i < count; ++i)
        {
            const float p = frame.notes[i].pitch;
            if (! (p >= 31.5f && p < 95.5f))
                continue;
            const int32_t n = static_cast<int32_t> (std::lroundf (p));
            // A note must have been present for four hops, so that the first moments of a new one
            // are not taken for sustain.
            if (n < 32 || n > 95 || noteAge[n] < 4)
                continue;
            const float f = 440.0f * std::exp2 ((p - 69.0f) / 12.0f);
            const auto m = static_cast<int32_t> (std::lroundf (frequency / f));
            if (m < 1 || m > 42)
                continue;
            // The distance is relative to the tolerance, 1.8 % of the frequency plus 5 Hz; at 440
            // Hz that is 12.9 Hz. Since best starts at 1, a peak outside the tolerance is never
            // matched, and an exact tie goes to the earlier note in the frame.
            const float distance = std::abs (frequency - m * f) / (0.018f * frequency + 5.0f);
            if (distance < best)
            {
                best = distance;
                winner = n;
                harmonic = m;
            }
        }
        return winner;
    }

    // Finds the partials in a spectrum, measures their amplitudes in the time domain, follows them
    // from the previous capture and renders their continuation. The steps build on one another:
    // the projection needs the refined frequencies, and the templates need the tracked frequency
    // and decay.
    void SustainCanceller::CapturePartials (const TrackerFrame& frame) noexcept
    {
        const float r4 = quarterRate;
        // The last capture's spectrum becomes the reference for the phase differences, and the
        // other buffer is overwritten below.
        previousSpectrum.swap (spectrum);

        const float* newest = Newest (analysisLength);
        for (int32_t i = 0; i < analysisLength; ++i)
            frameBuffer[i] = newest[i] * analysisWindow[i];
        std::fill (frameBuffer.begin() + analysisLength, frameBuffer.end(), 0.0f);
        fft->ForwardPacked (frameBuffer.data(), splitReal.data(), splitImag.data());
        float largest = 0.0f;
        for (int32_t k = 0; k < kRingLength / 2; ++k)
        {
            spectrum[k] = { splitReal[k], splitImag[k] };
            magnitude[k] = live::ComplexMagnitude (spectrum[k]);
            if (k >= 5)
                largest = std::max (largest, magnitude[k]);
        }

        // Partials of the sounding notes, refined by their phase advance since the previous analysis.
        const float threshold = std::max (0.0025f * largest, 1e-8f);
        int32_t listedCount = 0;
        for (int32_t k = 5; k < upperBin && listedCount < kListedLimit; ++k)
        {
            const float below = magnitude[k - 1];
            const float here = magnitude[k];
            const float above = magnitude[k + 1];
            // Accepting equality on the lower side alone lets a flat top of two equal bins give
            // one peak instead of two or none.
            if (! (below <= here && here > above && here >= threshold))
                continue;
            // The vertex of a parabola through the three bins. Magnitudes 0.5, 1 and 0.7 move the
            // peak up by 0.125 bin, about 1.5 Hz at 48000 Hz.
            const float f0 = (k + 0.5f * (above - below) / std::max (2.0f * here - below - above, 1e-10f)) * r4 / 1024.0f;
            const float delta = std::arg (spectrum[k] * std::conj (previousSpectrum[k])) / static_cast<float> (kTwoPi);
            // The phase gives the fraction of a turn made in 96 samples, and the coarse frequency
            // supplies the whole turns. At 48000 Hz one turn is 125 Hz: a 440 Hz partial makes
            // 3.52 turns, so delta is -0.48. A coarse 442 Hz gives m = 4, and (4 - 0.48) × 125 =
            // 440.
            const float m = RoundHalfAway (f0 * kAnalysisSpacing / r4 - delta);
            const float f = (m + delta) * r4 / kAnalysisSpacing;
            // Where phase and peak position disagree by more than 10 Hz, no steady partial ran
            // through both captures.
            if (std::abs (f - f0) > 10.0f)
                continue;
            int32_t harmonic = 0;
            const int32_t note = MatchNote (frame, f, harmonic);
            if (note < 0)
                continue;
            listed[listedCount++] = { f, here, note, harmonic };
        }
        // Strongest first, so that the cut to kMaximumPeaks drops the weakest and the projection
        // below removes the loud partials before it measures the faint ones.
        std::sort (listed.begin(), listed.begin() + listedCount,
                   [] (const ListedPeak& a, const ListedPeak& b) { return a.magnitude > b.magnitude; });
        peakCount = std::min (listedCount, kMaximumPeaks);

        // Amplitudes by projection of the newest samples on each partial, twice over so that neighbours separate.
        const int32_t lp = projectionLength;
        for (int32_t p = 0; p < peakCount; ++p)
        {
            auto& peak = peaks[p];
            peak.note = listed[p].note;
            peak.harmonic = listed[p].harmonic;
            peak.frequency = listed[p].frequency;
            peak.cosAmplitude = peak.sinAmplitude = 0.0f;
        }
        // Each partial's rotor turns on its own; several turn side by side, so that one's multiplication need not
        // wait for the one before. The products are written out as the complex product computes them, without its
        // check for infinities (a rotor of unit steps has none), so that the lanes go as one vector.
        for (int32_t first = 0; first < peakCount; first += kSideBySide)
        {
            const int32_t count = std::min (kSideBySide, peakCount - first);
            Lanes stepRe {};
            Lanes stepIm {};
            Lanes re {};
            Lanes im {};
            for (int32_t g = 0; g < count; ++g)
            {
                const float theta = static_cast<float> (kTwoPi) * peaks[first + g].frequency / r4;
                stepRe[g] = std::cos (theta);
                stepIm[g] = std::sin (theta);
                re[g] = 1.0f;
            }
            // Every lane is written: the rows past the last peak are spare and never read.
            float* c = cosBasis.data() + first * kBasisLength;
            float* s = sinBasis.data() + first * kBasisLength;
            for (int32_t j = 0; j < lp; ++j)
            {
                for (int32_t g = 0; g < kSideBySide; ++g)
                {
                    c[g * kBasisLength + j] = re[g];
                    s[g * kBasisLength + j] = im[g];
                }
                TurnLanes (re, im, stepRe, stepIm);
            }
        }
        std::copy_n (Newest (lp), lp, projection.begin());
        // Each partial is measured on what the others have left and then subtracted. The second
        // pass measures the remainder and adds the correction, which repairs amplitudes that
        // neighbours had distorted in the first.
        for (int32_t pass = 0; pass < 2; ++pass)
            for (int32_t p = 0; p < peakCount; ++p)
            {
                const float* c = cosBasis.data() + p * kBasisLength;
                const float* s = sinBasis.data() + p * kBasisLength;
                float a = 0.0f;
                float b = 0.0f;
                for (int32_t j = 0; j < lp; ++j)
                {
                    a += projection[j] * c[j];
                    b += projection[j] * s[j];
                }
                // A cosine squared averages one half over the window, hence 2 / lp to recover the
                // amplitude.
                a *= 2.0f / lp;
                b *= 2.0f / lp;
                peaks[p].cosAmplitude += a;
                peaks[p].sinAmplitude += b;
                for (int32_t j = 0; j < lp; ++j)
                    projection[j] -= a * c[j] + b * s[j];
            }

        // Frequency and decay followed from the same partial of the previous analysis.
        const float centre = (lp - 1) * 0.5f;
        for (int32_t p = 0; p < peakCount; ++p)
        {
            auto& peak = peaks[p];
            const float f = peak.frequency;
            const float theta = static_cast<float> (kTwoPi) * f / r4;
            // The partial as a rotating phasor at the middle of the window, where a small
            // frequency error disturbs the phase least. The minus sign comes from a·cos + b·sin
            // being the real part of (a - ib)·e^(iθ).
            peak.centrePhasor = std::complex<float> (peak.cosAmplitude, -peak.sinAmplitude) * std::polar (1.0f, theta * centre);
            peak.decay = 0.0f;

            const TrackedPartial* match = nullptr;
            // A partial continues one of the same note and harmonic within 0.9 % of its frequency,
            // or 5 Hz if that is more. Without a match its decay stays 0 and its frequency as
            // listed.
            float closest = std::max (0.009f * f, 5.0f);
            for (int32_t q = 0; q < previousPeakCount; ++q)
            {
                const auto& prev = previousPeaks[q];
                if (prev.note != peak.note || prev.harmonic != peak.harmonic)
                    continue;
                const float distance = std::abs (prev.frequency - f);
                if (distance < closest)
                {
                    closest = distance;
                    match = &prev;
                }
            }
            const float size = live::ComplexMagnitude (peak.centrePhasor);
            // Both sizes must be clear of zero, since their ratio goes into a logarithm and their
            // phases into a difference.
            if (match != nullptr && size > 1e-7f && live::ComplexMagnitude (match->centrePhasor) > 1e-7f)
            {
                const float delta = std::arg (peak.centrePhasor * std::conj (match->centrePhasor)) / static_cast<float> (kTwoPi);
                const float m = RoundHalfAway (f * kAnalysisSpacing / r4 - delta);
                const float shift = std::clamp ((m + delta) * r4 / kAnalysisSpacing - f, -9.0f, 9.0f);
                // Growth is in natural-log units per second. A loss of 5 % between captures is
                // -0.051 × 125, about -6.4 at 48000 Hz; halving would give -87 and is held at -14.
                // Blending with the previous decay steadies it further.
                const float growth = std::log (size / live::ComplexMagnitude (match->centrePhasor)) * r4 / kAnalysisSpacing;
                peak.decay = 0.42f * std::clamp (growth, -14.0f, 3.0f) + 0.58f * match->decay;
                peak.frequency = f + 0.65f * shift;
            }
        }

        // The continuation of every partial from the sample after the window, summed per note.
        templateIndex = (templateIndex + 1) % kTemplates;
        auto& made = TemplateAgo (0);
        // The count equals the index of the next filtered sample, which is where the rendered wave
        // begins.
        made.time = static_cast<int64_t> (decimatedCount);
        made.componentCount = 0;
        std::fill (made.totalWave.begin(), made.totalWave.end(), 0.0f);
        std::array<int32_t, kMaximumPeaks> componentOf;
        for (int32_t p = 0; p < peakCount; ++p)
        {
            int32_t component = 0;
            while (component < made.componentCount && made.componentNote[component] != peaks[p].note)
                ++component;
            if (component == made.componentCount && component < kTemplateNotes)
            {
                made.componentNote[component] = peaks[p].note;
                ++made.componentCount;
                std::fill_n (made.componentWave.begin() + component * kWaveLength, kWaveLength, 0.0f);
            }
            // Notes take components in the order of their strongest partial. Once kTemplateNotes
            // are in use, partials of further notes get -1 and are left out of the template.
            componentOf[p] = component < kTemplateNotes ? component : -1;
        }
        // Side by side as the rotors above; every sample still takes the partials' values in their order.
        for (int32_t first = 0; first < peakCount; first += kSideBySide)
        {
            const int32_t count = std::min (kSideBySide, peakCount - first);
            Lanes qRe {};
            Lanes qIm {};
            Lanes stepRe {};
            Lanes stepIm {};
            std::array<float*, kSideBySide> wave;
            int32_t active = 0;
            for (int32_t g = 0; g < count; ++g)
            {
                const auto& peak = peaks[first + g];
                if (componentOf[first + g] < 0)
                    continue;
                // Partials without a component are skipped, so the lanes are packed by active
                // rather than by g.
                wave[active] = made.componentWave.data() + componentOf[first + g] * kWaveLength;
                // From the window's centre to the first sample after it: with 528 samples, 528 -
                // 263.5 = 264.5. The phasor is turned and decayed over that stretch before
                // rendering starts.
                const float ahead = lp - centre;
                const float omega = static_cast<float> (kTwoPi) * peak.frequency / r4;
                const auto q = peak.centrePhasor * std::exp (peak.decay * ahead / r4) * std::polar (1.0f, omega * ahead);
                const auto step = std::exp (peak.decay / r4) * std::polar (1.0f, omega);
                qRe[active] = q.real();
                qIm[active] = q.imag();
                stepRe[active] = step.real();
                stepIm[active] = step.imag();
                ++active;
            }
            // The group's continuations first, then each added into the sums in the partials' order.
            for (int32_t j = 0; j < kWaveLength; ++j)
            {
                for (int32_t g = 0; g < kSideBySide; ++g)
                    continuation[static_cast<size_t> (g * kWaveLength + j)] = qRe[g];
                TurnLanes (qRe, qIm, stepRe, stepIm);
            }
            for (int32_t g = 0; g < active; ++g)
            {
                const float* row = continuation.data() + g * kWaveLength;
                float* total = made.totalWave.data();
                float* component = wave[g];
                for (int32_t j = 0; j < kWaveLength; ++j)
                {
                    total[j] += row[j];
                    component[j] += row[j];
                }
            }
        }

        // Has to follow the move of templateIndex, since the templates in use have each become one
        // step older.
        RebuildComponentMap();

        // Kept for the next capture, which matches against these refined frequencies and blends in
        // these decays.
        for (int32_t p = 0; p < peakCount; ++p)
            previousPeaks[p] = { peaks[p].note, peaks[p].harmonic, peaks[p].frequency, peaks[p].decay, peaks[p].centrePhasor };
        previousPeakCount = peakCount;
    }

    // Gives the notes of the two templates in use one slot each, shared where a note occurs in
    // both. With {40, 52} in the newer and {52, 57} in the older, the slots are 40, 52 and 57, and
    // the older template's 52 points to slot 1. kSlots has to hold the distinct notes of both.
    void SustainCanceller::RebuildComponentMap() noexcept
    {
        std::array<int32_t, ComponentFit::kSlots> notes {};
        int32_t count = 0;
        const auto slotOf = [&] (int32_t note)
        {
            for (int32_t i = 0; i < count; ++i)
                if (notes[i] == note)
                    return i;
            notes[count] = note;
            return count++;
        };
        const auto& newer = TemplateAgo (1);
        for (int32_t m = 0; m < newer.componentCount; ++m)
            slotOfComponent[m] = slotOf (newer.componentNote[m]);
        const auto& older = TemplateAgo (2);
        for (int32_t m = 0; m < older.componentCount; ++m)
            slotOfComponent[kTemplateNotes + m] = slotOf (older.componentNote[m]);
        fit.Remap (notes.data(), count);
    }
}
