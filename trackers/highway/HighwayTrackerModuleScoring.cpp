/*
 * Judges how well a set of voices accounts for the spectral peaks of the current hop and, when it
 * does, moves the voices onto the peaks it found. ScoreCandidate picks which of the three spectra
 * to try and runs ExplainPeaks on each; ExplainPeaks returns a score and leaves refined
 * fundamentals and matched peaks in details, which ScoreCandidate then writes into the candidate's
 * voices. A score of 0 rejects the whole set, and one unsupported voice is enough for that.
 * AssociationOf shares peak lookups between the trials of a hop, so spectra and peak lists must be
 * in place before the first scoring.
 */
#include "trackers/highway/HighwayTrackerModule.h"

#include "trackers/highway/TrackerPitch.h"

#include <algorithm>
#include <cfloat>
#include <cmath>

namespace
{
    constexpr int32_t H = SkelmorFrame::harmonicCount;
    constexpr int32_t maximumVoices = HighwayTrackerModule::maximumVoices;
    // Means that nothing was found. As a peak distance it loses to a real one; as the starting u
    // in ExplainPeaks it leaves a lone voice without a rival.
    constexpr float noPeak = 99999.0f;
    constexpr float overlapHz = 20.0f;
    constexpr float overlapRatio = 1.02f;
    constexpr float associationHz = 5.0f;
    constexpr float shortWindowLowestHz = 112.0f;
    constexpr float highestHarmonicHz = 20000.0f;


    int32_t NearestNote (float frequency) { return static_cast<int32_t> (std::floor (TrackerPitch (frequency) + 0.5f)); }

    float VoiceFrequency (const SkelmorFrame::Voice& voice) { return TrackerFrequency (voice.NewestPitch()); }
}

float HighwayTrackerModule::Loudness (const float* spectrum, float frequency) const
{
    return MeasureHarmonics (spectrum, nullptr, frequency, binsPerHz, 1.0);
}

// Finds the peaks near harmonics 1 to 5 of a voice once and then serves them by note id. The
// record reflects the harmonic table at the first request, so later trials holding the same voice
// get the same answer even after ScoreCandidate has rewritten their own copy of it.
const HighwayTrackerModule::PeakAssociation& HighwayTrackerModule::AssociationOf (const SkelmorFrame::Voice& voice,
                                                                                 Resolution& resolution)
{
    for (const auto& record : resolution.associations)
        if (record.nid == voice.nid)
            return record;

    PeakAssociation record;
    record.nid = voice.nid;
    for (int32_t h = 1; h <= associatedHarmonics; ++h)
    {
        record.distance[h - 1] = noPeak;
        const auto e = static_cast<float> (voice.harmonics[h - 1].frequency);
        // An untracked harmonic has no frequency to search around, so its distance stays at
        // noPeak.
        if (e == 0.0f)
            continue;
        for (size_t i = 0; i < resolution.peaks.size(); ++i)
        {
            const auto& peak = resolution.peaks[i];
            const float distance = std::abs (peak.frequency - e);
            if (distance > associationHz || ! (distance < record.distance[h - 1]))
                continue;
            // A voice younger than two hops takes a peak as harmonic h only if another peak
            // supports that reading: 440 Hz as second harmonic needs a peak within about 1 % of a
            // multiple of 220 Hz, such as 660. The test comes after the distance check so that
            // fits are worked out for nearby peaks only.
            if (voice.age < 2 && FitOf (resolution, i).ratio[h - 1] > 1.01f)
                continue;
            record.distance[h - 1] = distance;
            record.peak[h - 1] = peak;
        }
    }
    // A full list only costs the search its reuse.
    if (resolution.associations.size() < resolution.associations.capacity())
    {
        // Growing only within the reserved capacity means the vector never reallocates here.
        // ExplainPeaks relies on that, since it holds pointers to earlier records while it asks
        // for the next ones.
        resolution.associations.push_back (record);
        return resolution.associations.back();
    }
    scratchAssociation = record;
    return scratchAssociation;
}

// Works in stages, each of which can reject the set with 0: refine every fundamental from a peak,
// refuse two voices on one note, match peaks to harmonics, compare them with the voices' stored
// tables, and finally add up the spectrum the voices cover. An empty set passes through all of
// them and also scores 0.
float HighwayTrackerModule::ExplainPeaks (const Candidate& candidate, int32_t kind, EstimateDetails& details)
{
    auto& resolution = resolutions[kind];
    const float* X = resolution.spectrum;
    const auto& peaks = resolution.peaks;
    const int32_t n = std::min (candidate.count, maximumVoices);
    details = {};

    float F[maximumVoices] {};
    for (int32_t j = 0; j < n; ++j)
        F[j] = VoiceFrequency (candidate.voices[j]);

    // Counts, for harmonic h of voice j, the harmonics of voices at or above it that land on the
    // same spot. Only the lower voice is marked: with 110 and 220 Hz, the second harmonic of the
    // 110 is shared, while the 220 keeps all of its own as evidence.
    int32_t overlaps[maximumVoices][H + 1] {};
    for (int32_t j = 0; j < n; ++j)
        for (int32_t h = 1; h <= H; ++h)
            for (int32_t k = 0; k < n; ++k)
            {
                if (k == j || F[k] < F[j])
                    continue;
                for (int32_t q = 1; q <= H; ++q)
                {
                    const float a = h * F[j];
                    const float b = q * F[k];
                    // The fixed 20 Hz decides below about 1 kHz, the 2 % ratio above it.
                    if (FrequencyRatio (a, b) < overlapRatio || std::abs (a - b) < overlapHz)
                        ++overlaps[j][h];
                }
            }

    const PeakAssociation* associations[maximumVoices] {};
    for (int32_t j = 0; j < n; ++j)
        associations[j] = &AssociationOf (candidate.voices[j], resolution);

    float E[maximumVoices] {};
    bool estimated[maximumVoices] {};
    std::copy (F, F + n, E);
    // Widens the level tolerance with the number of voices: 1.06 for one, about 1.12 for four.
    const float levelSpread = static_cast<float> (std::pow (1.06, std::sqrt (static_cast<double> (n))));
    for (int32_t round = 0; round < n; ++round)
    {
        // Picks the voice still to be estimated whose expected harmonic lies close to a peak
        // (small t, in Hz) and far from harmonics 1 to 3 of the other voices (large u). The first
        // value is accepted whatever it is, so g is valid in every round, and n rounds cover all
        // voices.
        int32_t g = -1;
        float bestValue = 0.0f;
        for (int32_t j = 0; j < n; ++j)
        {
            if (estimated[j])
                continue;
            for (int32_t k = 1; k <= associatedHarmonics; ++k)
            {
                const float t = associations[j]->distance[k - 1];
                float u = noPeak;
                for (int32_t l = 0; l < n; ++l)
                    if (l != j)
                        u = std::min ({ u, FrequencyRatio (k * E[j], F[l]), FrequencyRatio (k * E[j], 2.0f * F[l]),
                                        FrequencyRatio (k * E[j], 3.0f * F[l]) });
                const float value = u / t;
                if (g < 0 || value > bestValue)
                {
                    g = j;
                    bestValue = value;
                }
            }
        }

        const auto& voice = candidate.voices[g];
        const float W = F[g];
        const float previous = std::max (voice.NewestPressure(), 1.0f);
        // Indexed by harmonic number, so entry 0 stays unused. A peak costing 100 or more is never
        // kept.
        float cost[8] { 100.0f, 100.0f, 100.0f, 100.0f, 100.0f, 100.0f, 100.0f, 100.0f };
        float kept[8] {};
        int32_t qualified = 0;
        for (const auto& peak : peaks)
        {
            const float f = peak.frequency;
            const float a = peak.magnitude;
            // The nearest harmonic number: a 335 Hz peak over a 110 Hz voice gives z = 3, and 335
            // / 3 = 111.7 Hz is 1.5 % off, inside the 2 % allowed below.
            const auto z = static_cast<int32_t> (std::floor (f / W + 0.5f));
            // Only the harmonics that can set the estimate below count towards the two the walk stops after: a
            // bright young note whose strongest partials are its sixth and seventh would otherwise get no estimate.
            if (z < 1 || z > associatedHarmonics || overlaps[g][z] != 0)
                continue;
            const float r = FrequencyRatio (W, f / z);
            if (! (r <= overlapRatio))
                continue;
            const auto e = static_cast<float> (voice.harmonics[z - 1].frequency);
            const float l = voice.harmonics[z - 1].level;
            // The voice must already know this harmonic. ScoreCandidate stores zeros for a
            // harmonic it could not match, so such a harmonic gives no estimate here.
            if (e == 0.0f || l == 0.0f)
                continue;
            if (! (FrequencyRatio (e, f) <= overlapRatio || std::abs (e - f) <= 2.0f))
                continue;
            // A young voice may double or halve its level. From age 11 the band is narrow and
            // lopsided: alone and with a stored level of 1.0, a voice accepts peaks from about
            // 0.87 to 1.06.
            const bool levelFits = voice.age < 11 ? (a / 2.0f <= l && l <= 2.0f * a)
                                                  : (a / levelSpread <= l && l <= 1.15f * a);
            if (! levelFits)
                continue;
            const float loudness = Loudness (X, f / z);
            // Punishes a jump in loudness against the last hop and, squared, a move in pitch. Two
            // peaks may qualify for one harmonic, and the cheaper one is kept.
            const float c = FrequencyRatio (previous, loudness) * r * r;
            if (c < cost[z])
            {
                cost[z] = c;
                kept[z] = f;
            }
            if (++qualified == 2)
                break;
        }

        // Chooses between the kept harmonics, favouring a loud fundamental that is near the old
        // pitch and the old loudness. Starting at -1 lets a value of 0 still count as an estimate,
        // so a negative result below means that no peak qualified.
        float bestEstimate = -1.0f;
        for (int32_t z = 1; z <= associatedHarmonics; ++z)
        {
            if (kept[z] == 0.0f || voice.harmonics[z - 1].frequency == 0.0)
                continue;
            const float a = kept[z] / z;
            const float loudness = Loudness (X, a);
            const float fit = FrequencyRatio (a, W);
            const float value = loudness / (fit * fit) / FrequencyRatio (previous, loudness);
            if (value > bestEstimate)
            {
                bestEstimate = value;
                E[g] = a;
            }
        }
        if (bestEstimate < 0.0f)
            return 0.0f;
        details.fundamental[g] = E[g];
        estimated[g] = true;
    }

    for (int32_t j = 0; j < n; ++j)
    {
        if (E[j] == 0.0f)
            return 0.0f;
        // Two voices that were refined onto the same note would explain the same peaks twice.
        for (int32_t k = j + 1; k < n; ++k)
            if (NearestNote (E[j]) == NearestNote (E[k]))
                return 0.0f;
    }

    // Sharing is counted again because the fundamentals have moved; this time only the 20 Hz
    // distance applies.
    int32_t overlapsNow[maximumVoices][H + 1] {};
    for (int32_t j = 0; j < n; ++j)
        for (int32_t h = 1; h <= H; ++h)
            for (int32_t k = 0; k < n; ++k)
                if (k != j && E[k] >= E[j])
                    for (int32_t q = 1; q <= H; ++q)
                        if (std::abs (h * E[j] - q * E[k]) < overlapHz)
                            ++overlapsNow[j][h];

    for (int32_t j = 0; j < n; ++j)
    {
        float closest[H + 1];
        const Peak* nearest[H + 1] {};
        std::fill (closest, closest + H + 1, 9999.0f);
        for (const auto& peak : peaks)
        {
            const auto h = static_cast<int32_t> (std::floor (peak.frequency / E[j] + 0.5f));
            if (h < 1 || h > H)
                continue;
            // Measured at the fundamental, so the 2 Hz limit below grows with the harmonic: at the
            // fifth it allows 10 Hz.
            const float distance = std::abs (peak.frequency / h - E[j]);
            if (distance < closest[h])
            {
                closest[h] = distance;
                nearest[h] = &peak;
            }
        }
        bool matched = false;
        for (int32_t h = 1; h <= H; ++h)
        {
            if (nearest[h] == nullptr || overlapsNow[j][h] != 0)
                continue;
            if (closest[h] < 2.0f || FrequencyRatio (nearest[h]->frequency, h * E[j]) < overlapRatio)
            {
                // Shared or distant harmonics keep their zero entry, and ScoreCandidate copies
                // that zero into the voice's table.
                details.match[j][h - 1] = *nearest[h];
                matched = true;
            }
        }
        if (! matched)
            return 0.0f;
    }

    // The allowed mismatch in frequency and level together: 1.18 for one voice, about 1.39 for
    // four.
    const double consistency = std::pow (1.18, std::sqrt (static_cast<double> (n)));
    const int32_t settledAge = kind == 2 ? 12 : 6;
    for (int32_t j = 0; j < n; ++j)
    {
        const auto& voice = candidate.voices[j];
        int32_t counted = 0;
        int32_t good = 0;
        for (int32_t h = 1; h <= H; ++h)
        {
            const auto& match = details.match[j][h - 1];
            const float t = match.magnitude;
            const float u = voice.harmonics[h - 1].level;
            if (! (t > 0.0f) || u == 0.0f)
                continue;
            bool shared = false;
            for (int32_t k = 0; k < n && ! shared; ++k)
            {
                if (k == j || E[k] < E[j])
                    continue;
                const float a = h * E[j];
                shared = std::abs (a - E[k]) < overlapHz || std::abs (a - 2.0f * E[k]) < overlapHz
                      || std::abs (a - 3.0f * E[k]) < overlapHz;
            }
            if (shared)
                continue;
            // Until a voice has settled, a peak louder than its stored level counts as a perfect
            // level match, so a growing attack is not held against it; a weaker peak still is.
            const float v = voice.age >= settledAge ? u : std::max (u, t);
            const auto tableFrequency = static_cast<float> (voice.harmonics[h - 1].frequency);
            const float fr = tableFrequency == 0.0f || match.frequency == 0.0f
                                 ? FLT_MAX : FrequencyRatio (tableFrequency, match.frequency);
            ++counted;
            if (fr * FrequencyRatio (v, t) < consistency)
                ++good;
        }
        // At least one consistent harmonic is required even when none could be counted, so a voice
        // without comparable harmonics rejects the set.
        if (good < std::max (1, static_cast<int32_t> (std::floor (0.1 * counted + 0.5))))
            return 0.0f;
    }

    float explained[256] {};
    for (int32_t j = 0; j < n; ++j)
    {
        const float pitch = std::clamp (TrackerPitch (E[j]), 1.0f, 127.0f);
        SkelmorFrame::Harmonic measured[H];
        MeasureHarmonics (X, measured, TrackerFrequency (pitch), binsPerHz, 1.0);
        for (const auto& harmonic : measured)
        {
            const double bin = std::floor (harmonic.frequency * binsPerHz + 0.5);
            if (! (bin >= 0.0 && bin < binCount))
                continue;
            const int32_t region = RegionOf (resolution, static_cast<int32_t> (bin));
            // A region keeps the strongest harmonic that falls into it instead of a sum, so a
            // voice added on top of regions already covered gains little.
            if (region >= 0 && region < 256)
                explained[region] = std::max (explained[region], harmonic.level);
        }
    }
    float score = 0.0f;
    // The square root rewards breadth: four regions at level 0.25 give 2, a single one at 1.0
    // gives 1.
    for (const float e : explained)
        score += std::sqrt (std::max (0.0f, e));
    return score;
}

// Changes the candidate as it scores: on success its voices hold the new pitch, harmonics and
// brightness. A rejection may come after some voices were already updated, so a candidate that
// scored 0 must not be kept as a result.
HighwayTrackerModule::Score HighwayTrackerModule::ScoreCandidate (Candidate& candidate)
{
    const int32_t n = std::min (candidate.count, maximumVoices);
    candidate.count = n;

    bool added = false;
    for (int32_t j = 0; j < n; ++j)
        added = added || candidate.voices[j].age == 0;
    if (added)
    {
        // A playability limit, checked only when a new voice is in the set. The bounds lie just
        // under the open notes 45, 50 and 55, so pitches 40 and 43 are refused together: both
        // would need the lowest string.
        int32_t below[3] {};
        for (int32_t j = 0; j < n; ++j)
        {
            const float p = candidate.voices[j].NewestPitch();
            below[0] += p < 44.67f;
            below[1] += p < 49.67f;
            below[2] += p < 54.67f;
        }
        if (below[0] > 1 || below[1] > 2 || below[2] > 3)
            return {};
    }

    float scores[resolutionCount] {};
    Score best;
    bool shortTried = false;
    // The short window serves a lone young note above 112 Hz. The mid window covers pairs, other
    // single notes, and any set while the last hop was won by it.
    if (n == 1 && candidate.voices[0].age < 10
        && TrackerFrequency (std::max (candidate.voices[0].NewestPitch(), 0.0f)) > shortWindowLowestHz)
    {
        shortTried = true;
        scores[0] = ExplainPeaks (candidate, 0, details[0]);
        best = { scores[0], 0.0f };
    }
    if (hopLastKind == 1 || (n == 1 && ! shortTried) || (n == 1 && hopLastKind >= 1) || n == 2)
    {
        scores[1] = ExplainPeaks (candidate, 1, details[1]);
        if (scores[1] > best.score)
            best = { scores[1], 1.0f };
    }
    if (hopLastKind == 2)
    {
        // Once the long window has won a hop it stays in charge: its score replaces the others
        // without comparison, even when it is 0. Otherwise it is a fallback for two or more voices
        // that nothing else explained, which makes it the only choice for three voices after a
        // short-window hop.
        scores[2] = ExplainPeaks (candidate, 2, details[2]);
        best = { scores[2], 2.0f };
    }
    else if (best.score == 0.0f && n >= 2)
    {
        scores[2] = ExplainPeaks (candidate, 2, details[2]);
        if (scores[2] > scores[0] && scores[2] > scores[1])
            best = { scores[2], 2.0f };
    }

    if (! (best.score > 0.0f))
        return { 0.0f, best.kind };

    const auto kind = static_cast<int32_t> (best.kind);
    const auto& winner = details[kind];
    const float* X = resolutions[kind].spectrum;
    for (int32_t j = 0; j < n; ++j)
    {
        auto& voice = candidate.voices[j];
        const float E = winner.fundamental[j];
        // While the spectrum is changing (a pluck), no voice moves to another key, however many sound: a fret
        // plucked on beside a ringing note would otherwise be taken as that note's glide and never sound.
        if (hopStability < 0.8f && NearestNote (E) != static_cast<int32_t> (std::lround (voice.NewestPitch())))
            return { 0.0f, best.kind };

        const float p = TrackerPitch (E);
        SkelmorFrame::Harmonic measured[H];
        const float loudness = MeasureHarmonics (X, measured, TrackerFrequency (p), binsPerHz, 1.0);
        UpdateVoiceWithHarmonics (voice, measured, p, loudness);

        for (int32_t h = 1; h <= H; ++h)
        {
            auto& harmonic = voice.harmonics[h - 1];
            const auto& match = winner.match[j][h - 1];
            // Written after UpdateVoiceWithHarmonics so that the matched peaks are what stays in
            // the table; the next hop's level and frequency checks compare against them.
            harmonic.frequency = match.frequency;
            harmonic.level = match.magnitude;
            const float at = h * E;
            if (at > highestHarmonicHz)
                harmonic.rawLevel = 0.0f;
            else
            {
                const double position = at * binsPerHz;
                // Read at the ideal multiple of the fundamental, not at the matched peak, so a
                // harmonic without a match still gets a raw level.
                harmonic.rawLevel = std::max ({ SpectrumAt (resolutions[0].spectrum, position),
                                                SpectrumAt (resolutions[1].spectrum, position),
                                                SpectrumAt (resolutions[2].spectrum, position) });
            }
        }
        voice.brightness[voice.brightnessHead] = VoiceBrightness (voice);
    }
    return best;
}
