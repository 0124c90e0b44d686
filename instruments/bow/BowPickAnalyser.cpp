/*
 * Finds pick onsets in blocks of string audio, reports them as events and drives a resonant body
 * filter bank from the same onsets. AnalyseArticulation scans a block, writes one record per
 * sample into BowArticulation and hands over to MakePickEvent, which chooses between two
 * alternating captures. RenderBodyExcitation then reads the block length, entry ids and records
 * left there, so it has to run after the analysis of the same block, with the weights from
 * SetExcitationWeights already in the entries. Captures, envelopes and filter states carry over
 * from block to block, and a break in the stream position resets them.
 */
#include "instruments/bow/BowPickAnalyser.h"

#include <algorithm>
#include <cmath>

namespace
{
    // Non-finite input becomes 0, because a single NaN would stay in the recursive followers and
    // filters fed from here.
    double ClampedSample (float x)
    {
        return std::isfinite (x) ? std::clamp ((double) x, -4.0, 4.0) : 0.0;
    }

    bool Enabled (const BowNoteEntry& entry)
    {
        return entry.technique == 1 && std::isfinite (entry.level) && entry.level > 0.0;
    }

    bool Counted (const StringBuffer::StringRecord& part, int64_t blockCount)
    {
        return part.id != 0 && part.count >= 1 && part.count <= blockCount;
    }

    // Each body mode is a two-pole resonator with zero gain at DC, since its input enters with
    // +gain now and -gain two samples later. The modes are summed by radiation ratio.
    void RunBank (BowBodyBank& bank, const BowedCello& cello, double x)
    {
        double sum = 0.0;
        for (size_t k = 0; k < bank.states.size(); ++k)
        {
            const BowBodyFilter& f = cello.bodyFilters[k];
            auto& s = bank.states[k];
            const double y = s[0] + f.gain * x;
            s[0] = s[1] - f.feedback1 * y;
            s[1] = -f.gain * x - f.feedback2 * y;
            sum += f.radiationRatio * y;
        }
        // highPass holds the slow part of the sum; subtracting it makes the high-pass, which the
        // next line smooths into band, the value callers read.
        bank.highPass += (sum - bank.highPass) * cello.outputHighPass;
        bank.band += (sum - bank.highPass - bank.band) * cello.outputLowPass;
    }
}

void SetExcitationWeights (BowNoteEntry& entry, const BowNoteControls& controls, double envelope)
{
    entry.muteWeight = 0.0;
    entry.attackGain = 1.0;
    if (controls.technique != 0)
        return;
    // A non-finite separation counts as fully connected, while a non-finite crescendo counts as
    // none and so gives no mute weight.
    const double a = std::isfinite (controls.separation) ? 1.0 - std::clamp (controls.separation, 0.0, 1.0) : 1.0;
    const double c = std::isfinite (controls.crescendo) ? std::clamp (controls.crescendo, 0.0, 1.0) : 0.0;
    // Crescendo 0.1 gives 3.6 * 0.01 / 0.06 = 0.6, and separation 0.5 scales that by 0.25 to 0.15.
    // The first factor saturates at a crescendo of about 0.13.
    entry.muteWeight = std::min (1.0, 3.6 * c * c / 0.06) * a * a;
    // Without a voice there is no envelope to follow, so the gain falls with the mute weight, down
    // to 0.035 at full weight.
    entry.attackGain = entry.voice != nullptr ? envelope : 1.0 - 0.965 * entry.muteWeight;
}

void FinishPickShape (BowPickShape& shape)
{
    double early = 0.0, all = 0.0, top = 0.0;
    for (size_t k = 0; k < shape.samples.size(); ++k)
    {
        const double s = shape.samples[k];
        all += s;
        early += k < 16 ? s : 0.0;
        top = std::max (top, s);
    }
    shape.peak = top;
    // An evenly spread pulse has a third of its sum in the first 16 of 48 bins and scores 0.6; a
    // share of 5/9 already reaches 1. The small term turns a silent pulse into 0 instead of 0/0.
    shape.hardness = std::clamp (1.8 * early / (all + 1e-9), 0.0, 1.0);
}

// The result points into strings.strings, so it lasts no longer than that buffer's contents. The
// first matching part that is unreleased and has a valid count wins.
const StringBuffer::StringRecord* FindNotePart (const StringBuffer& strings, const SkelmorFrame::Voice* voice)
{
    if (voice == nullptr || voice->nid <= 0)
        return nullptr;
    for (const auto& part : strings.strings)
        if (part.id == (uint64_t) voice->nid && part.released == 0 && part.count >= 1 && part.count <= strings.count)
            return &part;
    return nullptr;
}

void AnalyseArticulation (BowPickEvent& event, BowArticulation& a, const StringBuffer* strings,
                          const BowNoteEntries& entries, int32_t n)
{
    // Cleared before the early returns, so that RenderBodyExcitation does nothing for a block that
    // was not analysed.
    a.blockLength = 0;
    event = {};
    if (n <= 0)
        return;
    // 128 is the size of the sum array below; a longer block would overrun it.
    if (strings == nullptr || strings->rate != a.sampleRate || strings->count != n || n > 128)
    {
        if (a.running != 0)
            a.ResetState();
        return;
    }
    // The followers and onset age assume contiguous audio, so a jump in position starts them
    // afresh. blockLength is set after this reset.
    if (a.running == 0 || strings->position != a.expectedPosition)
    {
        a.ResetState();
        a.running = 1;
    }
    a.blockLength = n;
    const int32_t count = std::clamp (entries.count, 0, 8);
    const SkelmorFrame::Voice* lead = count > 0 ? entries.entries[0].voice : nullptr;
    // A falling age under the same nid means the note was started again.
    const bool newNote = lead != nullptr && (lead->nid != a.previousNid || lead->age < a.previousAge);
    a.expectedPosition = strings->position + (uint64_t) strings->count;

    const int32_t G = a.attackLength;
    bool pickEnabled = false;
    std::array<const StringBuffer::StringRecord*, 8> parts {};
    std::array<int64_t, 8> lags {};
    std::array<bool, 8> pickable {};
    a.noteId = lead != nullptr ? lead->nid : 0;
    a.entryIds = {};
    for (int32_t j = 0; j < count; ++j)
    {
        const BowNoteEntry& entry = entries.entries[(size_t) j];
        a.entryIds[(size_t) j] = entry.voice != nullptr ? entry.voice->nid : 0;
        pickEnabled = pickEnabled || Enabled (entry);
        parts[(size_t) j] = FindNotePart (*strings, entry.voice);
        const auto* part = parts[(size_t) j];
        // Samples since the part began, capped at G. A missing or legato part gets G, which rules
        // it out of the note-start credit below.
        lags[(size_t) j] = part == nullptr || entry.voice->legato ? G : std::min<int64_t> (part->age, G);
        // Marks notes that may be picked again while sounding: the lead once it is no longer new,
        // the others once their part is past its attack.
        pickable[(size_t) j] = part != nullptr && entry.technique == 1 && (j == 0 ? ! newNote : part->age >= G);
    }

    a.notePresent = lead != nullptr ? 1 : 0;
    std::array<double, 128> sum {};
    for (const auto& part : strings->strings)
    {
        if (! Counted (part, strings->count))
            continue;
        if (part.released == 0)
            a.notePresent = 1;
        for (int64_t i = 0; i < std::min<int64_t> (part.count, n); ++i)
            sum[(size_t) i] += ClampedSample (part.entries[i].sample);
    }
    if (! pickEnabled)
        for (auto& capture : a.captures)
            capture.active = 0;

    const auto partSample = [&] (int32_t j, int32_t i) {
        const auto* part = j >= 0 && j < count ? parts[(size_t) j] : nullptr;
        return part != nullptr && i < part->count ? ClampedSample (part->entries[i].sample) : 0.0;
    };
    // Entries can change places between blocks, so the entry of the running capture is looked up
    // again by nid; 0 is the fallback.
    int32_t b = 0;
    for (int32_t j = 0; j < count; ++j)
        if (a.captures[(size_t) a.currentCapture].entryNid != 0 && a.entryIds[(size_t) j] == a.captures[(size_t) a.currentCapture].entryNid)
        {
            b = j;
            break;
        }

    for (int32_t i = 0; i < n; ++i)
    {
        const double v = ClampedSample (strings->mix[i]);
        const double x = sum[(size_t) i] + v;
        a.lowPassed += (x - a.lowPassed) * a.k750;
        const double level = 0.32 * std::abs (x) + 0.68 * std::abs (x - a.lowPassed);
        a.peak = std::max (a.peak * a.d13, level);
        // The reference trails the decaying peak slowly, so a sudden rise stands out against it.
        // With a reference of 0.01, an onset needs a level above 0.023.
        a.reference += (a.peak - a.reference) * a.k22;

        if (a.onsetAge >= a.minimumGap && level > 2.15 * a.reference + 0.0015)
        {
            int32_t strongest = -1;
            double largest = 0.0, second = 0.0;
            for (int32_t j = 0; j < count; ++j)
            {
                const double f = std::abs (partSample (j, i));
                if (strongest < 0 || f > largest)
                {
                    second = strongest < 0 ? second : largest;
                    largest = f;
                    strongest = j;
                }
                else
                    second = std::max (second, f);
            }
            // The mix competes as well, so a part has to stand out against it too before it counts
            // as picked again.
            second = std::max (second, std::abs (v));
            int32_t credited = -1;
            double best = 0.002;
            for (int32_t j = 0; j < count; ++j)
            {
                const double f = std::abs (partSample (j, i));
                // Credits a note still in its first G samples, provided the last onset came at
                // least noiseHold samples before the part began. An onset already found within the
                // note therefore blocks a second credit.
                if (lags[(size_t) j] + i < G && a.onsetAge >= lags[(size_t) j] + i + a.noiseHold && f > best)
                {
                    credited = j;
                    best = f;
                }
            }
            // A clearly dominant sounding note overrides the note-start credit: twice the
            // runner-up and well above the reference.
            if (pickEnabled && strongest >= 0 && pickable[(size_t) strongest] && largest > 2.0 * second
                && largest > 2.5 * a.reference + 0.008)
                credited = strongest;
            // A rise that is neither credited nor visible in the mix is ignored. The onset age
            // keeps running, so the next sample can still trigger.
            if (std::abs (v) > 0.12 * a.reference + 0.0012 || credited >= 0)
            {
                a.onsetAge = 0;
                // Switching slots keeps the previous capture available to MakePickEvent, while any
                // event shape pointing into the slot reused here is overwritten.
                a.currentCapture = 1 - a.currentCapture;
                BowPickCapture& capture = a.captures[(size_t) a.currentCapture];
                capture = {};
                capture.onsetTime = strings->position + (uint64_t) i;
                capture.leadNid = a.noteId;
                capture.entryNid = credited >= 0 ? a.entryIds[(size_t) credited] : 0;
                capture.active = pickEnabled ? 1 : 0;
                b = std::max (credited, 0);
            }
        }

        const double t = partSample (b, i);
        a.records[(size_t) i] = { v, t + v, a.onsetAge, b };

        BowPickCapture& capture = a.captures[(size_t) a.currentCapture];
        if (capture.active != 0 && a.onsetAge < a.captureLength)
        {
            const double y = 0.65 * (x - a.lowPassed) + 0.35 * (t + v);
            // With a captureLength of 240, ages 0 to 4 fall in bin 0 and age 239 in bin 47. The
            // factor 48 / captureLength makes each bin roughly an average, whatever the sample
            // rate.
            const auto bin = (size_t) (a.onsetAge * 48 / a.captureLength);
            // Positive samples count fully and negative ones by 0.4, so bins cannot go negative
            // and the hardness ratio stays meaningful.
            capture.shape.samples[bin] += (float) ((0.7 * std::abs (y) + 0.3 * y) * 48.0 / a.captureLength);
            if (a.onsetAge + 1 == a.captureLength)
                FinishPickShape (capture.shape);
        }
        // The age stops at attackLifetime, which RenderBodyExcitation takes as the end of the
        // attack.
        if (a.onsetAge < a.attackLifetime)
            ++a.onsetAge;
    }

    a.previousNid = lead != nullptr ? lead->nid : 0;
    a.previousAge = lead != nullptr ? lead->age : 0;
    if (pickEnabled)
        MakePickEvent (event, a, entries, newNote, strings->position);
}

void MakePickEvent (BowPickEvent& event, BowArticulation& a, const BowNoteEntries& entries, bool newNote,
                    uint64_t position)
{
    event = {};
    const int32_t count = std::clamp (entries.count, 0, 8);
    const SkelmorFrame::Voice* lead = count > 0 ? entries.entries[0].voice : nullptr;
    int32_t first = a.currentCapture;
    // When a new note arrives with an onset in this same block, the older active capture is tried
    // first, as it may be the pick that belongs to the note.
    if (newNote && a.captures[(size_t) first].onsetTime >= position && a.captures[(size_t) (1 - first)].active != 0)
        first = 1 - first;
    const double fs = a.sampleRate;
    // Signed, because an onset inside the current block lies after position and gets a negative
    // age.
    const auto ageOf = [&] (const BowPickCapture& c) { return (double) ((int64_t) position - (int64_t) c.onsetTime) / fs; };

    for (const int32_t c : { first, 1 - first })
    {
        BowPickCapture& capture = a.captures[(size_t) c];
        if (capture.active == 0)
            continue;
        const double age = ageOf (capture);
        if (age > 0.07)
        {
            capture.active = 0;
            continue;
        }
        if (lead == nullptr)
        {
            if (capture.entryNid != 0)
            {
                capture.active = 0;
                continue;
            }
            const double level = count > 0 && std::isfinite (entries.entries[0].level) ? std::clamp (entries.entries[0].level, 0.0, 1.0) : 0.0;
            // A muted pick has id 0 and stays active, so it is reported in each block until it
            // expires or a lead appears. Its shape is withheld for the first 5 ms.
            event = { 0, age, level, age >= 0.005 ? &capture.shape : nullptr };
            return;
        }
        int32_t credited = capture.entryNid;
        if (credited == 0)
        {
            // Lead age is weighed in steps of 128 samples: the note may predate the onset by about
            // one step. At age 4, 384 <= onset age + 128 requires an onset at least 256 samples
            // old.
            if (newNote && (lead->age < 3 || (double) (lead->age - 1) * 128.0 <= std::max (age, 0.0) * fs + 128.0))
                credited = lead->nid;
            else if (count == 1 && age >= 0.052 && capture.leadNid == lead->nid)
                credited = lead->nid;
            // Stored so that later blocks, and the entry lookup in AnalyseArticulation, keep the
            // same credit.
            capture.entryNid = credited;
        }
        int32_t entry = -1;
        for (int32_t j = 0; j < count && entry < 0 && credited != 0; ++j)
            if (entries.entries[(size_t) j].voice != nullptr && entries.entries[(size_t) j].voice->nid == credited)
                entry = j;
        // The capture stays active here, so its note can still turn up in a later block before the
        // 0.07 s limit.
        if (entry < 0)
            continue;
        if (! Enabled (entries.entries[(size_t) entry]))
        {
            capture.active = 0;
            continue;
        }
        event = { (uint32_t) credited, age, std::min (entries.entries[(size_t) entry].level, 1.0), nullptr };
        // The first test also keeps the unsigned subtraction from wrapping. With captureLength 240
        // and an onset at 1000, a block at 1152 is incomplete and one at 1280 complete.
        const bool incomplete = capture.onsetTime >= position || position - capture.onsetTime < (uint64_t) a.captureLength;
        if (! incomplete)
        {
            // A finished pick is delivered once with its shape; until then each block reports it
            // with a null shape.
            capture.active = 0;
            BowPickCapture& other = a.captures[(size_t) (1 - c)];
            if (c == a.currentCapture && other.entryNid == 0)
                other.active = 0;
            event.shape = &capture.shape;
        }
        return;
    }
}

void RenderBodyExcitation (BowArticulation& a, const BowedCello& cello, const BowNoteEntries& entries, float* output,
                           double fretNoise)
{
    const int32_t n = a.blockLength;
    if (n <= 0)
        return;
    const int32_t count = std::clamp (entries.count, 0, 8);

    // Each entry's level and gain ramp from the previous block's values over this block.
    std::array<BowEntryRamp, 8> current {}, previous {};
    bool levelsDiffer = false, anyLevel = false;
    for (int32_t k = 0; k < count; ++k)
    {
        const BowNoteEntry& entry = entries.entries[(size_t) k];
        current[(size_t) k] = { std::isfinite (entry.level) ? std::clamp (entry.level, 0.0, 1.0) : 0.0, entry.muteWeight, entry.attackGain };
        int32_t match = -1;
        for (int32_t j = 0; j < a.previousCount && match < 0; ++j)
            if (a.previousIds[(size_t) j] == a.entryIds[(size_t) k])
                match = j;
        // An entry with an unknown id ramps from the entry that held its place, which avoids a
        // level step when notes change.
        if (match < 0 && a.previousCount > 0)
            match = std::min (k, a.previousCount - 1);
        previous[(size_t) k] = match >= 0 ? a.previousEntries[(size_t) match] : current[(size_t) k];
        anyLevel = anyLevel || current[(size_t) k].level > 0.0;
    }
    for (int32_t k = 0; k < count; ++k)
        levelsDiffer = levelsDiffer || previous[(size_t) k].level != previous[0].level || current[(size_t) k].level != current[0].level;
    a.previousEntries = current;
    a.previousIds = a.entryIds;
    a.previousCount = count;
    const auto ramped = [&] (int32_t k, int32_t i, bool gain) {
        const double from = gain ? previous[(size_t) k].gain : previous[(size_t) k].level;
        const double to = gain ? current[(size_t) k].gain : current[(size_t) k].level;
        // Using i + 1 makes the last sample land on the new value: from 0 to 1 over 128 samples,
        // the first is 1/128.
        return from + (i + 1) * ((to - from) / n);
    };

    const double target = std::isfinite (fretNoise) && fretNoise >= 0.0 && a.notePresent == 0 ? std::min (fretNoise, 1.0) : 0.0;
    const bool noiseRuns = target > 0.0 || a.noiseGain > 0.0;
    const auto clearNoise = [&] {
        a.noiseBank = {};
        a.noiseFilter = {};
        a.noiseEnvelope = 0.0;
        a.noiseCountdown = 0;
    };
    const int32_t G = a.attackLength, M = a.attackLifetime;
    for (int32_t i = 0; i < n; ++i)
    {
        const BowExcitationRecord& record = a.records[(size_t) i];
        const int32_t e = record.entry >= 0 && record.entry < count ? record.entry : 0;
        const int32_t u = record.age;
        const BowEntryRamp none { 0.0, 0.0, 1.0 };
        const BowEntryRamp& now = count > 0 ? current[(size_t) e] : none;
        const BowEntryRamp& before = count > 0 ? previous[(size_t) e] : none;
        if (u == 0)
        {
            // Latched at the onset, so a note arriving later does not change how this attack is
            // shaped.
            a.blendMode = a.noteId == 0 ? 1 : 0;
            a.muteDrive = a.blendMode != 0 ? now.mute : 0.0;
            a.smoothed = 0.0;
        }
        const double F = count > 0 ? ramped (e, i, false) : 0.0;
        double D = F;
        if (count > 0 && levelsDiffer)
            for (int32_t k = 0; k < count; ++k)
                D = std::max (D, ramped (k, i, false));

        if (u < M)
        {
            double x = 0.0;
            if (u < G && (now.level > 0.0 || before.level > 0.0))
            {
                // Soft saturation: the drive stays below 0.48 in size, and an attack of 0.2 gives
                // 0.24.
                double J = 2.4 * record.attack / (1.0 + 5.0 * std::abs (record.attack));
                if (a.muteDrive > 0.0)
                {
                    a.smoothed += (J - a.smoothed) * a.ks;
                    J += a.muteDrive * (0.48 * J + 0.5 * a.smoothed - J);
                }
                const double q = 1.0 - (double) u / G;
                x = (3.0 - 2.0 * q) * q * q * J;
                if (a.blendMode == 0)
                    x *= count > 0 ? ramped (e, i, true) : 1.0;
                // The bank's output is scaled by the shared D, so an entry's own level enters at
                // the input. With F 0.3 and D 0.6 the input is halved and the result is still 0.3,
                // while a louder note's ringing keeps its level.
                if (F < D && D > 0.0)
                    x *= F / D;
                if (x != 0.0)
                    a.attackActive = 1;
            }
            if (a.attackActive != 0)
            {
                RunBank (a.attackBank, cello, x);
                output[i] += (float) (0.68 * D * std::min (1.0, (double) (M - u) / a.fadeLength) * a.attackBank.band);
                // The fade is down to 1 / fadeLength here, so the bank can be emptied with hardly
                // a step.
                if (u + 1 == M)
                {
                    a.attackBank = {};
                    a.attackActive = 0;
                }
            }
        }

        if (! noiseRuns)
            continue;
        const double Fs = u < a.noiseHold ? F * now.mute : 0.0;
        if (target == 0.0 && a.noiseGain == 0.0)
            continue;
        const double step = a.noiseGainStep;
        // The clamp lets the last step land exactly on the target, which the comparisons with 0.0
        // rely on.
        a.noiseGain += std::clamp (target - a.noiseGain, -step, step);
        if (a.noiseGain == 0.0)
        {
            clearNoise();
            continue;
        }
        const double x = target > 0.0 ? (1.0 - Fs) * record.noise : 0.0;
        auto& [p1, p2, p3] = a.noiseFilter;
        p1 += (x - p1) * a.kh;
        const double h1 = x - p1;
        p2 += (h1 - p2) * a.kh;
        const double h2 = h1 - p2;
        p3 += (h2 - p3) * a.kl;
        const double y = p3;
        a.noiseEnvelope += (std::abs (y) - a.noiseEnvelope) * a.ke;
        // The envelope term is a soft gate, halving noise whose envelope is 0.00025 and
        // suppressing quieter hiss further. The rest saturates below 38/55, about 0.69.
        const double z = a.noiseEnvelope / (a.noiseEnvelope + 0.00025) * 38.0 * y / (1.0 + 55.0 * std::abs (y));
        // Each audible sample reloads the countdown, so the bank rings on for M samples after the
        // noise stops and fades out at the end.
        if (std::abs (z) > 1e-9)
            a.noiseCountdown = M;
        if (a.noiseCountdown > 0)
        {
            RunBank (a.noiseBank, cello, z);
            output[i] += (float) (0.68 * a.noiseGain * std::min (1.0, (double) a.noiseCountdown / a.fadeLength) * a.noiseBank.band);
            if (--a.noiseCountdown == 0)
                a.noiseBank = {};
        }
    }
    // With all levels at 0 the ramps have already ended in silence, so dropping the ringing is
    // inaudible and keeps it from returning when a level rises again.
    if (! anyLevel && a.attackActive != 0)
    {
        a.attackBank = {};
        a.attackActive = 0;
    }
}
