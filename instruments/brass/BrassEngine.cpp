/*
 * Spreads the listed notes over voice slots that each own one voice of every instrument, and mixes
 * the result into one buffer. Assign fills the block's table with pointers to the notes and picks
 * the lead slot; Render reads both, so Assign comes first and the notes must outlive Render. A
 * slot has one current instrument, and the ones it left ring on as bits in tailMask until they
 * fall silent. The assigned fields remember a slot's last note, which is how the next block tells
 * a continued note from a restruck or new one. Only the lead slot feeds the brightness meter.
 */
#include "instruments/brass/BrassEngine.h"
#include "instruments/brass/MechanismState.h"

#include "modules/framework/AudioBlock.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace brass
{
    // Rows are indexed by BrassInstrument, so their order must match the enum. InstrumentForPitch
    // also walks them as neighbours, downwards for low pitches and upwards for high ones.
    const BrassInstrumentRow brassInstruments[instrumentCount] = {
        { "Tuba", "Tuba", 20, 65 },
        { "Cimbasso", "Cimbasso", 28, 60 },
        { "Bass trombone", "Bass trb.", 22, 70 },
        { "Tenor trombone", "Tenor trb.", 40, 70 },
        { "French horn", "Horn", 35, 77 },
        { "Flugelhorn", "Flugel.", 52, 82 },
        { "Bb trumpet", "Trumpet", 52, 82 },
    };

    namespace
    {
        bool InRange (int32_t i, double pitch)
        {
            // Half a semitone is added at both ends so that a bent or detuned edge note still
            // fits. The top is exclusive: the tuba takes 19.5 up to, but not including, 65.5.
            return pitch >= brassInstruments[i].low - 0.5 && pitch < brassInstruments[i].high + 0.5;
        }
    }

    // Searches in one direction only, starting beside the wanted row. With the tenor trombone
    // wanted, pitch 30 steps down to the bass trombone and pitch 75 steps up to the French horn;
    // pitch 90 fits no row and ends at the trumpet. The wanted index must be a valid row.
    int32_t InstrumentForPitch (int32_t wanted, double pitch)
    {
        if (InRange (wanted, pitch))
            return wanted;
        const int32_t step = pitch < brassInstruments[wanted].low - 0.5 ? -1 : 1;
        for (int32_t i = wanted + step; i >= 0 && i < instrumentCount; i += step)
            if (InRange (i, pitch))
                return i;
        return step < 0 ? 0 : instrumentCount - 1;
    }

    void BrassEngineVoice::Prepare (double rate)
    {
        ready = 0;
        tubaVoice.Prepare (rate);
        cimbassoVoice.Prepare (rate);
        bassTromboneVoice.Prepare (rate);
        tenorTromboneVoice.Prepare (rate);
        frenchHornVoice.Prepare (rate);
        flugelhornVoice.Prepare (rate);
        trumpetVoice.Prepare (rate);
        tracker.Prepare (rate);
        instrument = tenorTrombone;
        tailMask = 0;
        assignedNoteId = 0;
        assignedPitch = 0.0;
        assignedAge = 0;
        assignedString = -1;
        hasNote = 0;
        ready = 1;
    }

    bool BrassEngineVoice::Sounds (int32_t i)
    {
        bool sounds = false;
        WithVoice (i, [&] (const auto& v) {
            // The air levels are tested as well as the active flag, so a voice counts as sounding
            // until its remaining breath noise has also dropped below 2e-5.
            sounds = v.active != 0 || v.airLevel >= 2e-5 || std::abs (v.airLow) + std::abs (v.airHigh) >= 2e-5;
        });
        return sounds;
    }

    bool BrassEngineVoice::HoldsNote()
    {
        bool holds = false;
        WithVoice (instrument, [&] (const auto& v) {
            // ReleaseInstrument starts the countdown at 0.14 s, so a value above 0.105 s means the
            // release is less than 35 ms old. At 48 kHz that is from 6720 down to 5040 samples.
            holds = v.noteId != 0 || (v.active != 0 && v.releaseCountdown > (int32_t) (0.105 * v.sampleRate));
        });
        return holds;
    }

    // Call this before voice.instrument is overwritten, because the tail bit is taken from that
    // field. A voice whose note has already ended keeps its running countdown.
    void ReleaseInstrument (int32_t i, BrassEngineVoice& voice)
    {
        voice.WithVoice (i, [] (auto& v) {
            if (v.noteId != 0)
            {
                v.noteId = 0;
                v.releaseCountdown = (int32_t) (0.14 * v.sampleRate);
            }
        });
        if (voice.Sounds (i))
            voice.tailMask |= 1u << voice.instrument;
    }

    void ResetBrassVoice (BrassEngineVoice& voice)
    {
        for (int32_t i = 0; i < instrumentCount; ++i)
            voice.WithVoice (i, [] (auto& v) { v.Silence(); });
    }

    BrassEngine::BrassEngine (double fs)
    {
        leadTracker.Prepare (fs);
        meterLength = 0.03 * fs;
        // The constant is 1600 times pi, which makes this a bilinear second-order Butterworth
        // high-pass at 1600 Hz. Its output against its input tells how much of the lead's energy
        // lies high.
        const double k = std::tan (5026.548245743669 / fs);
        const double w = 1.41421356237 * k;
        const double a = 1.0 / (1.0 + w + k * k);
        b0 = a;
        b1 = -2.0 * a;
        b2 = a;
        a1 = 2.0 * (k * k - 1.0) * a;
        a2 = (1.0 - w + k * k) * a;
        for (auto& voice : voices)
            voice.Prepare (fs);
    }

    // Prefers a slot whose held note the new one can continue, then the first idle slot, then the
    // quietest. Slots already in the table are passed over, and -1 means that all of them are
    // taken.
    int32_t BrassEngine::ChooseEngineVoice (const BrassNoteControl& note, const BrassBlock& block)
    {
        int32_t idle = -1, cheapest = -1, quietest = -1;
        double cheapestCost = std::numeric_limits<double>::infinity();
        double quietestLevel = std::numeric_limits<double>::infinity();
        for (int32_t a = 0; a < voiceCount; ++a)
        {
            if (block.table[(size_t) a] != nullptr)
                continue;
            auto& voice = voices[(size_t) a];
            if (! voice.Busy())
            {
                if (idle < 0)
                    idle = a;
                continue;
            }
            const bool sameString = note.string >= 0 && note.string == voice.assignedString;
            if (voice.HoldsNote() && (sameString || note.legato != 0))
            {
                // The 128 outweighs ordinary pitch distances, so the same string wins. For a
                // legato note at pitch 60, a slot on its string at 50 costs 10, while one on
                // another string at 59 costs 129.
                const double cost = std::abs (note.pitch - voice.assignedPitch) + (sameString ? 0.0 : 128.0);
                if (cost < cheapestCost)
                {
                    cheapestCost = cost;
                    cheapest = a;
                }
            }
            double product = 0.0;
            voice.WithVoice (voice.instrument, [&] (const auto& v) { product = v.breathLevel * v.envelope; });
            // A level that is not finite counts as silence, which makes such a slot the first to
            // be taken over.
            const double level = std::isfinite (product) ? product : 0.0;
            if (level < quietestLevel)
            {
                quietestLevel = level;
                quietest = a;
            }
        }
        if (cheapest >= 0)
            return cheapest;
        if (idle >= 0 || quietest >= 0)
            return idle >= 0 ? idle : quietest;
        for (int32_t a = 0; a < voiceCount; ++a)
            if (block.table[(size_t) a] == nullptr)
                return a;
        return -1;
    }

    void BrassEngine::Assign (const BrassNoteControl* notes, int32_t count, bool poly, BrassBlock& block)
    {
        block.table.fill (nullptr);
        const int32_t k = std::min (count, poly ? voiceCount : 1);
        if (k < 1)
            return;
        std::array<int32_t, voiceCount> holder;
        holder.fill (-1);
        // Continuing notes claim their slots before any new note chooses, so a new note can't take
        // a slot that is still playing a listed one.
        for (int32_t n = 0; n < k; ++n)
            for (int32_t a = 0; a < voiceCount; ++a)
            {
                auto& voice = voices[(size_t) a];
                if (block.table[(size_t) a] == nullptr && voice.assignedNoteId == notes[n].noteId && voice.Busy())
                {
                    block.table[(size_t) a] = &notes[n];
                    holder[(size_t) n] = a;
                    break;
                }
            }
        // Legato notes choose first; otherwise a detached note could take the slot that a legato
        // note should continue from.
        for (const bool legatoPass : { true, false })
            for (int32_t n = 0; n < k; ++n)
            {
                if (holder[(size_t) n] >= 0 || (notes[n].legato != 0) != legatoPass)
                    continue;
                const int32_t a = poly ? ChooseEngineVoice (notes[n], block) : leadVoice;
                if (a < 0 || block.table[(size_t) a] != nullptr)
                    continue;
                block.table[(size_t) a] = &notes[n];
                holder[(size_t) n] = a;
            }
        // The newest note's holder becomes the lead, which can move the lead to another slot
        // between blocks.
        if (holder[0] >= 0 && holder[0] < voiceCount)
            leadVoice = holder[0];
    }

    void BrassEngine::IdleLeadVoice (int32_t requested)
    {
        auto& voice = voices[(size_t) leadVoice];
        // A ringing tail or a sounding voice blocks the change, so the switch can't cut anything
        // off.
        if (voice.tailMask == 0 && ! voice.Sounds (voice.instrument) && requested != voice.instrument)
        {
            ReleaseInstrument (voice.instrument, voice);
            voice.instrument = requested;
            voice.tailMask &= ~(1u << requested);
        }
    }

    void BrassEngine::RenderEngineVoice (const BrassBlock& block, int32_t a)
    {
        auto& voice = voices[(size_t) a];
        const BrassNoteControl* note = block.table[(size_t) a];
        const bool lead = a == leadVoice;

        BrassNoteInput input;
        input.strings = block.strings;
        input.monoIn = block.monoIn;
        input.mode = lead ? (block.poly ? 1 : 0) : 2;
        if (note != nullptr)
        {
            // An age that runs backwards under the same id means the note was struck again, for
            // example 40 in the last block and 0 now.
            const bool restrike = voice.hasNote != 0 && note->noteId == voice.assignedNoteId && note->age < voice.assignedAge;
            bool legato = note->legato != 0;
            // In solo mode a change of note ignores the note's own flag: it is legato when the
            // incoming note's age is at least 2, as when an older held note comes back.
            if (! block.poly && voice.hasNote != 0 && note->noteId != voice.assignedNoteId)
                legato = note->age >= 2;

            int32_t target = InstrumentForPitch (block.requested, note->pitch);
            // Hysteresis keeps a bend at a range's edge from flipping instruments. A tenor
            // trombone note bent to 70.55 stays, because 70.40 is still in range; at 70.70 it
            // moves to the horn. A new note, a restrike or a new selection switches at once.
            if (voice.hasNote != 0 && target != voice.instrument && note->noteId == voice.assignedNoteId && ! restrike
                && block.requested == lastSelectedInstrument
                && (InstrumentForPitch (block.requested, note->pitch - 0.15) == voice.instrument
                    || InstrumentForPitch (block.requested, note->pitch + 0.15) == voice.instrument))
                target = voice.instrument;
            if (target != voice.instrument)
            {
                ReleaseInstrument (voice.instrument, voice);
                voice.instrument = target;
                // The target may still be ringing as a tail. Left set, its bit would have the loop
                // below advance the same voice a second time in this block.
                voice.tailMask &= ~(1u << target);
            }
            voice.assignedNoteId = note->noteId;
            voice.assignedPitch = note->pitch;
            voice.assignedAge = note->age;
            voice.assignedString = note->string;
            voice.hasNote = 1;

            input.pickAttack = note->pickAttack;
            input.noteId = (uint64_t) note->noteId;
            input.pitch = note->pitch;
            input.strike = note->strike;
            input.legato = legato;
            input.restrike = restrike;
            input.breath = note->breath;
            input.embouchure = note->embouchure;
            input.tongue = note->tongue;
            input.crescendo = note->crescendo;
            input.vibrato = note->vibrato;
        }
        else
        {
            voice.hasNote = 0;
            input.pickAttack = lead ? block.idlePickAttack : 0.0;
            input.pitch = 0.0;
            input.breath = 0.6;
            input.tongue = 0.6;
        }

        // The lead's tracker belongs to the engine, so its state carries on when the lead moves to
        // another slot.
        auto& tracker = lead ? leadTracker : voice.tracker;
        if (note != nullptr)
        {
            voice.trumpetVoice.muteTarget = std::isfinite (note->straightMute) ? std::clamp (note->straightMute, 0.0, 1.0)
                                                                                : 0.0;
            voice.frenchHornVoice.handTarget = std::isfinite (note->bellHand) ? std::clamp (note->bellHand, 0.0, 1.0) : 0.4;
        }
        voice.WithVoice (voice.instrument, [&] (auto& v) { v.RenderBlock (tracker, block.out, block.count, input); });

        for (int32_t i = 0; i < instrumentCount && voice.tailMask != 0; ++i)
        {
            if ((voice.tailMask >> i & 1u) == 0)
                continue;
            // Tails are added sample by sample on top of the buffer and take no note input.
            voice.WithVoice (i, [&] (auto& v) {
                for (int32_t s = 0; s < block.count; ++s)
                    block.out[s] += v.Tick();
            });
            if (! voice.Sounds (i))
                voice.tailMask &= ~(1u << i);
        }
    }

    bool BrassEngine::Render (const BrassBlock& block)
    {
        // A tail rings on beside the lead's new instrument: the sum is two voices' as much as two slots' is.
        bool others = voices[(size_t) leadVoice].tailMask != 0;
        RenderEngineVoice (block, leadVoice);
        // Must run before the other slots are rendered, since they mix into the same buffer and
        // the meter would then follow them too.
        Meter (block.out, block.count, leadVoice != meteredVoice);
        meteredVoice = leadVoice;
        for (int32_t a = 0; a < voiceCount; ++a)
        {
            if (a == leadVoice)
                continue;
            auto& voice = voices[(size_t) a];
            if (block.table[(size_t) a] == nullptr && voice.tailMask == 0 && ! voice.Sounds (voice.instrument))
                continue;
            RenderEngineVoice (block, a);
            others = true;
        }
        // Updated after all slots have rendered, so each of them compares the request with the
        // previous block's.
        lastSelectedInstrument = block.requested;
        return others;
    }

    void BrassEngine::Meter (const float* x, int32_t n, bool leadChanged)
    {
        if (n <= 0)
            return;
        if (leadChanged)
        {
            // These are the filter's settled states for a constant input of x[0], so the first
            // output is zero and a new lead causes no false burst of high energy.
            s1 = -b0 * x[0];
            s2 = b2 * x[0];
            inputMeanSquare = highMeanSquare = 0.0;
        }
        double sx = 0.0, sy = 0.0;
        for (int32_t i = 0; i < n; ++i)
        {
            const double in = x[i];
            const double y = b0 * in + s1;
            s1 = b1 * in - a1 * y + s2;
            s2 = b2 * in - a2 * y;
            sx += in * in;
            sy += y * y;
        }
        // Near silence clears the meter. So does a sum that is not finite, which would otherwise
        // stay in the recursive filter state for good.
        if (sx > 1e-12 * n && std::isfinite (sy))
        {
            // Weighting by block length keeps the smoothing near 30 ms for any block size: at 48
            // kHz, 480 samples weigh 480 / (1440 + 480) = 0.25.
            const double weight = n / (meterLength + n);
            inputMeanSquare += weight * (sx / n - inputMeanSquare);
            highMeanSquare += weight * (sy / n - highMeanSquare);
        }
        else
            ClearMeter();
    }

    void BrassEngine::ClearMeter()
    {
        s1 = s2 = inputMeanSquare = highMeanSquare = 0.0;
    }

    double BrassEngine::Brightness() const
    {
        if (inputMeanSquare < 1e-8)
            return 0.0;
        // Maps a 36 dB span to 0..1: equal energies give 1, a ratio of 0.01 (-20 dB) gives about
        // 0.44, and -36 dB or less gives 0. The 1e-6 floor keeps the logarithm finite.
        return std::clamp (1.0 + std::log10 (std::max (highMeanSquare / inputMeanSquare, 1e-6)) * 0.2777777777777778, 0.0, 1.0);
    }

    double BrassEngine::LeadPressure()
    {
        auto& voice = voices[(size_t) leadVoice];
        double pressure = 0.0;
        voice.WithVoice (voice.instrument, [&] (const auto& v) { pressure = v.breathLevel * v.envelope; });
        return pressure;
    }

    uint32_t BrassEngine::LeadKeyState()
    {
        auto& voice = voices[(size_t) leadVoice];
        uint32_t state = 0;
        voice.WithVoice (voice.instrument, [&] (const auto& v) { state = MechanismState (v); });
        return state;
    }

    // Each slot keeps its current instrument, and the filter coefficients stay, so no new Prepare
    // is needed.
    void BrassEngine::Reset()
    {
        for (auto& voice : voices)
        {
            ResetBrassVoice (voice);
            voice.tracker.Clear();
            voice.tailMask = 0;
            voice.hasNote = 0;
            voice.assignedNoteId = 0;
        }
        lastSelectedInstrument = tenorTrombone;
        leadVoice = 0;
        leadTracker.Clear();
        ClearMeter();
    }
}
