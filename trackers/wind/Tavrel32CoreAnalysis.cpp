/*
 * Follows pitch from block to block and decides when a note goes on, is struck again or gives way
 * to a new one. FollowTracks runs the stages in a fixed order: salience curves, their peaks, the
 * choice of spectrum, the filtered lists, matching, then re-strikes and new notes. The stages hand
 * their results on through member lists, tracks and matched, so one called alone works on whatever
 * was left there before. Frequencies in Hz become bins through k = fftSize / sampleRate.
 */
#include "trackers/wind/Tavrel32Core.h"

#include <algorithm>
#include <cmath>

namespace
{
    // Just under a semitone (1.0595), so a track at 440 Hz can continue at 460 Hz but not at 466.2
    // Hz.
    constexpr float sameTrackRatio = 1.058f;
    constexpr float distinctPeakRatio = 1.07f;

    void ThirdBins (const float* spectrum, float* third)
    {
        for (int32_t j = 0; j < Tavrel32Core::thirdBins; ++j)
        {
            // Entry j stands for bin j / 3, with w the share of the lower bin: j = 4 takes 2/3 of
            // bin 1 and 1/3 of bin 2. The last entry reads spectrum[1024].
            const float x = (float) j / 3.0f;
            const auto i = (int32_t) x;
            const float w = (float) i - x + 1.0f;
            third[j] = spectrum[i] * w + spectrum[i + 1] * (1.0f - w);
        }
    }

    // Keeps the first count entries.
    void Truncate (Tavrel32Core::PeakList& list, int32_t count)
    {
        if (list.size() <= count)
            return;
        Tavrel32Core::PeakList kept;
        for (int32_t i = 0; i < std::max (count, 0); ++i)
            kept.push_back (list[i]);
        list = kept;
    }

    float Sum (const float* values, int32_t count)
    {
        float sum = 0.0f;
        for (int32_t i = 0; i < count; ++i)
            sum += values[i];
        return sum;
    }
}

void Tavrel32Core::FollowTracks()
{
    // Copied before any stage changes a track. The swap at the end makes this copy the next
    // block's reference, so a track is compared with itself as it was two updates earlier.
    std::copy (tracks.begin(), tracks.end(), blockStartTracks->begin());
    matched.fill (false);

    ThirdBins (shortSpectrum.data(), thirdShort.data());
    ThirdBins (longSpectrum.data(), thirdLong.data());
    ThirdBins (mediumSpectrum.data(), thirdMedium.data());
    ComputeSalience();
    FindPeaks();
    const PeakList& chosen = ChooseSpectrum();
    KeepDistinctContrastPeaks();
    FindSteadyAndHarmonicPeaks();
    MatchTracks (chosen, false);
    // A pure tone's subharmonics sum its one partial as fully as the tone itself does, so a short chosen list may
    // hold only them; the steady partial then still continues its note instead of ending it for a block and
    // starting it again in the next.
    MatchTracks (steadyPeaks, true);
    FindNewNoteCandidate();
    if (restartEnabled)
        Rearticulate();
    StartNewNote();

    // Comes after StartNewNote, so a track lost in this block still counts as sounding there: a
    // lower note that replaces it has to wait for the next block.
    for (int32_t i = 0; i < trackCount; ++i)
        if (! matched[(size_t) i])
        {
            tracks[(size_t) i].salience = 0.0f;
            std::fill (std::begin (tracks[(size_t) i].harmonicAmplitudes), std::end (tracks[(size_t) i].harmonicAmplitudes), 0.0f);
        }

    gateLevel.store (contrastPeaks.empty() ? 0.0f : GateStrength (contrastPeaks[0].frequency));
    ++blockCounter;
    std::swap (blockStartTracks, referenceTracks);
}

void Tavrel32Core::ComputeSalience()
{
    for (auto* curve : { &veryLongSalience, &longSalience, &mediumSalience, &shortSalience, &bestSalience, &contrastSalience })
        curve->fill (0.0f);
    const double k = fftSize / sampleRate;
    const int32_t m = std::min ((int32_t) (float) (upperFundamental * k), 199);
    if (m <= 0)
        return;
    const auto top = (float) (5000.0 * k);
    for (int32_t j = 1; j <= 3 * m - 1; ++j)
    {
        const float b = (float) j / 3.0f;
        const int32_t harmonics = std::min ((int32_t) (top / b), harmonicCount);
        float sums[3] {};
        float contrasts[3] {};
        const float* thirds[3] = { thirdShort.data(), thirdMedium.data(), thirdLong.data() };
        for (int32_t h = 1; h <= harmonics; ++h)
        {
            const int32_t at = h * j;
            // Half a spacing below the harmonic. This marks down a candidate an octave too high:
            // for a 100 Hz tone, the candidate 200 Hz collects the partials at 200 and 400 Hz but
            // has those at 100 and 300 Hz subtracted.
            const int32_t below = at - j / 2;
            if (at >= thirdBins)
                break;
            for (int32_t s = 0; s < 3; ++s)
            {
                sums[s] += thirds[s][at];
                contrasts[s] += thirds[s][at] - thirds[s][below];
            }
        }
        veryLongSalience[(size_t) j] = HarmonicContrast (veryLongSpectrum.data(), b, 0.0f).linear;
        shortSalience[(size_t) j] = sums[0];
        mediumSalience[(size_t) j] = sums[1];
        longSalience[(size_t) j] = sums[2];
        bestSalience[(size_t) j] = std::max ({ sums[0], sums[1], sums[2] });
        contrastSalience[(size_t) j] = std::max ({ contrasts[0], contrasts[1], contrasts[2] });
    }
}

void Tavrel32Core::FindPeaks()
{
    struct Curve
    {
        const std::array<float, salienceLength>& salience;
        PeakList& peaks;
        float gate;
        bool tilted;
        float runningMax = 0.0f;
    };
    Curve curves[] = { { contrastSalience, contrastPeaks, 0.5f, true },
                       { bestSalience, bestPeaks, 0.0f, true },
                       { longSalience, longPeaks, 0.5f, false },
                       { veryLongSalience, veryLongPeaks, 0.25f, false },
                       { mediumSalience, mediumPeaks, 0.5f, false },
                       { shortSalience, shortPeaks, 0.5f, false } };
    for (auto& curve : curves)
        curve.peaks.clear();

    const double k = fftSize / sampleRate;
    const int32_t m = std::min ((int32_t) (float) (upperFundamental * k), 199);
    const auto lowestBin = (float) (k * lowestFrequency);
    // Brightness 0 gives the exponent 0.5, so 400 Hz weighs twice as much as 100 Hz; brightness 1
    // gives 0 and no tilt.
    const float tilt = (1.0f - instrumentBrightness) * 0.5f;
    for (int32_t idx = 3 * std::max (1, (int32_t) lowestBin); idx <= 3 * m - 1 && idx + 1 < salienceLength; ++idx)
        for (auto& curve : curves)
        {
            const float y0 = curve.salience[(size_t) idx - 1];
            const float y1 = curve.salience[(size_t) idx];
            const float y2 = curve.salience[(size_t) idx + 1];
            // runningMax is the largest peak accepted so far, going from low to high frequency:
            // after one of 10, a gate of 0.5 asks for more than 5. A weak peak below a strong one
            // in frequency is therefore kept.
            if (! (y1 > curve.gate * curve.runningMax) || ! (y1 > y0 && y1 > y2))
                continue;
            float d = y0 - 2.0f * y1 + y2;
            if (! (d < 0.0f))
                d = -1.0e-8f;
            // The top of the parabola through the three points: the values 1, 3, 2 give d = -3, so
            // the peak lies 1/6 of a step to the right, at a height of about 3.04.
            const float x = (float) idx + (y0 - y2) / (2.0f * d);
            const float y = y1 - (y0 - y2) * (y0 - y2) / (8.0f * d);
            if (! (y > 0.0f && x / 3.0f > lowestBin))
                continue;
            const auto frequency = (float) ((x / 3.0f) / k);
            curve.peaks.push_back ({ frequency, curve.tilted ? y * std::pow (frequency, tilt) : y });
            curve.runningMax = std::max (curve.runningMax, y1);
        }

    for (auto& curve : curves)
    {
        std::sort (curve.peaks.begin(), curve.peaks.end(), ComparePeaksByMagnitude);
        if (&curve.peaks != &bestPeaks)
            Truncate (curve.peaks, maxPeaksPerList);
    }
}

const Tavrel32Core::PeakList& Tavrel32Core::ChooseSpectrum()
{
    const double k = fftSize / sampleRate;
    const auto share = [this, k] (const PeakList& peaks, const std::array<float, spectrumBins + 1>& spectrum) {
        if (peaks.empty())
            return 0.0f;
        // The small constant keeps silence from dividing by zero. As a share of the spectrum's own
        // sum, the result hardly depends on how loud the input is.
        const float energy = 1.0e-5f + Sum (spectrum.data(), std::clamp (binCount, 0, spectrumBins));
        return HarmonicContrast (spectrum.data(), (float) (k * peaks[0].frequency), 0.0f).linear / energy;
    };
    const float qs = share (shortPeaks, shortSpectrum);
    const float qm = share (mediumPeaks, mediumSpectrum);
    const float ql = share (longPeaks, longSpectrum);
    const float qv = share (veryLongPeaks, veryLongSpectrum);
    // A spectrum has to beat the others outright, so a tie or silence falls through to the very
    // long one.
    if (qs > std::max ({ 0.0f, qm, ql, qv }))
    {
        SpectrumMode = 0;
        return shortPeaks;
    }
    if (qm > std::max ({ 0.0f, qs, ql, qv }))
    {
        SpectrumMode = 1;
        return mediumPeaks;
    }
    if (ql > std::max ({ 0.0f, qs, qm, qv }))
    {
        SpectrumMode = 2;
        return longPeaks;
    }
    SpectrumMode = 3;
    return veryLongPeaks;
}

void Tavrel32Core::KeepDistinctContrastPeaks()
{
    // An entry goes when any entry ranked above it, kept or not, lies within 7 % of it.
    int32_t kept = 0;
    // Reads from a copy because the list is rewritten in place. Ranked 100, 106, 112 Hz: 106 goes
    // for being near 100, and 112 goes for being near 106 although that one is gone.
    const PeakList ranked = contrastPeaks;
    for (int32_t i = 0; i < ranked.size(); ++i)
    {
        bool near = false;
        for (int32_t above = 0; above < i && ! near; ++above)
            near = Ratio (ranked[i].frequency, ranked[above].frequency) < distinctPeakRatio;
        if (! near)
            contrastPeaks[kept++] = ranked[i];
    }
    Truncate (contrastPeaks, kept);
}

void Tavrel32Core::FindSteadyAndHarmonicPeaks()
{
    steadyPeaks.clear();
    harmonicPeaks.clear();
    const double k = fftSize / sampleRate;
    for (const SpectralPeak& peak : contrastPeaks)
    {
        const float f = peak.frequency;
        const auto harmonics = (int32_t) std::min (topFrequency / f, 1.0e6);
        double mm = 0.0, ll = 0.0, ml = 0.0;
        for (int32_t i = 1; i <= harmonics; ++i)
        {
            const auto x = (float) ((double) i * k * f);
            const double m = Interpolated (mediumSpectrum.data(), x);
            const double l = Interpolated (longSpectrum.data(), x);
            ml += m * l;
            mm += m * m;
            ll += l * l;
        }
        // Cosine of the two harmonic patterns, so their shape counts and not their level; a
        // pattern with no energy gives 0.
        const double cosine = harmonics >= 1 && mm > 0.0 && ll > 0.0 ? ml / (std::sqrt (mm) * std::sqrt (ll)) : 0.0;
        if (cosine > steadyThreshold)
            steadyPeaks.push_back (peak);

        const float b = (float) (k * f);
        if (HarmonicLobeFraction (SpectrumFor (f), b, lobeScratch.data()).fraction > 0.1f)
            harmonicPeaks.push_back (peak);
    }
}

float Tavrel32Core::ProfileChange (const PitchTrack& live, const PitchTrack& reference) const
{
    const auto h = (int32_t) std::min (topFrequency / live.frequency, 1.0e6);
    if (h < 1)
        return 0.0f;
    const int32_t n = std::min (h, changeLength);
    double dot = 0.0, ll = 0.0, rr = 0.0;
    for (int32_t i = 0; i < n; ++i)
    {
        dot += (double) live.profile[i] * reference.profile[i];
        ll += (double) live.profile[i] * live.profile[i];
        rr += (double) reference.profile[i] * reference.profile[i];
    }
    if (ll == 0.0 || rr == 0.0)
        return 0.0f;
    // 0 for the same shape at any level, 1 for profiles with nothing in common. Doubling every
    // entry changes nothing, while (1, 0) against (1, 1) gives 1 - 0.707 = 0.293.
    return (float) std::clamp (1.0 - dot / (std::sqrt (ll) * std::sqrt (rr)), 0.0, 1.0);
}

void Tavrel32Core::MeasureHarmonicAmplitudes (PitchTrack& track, float frequency) const
{
    const double k = fftSize / sampleRate;
    track.harmonicAmplitudes[0] = 0.0f;
    for (int32_t i = 1; i <= harmonicCount; ++i)
        track.harmonicAmplitudes[i] = Interpolated (mediumSpectrum.data(), (float) (i * (double) frequency * k));
}

void Tavrel32Core::MatchTracks (const PeakList& peaks, bool sameNoteOnly)
{
    // Peaks come strongest first, and each takes the nearest track still free. matched carries
    // over from the first call in a block, so the second only reaches tracks that one left.
    for (const SpectralPeak& peak : peaks)
    {
        int32_t winner = -1;
        float distance = 0.0f;
        for (int32_t i = 0; i < trackCount; ++i)
        {
            const PitchTrack& track = tracks[(size_t) i];
            if (matched[(size_t) i] || ! (track.salience > 0.0f) || ! (track.frequency > 0.0f)
                || ! (Ratio (peak.frequency, track.frequency) < sameTrackRatio)
                || (sameNoteOnly && RoundedNote (peak.frequency) != RoundedNote (track.frequency)))
                continue;
            const float d = std::abs (peak.frequency - track.frequency);
            if (winner < 0 || d < distance)
            {
                winner = i;
                distance = d;
            }
        }
        if (winner < 0)
            continue;

        PitchTrack& track = tracks[(size_t) winner];
        matched[(size_t) winner] = true;
        track.frames += 1;
        track.frequency = peak.frequency;
        track.salience = peak.magnitude;
        track.harmonicAmplitudes[0] = 0.0f;
        track.pitchFrequency = RefineTrackPitch (track, track.frequency);

        const PitchTrack& reference = (*referenceTracks)[(size_t) winner];
        track.PushChange (ProfileChange (track, reference));
        if (track.weak && gateThreshold.load (std::memory_order_relaxed) < GateStrength (track.frequency))
            track.weak = false;
        if (track.frames > 20)
        {
            const auto h = (int32_t) std::min (topFrequency / track.frequency, 1.0e6);
            const int32_t n = std::clamp (h, 0, changeLength);
            const float p = Sum (track.profile, n);
            const float q = Sum (reference.profile, n);
            // Weak once the profile's sum drops below 86 % of the reference: from 10 to 8.5 gives
            // 0.85. An empty profile on either side counts as a drop too.
            if (p == 0.0f || q == 0.0f || p / std::max (q, 1.0e-5f) < 0.86f)
                track.weak = true;
        }
        MeasureHarmonicAmplitudes (track, track.frequency);
    }
}

bool Tavrel32Core::HasLiveTrackNear (float frequency) const
{
    for (const PitchTrack& track : tracks)
        if (track.salience > 0.0f && track.frequency > 0.0f && Ratio (frequency, track.frequency) < sameTrackRatio)
            return true;
    return false;
}

bool Tavrel32Core::IsSteady (float frequency) const
{
    const double k = fftSize / sampleRate;
    const auto h = (int32_t) std::min (topFrequency / frequency, 1.0e6);
    if (h < 1)
        return false;
    const int32_t h7 = std::min (h, 7);
    // The ratio of the spectra at the harmonics, each factor at least 1, stays near 1 for a steady tone.
    const auto steadyBetween = [&] (const float* upper, const float* lower, float limit) {
        double product = 1.0;
        int32_t n = 0;
        bool steady = false;
        for (int32_t i = 1; i <= h7; ++i)
        {
            const auto x = (float) (i * (double) frequency * k);
            if (! (x < (float) (spectrumBins - 1)))
                continue;
            const float a = Interpolated (upper, x);
            const float b = Interpolated (lower, x);
            if (! (a > 1.0e-5f && b > 1.0e-5f))
                continue;
            const double r = (double) a / b;
            // A ratio below 1 is cubed before it is inverted, so a shorter window that reads
            // weaker costs more: over three harmonics, ratios of 1.3 give 1.091 and pass a limit
            // of 1.1, while ratios of 0.9 give 1.111 and fail.
            product *= r >= 1.0 ? r : 1.0 / (r * r * r);
            ++n;
            if (n > 2 && std::pow (product, 1.0 / ((double) n * n)) < limit)
                steady = true;
        }
        return steady;
    };
    bool steady = false;
    // Only near the low end may the two longer windows vouch for steadiness as well, with a looser
    // limit; either pair is enough.
    if (frequency < 2.0f * analysisFrequency)
        steady = steadyBetween (mediumSpectrum.data(), longSpectrum.data(), 1.2f);
    return steadyBetween (shortSpectrum.data(), mediumSpectrum.data(), 1.1f) || steady;
}

bool Tavrel32Core::PassesBestList (float frequency) const
{
    if (bestPeaks.empty())
        return false;
    const int32_t note = RoundedNote (frequency);
    int32_t rank = -1;
    for (int32_t i = 0; i < bestPeaks.size() && rank < 0; ++i)
        if (RoundedNote (bestPeaks[i].frequency) == note)
            rank = i;
    // The candidate's note has to be among the two strongest entries. With rank 0 the loop below
    // stops at once; with rank 1 it tests the one entry above.
    if (rank < 0 || rank >= 2)
        return false;

    // Stronger entries above the candidate's own note must lie at its second, third or fourth harmonic.
    for (const SpectralPeak& e : bestPeaks)
    {
        if (RoundedNote (e.frequency) == note || Ratio (e.frequency, frequency) < 1.038f)
            break;
        bool related = false;
        // For a candidate at 220 Hz, a stronger 440 Hz is its second harmonic and passes, but 330
        // Hz matches none of 440, 660 and 880 and rejects the candidate.
        for (int32_t h = 2; h <= 4 && ! related; ++h)
            related = Ratio ((float) h * frequency, e.frequency) < sameTrackRatio;
        if (! related)
            return false;
    }
    return true;
}

void Tavrel32Core::FindNewNoteCandidate()
{
    newNoteCandidates.clear();
    for (const SpectralPeak& c : harmonicPeaks)
    {
        if (HasLiveTrackNear (c.frequency) || ! (c.frequency > lowestFrequency))
            continue;
        const bool steady = IsSteady (c.frequency);
        if (! PassesBestList (c.frequency))
            continue;
        // The list holds one entry and harmonicPeaks is sorted strongest first, so the strongest
        // peak that passes is the one kept.
        if (newNoteCandidates.empty() && gateThreshold.load (std::memory_order_relaxed) < GateStrength (c.frequency)
            && steady)
            newNoteCandidates.push_back (c);
    }
}

void Tavrel32Core::Rearticulate()
{
    for (int32_t i = 0; i < trackCount; ++i)
    {
        PitchTrack& track = tracks[(size_t) i];
        if (track.salience == 0.0f)
            continue;
        float m = 10.0f;
        // Finds the lowest similarity among the last 10 entries, walking the ring back from the
        // newest. Adding changeLength keeps the index from going negative: head 3, back 5 gives
        // 98.
        for (int32_t back = 0; back < 10; ++back)
            m = std::min (m, 1.0f - track.profileChange[(size_t) ((track.changeHead - back + changeLength) % changeLength)]);
        // Frames restart at 1 on a re-strike, so the next one has to wait until the change that
        // caused it has left the 10 values looked at. With the very long spectrum chosen, the
        // rounded note must also differ from the reference's.
        if (m < triggerCoefficient && track.frames > 20
            && (RoundedNote (track.frequency) != RoundedNote ((*referenceTracks)[(size_t) i].frequency) || SpectrumMode < 3))
        {
            MeasureHarmonicAmplitudes (track, track.frequency);
            track.frames = 1;
        }
        return;
    }
}

void Tavrel32Core::StartNewNote()
{
    if (newNoteCandidates.empty())
        return;
    const SpectralPeak c = newNoteCandidates[0];
    // Both lists copy their peaks from contrastPeaks, so comparing the floats for equality finds
    // the same peak.
    const bool steady = std::any_of (steadyPeaks.begin(), steadyPeaks.end(),
                                     [&c] (const SpectralPeak& s) { return s.frequency == c.frequency; });
    if (! steady)
        return;
    // A higher sounding track blocks the new note: with 440 Hz live, 220 Hz is not started,
    // whereas 880 Hz goes ahead and ends the 440 Hz track.
    for (const PitchTrack& track : tracks)
        if (track.salience > 0.0f && track.frequency > c.frequency)
            return;

    for (PitchTrack& track : tracks)
        if (track.salience > 0.0f)
        {
            track.salience = 0.0f;
            // Cleared here because the sweep in FollowTracks skips matched tracks, and a track
            // matched in this block may be the one ending.
            std::fill (std::begin (track.harmonicAmplitudes), std::end (track.harmonicAmplitudes), 0.0f);
        }

    int32_t slot = -1;
    float distance = 0.0f;
    for (int32_t i = 0; i < trackCount; ++i)
    {
        if (tracks[(size_t) i].salience != 0.0f || matched[(size_t) i])
            continue;
        // Prefers the free slot whose last frequency is nearest; a slot matched in this block is
        // passed over though its salience is now 0.
        const float d = std::abs (tracks[(size_t) i].frequency - c.frequency);
        if (slot < 0 || d < distance)
        {
            slot = i;
            distance = d;
        }
    }
    if (slot < 0)
        return;

    PitchTrack& track = tracks[(size_t) slot];
    track.frames = 1;
    track.frequency = c.frequency;
    track.pitchFrequency = RefineTrackPitch (track, c.frequency);
    track.salience = c.magnitude;
    MeasureHarmonicAmplitudes (track, c.frequency);
    track.PushChange (ProfileChange (track, (*referenceTracks)[(size_t) slot]));
    track.weak = false;
    // Without this mark the sweep at the end of FollowTracks would silence the new note at once.
    matched[(size_t) slot] = true;
}
