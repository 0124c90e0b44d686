/*
 * Turns one step's candidate peaks into sounding notes and then into the voices of outputFrame.
 * Decide first lets candidates continue sounding slots, then marks slides as new attacks, then
 * lets at most one new note replace what sounds, and last clears the slots that nothing claimed.
 * RenderVoices runs after that, because it reads the ages, levels and harmonics those stages leave
 * in slots. The noteIds entries tie each slot to its voice from one step to the next.
 */
#include "trackers/flash/Tavrel31Core.h"

#include <algorithm>
#include <cmath>

// Averages the first k harmonics for each k and keeps the largest mean, so weak upper harmonics
// cannot pull a note down. Values 4, 6 and 2 give the means 4, 5 and 4, hence 5.
float Tavrel31Core::LargestHarmonicMean (float f) const
{
    float best = 0.0f;
    float sum = 0.0f;
    for (int32_t k = 1; k <= harmonicCount; ++k)
    {
        sum += BandValue (wideSpectrum.data(), (float) k * f);
        best = k == 1 ? sum : std::max (best, sum / (float) k);
    }
    return best;
}

bool Tavrel31Core::PassesOnsetTests (const Peak& candidate, int32_t rank, bool newNoteTaken) const
{
    const float f = candidate.frequency;
    // The negated comparison refuses a NaN frequency as well.
    if (! (f > lowestFrequency))
        return false;

    // The note must also rank high among the root salience's peaks: the better the candidate ranks, the lower.
    if (std::floor (Note (f) + 0.5f) <= 127.0f)
    {
        // r is the place, counted from 1, of the first root peak on the same note; 0 means there
        // is none and refuses the candidate. Rank 0 passes with r up to 4, rank 1 up to 3, rank 2
        // up to 2, and rank 3 only with r at 1.
        int32_t r = 0;
        for (int32_t j = 0; j < rootPeaks.size() && r == 0; ++j)
            if (SameNote (rootPeaks[j].frequency, f))
                r = j + 1;
        if (r == 0 || (rank + 1) * r > 7 || rank + r + 1 > 5)
            return false;
    }
    if (newNoteTaken)
        return false;

    const Contrast contrast = HarmonicContrast (f);
    // A negative contrast counts as zero. With a fraction of 0.5, c1 at 3 and 400 Hz the onset is
    // 0.3 * 0.5 * 1 * 20 = 3, which must exceed the gate.
    const double onset = 0.3 * (double) SingleNoteFraction (f) * std::max ((double) contrast.c1 / 3.0, 0.0) * std::sqrt ((double) f);
    if (! ((float) onset > gateThreshold.load (std::memory_order_relaxed)))
        return false;
    return StftHarmonicSum (f) > 0.0f;
}

void Tavrel31Core::Decide (int32_t count)
{
    const std::array<Slot, slotCount> atStart = slots;
    std::array<bool, slotCount> matched {};
    FixedList<Peak, 1> newNote;

    for (int32_t c = 0; c < candidates.size(); ++c)
    {
        const Peak& candidate = candidates[c];
        const float f = candidate.frequency;

        int32_t winner = -1;
        if (HarmonicCorrelation (f) > 0.0f)
        {
            // The allowed ratio widens with frequency: at 400 Hz it is 1.0008 to the power 20,
            // about 1.016. Up to age 19 a slot also accepts a candidate on the same note beyond
            // that ratio.
            const double tolerance = std::pow (1.0008, std::sqrt ((double) f));
            float nearest = 0.0f;
            for (int32_t s = 0; s < slotCount; ++s)
            {
                const Slot& slot = slots[(size_t) s];
                // A slot continues with one candidate per step at most, so candidates earlier in
                // the list choose first.
                if (matched[(size_t) s] || ! (slot.level > 0.0f) || ! (slot.frequency > 0.0f))
                    continue;
                const float ratio = std::max (f, slot.frequency) / std::min (f, slot.frequency);
                if (! ((double) ratio < tolerance || (slot.age <= 19 && SameNote (slot.frequency, f))))
                    continue;
                const float distance = std::abs (f - slot.frequency);
                if (winner < 0 || distance < nearest)
                {
                    winner = s;
                    nearest = distance;
                }
            }
        }

        if (winner >= 0)
        {
            Slot& slot = slots[(size_t) winner];
            matched[(size_t) winner] = true;
            const int32_t before = slot.age;
            slot.age += 1;
            slot.frequency = f;
            slot.level = candidate.value;
            for (int32_t h = 1; h <= harmonicCount; ++h)
            {
                const float m = BandValue (wideSpectrum.data(), (float) h * f);
                // Once the age before this step is 9 or more, a harmonic may rise by only 1
                // percent a step but may fall freely: 1.0 followed by a measured 1.5 is stored as
                // 1.01. Younger notes take the measured value.
                slot.harmonics[h - 1] = before >= 9 ? std::min (m, 1.01f * slot.harmonics[h - 1]) : m;
            }
            continue;
        }

        if (PassesOnsetTests (candidate, candidateRanks[c], ! newNote.empty()))
            newNote.push_back (candidate);
    }

    // A slide into another semitone counts as a new attack.
    for (int32_t s = 0; s < slotCount; ++s)
    {
        Slot& slot = slots[(size_t) s];
        // Decide sets previousSlots to the slots as they stood when the last call began, so the
        // slide is measured over two steps.
        const float before = previousSlots[(size_t) s].frequency;
        if (slot.level == 0.0f || slot.age < 10)
            continue;
        // Both tests must hold, so a pitch wavering across a semitone border, say from 60.48 to
        // 60.53, is no new attack.
        if (! SameNote (slot.frequency, before) && std::abs (Note (slot.frequency) - Note (before)) > 0.1f)
        {
            for (int32_t h = 1; h <= harmonicCount; ++h)
                slot.harmonics[h - 1] = BandValue (wideSpectrum.data(), (float) h * slot.frequency);
            slot.age = 1;
        }
    }

    // The lookup uses exact float equality, so harmonicList must hold the very value the candidate
    // carries.
    if (! newNote.empty()
        && std::find (harmonicList.begin(), harmonicList.end(), newNote[0].frequency) != harmonicList.end())
    {
        const float f = newNote[0].frequency;
        const float strength = HarmonicContrast (f).c0 * std::sqrt (f);
        const float mean = LargestHarmonicMean (f) * std::sqrt (f);
        // The new note must equal or beat each sounding slot in both measures; with none sounding
        // it wins outright. If it loses it is dropped, and the slots go on as they are.
        bool dominates = true;
        for (const Slot& slot : slots)
            if (slot.level > 0.0f)
                dominates = dominates && strength >= HarmonicContrast (slot.frequency).c0 * std::sqrt (slot.frequency)
                            && mean >= LargestHarmonicMean (slot.frequency) * std::sqrt (slot.frequency);
        if (dominates)
        {
            int32_t place = 0;
            float nearest = 0.0f;
            for (int32_t s = 0; s < slotCount; ++s)
            {
                Slot& slot = slots[(size_t) s];
                if (slot.level > 0.0f)
                {
                    // The frequency stays in the silenced slot, so the search can still find the
                    // slot whose last pitch was nearest and reuse its voice id.
                    slot.level = 0.0f;
                    std::fill (std::begin (slot.harmonics), std::end (slot.harmonics), 0.0f);
                }
                const float distance = std::abs (slot.frequency - f);
                if (s == 0 || distance < nearest)
                {
                    place = s;
                    nearest = distance;
                }
            }
            Slot& slot = slots[(size_t) place];
            slot.age = 1;
            slot.frequency = f;
            slot.level = newNote[0].value;
            for (int32_t h = 1; h <= harmonicCount; ++h)
                slot.harmonics[h - 1] = BandValue (wideSpectrum.data(), (float) h * f);
            // Without this mark the sweep below would clear the new note at once.
            matched[(size_t) place] = true;
        }
    }

    for (int32_t s = 0; s < slotCount; ++s)
        if (! matched[(size_t) s])
        {
            slots[(size_t) s].level = 0.0f;
            std::fill (std::begin (slots[(size_t) s].harmonics), std::end (slots[(size_t) s].harmonics), 0.0f);
        }

    previousSlots = atStart;
    outputFrame.msPerStep = (float) (count * 1000.0 / sampleRate);
    RenderVoices (count);
}

SkelmorFrame::Voice* Tavrel31Core::FindVoice (int32_t nid)
{
    for (int32_t v = 0; v < outputFrame.count; ++v)
        if (outputFrame.voices[v].nid == nid)
            return &outputFrame.voices[v];
    return nullptr;
}

// Closes the gap in place and keeps the order of the remaining voices. A pointer from FindVoice
// may refer to another voice afterwards.
void Tavrel31Core::RemoveVoice (int32_t nid)
{
    int32_t kept = 0;
    for (int32_t v = 0; v < outputFrame.count; ++v)
        if (outputFrame.voices[v].nid != nid)
        {
            if (kept != v)
                outputFrame.voices[kept] = outputFrame.voices[v];
            ++kept;
        }
    outputFrame.count = kept;
}

void Tavrel31Core::RenderVoices (int32_t)
{
    for (int32_t s = 0; s < slotCount; ++s)
    {
        const Slot& slot = slots[(size_t) s];
        const float f = slot.frequency;
        int32_t& id = noteIds[(size_t) s];
        float energy = 0.0f;
        if (slot.level > 0.0f)
            for (int32_t h = 1; h <= harmonicCount; ++h)
                energy += FineValue ((float) h * f);
        const auto strike = (float) (200.0 * std::sqrt (std::max (energy, 0.0f)));
        const float pitch = Note (f);

        // An id of 0 means that the slot has no voice.
        if (id == 0 && ! (energy > 0.0f))
            continue;
        if (id != 0 && ! (energy > 0.0f))
        {
            RemoveVoice (id);
            id = 0;
            continue;
        }
        if (id == 0)
        {
            // The id is drawn before the tests, so a refused note uses one up. The slot's own id
            // then stays 0, and it tries again next step if it still has energy.
            const int32_t fresh = NextNoteId.fetch_add (1);
            const auto key = (int32_t) std::floor (pitch + 0.5f);
            if (! (strike > 0.0f && strike <= 10000.0f) || key < 2 || key > 127
                || outputFrame.count > SkelmorFrame::admissionLimit)
                continue;
            // The count may equal admissionLimit here, so voices needs room for one entry more
            // than the limit.
            auto& voice = outputFrame.voices[outputFrame.count++];
            InitVoice (voice, fresh, key, false, -1, (float) key, strike, 0.5f);
            voice.age = 0;
            id = fresh;
        }

        SkelmorFrame::Voice* voice = FindVoice (id);
        if (voice == nullptr)
            continue;
        for (int32_t h = 1; h <= harmonicCount; ++h)
        {
            const float hf = (float) h * f;
            const float p = BandPosition (hf);
            const float band = BandValue (wideSpectrum.data(), hf);
            const float raw = p >= 0.0f && p < (float) (bandCount - 1) && band != 0.0f ? band : FineValue (hf);
            voice->harmonics[h - 1] = { (double) hf, slot.harmonics[h - 1], raw };
        }
        // Age 1 marks a new attack. A voice admitted in this pass has age 0, so it is updated and
        // not restarted.
        if (slot.age == 1 && voice->age >= 2)
        {
            RestartVoice (*voice, nullptr, pitch, strike);
            id = voice->nid;
        }
        else
            UpdateVoice (*voice, pitch, pitch, strike, VoiceBrightness (*voice));
    }
}
