/*
 * Converts the frame of playing voices into one block of MIDI for a legacy, multi-channel or MPE
 * receiver. ProcessNotes stores the input frame and ProduceMidi, called after it, turns that copy
 * into events in the output buffer. In legacy format the voices first pass through
 * QuantiseToSemitones, which keeps its own frame of whole-semitone notes and ties them to input
 * voices by id. State carried between blocks (previous frame, sounding notes, controller cache,
 * held pedals) lets a change of format, channel or bend range release what the old settings left
 * on. Every event added here sits at sample 0, so the order of calls is the order sent.
 */
#include "modules/midi/AbstractMIDIOutputProcessor.h"

#include "modules/framework/EngineMidi.h"
#include "rack_api/ModulationSource.h"

#include <algorithm>
#include <bitset>
#include <cmath>
#include <cstdlib>

namespace
{
    constexpr int32_t maxQuantisedVoices = 8;
    constexpr int32_t seededHistory = 16;

    // Halves go away from zero: 60.5 gives 61. A non-finite pitch gives 0, which lies below the
    // lowest key accepted, 2, so it never starts a note. The clamp keeps the cast to int in range.
    int32_t RoundHalfAway (float x) { return std::isfinite (x) ? (int32_t) std::round (std::clamp (x, -1000.0f, 1000.0f)) : 0; }

    // Leaves slot 0 at zero, fills slots 1 to 16 with the value and puts the head on slot 16, so a
    // new voice starts with a steady past. The ring needs at least 17 slots.
    void SeedRing (float (&ring)[SkelmorFrame::historyLength], int32_t& head, float value)
    {
        std::fill (std::begin (ring), std::end (ring), 0.0f);
        std::fill (ring + 1, ring + 1 + seededHistory, value);
        head = seededHistory;
    }

    // Takes over what belongs to the whole frame; the voices and their count stay as the quantiser
    // built them.
    void CopyTrailer (SkelmorFrame& to, const SkelmorFrame& from)
    {
        to.program = from.program;
        to.flags = from.flags;
        to.controllers = from.controllers;
        to.msPerStep = from.msPerStep;
        to.playHead = from.playHead;
    }
}

AbstractMIDIOutputModule::AbstractProcessor::AbstractProcessor (const ModulationSource* knobSources)
    : sources (knobSources)
{
    for (auto& assignment : knobAssignments)
        assignment.store (noAssignment);
    // Room for a reset sequence and a busy block, so the audio thread does not grow it.
    output.ensureSize (EngineMidi::blockOutputBytes);
}

// Works on a copy because ProduceMidi rewrites ages and may empty the frame. The returned pointer
// refers to that copy, which the next call overwrites.
SkelmorFrame* AbstractMIDIOutputModule::AbstractProcessor::ProcessNotes (const SkelmorFrame& frame)
{
    inputFrame = frame;
    return &inputFrame;
}

// Channels count from 1 and are clamped to 1..16, while number and value are masked to seven bits,
// so a value of 128 would go out as 0.
void AbstractMIDIOutputModule::AbstractProcessor::Controller (int32_t channelNumber, int32_t number, int32_t value)
{
    const uint8_t bytes[3] { (uint8_t) (0xB0 | (std::clamp (channelNumber, 1, 16) - 1)), (uint8_t) (number & 0x7F),
                             (uint8_t) (value & 0x7F) };
    output.addEvent (bytes, 3, 0);
}

// The parameter's high byte is fixed at 0 and only the coarse data byte is sent. The selection
// must come before the data entry, which acts on whichever parameter is selected.
void AbstractMIDIOutputModule::AbstractProcessor::RegisteredParameter (int32_t channelNumber, int32_t parameter,
                                                                       int32_t value)
{
    Controller (channelNumber, 100, parameter);
    Controller (channelNumber, 101, 0);
    Controller (channelNumber, 6, value);
}

// Sends one note-off per channel and key, even when several ids share them. Channel 2, key 60 is
// bit 1 * 128 + 60 = 188. The list itself is kept, so a caller that goes on converting has to
// clear it.
void AbstractMIDIOutputModule::AbstractProcessor::ReleaseSoundingNotes()
{
    std::bitset<16 * 128> sent;
    for (const auto& [id, note] : soundingNotes)
    {
        const int32_t status = std::clamp (note.channel, 1, 16) - 1;
        const size_t bit = (size_t) (status * 128 + (note.key & 0x7F));
        if (sent[bit])
            continue;
        sent[bit] = true;
        const uint8_t bytes[3] { (uint8_t) (0x80 | status), (uint8_t) (note.key & 0x7F), 0 };
        output.addEvent (bytes, 3, 0);
    }
}

// Must run before ClearConversion, which empties the note list and pedal flags this reads.
void AbstractMIDIOutputModule::AbstractProcessor::ReleaseAll()
{
    output.clear();
    ReleaseSoundingNotes();
    for (int32_t n = 1; n <= 16; ++n)
        for (size_t p = 0; p < pedals.size(); ++p)
        {
            if (state.pedalsHeld[n][p] != 0)
                Controller (n, pedals[p], 0);
            state.pedalsHeld[n][p] = 0;
        }
}

void AbstractMIDIOutputModule::AbstractProcessor::ClearConversion()
{
    soundingNotes.clear();
    previousFrame.Reset();
    previousFrame.count = 0;
    quantisedFrame.count = 0;
    voiceMap.clear();
    state = ConversionState {};
}

void AbstractMIDIOutputModule::AbstractProcessor::SendResetSequence (int32_t first, int32_t last, bool changed)
{
    const int32_t fmt = format.load();
    const int32_t range = bendRange.load();
    const int32_t from = fmt == midiMPE ? 1 : first;

    // Channels inside the new range get a controller reset below; a pedal held on a channel being
    // left needs its own release here, or it would stay down.
    if (changed)
        for (int32_t n = 1; n <= 16; ++n)
        {
            if (n >= from && n <= last)
                continue;
            for (size_t p = 0; p < pedals.size(); ++p)
                if (state.pedalsHeld[n][p] > 0)
                {
                    Controller (n, pedals[p], 0);
                    state.pedalsHeld[n][p] = 0;
                }
        }

    for (int32_t n = from; n <= last; ++n)
        Controller (n, 120, 0);
    // Controller 121 lifts the pedals at the receiver, so the flags are dropped without separate
    // messages.
    for (int32_t n = from; n <= last; ++n)
    {
        Controller (n, 121, 0);
        for (auto& held : state.pedalsHeld[n])
            held = 0;
    }

    // Zero member channels on 1 and 16 switches both MPE zones off, so the other formats start
    // without a zone.
    RegisteredParameter (1, 6, 0);
    RegisteredParameter (16, 6, 0);
    if (fmt == midiMPE)
    {
        // Eight members make channels 2 to 9 the note channels, matching the range ProduceMidi
        // passes. The bend ranges follow because configuring a zone puts them back to defaults;
        // channel 2 speaks for all members and channel 1 is the master.
        RegisteredParameter (1, 6, 8);
        RegisteredParameter (2, 0, std::clamp (range, 0, 96));
        RegisteredParameter (1, 0, 2);
    }
    else
    {
        for (int32_t n = from; n <= last; ++n)
        {
            Controller (n, 101, 0);
            Controller (n, 100, 0);
            Controller (n, 6, range & 0x7F);
            Controller (n, 38, 0);
            // Selecting 127/127 deselects the parameter, so a later data entry cannot alter the
            // bend range.
            Controller (n, 101, 127);
            Controller (n, 100, 127);
        }
    }
    resetPending.store (false);
}

// Draws an id even when the voice is refused, so newId is usable only on true. A re-struck voice
// thus never reuses the id of the note it replaces.
bool AbstractMIDIOutputModule::AbstractProcessor::AppendQuantisedVoice (const SkelmorFrame::Voice& input, int32_t key,
                                                                        float strike, int32_t& newId)
{
    newId = NextNoteId.fetch_add (1);
    if (input.string < -1 || input.string > 5 || ! (strike > 0.0f && strike <= 10000.0f)
        || quantisedFrame.count >= maxQuantisedVoices || key < 2 || key > 127)
        return false;

    auto& voice = quantisedFrame.voices[quantisedFrame.count++];
    voice = SkelmorFrame::Voice {};
    voice.string = input.string;
    voice.nid = newId;
    voice.key = key;
    voice.legato = input.legato;
    voice.strike = strike;
    voice.inputPitch = 0.0f;
    SeedRing (voice.pitch, voice.pitchHead, (float) key);
    SeedRing (voice.pressure, voice.pressureHead, strike);
    SeedRing (voice.brightness, voice.brightnessHead, 0.5f);
    SeedRing (voice.aux, voice.auxHead, 0.0f);
    // The update that follows in the same block makes it 1.
    voice.age = 0;
    return true;
}

// Closes the gap and keeps the voices' order. Later voices move down a slot, so pointers into the
// frame must be looked up again.
void AbstractMIDIOutputModule::AbstractProcessor::RemoveQuantisedVoice (int32_t nid)
{
    auto* begin = quantisedFrame.voices;
    auto* end = begin + quantisedFrame.count;
    auto* found = std::find_if (begin, end, [nid] (const SkelmorFrame::Voice& v) { return v.nid == nid; });
    if (found == end)
        return;
    std::move (found + 1, end, found);
    --quantisedFrame.count;
}

void AbstractMIDIOutputModule::AbstractProcessor::QuantiseToSemitones()
{
    CopyTrailer (quantisedFrame, inputFrame);
    const int32_t inputCount = std::clamp (inputFrame.count, 0, SkelmorFrame::voiceCapacity);
    auto findInput = [&] (int32_t nid) -> const SkelmorFrame::Voice*
    {
        for (int32_t i = 0; i < inputCount; ++i)
            if (inputFrame.voices[i].nid == nid)
                return &inputFrame.voices[i];
        return nullptr;
    };
    auto findQuantised = [&] (int32_t nid) -> SkelmorFrame::Voice*
    {
        for (int32_t i = 0; i < quantisedFrame.count; ++i)
            if (quantisedFrame.voices[i].nid == nid)
                return &quantisedFrame.voices[i];
        return nullptr;
    };

    // An input voice that is gone, or is at age 1 and therefore starting afresh, loses its old
    // quantised note before the next pass adds a new one.
    voiceMap.erase_if ([&] (const auto& entry)
    {
        const auto* input = findInput (entry.id);
        if (input != nullptr && input->age >= 2)
            return false;
        RemoveQuantisedVoice (entry.value);
        return true;
    });

    for (int32_t i = 0; i < inputCount; ++i)
    {
        const auto& input = inputFrame.voices[i];
        if (input.age != 1)
            continue;
        int32_t id = 0;
        if (AppendQuantisedVoice (input, RoundHalfAway (input.NewestPitch()), input.strike, id))
            voiceMap.insert_or_assign (input.nid, id);
    }

    const int32_t range = bendRange.load();
    for (int32_t i = 0; i < inputCount; ++i)
    {
        const auto& input = inputFrame.voices[i];
        auto* mapped = voiceMap.find (input.nid);
        if (mapped == nullptr)
            continue;
        auto* voice = findQuantised (*mapped);
        if (voice == nullptr)
            continue;

        const int32_t r = RoundHalfAway (input.NewestPitch());
        const float pressure = std::max (input.NewestPressure(), 1.0f);
        if (r >= 2)
        {
            // With several voices any semitone change strikes a new note, since they share one
            // channel and its bend. A lone voice bends until it leaves the range: at range 2 from
            // key 60, 62 bends and 63 strikes again.
            const bool restrike = inputCount >= 2 ? r != voice->key : std::abs (r - voice->key) > range;
            if (restrike)
            {
                // Removing first frees a slot, so a full set of eight voices can still re-strike.
                RemoveQuantisedVoice (*mapped);
                int32_t id = 0;
                if (! AppendQuantisedVoice (input, r, pressure, id))
                {
                    // Without its mapping the input voice stays silent until it appears at age 1
                    // again.
                    voiceMap.erase (input.nid);
                    continue;
                }
                *mapped = id;
                voice = findQuantised (id);
            }
        }

        voice->inputPitch = input.inputPitch;
        const float pitch = input.NewestPitch();
        PushHistory (voice->pitch, voice->pitchHead, std::isfinite (pitch) ? std::clamp (pitch, 1.0f, 127.0f) : 1.0f);
        PushHistory (voice->pressure, voice->pressureHead, std::min (pressure, 1000.0f));
        PushHistory (voice->brightness, voice->brightnessHead, input.NewestBrightness());
        ++voice->age;
        std::copy (std::begin (input.harmonics), std::end (input.harmonics), std::begin (voice->harmonics));
    }
}

// Runs after FrameToMidi, which is handed the same cache, and leaves flags of unchanged
// controllers alone.
void AbstractMIDIOutputModule::AbstractProcessor::TrackPedals()
{
    for (int32_t n = 1; n <= 16; ++n)
        for (size_t p = 0; p < pedals.size(); ++p)
            if (state.cache.controllerChanged[pedals[p]][n] != 0)
                state.pedalsHeld[n][p] = state.cache.lastController[pedals[p]][n] > 0 ? 1 : 0;
}

SkelmorFrame& AbstractMIDIOutputModule::AbstractProcessor::ProduceMidi (int32_t blockSamples, float songPosition)
{
    const int32_t fmt = format.load();
    const int32_t range = bendRange.load();

    // Outside legacy format single stays 0, so choosing another channel there counts as no change
    // and sends no reset.
    int32_t first = 2, last = 9, single = 0;
    if (fmt == midiLegacy)
    {
        const auto* cable = Source (channelParameter);
        if (channelCable.load() == 1 && cable != nullptr && cable->kind == ModulationSource::Cable)
        {
            const float v = EvaluateModulationSource (cable, songPosition);
            // Spreads 0..1 over the 16 channels by rounding: 0 gives 1, 0.5 gives floor(8.0) + 1 =
            // 9, and 1 gives 16.
            single = 1 + std::min (15, std::max (0, (int32_t) std::floor (15.0f * v + 0.5f)));
        }
        else
            single = std::clamp (channel.load(), 1, 16);
        first = last = single;
    }

    if (restartVoices)
    {
        // Age 1 makes voices already held count as new. Recording the current settings as the last
        // ones keeps the restart from also looking like a change.
        for (int32_t i = 0; i < std::min (inputFrame.count, SkelmorFrame::voiceCapacity); ++i)
            inputFrame.voices[i].age = 1;
        lastFormat = fmt;
        lastChannel = single;
        lastBendRange = range;
        restartVoices = false;
    }

    // A missing enable source counts as on. The previous frame and sounding notes are kept, so the
    // converter still receives what was playing.
    if (const auto* enable = Source (enableParameter); enable != nullptr && EvaluateModulationSource (enable, songPosition) == 0.0f)
    {
        inputFrame.count = 0;
        voiceMap.clear();
        quantisedFrame.count = 0;
    }

    // Has to precede the releases below, which write to this buffer.
    output.clear();

    bool changed = false;
    if (fmt != lastFormat || single != lastChannel)
    {
        ReleaseSoundingNotes();
        soundingNotes.clear();
        previousFrame.count = 0;
        changed = true;
    }
    if (changed || range != lastBendRange)
    {
        // The block that carries the reset starts no notes from the input.
        inputFrame.count = 0;
        voiceMap.clear();
        quantisedFrame.count = 0;
        lastFormat = fmt;
        lastChannel = single;
        lastBendRange = range;
        resetPending.store (true);
    }

    FrameToMidiSettings settings;
    int32_t pairs = 0;
    for (int32_t w = 0; w < knobWidgetCount && pairs < (int32_t) settings.controllers.size(); ++w)
    {
        const int32_t assignment = knobAssignments[(size_t) w].load();
        // A negative assignment is a controller number: -74 on widget 2 sends controller 74 from
        // source 12.
        if (assignment >= -127 && assignment <= -1)
            settings.controllers[(size_t) pairs++] = { -assignment, Source (firstKnobWidget + w) };
    }

    // Goes ahead of the conversion, so the reset cannot cut off notes that start in this block.
    if (resetPending.load())
        SendResetSequence (first, last, changed);

    if (fmt == midiLegacy)
        QuantiseToSemitones();

    SkelmorFrame& converted = fmt == midiLegacy ? quantisedFrame : inputFrame;
    settings.bendRange = range;
    settings.maxLegatoInterval = legatoInterval;
    settings.pressureMode = pressureMode.load();
    settings.sampleRate = sampleRate.load();
    settings.songPosition = songPosition;
    settings.mpe = fmt == midiMPE;
    settings.multiChannel = fmt != midiLegacy;
    settings.legacyChannel = single;
    settings.samplesPerFrame = blockSamples;
    settings.velocitySource = Source (strikeParameter);
    settings.pressureSource = Source (pressureParameter);
    settings.brightnessSource = Source (brightnessParameter);
    settings.pitchOffsetSource = Source (glideParameter);
    settings.releaseVelocitySource = Source (releaseParameter);
    settings.cache = &state.cache;
    settings.sameStringLegato = fmt != midiLegacy && stringMatchLatch;

    FrameToMidi (converted, previousFrame, soundingNotes, settings, output);
    TrackPedals();

    // Read after the conversion, so a change of the flag takes effect from the next block.
    stringMatchLatch = stringMatchLink != nullptr && stringMatchLink->load();

    previousFrame = converted;
    return converted;
}
