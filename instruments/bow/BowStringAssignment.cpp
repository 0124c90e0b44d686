/*
 * Decides which strings the current notes sound on and writes that to the control record.
 * FindDoubleStopPartner looks for a second note that can share the bow on an adjacent string and
 * holds a new pair back for a short wait; its result is the partner that AssignString takes.
 * AssignString chooses between a fresh attack and a legato continuation, then sets strings,
 * frequencies and bow position. Both work on playState: the search compares voices with the ids,
 * ages and strings the last assignment stored, so it belongs before the next one.
 */
#include "instruments/bow/BowInstrument.h"

#include <algorithm>
#include <array>
#include <cmath>

namespace
{
    // Limits a pressure to 1..127, so two of them differ by at most 126 and the balance in
    // AssignString stays between about 0.341 and 0.659.
    double ClampedPressure (const SkelmorFrame::Voice& voice)
    {
        return std::clamp (static_cast<double> (voice.NewestPressure()), 1.0, 127.0);
    }
}

// Returns an empty note when no second note fits or the pair is still waiting. A candidate that
// already belongs to the held double stop beats a newcomer; otherwise the greater age wins, then
// the higher id.
BowPartnerNote BowInstrument::FindDoubleStopPartner (const SkelmorFrame& frame, const SkelmorFrame::Voice& main,
                                                     int count, bool excludeSameGuitarString)
{
    auto& st = playState;
    const auto& notes = data->openNotes;
    const double lowest = notes[0] - data->lowStringExtension;
    // The slack of 0.12 semitones matches the open-string snap in AssignString: with an open note
    // of 57, a pitch of 56.9 still fits and is then tuned to 57. A pitch that is not a number fits
    // no string.
    const auto fits = [&] (double pitch, int s) {
        const double low = s == 0 ? lowest : static_cast<double> (notes[static_cast<std::size_t> (s)]);
        return pitch >= low - 0.12 && pitch <= std::min (notes[static_cast<std::size_t> (s)] + 24.0, topNote) + 0.12;
    };
    const bool held = st.partnerNid != 0;
    // The string a voice already sounds on, or -1. An age below the stored one means the id has
    // started again, so its old string no longer counts.
    const auto storedString = [&] (const SkelmorFrame::Voice& v) {
        if (v.nid == st.mainNid && v.age >= st.mainAge && st.mainString >= 0)
            return st.mainString;
        if (v.nid == st.partnerNid && v.age >= st.partnerAge && st.partnerString >= 0)
            return st.partnerString;
        return -1;
    };
    const auto established = [&] (const SkelmorFrame::Voice& v) { return held && storedString (v) >= 0; };

    const double mainPitch = main.NewestPitch();
    const SkelmorFrame::Voice* choice = nullptr;
    std::array<int32_t, 2> choicePair { -1, -1 };
    bool any = false;
    for (int32_t i = 0; i < std::min (frame.count, SkelmorFrame::voiceCapacity); ++i)
    {
        const auto& candidate = frame.voices[i];
        if (candidate.nid < 1 || candidate.nid == main.nid)
            continue;
        if (excludeSameGuitarString && candidate.string >= 0 && candidate.string == main.string)
            continue;
        // Set before the fit test: a second note that fits no pair ends the search empty but
        // leaves the waiting time below as it is, while the absence of a second note clears it.
        any = true;
        const bool isEstablished = established (candidate);
        if (choice != nullptr)
        {
            const bool current = established (*choice);
            const bool considered = (isEstablished && ! current)
                                    || (isEstablished == current
                                        && (candidate.age > choice->age
                                            || (candidate.age == choice->age && candidate.nid >= choice->nid)));
            if (! considered)
                continue;
        }

        // The strings of the pair: those already in use when both notes still fit them, else the best fitting of
        // three adjacent pairs.
        const double pitch = candidate.NewestPitch();
        std::array<int32_t, 2> pair { -1, -1 };
        const int32_t mainStored = storedString (main);
        const int32_t candidateStored = storedString (candidate);
        if (held && mainStored >= 0 && candidateStored >= 0 && fits (mainPitch, mainStored) && fits (pitch, candidateStored))
            pair = { mainStored, candidateStored };
        else
        {
            const bool mainBelow = mainPitch < pitch || (mainPitch == pitch && main.nid < candidate.nid);
            static constexpr std::array<std::array<int32_t, 2>, 3> upward { { { 2, 3 }, { 1, 2 }, { 0, 1 } } };
            static constexpr std::array<std::array<int32_t, 2>, 3> downward { { { 3, 2 }, { 2, 1 }, { 1, 0 } } };
            const auto& tries = mainBelow ? upward : downward;
            // A pair scores the strings it shares with the double stop held; the first that fits is taken, a later
            // one only when it scores higher.
            int best = -1;
            for (const auto& t : tries)
            {
                if (! (fits (mainPitch, t[0]) && fits (pitch, t[1])))
                    continue;
                // With main and partner held on strings 1 and 2, { 1, 2 } scores 2 and { 2, 3 }
                // scores 0, so the pair tried later still wins. Without a held stop the scores are
                // all 0 and the first fit stays.
                const int score = held ? (t[0] == st.mainString ? 1 : 0) + (t[1] == st.partnerString ? 1 : 0) : 0;
                if (pair[0] < 0 || score > best)
                {
                    pair = t;
                    best = score;
                }
            }
        }
        if (pair[0] >= 0)
        {
            choice = &candidate;
            choicePair = pair;
        }
    }

    if (! any)
    {
        st.stopPair = {};
        st.stopPairSamples = 0;
        return {};
    }
    if (choice == nullptr)
        return {};

    // Sorted, so main and partner can change roles without starting the wait again.
    const std::array<int32_t, 2> ids { std::min (main.nid, choice->nid), std::max (main.nid, choice->nid) };
    if (ids != st.stopPair)
    {
        st.stopPair = ids;
        st.stopPairSamples = 0;
    }
    if (! established (*choice))
    {
        // At 48000 Hz the wait is 1440 samples: with blocks of 512, three calls see 0, 512 and
        // 1024 and return nothing, and the fourth sees 1536 and lets the pair through.
        if (static_cast<double> (st.stopPairSamples) < 0.03 * sampleRate)
        {
            st.stopPairSamples += count;
            return {};
        }
    }
    return { choice, choicePair[0], choicePair[1] };
}

// The stored main and partner are read first and overwritten last; that is how a former partner is
// recognised, and keeps its string, when it becomes the main note.
void BowInstrument::AssignString (const SkelmorFrame::Voice& voice, int32_t technique, const BowPartnerNote& partner,
                                  double pitchOffset)
{
    auto& st = playState;
    const auto& notes = data->openNotes;
    const double lowest = notes[0] - data->lowStringExtension;

    const bool newNote = voice.nid != st.mainNid || voice.age < st.mainAge || technique != st.noteTechnique;
    // A different voice that is older than the stored main note was already held beneath it, so
    // returning to it is a slur.
    const bool slurFromHeld = voice.nid != st.mainNid && st.mainNid != 0 && voice.age > st.mainAge && voice.age >= 2;
    const bool asPartner = voice.nid == st.partnerNid && voice.age >= st.partnerAge;
    bool partnerContinues = false;
    if (partner.voice != nullptr && st.partnerNid != 0)
    {
        const auto& p = *partner.voice;
        partnerContinues = (p.nid == st.mainNid && p.age >= st.mainAge && st.mainString >= 0)
                           || (p.nid == st.partnerNid && p.age >= st.partnerAge && st.partnerString >= 0);
    }
    const bool legato = st.sounding != 0 && technique == st.noteTechnique && (st.mainNid != 0 || st.silentTime < 0.045)
                        && (slurFromHeld || voice.legato || partnerContinues || asPartner);

    const double pitch = voice.NewestPitch();
    // The inner max keeps the clamp's bounds in order even if topNote lies below the lowest note.
    const double e = std::isfinite (pitch) ? std::clamp (pitch, lowest, std::max (lowest, topNote)) : lowest;

    const auto span = [&] (int s, double p) {
        const double low = s == 0 ? lowest : static_cast<double> (notes[static_cast<std::size_t> (s)]);
        return p >= low && p <= notes[static_cast<std::size_t> (s)] + 24.0;
    };
    int32_t s = 0;
    const int32_t previous = st.mainString;
    if (partner.voice != nullptr)
        s = partner.mainString;
    else
    {
        const int32_t stored = asPartner ? st.partnerString : st.mainString;
        // With open notes 36, 43, 50 and 57, a note on string 1 that slides to 52 stays there,
        // while a fresh attack at 52 steps down from string 3 and stops at string 2.
        if ((! newNote || legato) && stored >= 0 && span (stored, e))
            s = stored;
        else
            for (s = 3; s > 0 && e < notes[static_cast<std::size_t> (s)]; --s) {}
    }

    // The pluck on the previous string is released and passed to the model before the string
    // position and frequencies change below.
    if ((newNote && ! legato) || (technique == 2 && s != previous))
    {
        if (previous >= 0)
            control.pluckBlock[static_cast<std::size_t> (previous)].engaged = 0;
        cello.UpdateStringTargets (control);
        st.attackTime = 0.0;
        st.pluckMarkTime = -1.0;
        st.pluckScale = 1.0;
        st.pickDriveLevel = 0.0;
        st.swellPosition = 0.0;
        st.loudness = 0.007225;
        st.strikeLevel = std::isfinite (voice.strike) ? std::clamp (voice.strike / 127.0, 0.0, 1.0) : 0.5;
    }
    if (newNote)
        ++st.noteCount;
    st.mainString = s;
    control.stringPosition = s;
    st.mainPitch = static_cast<float> (e);

    // A note within 0.12 semitones of an open string is that open string, and the player's pitch variation does
    // not bend it.
    const auto retune = [&] (int string, double note, double offset) {
        const double open = notes[static_cast<std::size_t> (string)];
        const double bent = std::abs (note - open) <= 0.12 ? open : std::isfinite (offset) ? note + offset : note;
        const double low = string == 0 ? lowest : open;
        // A note 5 semitones above the open string gives 2^(5/12), about 1.335 times the open
        // frequency.
        control.targetFrequency[static_cast<std::size_t> (string)] =
            std::exp2 ((std::clamp (bent, low, open + 24.0) - open) / 12.0) * data->openFrequencies[static_cast<std::size_t> (string)];
    };
    retune (s, e, pitchOffset);

    if (partner.voice != nullptr)
    {
        const auto& p = *partner.voice;
        const double partnerPitch = std::isfinite (p.NewestPitch()) ? p.NewestPitch() : e;
        st.partnerPitch = static_cast<float> (partnerPitch);
        const int32_t n = partner.partnerString;
        retune (n, partnerPitch, 0.0);
        const double balance = 0.5 + 0.16 * (ClampedPressure (p) - ClampedPressure (voice)) / 127.0;
        // With s = 1, n = 2 and pressures of 50 for the main note and 100 for the partner, balance
        // is 0.563 and the position 1.563; RenderSample then gives the strings shares of 0.437 and
        // 0.563.
        control.stringPosition = (1.0 - balance) * s + balance * n;
        st.partnerString = n;
        st.partnerAge = p.age;
        st.partnerNid = p.nid;
    }
    else
        st.partnerNid = 0;

    st.noteTechnique = technique;
    st.mainNid = voice.nid;
    st.mainAge = voice.age;
    st.silentTime = 0.0;
    st.quietTime = 0.0;
    st.sounding = 1;
    st.resetPending = 0;
}
