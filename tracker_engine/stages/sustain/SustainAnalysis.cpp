/*
 * Judges whether a note was struck afresh at a given time by testing how well its sound before
 * that time predicts its sound after it. Input samples are averaged in fours into a ring; once per
 * hop the newest window becomes a spectrum in a ring of past spectra, and the frame's notes update
 * the ages and the list of recent notes. Measuring changes no state: it turns the onset time into
 * spans of hops, fits each harmonic before and after, and pools the misfits into scores per note.
 * A hop's samples must go in before its analysis.
 */
#include "tracker_engine/stages/sustain/SustainAnalysis.h"

#include "tracker_engine/stages/FrameQueries.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace sustain
{
    namespace
    {
        using SpectralValue = std::complex<float>;

        // Ring and transform lengths are powers of two: offsets before index 0 wrap by masking.
        constexpr int32_t kSpectrumLength = 512;
        constexpr int32_t kDecimatedLength = 256;
        // The factors 3.5, 0.0625 and 0.125 in MeasureHarmonic follow from this count of eight and
        // must change with it.
        constexpr int32_t kPriorHopCount = 8;
        constexpr float kTwoPiF32 = 6.2831855f;

        float ClampUnit (float x) noexcept { return std::clamp (x, 0.0f, 1.0f); }
    }

    // The window lasts about 16 ms: at 44100, 88.2 is rounded to 88 and doubled to 176 decimated
    // samples. Doubling after rounding keeps the length even for centring.
    SustainAnalysis::SustainAnalysis (int32_t sampleRate)
        : rate (sampleRate),
          windowLength (2 * static_cast<int32_t> (std::lround (sampleRate * 0.016 * 0.125))),
          fft (kSpectrumLength),
          spectra (static_cast<size_t> (kHopSlots * kStoredBins)),
          templates (static_cast<size_t> (kNotes))
    {
        for (int32_t i = 0; i < windowLength; ++i)
            window[static_cast<size_t> (i)]
                = (1.0f - std::cos ((static_cast<float> (i) + 0.5f) * kTwoPiF32 / static_cast<float> (windowLength)))
                / static_cast<float> (windowLength);

        for (int32_t n = kLowestNote; n <= kHighestNote; ++n)
        {
            const float fundamental = 440.0f * exp2f (static_cast<float> (n - 69) / 12.0f);
            for (int32_t k = 1; k <= NoteTemplate::kHarmonics; ++k)
            {
                auto& h = templates[static_cast<size_t> (n - kLowestNote)].harmonics[static_cast<size_t> (k - 1)];
                h.frequency = static_cast<float> (k) * fundamental;
                // One bin spans rate / 2048 Hz, as the transform runs at a quarter of the rate. At
                // 44100, 440 Hz falls at 20.43: bin 20, fraction 0.43.
                const float position = h.frequency * 4.0f * 512.0f / static_cast<float> (sampleRate);
                h.bin = static_cast<int32_t> (position);
                h.binFraction = position - std::trunc (position);
                // The phase gained in one hop of 128 input samples. Multiplying a spectrum value
                // from lag hops ago by advance[lag] brings a steady tone to its present phase, so
                // values from different hops line up.
                const float turn = h.frequency * kTwoPiF32 * 128.0f / static_cast<float> (sampleRate);
                for (int32_t lag = 0; lag < HarmonicTemplate::kLags; ++lag)
                {
                    const float theta = static_cast<float> (lag) * turn;
                    h.advance[static_cast<size_t> (lag)] = { std::cos (theta), std::sin (theta) };
                }
            }
        }
        Reset();
    }

    void SustainAnalysis::Reset() noexcept
    {
        decimated.fill (0.0f);
        writeIndex = 0;
        groupCount = 0;
        spectrumSlot = 0;
        hopsAnalysed = 0;
        frameTime = 0;
        groupSum = 0.0f;
        std::fill (spectra.begin(), spectra.end(), SpectralValue {});
        hopsSinceSeen.fill (kMaximumAge);
        recent = {};
    }

    void SustainAnalysis::PushSample (float x) noexcept
    {
        groupSum += std::isfinite (x) ? x : 0.0f;
        if (++groupCount < 4)
            return;
        decimated[static_cast<size_t> (writeIndex)] = groupSum * 0.25f;
        writeIndex = (writeIndex + 1) % kDecimatedLength;
        groupCount = 0;
        groupSum = 0.0f;
    }

    void SustainAnalysis::AnalyseHop (const TrackerFrame& inner) noexcept
    {
        frameTime = inner.header;
        hopsAnalysed = std::min (hopsAnalysed + 1, 100);
        spectrumSlot = (spectrumSlot + 1) % kHopSlots;

        // The latest window, oldest sample first, centred on index 0 so that phases refer to the window's middle.
        float* re = fft.Real();
        float* im = fft.Imag();
        std::fill (re, re + kSpectrumLength, 0.0f);
        std::fill (im, im + kSpectrumLength, 0.0f);
        // writeIndex is the slot written next, so the window starts windowLength before it. With
        // 176 samples, j = 0 goes to index 424 (-88 wrapped) and j = 88 to index 0.
        for (int32_t j = 0; j < windowLength; ++j)
            re[(j - windowLength / 2) & (kSpectrumLength - 1)]
                = window[static_cast<size_t> (j)]
                * decimated[static_cast<size_t> ((writeIndex - windowLength + j) & (kDecimatedLength - 1))];
        fft.Forward();
        SpectralValue* slot = spectra.data() + static_cast<ptrdiff_t> (spectrumSlot) * kStoredBins;
        for (int32_t b = 0; b < kStoredBins; ++b)
            slot[b] = { re[b], im[b] };

        // Ages stop at kMaximumAge. As each is now at least 1, an age of 0 in the next loop means
        // that this frame has already listed the note, which keeps duplicates out.
        for (auto& age : hopsSinceSeen)
            age = std::min (age, kMaximumAge - 1) + 1;

        recent.count = 0;
        for (int32_t i = 0; i < stages::ValidCount (inner); ++i)
        {
            const int32_t n = stages::NoteNumber (inner.notes[i].pitch);
            if (n < kLowestNote || n > kHighestNote)
                continue;
            auto& age = hopsSinceSeen[static_cast<size_t> (n - kLowestNote)];
            if (age != 0)
            {
                age = 0;
                recent.notes[static_cast<size_t> (recent.count++)] = n;
            }
        }
        // Fills up the list with notes last seen 1 to 8 hops ago, latest first, so a full list
        // leaves out the oldest.
        for (int32_t wanted = 1; wanted <= 8 && recent.count < RecentNoteList::kCapacity; ++wanted)
            for (int32_t n = 0; n < kNotes && recent.count < RecentNoteList::kCapacity; ++n)
                if (hopsSinceSeen[static_cast<size_t> (n)] == wanted)
                    recent.notes[static_cast<size_t> (recent.count++)] = n + kLowestNote;
    }

    // Interpolating between two bins works because the window is centred on index 0: near a tone's
    // peak, neighbouring bins then have nearly the same phase. It reads bin + 1, so
    // MeasureHarmonic checks the bin first.
    SpectralValue SustainAnalysis::SpectrumAt (const HarmonicTemplate& harmonic, int32_t hopsAgo) const noexcept
    {
        const SpectralValue* slot
            = spectra.data() + static_cast<ptrdiff_t> (((spectrumSlot - hopsAgo) & (kHopSlots - 1))) * kStoredBins;
        const float t = harmonic.binFraction;
        const SpectralValue a = slot[harmonic.bin];
        const SpectralValue b = slot[harmonic.bin + 1];
        return { a.real() + (b.real() - a.real()) * t, a.imag() + (b.imag() - a.imag()) * t };
    }

    // Fits h over the eight hops from lag back as a steady tone, a linear drift and a beat with g,
    // carries the fit into the newest postHops hops and measures what it misses there. A constant
    // misfit counts as new energy, a changing one as fluctuation. Without g the beat terms are
    // zero and drop out.
    HarmonicContinuation SustainAnalysis::MeasureHarmonic (const HarmonicTemplate& h, const HarmonicTemplate* g,
                                                           int32_t lag, int32_t postHops) const noexcept
    {
        HarmonicContinuation result;
        if (h.bin < 0 || h.bin > kHighestMeasuredBin)
            return result;
        lag = std::clamp (lag, kLowestLag, kHighestLag);
        postHops = std::clamp (postHops, kLowestPostHops, kHighestPostHops);
        // Seen in the frame that turns with h, a steady tone at g's frequency still turns at the
        // difference of the two frequencies; this is its phasor l hops ago.
        const auto beat = [&] (int32_t l) {
            const auto i = static_cast<size_t> (l);
            return g != nullptr ? h.advance[i] * std::conj (g->advance[i]) : SpectralValue {};
        };

        // The harmonic before the onset: steady part A, drift b and beat with the interferer c.
        std::array<SpectralValue, kPriorHopCount> u {};
        std::array<SpectralValue, kPriorHopCount> d {};
        SpectralValue mu {}, md {}, mud {};
        for (int32_t i = 0; i < kPriorHopCount; ++i)
        {
            const int32_t l = lag + i;
            u[static_cast<size_t> (i)] = SpectrumAt (h, l) * h.advance[static_cast<size_t> (l)];
            d[static_cast<size_t> (i)] = beat (l);
            mu += u[static_cast<size_t> (i)];
            md += d[static_cast<size_t> (i)];
            mud += u[static_cast<size_t> (i)] * std::conj (d[static_cast<size_t> (i)]);
        }
        mu *= 1.0f / kPriorHopCount;
        md *= 1.0f / kPriorHopCount;
        mud *= 1.0f / kPriorHopCount;
        // The least-squares slope of u on the beat: covariance over variance, which is 1 - |md|²
        // because beat values have size 1. The extra 0.015 keeps the divisor above zero when the
        // beat hardly turns.
        const SpectralValue c = (mud - mu * std::conj (md)) / (1.015f - std::min (std::norm (md), 1.0f));
        const SpectralValue steady = mu - c * md;
        SpectralValue drift {};
        for (int32_t i = 0; i < kPriorHopCount; ++i)
        {
            const SpectralValue x = u[static_cast<size_t> (i)] - c * d[static_cast<size_t> (i)];
            drift += i < kPriorHopCount / 2 ? x : -x;
        }
        // The first four hops are the newer ones. A change of s per hop puts them 3.5s, 2.5s, 1.5s
        // and 0.5s above the middle and the others as far below, a difference of 16s, so 1/16
        // gives s.
        drift *= 0.0625f;
        const float steadySize = std::sqrt (std::norm (steady));
        const float driftSize = std::sqrt (std::norm (drift));
        // The drift is limited because it gets extrapolated: a lag of 6 puts the newest hop 9.5
        // hops past the middle of the fit, where 7.5 % per hop already makes 0.71 of the steady
        // part.
        if (driftSize > 0.075f * steadySize)
            drift *= 0.075f * steadySize / (driftSize + 1e-12f);
        result.priorPower = std::norm (steady);
        float priorError = 0.0f;
        for (int32_t i = 0; i < kPriorHopCount; ++i)
            priorError += std::norm (u[static_cast<size_t> (i)] - steady - (3.5f - static_cast<float> (i)) * drift
                                - c * d[static_cast<size_t> (i)]);
        result.priorResidual = priorError * 0.125f;

        // After the onset: how far the carried-forward model, scaled by the best continuation factor, misses.
        std::array<SpectralValue, kHighestPostHops> dp {}, p {}, w {};
        SpectralValue mdp {}, mp {}, mw {}, mwd {}, mpd {};
        for (int32_t j = 0; j < postHops; ++j)
        {
            const auto s = static_cast<size_t> (j);
            dp[s] = beat (j);
            p[s] = steady + (static_cast<float> (lag) + 3.5f - static_cast<float> (j)) * drift;
            w[s] = SpectrumAt (h, j) * h.advance[s] - c * dp[s];
            mdp += dp[s];
            mp += p[s];
            mw += w[s];
            mwd += w[s] * std::conj (dp[s]);
            mpd += p[s] * std::conj (dp[s]);
        }
        const float inverse = 1.0f / static_cast<float> (postHops);
        mdp *= inverse;
        mp *= inverse;
        mw *= inverse;
        mwd *= inverse;
        mpd *= inverse;
        float along = 0.0f;
        float predicted = 0.0f;
        for (int32_t j = 0; j < postHops; ++j)
        {
            const auto s = static_cast<size_t> (j);
            // Only the parts that the beat cannot explain decide y, the share of the old tone that
            // goes on, so a change in the interferer is not mistaken for one in the note.
            const SpectralValue e = p[s] - dp[s] * mpd;
            along += ((w[s] - dp[s] * mwd) * std::conj (e)).real();
            predicted += std::norm (e);
        }
        float y = along / (predicted + 1e-12f);
        // The old tone may fade out entirely but grow by at most 10 %; a stronger rise stays in
        // the misfit.
        if (y < 0.0f)
            y = 0.0f;
        else if (y > 1.1f)
            y = 1.1f;
        const SpectralValue k = mwd - y * mpd;
        const SpectralValue r = mw - y * mp - k * mdp;
        const SpectralValue v = mp - mpd * mdp;

        float q = 1.0f;
        if (g != nullptr)
        {
            // If the beat barely turns within postHops, its mean has a size near 1 and q falls to
            // 0: the two tones cannot be told apart.
            const float beatPower = std::norm (mdp);
            q = std::isinf (beatPower) ? 0.0f : ClampUnit (1.0f - beatPower);
        }
        const float fresh = std::norm (r);
        result.separability = q;
        // The beat fit absorbs part of a constant new tone n and leaves n * q. Dividing its power
        // by q once gives about |n|² * q, so a poorly separable harmonic counts for less; 0.035
        // avoids a division by zero.
        result.newEnergy = fresh / (0.035f + q);
        // Takes out the misfit in phase with the old tone, which mere growth of that tone would
        // also give. For r = 3 + 4i and a positive real v, 9 of the 25 go and 16 stay.
        const float projection = std::max ((r * std::conj (v)).real(), 0.0f);
        result.orthogonalNewEnergy
            = std::max (fresh - projection * projection / (std::norm (v) + 1e-12f), 0.0f) / (0.035f + q);
        float residual = 0.0f;
        for (int32_t j = 0; j < postHops; ++j)
        {
            const auto s = static_cast<size_t> (j);
            residual += std::norm (w[s] - y * p[s] - k * dp[s]);
        }
        // The mean squared misfit is the power of its mean plus the spread around it; without the
        // new energy, roughly the spread remains.
        result.postFluctuation = std::max (residual * inverse - result.newEnergy, 0.0f);
        return result;
    }

    // Measures each harmonic against the nearest harmonic of a context note, then pools them into
    // scores. The note itself is skipped in context, so callers may pass a list that holds it.
    SustainNoteMeasure SustainAnalysis::MeasureNote (int32_t note, const RecentNoteList& context, int32_t lag,
                                                     int32_t postHops) const noexcept
    {
        SustainNoteMeasure result;
        if (note < kLowestNote || note > kHighestNote)
            return result;
        const auto& harmonics = Template (note).harmonics;
        const float limit = InterfererLimit();
        const int32_t contextCount = std::clamp (context.count, 0, RecentNoteList::kCapacity);

        std::array<HarmonicContinuation, NoteTemplate::kHarmonics> m {};
        float sumPrior = 0.0f;
        float maxPrior = 0.0f;
        for (size_t k = 0; k < harmonics.size(); ++k)
        {
            const auto& h = harmonics[k];
            if (h.bin > kHighestMeasuredBin)
                continue;
            const HarmonicTemplate* interferer = nullptr;
            float nearest = limit;
            for (int32_t c = 0; c < contextCount; ++c)
            {
                const int32_t other = context.notes[static_cast<size_t> (c)];
                if (other == note || other < kLowestNote || other > kHighestNote)
                    continue;
                const auto& otherHarmonics = Template (other).harmonics;
                // The other note's harmonic closest to h: for a third harmonic at 330 Hz and
                // another note at 164.81 Hz the ratio is 2.002, so K = 2, about 0.4 Hz away.
                const long K = std::lroundf (h.frequency / otherHarmonics[0].frequency);
                if (K < 1 || K > NoteTemplate::kHarmonics)
                    continue;
                const auto& candidate = otherHarmonics[static_cast<size_t> (K - 1)];
                if (candidate.bin > kHighestMeasuredBin)
                    continue;
                const float distance = std::abs (h.frequency - candidate.frequency);
                if (distance < nearest)
                {
                    nearest = distance;
                    interferer = &candidate;
                }
            }
            m[k] = MeasureHarmonic (h, interferer, lag, postHops);
            const float prior = m[k].priorPower * m[k].separability;
            sumPrior += prior;
            maxPrior = std::max (maxPrior, prior);
        }

        // Harmonics below 1.5 % of the strongest count in proportion to their power: one at 0.6 %
        // gets a weight of 0.4.
        const float floorLevel = 0.015f * maxPrior + 1e-10f;
        float sumX0 = 0.0f, sumX5 = 0.0f, sumResidual = 0.0f, sumFluctuation = 0.0f, sumNoise = 0.0f;
        float sumAmplitude = 0.0f, maxX0 = 0.0f, sumFresh = 0.0f;
        for (const auto& h : m)
        {
            // A harmonic that coincides with a rival's, such as the second with the fundamental of
            // the note an octave above, has a separability near 0 and tells nothing about this
            // note.
            if (h.separability < 0.04f)
                continue;
            const float power = h.separability * h.priorPower;
            const float noise = 0.001f * maxPrior + 0.018f * power + h.priorResidual + 2e-10f;
            // New energy that unsteadiness before and after the onset would show without a new
            // excitation; only the excess counts.
            const float expected = 0.65f * h.priorResidual + 0.2f * h.postFluctuation;
            const float x0 = std::max (h.newEnergy - expected, 0.0f);
            const float x5 = std::max (h.orthogonalNewEnergy - expected, 0.0f);
            const float ratio = x0 / (0.2f * h.postFluctuation + noise);
            const float weight = power / floorLevel < 1.0f ? power / floorLevel : 1.0f;
            const float amplitude = std::sqrt (std::max (power - 0.75f * h.priorResidual, 0.0f)) * weight;
            sumX0 += x0;
            sumX5 += x5;
            sumResidual += h.priorResidual;
            sumFluctuation += h.postFluctuation;
            sumNoise += noise;
            sumAmplitude += amplitude;
            maxX0 = std::max (maxX0, x0);
            // Freshness rises from 0 at a ratio of 0.3 to 1 at 2.3, so 1.3 adds half the
            // amplitude.
            sumFresh += std::clamp ((ratio - 0.3f) * 0.5f, 0.0f, 1.0f) * amplitude;
        }
        const float denominator = 0.1f * sumFluctuation + sumNoise + 1e-10f;
        result.onsetScore = std::sqrt (sumX0 / denominator);
        result.freshShare = sumFresh / (sumAmplitude + 1e-7f);
        // 0 when one harmonic holds all the excess, about 0.75 when four share it equally.
        result.spread = (sumX0 - maxX0) / (sumX0 + 1e-10f);
        result.freshFraction = sumX0 / (0.02f * sumPrior + sumFluctuation + sumX0 + 1e-10f);
        result.orthogonalScore = std::sqrt (sumX5 / denominator);
        result.priorClarity = sumPrior / (4.0f * sumResidual + sumPrior + 1e-10f);
        return result;
    }

    // Turns the input samples since the onset into hops of 128. lag rounds up, so that, below its
    // upper limit, the hop it names ended no later than the onset. postHops counts hops whose
    // window middle, 2 * length input samples back, lies past the onset. With a length of 176 and
    // 1000 samples elapsed, lag is 8 and postHops is 648 / 128 = 5, before the upper limits apply.
    SustainAnalysis::Spans SustainAnalysis::SpansFor (uint32_t elapsed, int32_t length) noexcept
    {
        const int64_t g = std::min<int64_t> (elapsed, std::numeric_limits<int32_t>::max());
        Spans spans;
        spans.lag = g < 129 ? kLowestLag : static_cast<int32_t> (std::min<int64_t> ((g + 127) / 128, kHighestLag));
        const int64_t h = g - 2 * static_cast<int64_t> (length);
        spans.postHops
            = h < 256 ? kLowestPostHops : static_cast<int32_t> (std::min<int64_t> (h / 128, kHighestPostHops));
        return spans;
    }

    SustainCandidateMeasure SustainAnalysis::MeasureCandidate (int32_t note, uint64_t onsetTime,
                                                               bool useContext) const noexcept
    {
        SustainCandidateMeasure result;
        MeasureCandidates (&note, 1, onsetTime, useContext, &result);
        return result;
    }

    // out must have room for count results. They are reset first, so a note out of range or an
    // early return leaves defaults, not old values.
    void SustainAnalysis::MeasureCandidates (const int32_t* notes, int32_t count, uint64_t onsetTime, bool useContext,
                                             SustainCandidateMeasure* out) const noexcept
    {
        for (int32_t i = 0; i < count; ++i)
            out[i] = {};
        // The time check also keeps the unsigned subtraction below from wrapping round.
        if (hopsAnalysed < kHopsBeforeMeasures || frameTime < onsetTime)
            return;
        const auto elapsed = static_cast<uint32_t> (
            std::min<uint64_t> (frameTime - onsetTime, std::numeric_limits<uint32_t>::max()));
        const Spans spans = SpansFor (elapsed, windowLength);
        const RecentNoteList context = useContext ? recent : RecentNoteList {};
        // Every candidate's rivals are the same recent notes measured the same way.
        std::array<SustainNoteMeasure, RecentNoteList::kCapacity> contextMeasures {};
        for (int32_t c = 0; c < context.count; ++c)
            contextMeasures[static_cast<size_t> (c)]
                = MeasureNote (context.notes[static_cast<size_t> (c)], context, spans.lag, spans.postHops);

        for (int32_t i = 0; i < count; ++i)
        {
            const int32_t note = notes[i];
            if (note < kLowestNote || note > kHighestNote)
                continue;
            // A candidate among the recent notes was already measured with the same context and
            // spans, so that result is reused.
            const auto* known = std::find (context.notes.begin(), context.notes.begin() + context.count, note);
            const SustainNoteMeasure own
                = known != context.notes.begin() + context.count
                    ? contextMeasures[static_cast<size_t> (known - context.notes.begin())]
                    : MeasureNote (note, context, spans.lag, spans.postHops);
            auto& result = out[i];
            result.onsetScore = own.onsetScore;
            result.freshShare = own.freshShare;
            result.spread = own.spread;
            result.freshFraction = own.freshFraction;
            result.orthogonalScore = own.orthogonalScore;
            result.priorClarity = own.priorClarity;
            for (int32_t c = 0; c < context.count; ++c)
            {
                const int32_t other = context.notes[static_cast<size_t> (c)];
                const float score = contextMeasures[static_cast<size_t> (c)].onsetScore;
                if (other != note && score > result.rivalOnsetScore)
                {
                    result.rivalOnsetScore = score;
                    result.rivalNote = other;
                }
            }
        }
    }

    // 1.75 times the frequency step of the unpadded window, 109.6 Hz at 44100. A Hann window's
    // main lobe reaches 2 steps to each side, so a tone this close leaks into the harmonic.
    float SustainAnalysis::InterfererLimit() const noexcept
    {
        return 1.75f * static_cast<float> (rate) / (4.0f * static_cast<float> (windowLength));
    }

    // A note out of range would get the nearest end note's template, so MeasureNote checks the
    // range before it asks.
    const NoteTemplate& SustainAnalysis::Template (int32_t note) const noexcept
    {
        return templates[static_cast<size_t> (std::clamp (note, kLowestNote, kHighestNote) - kLowestNote)];
    }

    // 0 means the note is in the newest analysed frame; kMaximumAge also covers notes out of range
    // or not seen since Reset.
    int32_t SustainAnalysis::HopsSinceSeen (int32_t note) const noexcept
    {
        return note < kLowestNote || note > kHighestNote ? kMaximumAge
                                                         : hopsSinceSeen[static_cast<size_t> (note - kLowestNote)];
    }
}
