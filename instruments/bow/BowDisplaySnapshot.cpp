/*
 * Turns the ensemble's playing state into plain values for drawing. FillDisplaySnapshot clears the
 * record, has FocusChair find the chair of the focus voice, then goes through the seated chairs
 * and fills in bowing, notes and plucking. Its one write to the ensemble is focusChair, which
 * therefore survives blocks in which no chair matches.
 */
#include "instruments/bow/BowDisplaySnapshot.h"

#include "instruments/bow/BowEnsemble.h"

#include <algorithm>
#include <cmath>

namespace
{
    // The vibrating fraction of string k.
    double Vibrating (const BowInstrument& instrument, int32_t k)
    {
        // Length goes inversely with frequency: a target an octave above the open string gives
        // 0.5, and one below it gives more than 1, hence a negative stop position. Without a
        // target the string counts as open.
        const double target = instrument.control.targetFrequency[(size_t) k];
        return target > 0.0 ? instrument.data->openFrequencies[(size_t) k] / target : 1.0;
    }

    void FillVoice (BowVoiceView& view, const BowInstrument& instrument, int32_t string, float pitch, bool bowed)
    {
        // The view keeps its default string of -1, which means no note.
        if (string < 0 || string > 3)
            return;
        const double vibrating = Vibrating (instrument, string);
        view.string = string;
        view.stopPosition = (float) (1.0 - vibrating);
        view.pitch = pitch;
        const BowPointBlock& touch = instrument.control.pointBlocks[(size_t) string];
        if (bowed && touch.engaged != 0)
        {
            view.touchShown = 1;
            view.touchPosition = (float) (1.0 - touch.position * vibrating);
        }
    }

    int32_t FocusChair (const BowEnsemble& ensemble, const BowSnapshotVoices& voices)
    {
        const int32_t seated = std::min (ensemble.playerCount, BowEnsemble::chairCount);
        // Here the chairs can hold different voices, so the focus is looked up chair by chair.
        if (ensemble.instrumentChoice == BowEnsemble::mixedChoice || voices.chordAssigned)
        {
            for (int32_t i = 0; i < seated; ++i)
                if (voices.chairs[(size_t) i] == voices.focus)
                    return i;
            return -1;
        }
        // With two voices, even chairs play the lead and odd ones the partner, so a focus on the
        // partner gives chair 1, or -1 if only one player sits.
        if (voices.partner != nullptr)
        {
            for (int32_t i = 0; i < seated; ++i)
                if (((i & 1) == 0 ? voices.lead : voices.partner) == voices.focus)
                    return i;
            return -1;
        }
        // A single voice is shared by the whole section, and chair 0 stands for it.
        return voices.focus == voices.lead ? 0 : -1;
    }
}

void FillDisplaySnapshot (BowDisplaySnapshot& snapshot, BowEnsemble& ensemble, const BowSnapshotVoices& voices)
{
    snapshot = {};
    snapshot.lineup = ensemble.instrumentChoice;
    snapshot.playerCount = ensemble.playerCount;
    // A result of -1 leaves the chair followed before in place.
    if (voices.focus != nullptr && ensemble.playerCount > 0)
        if (const int32_t chair = FocusChair (ensemble, voices); chair >= 0)
            ensemble.focusChair = chair;
    snapshot.focusPlayer = ensemble.focusChair;

    const int32_t seated = std::min (ensemble.playerCount, BowEnsemble::chairCount);
    for (int32_t i = 0; i < seated; ++i)
    {
        const BowPlayer* player = ensemble.activePlayers[(size_t) i];
        if (player == nullptr)
            continue;
        BowPlayerView& view = snapshot.players[(size_t) i];
        const BowInstrument& instrument = player->instrument;
        const BowPlayState& st = instrument.playState;
        const BowedCello& cello = instrument.cello;
        // s is clamped because it indexes arrays below; FillVoice gets the raw string and does its
        // own range check.
        const int32_t s = std::clamp (st.mainString, 0, 3);
        const bool plucked = st.noteTechnique == 2;
        view.family = (int32_t) player->family;

        // After the main note has gone, a bowed player that still sounds keeps its bow shown until
        // silentTime reaches 0.1, so short gaps between notes don't make it vanish.
        const bool bowing = st.resetPending != 0
                            || (st.sounding != 0 && ! plucked && (st.mainNid != 0 || st.silentTime < 0.1));
        if (bowing)
        {
            const BowString& string = cello.strings[(size_t) s];
            view.bowing = 1;
            view.bowString = (float) cello.smoothedStringPosition;
            view.bowHairFraction = (float) (cello.bow.hairPosition / DynamicBow::hairLength);
            // The segment is in samples: dividing by samplesPerMetre gives metres, and by the
            // string length a fraction. A string with no samplesPerMetre yet would divide by zero.
            view.contactPosition = string.samplesPerMetre > 0.0
                                     ? (float) (string.smoothedTargets.bowSegment / string.samplesPerMetre / instrument.data->stringLength)
                                     : 0.0f;
            // A negative gap is shown as no lift.
            view.bowLift = (float) std::max (cello.bow.finiteGap, 0.0);
            for (size_t k = 0; k < 4; ++k)
                view.stringActivity[k] = (float) cello.stringNormalForces[k];
        }
        if (st.mainNid != 0)
        {
            FillVoice (view.voices[0], instrument, st.mainString, st.mainPitch, ! plucked);
            if (st.partnerNid != 0)
                FillVoice (view.voices[1], instrument, st.partnerString, st.partnerPitch, ! plucked);
            if (plucked)
            {
                // A pluck mark less than 0.1 old takes precedence over the engaged pluck block; a
                // negative mark time counts as no mark.
                if (st.pluckMarkTime >= 0.0 && st.attackTime - st.pluckMarkTime < 0.1)
                {
                    view.plucking = 1;
                    view.pluckPosition = (float) st.pluckMarkPosition;
                }
                else if (instrument.control.pluckBlock[(size_t) s].engaged != 0)
                {
                    view.plucking = 1;
                    view.pluckPosition = (float) (1.0 - instrument.control.pluckBlock[(size_t) s].position * Vibrating (instrument, s));
                }
            }
        }
    }
}
