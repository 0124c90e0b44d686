/*
 * Turns the difference between two successive voice frames into MIDI messages, all placed at
 * sample 0 of the output buffer. FrameToMidi runs one Pass, whose steps match ended and new
 * voices, release and reassign notes, and then send controllers, bend, pressure and note-ons for
 * the voices that sound. The notes map carries each voice's channel and key from one call to the
 * next, and the optional cache carries the last values sent so that repeats can be dropped. Output
 * goes to one legacy channel, to channels 2 to 9, or to MPE channels, and the steps branch on that
 * choice. Because the messages share one sample position, the order of the calls is the order the
 * receiver sees.
 */
#include "modules/midi/FrameToMidi.h"

#include "rack_api/ModulationSource.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>

namespace
{
    constexpr int32_t holdPedal = 64;
    constexpr int32_t brightnessController = 74;
    constexpr int32_t centreBend = 8192;

    int32_t ClampChannel (int32_t channel) { return std::clamp (channel, 1, 16); }
    // Channels count from 1 but the status byte from 0, so 0x90 on channel 3 gives 0x92. The clamp
    // keeps a wrong channel from altering the message kind in the upper bits.
    uint8_t Status (uint8_t kind, int32_t channel) { return (uint8_t) (kind | (ClampChannel (channel) - 1)); }
    // Rounds to the nearest step, 0.5 giving 64, but doesn't limit the range; callers clamp the
    // result.
    int32_t Scaled (float x) { return (int32_t) std::floor (127.0f * x + 0.5f); }
    int32_t RoundToKey (float x) { return (int32_t) std::round (x); }
    bool IsSet (const ModulationSource* source) { return source != nullptr && source->kind != ModulationSource::Unset; }

    // Fixed-capacity id list; a frame never holds more voices than this.
    struct IdList
    {
        // Twice the voice capacity, since LegatoTransitions can put ids back into a list. Add
        // drops an id silently once the room is gone.
        int32_t ids[SkelmorFrame::voiceCapacity * 2] {};
        int32_t size = 0;

        void Add (int32_t id) { if (size < (int32_t) std::size (ids)) ids[size++] = id; }
        bool Contains (int32_t id) const { return std::find (ids, ids + size, id) != ids + size; }
        void Remove (int32_t id)
        {
            // Keeps the order of the remaining ids, so a sorted list stays sorted.
            auto* end = std::remove (ids, ids + size, id);
            size = (int32_t) (end - ids);
        }
        void Sort() { std::sort (ids, ids + size); }
    };

    const SkelmorFrame::Voice* FindVoice (const SkelmorFrame& frame, int32_t nid)
    {
        // A negative count runs no iteration and an oversized one stops at the array's end.
        for (int32_t i = 0; i < std::min (frame.count, SkelmorFrame::voiceCapacity); ++i)
            if (frame.voices[i].nid == nid)
                return &frame.voices[i];
        return nullptr;
    }

    // The state of one pass.
    class Pass
    {
    public:
        Pass (const SkelmorFrame& currentFrame, const SkelmorFrame& previousFrame, ActiveMidiNotes& heldNotes,
              const FrameToMidiSettings& passSettings, juce::MidiBuffer& output)
            : current (currentFrame), previous (previousFrame), notes (heldNotes), s (passSettings), out (output),
              cache (passSettings.cache), currentCount (std::clamp (currentFrame.count, 0, SkelmorFrame::voiceCapacity)),
              previousCount (std::clamp (previousFrame.count, 0, SkelmorFrame::voiceCapacity))
        {
            singleChannel = ! s.multiChannel;
            maxLegato = s.maxLegatoInterval;
            // A pending controller still has to be sent in this pass; whichever step sends it
            // globally or as a summary clears the flag. Number 0 counts as unassigned.
            for (size_t i = 0; i < pending.size(); ++i)
                pending[i] = s.controllers[i].number > 0 && s.controllers[i].source != nullptr;
        }

        void Run()
        {
            // The order matters. EndNotes frees channels before AssignChannels looks for them,
            // LegatoTransitions may hand voices back to the added list, and SingleChannelSummaries
            // settles what SoundingVoices must not send once per voice.
            Prepare();
            GlobalControllers();
            ReleaseHold();
            FindDifferences();
            EndNotes();
            LegatoTransitions();
            AssignChannels();
            SingleChannelSummaries();
            SoundingVoices();
            SendAggregates();
        }

    private:
        void Send3 (uint8_t status, int32_t a, int32_t b)
        {
            // Data bytes are cut to 7 bits, not clamped, so a value of 128 would arrive as 0;
            // callers limit their values first.
            const uint8_t bytes[3] { status, (uint8_t) (a & 0x7F), (uint8_t) (b & 0x7F) };
            out.addEvent (bytes, 3, 0);
        }

        void Send2 (uint8_t status, int32_t a)
        {
            const uint8_t bytes[2] { status, (uint8_t) (a & 0x7F) };
            out.addEvent (bytes, 2, 0);
        }

        void NoteOff (int32_t c, int32_t k, int32_t velocity) { Send3 (Status (0x80, c), k, velocity); }
        // The low 7 bits go first: the centre 8192 is sent as 0 and 64.
        void Bend (int32_t c, int32_t value) { Send3 (Status (0xE0, c), value & 0x7F, (value >> 7) & 0x7F); }
        void ChannelPressure (int32_t c, int32_t value) { Send2 (Status (0xD0, c), value); }

        void Controller (int32_t c, int32_t number, int32_t value, bool always = false)
        {
            const int32_t n = number & 0x7F;
            const int32_t ch = ClampChannel (c);
            if (cache == nullptr)
            {
                Send3 (Status (0xB0, c), n, value);
                return;
            }
            // With a cache an unchanged value is sent only on demand. The value is stored and the
            // changed flag set either way, so the flag means handled in this pass, not sent.
            if (always || cache->lastController[n][ch] != value)
                Send3 (Status (0xB0, c), n, value);
            cache->lastController[n][ch] = value;
            cache->controllerChanged[n][ch] = 1;
        }

        void CentreBendOnLegacyChannel()
        {
            // Sent without comparing to the cache, then recorded so that a later VoiceBend
            // compares against the centre.
            Bend (s.legacyChannel, centreBend);
            if (cache != nullptr)
                cache->lastBend[ClampChannel (s.legacyChannel)] = centreBend;
        }

        float NoteTime (const SkelmorFrame::Voice& voice, int32_t ageOffset) const
        {
            return (float) ((voice.age + ageOffset) * s.samplesPerFrame);
        }

        bool Evaluate (const ModulationSource* source, const SkelmorFrame::Voice& voice, int32_t sampleOffset,
                       float& value) const
        {
            value = 0.0f;
            return EvaluateModulationSourceForNote (source, &voice, &value, 1, sampleOffset, (float) s.sampleRate,
                                                    s.songPosition);
        }

        int32_t ScaledForVoice (const ModulationSource* source, const SkelmorFrame::Voice& voice, int32_t low,
                                int32_t high, int32_t fallback) const
        {
            // A voice of age 1 is evaluated at sample 0; with 64 samples per frame, age 4 gives
            // sample 192. The fallback is returned as it is, outside the clamp.
            float value = 0.0f;
            if (! Evaluate (source, voice, (voice.age - 1) * s.samplesPerFrame, value))
                return fallback;
            return std::clamp (Scaled (value), low, high);
        }

        // Single channel: a key struck again while it sounds is switched off first.
        void NoteOn (int32_t c, int32_t k, float rawVelocity)
        {
            if (singleChannel && somethingToDo)
            {
                // The count rises even when the key is struck again, because both voices now hold
                // it. With key 60 held once it goes from 1 to 2, an off and a new on are sent, and
                // the first voice's later release leaves 1 and stays silent.
                auto& counter = holdCounters[k & 0x7F];
                const bool held = counter > 0;
                counter = (uint8_t) std::min (counter + 1, 255);
                if (held)
                    NoteOff (c, k, 0);
            }
            // Velocity is at least 1, since a note-on with velocity 0 means note-off in MIDI. A
            // raw 0.2 thus becomes 1.
            Send3 (Status (0x90, c), k, std::clamp ((int32_t) std::floor (rawVelocity + 0.5f), 1, 127));
            // Forgets the key's last pressure, so the value after this strike is not dropped as a
            // repeat.
            if (keyPressureActive && cache != nullptr)
                cache->lastKeyPressure[ClampChannel (c)][k & 0x7F] = MidiChannelCache::keyPressureUnsent;
        }

        // Single channel: the note stops only when no other voice holds its key.
        void NoteOffCounted (int32_t c, int32_t k, int32_t velocity)
        {
            if (singleChannel)
            {
                auto& counter = holdCounters[k & 0x7F];
                if (counter > 0)
                    --counter;
                // Another voice still holds the key, so the off is left to the last of them.
                // Multi-channel output skips the count.
                if (counter > 0)
                    return;
            }
            NoteOff (c, k, velocity);
        }

        float RawVelocity (const SkelmorFrame::Voice& voice) const
        {
            // Both paths return a value on the 0 to 127 scale, unrounded and unclamped; NoteOn
            // does both.
            if (s.velocitySource == nullptr)
                return voice.strike;
            float value = 0.0f;
            Evaluate (s.velocitySource, voice, (voice.age - 1) * s.samplesPerFrame, value);
            return 127.0f * value;
        }

        void VoiceBend (const SkelmorFrame::Voice& voice, int32_t c, int32_t k)
        {
            float d = voice.NewestPitch() - (float) k;
            if (s.pitchOffsetSource != nullptr)
            {
                float m = 0.0f;
                Evaluate (s.pitchOffsetSource, voice, (voice.age - 1) * s.samplesPerFrame, m);
                // The source's 0 to 1 becomes -1 to +1 semitone: 0.75 adds half a semitone and 0.5
                // adds nothing.
                d += 2.0f * m - 1.0f;
            }
            const int32_t bend = PitchBendValue (d, s.bendRange);
            const int32_t ch = ClampChannel (c);
            // A voice in its first frame gets its bend even when the cache holds the same value.
            if (cache == nullptr || cache->lastBend[ch] != bend || voice.age == 1)
                Bend (c, bend);
            if (cache != nullptr)
                cache->lastBend[ch] = bend;
        }

        void Prepare()
        {
            // The flags describe a single pass, so they are cleared before any controller is
            // handled. There are 17 columns because channels index from 1.
            if (cache != nullptr)
                std::fill (&cache->controllerChanged[0][0], &cache->controllerChanged[0][0] + 128 * 17, 0);
            keyPressureActive = s.pressureMode == 2 && IsSet (s.pressureSource);
            if (cache != nullptr)
            {
                // When key pressure turns active, the stored values date from an earlier stretch,
                // so they are marked unsent and the next ones go out.
                if (keyPressureActive && ! cache->keyPressureReady)
                    std::fill (&cache->lastKeyPressure[0][0], &cache->lastKeyPressure[0][0] + 17 * 128,
                               MidiChannelCache::keyPressureUnsent);
                cache->keyPressureReady = keyPressureActive;
            }
            // A continued MPE note keeps its old key and reaches the new pitch by bend, so the
            // interval may take up at most half the range. A range of 48 allows 24 semitones.
            if (s.mpe)
                maxLegato = std::min (maxLegato, s.bendRange / 2);
        }

        void GlobalControllers()
        {
            for (size_t i = 0; i < pending.size(); ++i)
            {
                if (! pending[i])
                    continue;
                const auto& assignment = s.controllers[i];
                // With several channels, just the hold pedal is sent globally; other controllers
                // wait for SoundingVoices, which sends them on each voice's own channel.
                if (s.multiChannel && assignment.number != holdPedal)
                    continue;
                // A source that depends on the note has no single value here and stays pending.
                if (DependsOnNote (assignment.source))
                    continue;

                const int32_t value = std::clamp (Scaled (EvaluateModulationSource (assignment.source, s.songPosition)), 0, 127);
                // One channel takes the legacy channel, MPE its master channel 1, and plain
                // multi-channel output repeats the value on channels 2 to 9, the ones
                // AssignChannels hands out.
                if (! s.multiChannel)
                    Controller (s.legacyChannel, assignment.number, value);
                else if (s.mpe)
                    Controller (1, assignment.number, value);
                else
                    for (int32_t c = 2; c <= 9; ++c)
                        Controller (c, assignment.number, value);
                pending[i] = false;
                if (assignment.number == holdPedal)
                    holdHandled = true;
            }
        }

        void ReleaseHold()
        {
            if (cache == nullptr)
                return;
            // The pedal was driven in the last pass and isn't now, for instance because its
            // assignment was removed. Without a zero the receiver would go on holding its notes.
            if (cache->holdActive && ! holdHandled)
            {
                for (int32_t c = 1; c <= 16; ++c)
                {
                    // Channels whose last value is already 0 get no message, but they are still
                    // flagged as handled.
                    if (cache->lastController[holdPedal][c] != 0)
                        Send3 (Status (0xB0, c), holdPedal, 0);
                    cache->lastController[holdPedal][c] = 0;
                    cache->controllerChanged[holdPedal][c] = 1;
                }
            }
            cache->holdActive = holdHandled;
        }

        void FindDifferences()
        {
            // A voice has ended when its id is gone from the current frame; a new one is known by
            // age 1, not by its absence from the previous frame.
            for (int32_t i = 0; i < previousCount; ++i)
                if (FindVoice (current, previous.voices[i].nid) == nullptr)
                    ended.Add (previous.voices[i].nid);
            for (int32_t i = 0; i < currentCount; ++i)
                if (current.voices[i].age == 1)
                    added.Add (current.voices[i].nid);
            // Sorting makes the pairing independent of the voices' order in the frame. On a full
            // tie the lowest new id wins, then the lowest old id.
            ended.Sort();
            added.Sort();

            // Each round joins the best remaining pair of a new legato voice and an ended one,
            // until none fits.
            while (ended.size > 0 && added.size > 0)
            {
                int32_t bestNew = 0, bestOld = 0, bestRank = 0, bestInterval = 0;
                bool found = false;
                for (int32_t a = 0; a < added.size; ++a)
                {
                    const auto* newVoice = FindVoice (current, added.ids[a]);
                    if (newVoice == nullptr || ! newVoice->legato)
                        continue;
                    for (int32_t e = 0; e < ended.size; ++e)
                    {
                        const auto* oldVoice = FindVoice (previous, ended.ids[e]);
                        if (oldVoice == nullptr)
                            continue;
                        const int32_t interval = std::abs (RoundToKey (newVoice->NewestPitch())
                                                           - RoundToKey (oldVoice->NewestPitch()));
                        // An equal rounded pitch isn't a transition: the old note ends and the new
                        // one is struck normally.
                        if (interval < 1 || interval > maxLegato)
                            continue;
                        int32_t rank = 0;
                        if (s.sameStringLegato && s.multiChannel)
                        {
                            const bool bothKnown = newVoice->string >= 0 && oldVoice->string >= 0;
                            // Two known but different strings are never joined. If either string
                            // is unknown the pair stays possible with rank 1, behind a match on
                            // the same string.
                            if (bothKnown && newVoice->string != oldVoice->string)
                                continue;
                            rank = bothKnown ? 0 : 1;
                        }
                        // Rank decides before interval, so a same-string step of 5 semitones beats
                        // a 1 semitone step with an unknown string.
                        if (! found || rank < bestRank || (rank == bestRank && interval < bestInterval))
                        {
                            found = true;
                            bestNew = added.ids[a];
                            bestOld = ended.ids[e];
                            bestRank = rank;
                            bestInterval = interval;
                        }
                    }
                }
                if (! found)
                    break;
                // Both ids leave their lists, so a voice belongs to one pair at most and the pairs
                // fit into voiceCapacity rows.
                added.Remove (bestNew);
                ended.Remove (bestOld);
                pairs[pairCount][0] = bestNew;
                pairs[pairCount][1] = bestOld;
                ++pairCount;
            }

            somethingToDo = added.size > 0 || ended.size > 0 || pairCount > 0;
            // Counts the voices on each key before EndNotes erases any entry; NoteOn and
            // NoteOffCounted then keep the count up to date.
            if (singleChannel && somethingToDo)
                for (const auto& [id, note] : notes)
                    holdCounters[note.key & 0x7F] = (uint8_t) std::min (holdCounters[note.key & 0x7F] + 1, 255);
        }

        void EndNotes()
        {
            for (int32_t e = 0; e < ended.size; ++e)
            {
                const auto* entry = notes.find (ended.ids[e]);
                // The voice had no note, for example because no channel was free when it began.
                if (entry == nullptr)
                    continue;
                // Copied out of the map, because the entry is erased below.
                const auto [c, k] = *entry;
                // Pressure returns to 0 ahead of the note-off, so the channel's next note doesn't
                // start with what this one left.
                if (s.pressureMode == 1 && s.mpe)
                {
                    ChannelPressure (c, 0);
                    if (cache != nullptr)
                        cache->lastChannelPressure[ClampChannel (c)] = 0;
                }
                int32_t velocity = 0;
                // The voice exists only in the previous frame. It is evaluated at age times the
                // frame length, the end of its last frame, one frame later than the other sources.
                // Without a source the release velocity is 0.
                if (s.releaseVelocitySource != nullptr)
                    if (const auto* voice = FindVoice (previous, ended.ids[e]))
                    {
                        float value = 0.0f;
                        Evaluate (s.releaseVelocitySource, *voice, voice->age * s.samplesPerFrame, value);
                        velocity = std::clamp ((int32_t) std::nearbyint (127.0f * std::clamp (value, 0.0f, 1.0f)), 0, 127);
                    }
                NoteOffCounted (c, k, velocity);
                notes.erase (ended.ids[e]);
            }
        }

        void LegatoTransitions()
        {
            // Several voices on one channel share its bend, so none of them can bend alone. The
            // bend is centred once instead, ahead of the first new note.
            manyVoices = singleChannel && currentCount >= 2;
            centreBendOwed = manyVoices && s.bendRange > 0 && (added.size > 0 || pairCount > 0);

            for (int32_t p = 0; p < pairCount; ++p)
            {
                const int32_t newId = pairs[p][0];
                const int32_t endedId = pairs[p][1];
                const auto* endedEntry = notes.find (endedId);
                const auto* voice = FindVoice (current, newId);
                if (endedEntry == nullptr || voice == nullptr)
                    continue;
                const auto [c, oldKey] = *endedEntry;
                const int32_t newKey = voice->key;
                const int32_t distance = std::abs (newKey - oldKey);
                const bool hasEntry = notes.contains (newId);

                // Too far to bend: the old key is released and the voice returns to the added
                // list, so AssignChannels finds it a channel and SoundingVoices strikes it.
                if (s.mpe && distance > s.bendRange / 2)
                {
                    added.Add (newId);
                    notes.erase (endedId);
                    NoteOffCounted (c, oldKey, 0);
                }
                else if (s.mpe)
                {
                    if (hasEntry || c < 1)
                        continue;
                    notes.erase (endedId);
                    // The entry keeps the old key. Going from key 60 to pitch 64 sends no note
                    // message, and SoundingVoices bends by +4 semitones from 60.
                    notes.insert_or_assign (newId, { c, oldKey });
                    continued.Add (newId);
                }
                else
                {
                    if (hasEntry || c < 1)
                        continue;
                    notes.erase (endedId);
                    notes.insert_or_assign (newId, { c, newKey });
                    // The pitches differed but the key is the same. The old note stops here, and
                    // since the voice isn't listed as continued, SoundingVoices strikes it again.
                    if (newKey == oldKey)
                    {
                        NoteOffCounted (c, oldKey, 0);
                        continue;
                    }
                    const float velocity = RawVelocity (*voice);
                    // The bend for the new key goes ahead of its note-on, so the note starts at
                    // its pitch.
                    if (! manyVoices)
                        VoiceBend (*voice, c, newKey);
                    else if (centreBendOwed)
                    {
                        CentreBendOnLegacyChannel();
                        centreBendOwed = false;
                    }
                    // The new key sounds before the old one is released; this overlap is what lets
                    // a monophonic receiver play the change as legato.
                    NoteOn (c, newKey, velocity);
                    NoteOffCounted (c, oldKey, 0);
                    // Marks the voice as already struck, so SoundingVoices doesn't send a second
                    // note-on in this frame.
                    continued.Add (newId);
                }
            }
        }

        bool ChannelFree (int32_t channel) const
        {
            // A channel is taken as long as any entry names it, so notes must be erased before
            // their channels can be reused.
            for (const auto& [id, note] : notes)
                if (note.channel == channel)
                    return false;
            return true;
        }

        void AssignChannels()
        {
            bool newOnString[6] {};
            // With two or more new voices, the strings they come from are noted so that a voice
            // without its own channel doesn't take one that another is about to use.
            if (added.size >= 2)
                for (int32_t a = 0; a < added.size; ++a)
                    if (const auto* voice = FindVoice (current, added.ids[a]); voice != nullptr && voice->string >= 0
                                                                               && voice->string <= 5)
                        newOnString[voice->string] = true;

            for (int32_t a = 0; a < added.size; ++a)
            {
                const int32_t id = added.ids[a];
                const auto* voice = FindVoice (current, id);
                // Voices that already have an entry are skipped, as are those past their first
                // frame. A voice left without a channel therefore isn't tried again in later
                // frames.
                if (voice == nullptr || voice->age != 1 || notes.contains (id))
                    continue;

                int32_t channel = 0;
                if (singleChannel)
                {
                    channel = s.legacyChannel;
                    if (channel < 1)
                        continue;
                }
                else
                {
                    // Strings 0 to 5 prefer channels 7 down to 2.
                    if (voice->string >= 0 && voice->string <= 5 && ChannelFree (7 - voice->string))
                        channel = 7 - voice->string;
                    // Otherwise the search runs from 9 down to 2. Channels 9 and 8 belong to no
                    // string and are tried first; those of newly struck strings are passed over.
                    for (int32_t c = 9; channel == 0 && c >= 2; --c)
                    {
                        const int32_t stringOfChannel = 7 - c;
                        if (stringOfChannel >= 0 && stringOfChannel <= 5 && newOnString[stringOfChannel])
                            continue;
                        if (ChannelFree (c))
                            channel = c;
                    }
                    if (channel == 0)
                        continue;
                }
                // Entered at once, so the next voice's ChannelFree sees the channel as taken. The
                // note-on follows in SoundingVoices.
                notes.insert_or_assign (id, { channel, voice->key });
            }
        }

        void SingleChannelSummaries()
        {
            // Still owed when no legato transition has centred the bend; it must precede the
            // note-ons.
            if (centreBendOwed)
                CentreBendOnLegacyChannel();
            if (! manyVoices)
                return;

            for (size_t i = 0; i < pending.size(); ++i)
            {
                if (! pending[i] || currentCount < 1 || notes.empty())
                    continue;
                int32_t best = -1;
                for (int32_t v = 0; v < currentCount; ++v)
                {
                    const auto& voice = current.voices[v];
                    // One channel can carry one value, so the highest voice wins: 40 and 90 send
                    // 90. Voices without a note don't count.
                    if (notes.contains (voice.nid))
                        best = std::max (best, ScaledForVoice (s.controllers[i].source, voice, 0, 127, 0));
                }
                if (best >= 0)
                    Controller (s.legacyChannel, s.controllers[i].number, best);
                // Cleared even when no voice gave a value, or SoundingVoices would send the
                // controller once per voice.
                pending[i] = false;
            }
            gatherKeyPressure = keyPressureActive;
        }

        void SoundingVoices()
        {
            if (notes.empty())
                return;
            const bool channelPressure = s.pressureMode == 1 && IsSet (s.pressureSource);

            for (int32_t v = 0; v < currentCount; ++v)
            {
                const auto& voice = current.voices[v];
                const auto* entry = notes.find (voice.nid);
                if (entry == nullptr)
                    continue;
                const auto [c, k] = *entry;
                const int32_t ch = ClampChannel (c);
                const bool isContinued = continued.Contains (voice.nid);
                // A voice taken over by legato has age 1 too, but its note already sounds.
                const bool isNew = voice.age == 1 && ! isContinued;

                // Controllers, bend and MPE pressure go out before the note-on below, so the note
                // starts with its own values.
                for (size_t i = 0; i < pending.size(); ++i)
                    if (pending[i])
                        Controller (c, s.controllers[i].number, ScaledForVoice (s.controllers[i].source, voice, 0, 127, 0));

                // Outside MPE a continued voice had its bend in LegatoTransitions; in MPE this is
                // where the new pitch is reached.
                if (! manyVoices && (s.mpe || ! isContinued))
                    VoiceBend (voice, c, k);

                if (s.mpe && IsSet (s.brightnessSource) && s.brightnessSource->value > 0.0f)
                {
                    const int32_t value = ScaledForVoice (s.brightnessSource, voice, 0, 127, 0);
                    // Forced for a new voice, since the cached value belongs to the channel's
                    // previous note.
                    Controller (c, brightnessController, value, isNew);
                }

                if (s.mpe && channelPressure)
                {
                    if (isNew)
                    {
                        // A new MPE note gets an explicit 0 first. The cache then holds 0, and as
                        // the next value is at least 1 it is always sent.
                        ChannelPressure (c, 0);
                        if (cache != nullptr)
                            cache->lastChannelPressure[ch] = 0;
                    }
                    SendChannelPressure (c, ScaledForVoice (s.pressureSource, voice, 1, 127, 1));
                }

                if (isNew)
                    NoteOn (c, k, RawVelocity (voice));

                if (! s.mpe && channelPressure)
                {
                    const int32_t value = ScaledForVoice (s.pressureSource, voice, 1, 127, 1);
                    // Several voices share the channel's pressure, so the highest is kept and sent
                    // once by SendAggregates.
                    if (manyVoices)
                        aggregateChannelPressure = std::max (aggregateChannelPressure, value);
                    else
                        SendChannelPressure (c, value);
                }
                else if (keyPressureActive)
                {
                    const int32_t value = ScaledForVoice (s.pressureSource, voice, 0, 127, 0);
                    // Voices on the same key are merged to their highest value; with a single
                    // voice or several channels the value goes out directly.
                    if (gatherKeyPressure)
                        aggregateKeyPressure[k & 0x7F] = std::max (aggregateKeyPressure[k & 0x7F], value);
                    else
                        SendKeyPressure (c, k, value);
                }
            }
        }

        void SendChannelPressure (int32_t c, int32_t value)
        {
            const int32_t ch = ClampChannel (c);
            if (cache == nullptr || cache->lastChannelPressure[ch] != value)
                ChannelPressure (c, value);
            if (cache != nullptr)
                cache->lastChannelPressure[ch] = value;
        }

        void SendKeyPressure (int32_t c, int32_t k, int32_t value)
        {
            // Null without a cache, in which case each value is sent.
            auto* last = cache != nullptr ? &cache->lastKeyPressure[ClampChannel (c)][k & 0x7F] : nullptr;
            if (last == nullptr || *last != value)
                Send3 (Status (0xA0, c), k, value);
            if (last != nullptr)
                *last = (uint8_t) value;
        }

        void SendAggregates()
        {
            // Runs last, so the pressures follow the note-ons they belong to. The -1 start value
            // marks what no voice supplied, since 0 is a real pressure.
            if (aggregateChannelPressure >= 0)
                SendChannelPressure (s.legacyChannel, aggregateChannelPressure);
            if (gatherKeyPressure)
                for (int32_t k = 0; k < 128; ++k)
                    if (aggregateKeyPressure[k] >= 0)
                        SendKeyPressure (s.legacyChannel, k, aggregateKeyPressure[k]);
        }

        const SkelmorFrame& current;
        const SkelmorFrame& previous;
        ActiveMidiNotes& notes;
        const FrameToMidiSettings& s;
        juce::MidiBuffer& out;
        MidiChannelCache* cache;
        const int32_t currentCount;
        const int32_t previousCount;

        bool singleChannel = false;
        int32_t maxLegato = 0;
        bool keyPressureActive = false;
        bool holdHandled = false;
        std::array<bool, 4> pending {};
        IdList ended;
        IdList added;
        IdList continued;
        // Column 0 holds the new voice's id and column 1 the ended one's.
        int32_t pairs[SkelmorFrame::voiceCapacity][2] {};
        int32_t pairCount = 0;
        bool somethingToDo = false;
        // Voices holding each key; filled only for a single channel, and only when a note starts,
        // ends or changes.
        uint8_t holdCounters[128] {};
        bool manyVoices = false;
        bool centreBendOwed = false;
        bool gatherKeyPressure = false;
        int32_t aggregateChannelPressure = -1;
        std::array<int32_t, 128> aggregateKeyPressure = MakeUnset();

        static std::array<int32_t, 128> MakeUnset()
        {
            std::array<int32_t, 128> values {};
            values.fill (-1);
            return values;
        }
    };
}

int32_t PitchBendValue (float semitones, int32_t range)
{
    // A range of 0 would divide by zero and a non-finite pitch has no integer value, so both give
    // the centre.
    if (range <= 0 || ! std::isfinite (semitones))
        return centreBend;
    // The limit keeps the result within 14 bits: full deflection gives 16383 upward and 1
    // downward, where an unclamped 1.0 would give 16384. One semitone with range 2 gives 12288.
    const double x = std::clamp ((double) semitones / range, -0.9999, 0.9999);
    return (int32_t) std::floor ((x + 1.0) * 0.5 * 16384.0 + 0.5);
}

void FrameToMidi (const SkelmorFrame& current, const SkelmorFrame& previous, ActiveMidiNotes& notes,
                  const FrameToMidiSettings& settings, juce::MidiBuffer& out)
{
    Pass (current, previous, notes, settings, out).Run();
}
