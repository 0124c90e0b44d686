/*
 * Records the notes of incoming voice frames into a loop, in blocks of 128 samples, and plays them
 * back as voices of its own output frame, in step with the host's beat position. ProcessNotes
 * drives each call: it settles the clear, record and play switches, hands the input to RecordFrame
 * and lets Playback refresh the output. RecordFrame gathers a held note in a slot, and CommitSlot
 * copies the finished note into arena memory and publishes it by raising eventCount. Event starts
 * and lengths count blocks from loopStart, so beats are converted through the engine rate and the
 * tempo. Saving, loading and audio import work on the same event list.
 */
#include "modules/media/RedaRovozeModule.h"

#include "modules/framework/AudioBlock.h"
#include "rack_api/EngineTimingRecord.h"
#include "modules/framework/ModuleParameterText.h"
#include "modules/media/CafAudioFormat.h"
#include "modules/media/OpenAudioFileReader.h"
#include "state/ByteBuffer.h"
#include "state/FileTree.h"
#include "state/LoadData.h"
#include "state/TextTree.h"
#include "trackers/cello/Pennow1Module.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <vector>

void* ByteVector::StackAllocator::Allocate (int32_t bytes)
{
    // The comparison is strict, so a request that would exactly fill the storage is refused: with
    // 10 bytes of capacity and 4 used, 5 are granted and 6 are not. The sum is 64-bit so that a
    // large request cannot wrap round and pass. Pieces follow each other without padding, so
    // floats stay aligned only while sizes are multiples of 4.
    if (bytes < 0 || Used() + (int64_t) bytes >= capacity)
        return nullptr;
    void* piece = current;
    current += bytes;
    return piece;
}

namespace RedaRovoze
{
namespace
{
    // One loop block. At 44.1 kHz it lasts about 2.9 ms, so the import limit of 16,000 blocks is
    // about 46 seconds.
    constexpr int32_t frameBlock = 128;
    constexpr double importRate = 44100.0;
    // 8000 chunks of 256 samples.
    constexpr int32_t importBlockLimit = 16000;

    // Keeps the sign: -0.25 stays -0.25. EventWindow also tries phase + 1, which turns such a
    // phase into 0.75.
    float Frac (float x) { return x - std::trunc (x); }

    // Pitch and pressure in hundredths, harmonic levels in decibels above -100, both as u16 big-endian.
    uint16_t CodeHundredths (float x)
    {
        const double u = std::floor ((double) x * 100.0 + 0.5);
        // Written as a negated comparison so that NaN also becomes 0. A pitch of 60.25 is stored
        // as 6025, and values from 655.35 up share the code 65535.
        if (! (u >= 1.0))
            return 0;
        return u >= 65535.0 ? 65535 : (uint16_t) u;
    }

    uint16_t CodeLevel (float x)
    {
        if (! (x > 0.0f))
            return 0;
        // Level 1.0 is 0 dB and gives code 100; level 0.5 is about -6.02 dB and gives 94. Anything
        // that rounds to -100 dB or lower becomes code 0.
        const double u = std::floor (std::max (20.0 * std::log10 ((double) x), -100.0) + 100.0 + 0.5);
        if (! (u >= 1.0))
            return 0;
        return u >= 65535.0 ? 65535 : (uint16_t) u;
    }

    // Codes above what a float level can give (about 870) come from elsewhere: they read as the largest float.
    float LevelOfCode (uint16_t u)
    {
        // Code 0 reads back as true silence rather than as -100 dB. Code 94 gives 10^(-0.3), about
        // 0.501.
        return u == 0 ? 0.0f : (float) std::min (std::pow (10.0, (u - 100.0) * 0.05), (double) std::numeric_limits<float>::max());
    }

    // Counts and starts are stored low byte first, unlike the 16-bit values of the same resource,
    // so the two must not share a writer.
    void AppendI32 (ByteBuffer& out, int32_t v)
    {
        const uint8_t b[4] = { (uint8_t) v, (uint8_t) (v >> 8), (uint8_t) (v >> 16), (uint8_t) (v >> 24) };
        AppendBytes (out, b, 4);
    }

    void AppendU16BigEndian (ByteBuffer& out, uint16_t v)
    {
        const uint8_t b[2] = { (uint8_t) (v >> 8), (uint8_t) v };
        AppendBytes (out, b, 2);
    }

    // Reads the resource front to back; every read checks the bytes that remain.
    struct ResourceReader
    {
        const uint8_t* data;
        int64_t size;
        int64_t at = 0;

        int64_t Left() const { return size - at; }
        bool I32 (int32_t& v)
        {
            // A failed read leaves both v and the position as they were.
            if (Left() < 4)
                return false;
            v = (int32_t) ((uint32_t) data[at] | (uint32_t) data[at + 1] << 8 | (uint32_t) data[at + 2] << 16
                           | (uint32_t) data[at + 3] << 24);
            at += 4;
            return true;
        }
        // Takes an absolute index, moves nothing and checks no bounds itself: ReadNoteResource
        // compares the byte count of the whole event with Left() before its first call.
        uint16_t U16 (int64_t index) const { return (uint16_t) (data[index] << 8 | data[index + 1]); }
    };

    void ClearVoice (SkelmorFrame::Voice& voice)
    {
        // The reset comes first because it overwrites the whole voice, string included.
        voice = SkelmorFrame::Voice {};
        voice.string = -1;
    }

    // Pushes one loop block into the voice's rings and harmonics.
    void PushBlock (SkelmorFrame::Voice& voice, float pitch, float pressure, float brightness, const float* record)
    {
        // The clamps set the range playback can send: a block outside its event arrives with pitch
        // 0 and is pushed as 1. Harmonic h comes from record entry h + 1, and a null record
        // silences all harmonics.
        PushHistory (voice.pitch, voice.pitchHead, std::clamp (pitch, 1.0f, 127.0f));
        PushHistory (voice.pressure, voice.pressureHead, std::clamp (pressure, 0.0f, 1000.0f));
        PushHistory (voice.brightness, voice.brightnessHead, brightness);
        for (int32_t h = 0; h < SkelmorFrame::harmonicCount; ++h)
            voice.harmonics[h].rawLevel = record != nullptr ? record[h + 1] : 0.0f;
    }

    float RecordBrightness (const float* record)
    {
        if (record == nullptr)
            return 0.0f;
        // Takes all twelve record entries, including entry 0, which the recorder and the resource
        // reader both set to 0.
        float bands[12];
        std::copy (record, record + 12, bands);
        return BandBrightness (bands);
    }
}

// The slots take about 4.5 MB (8 slots of 560 kB), so they live on the heap with the events and
// the arena. The reference slots and the arena depend on storage declared before them in the
// class; that declaration order must be kept.
RedaRovozeModule::RedaRovozeModule (ModuleAPI& moduleApi)
    : FileBasedSkelmorModule (moduleApi, "*.wav", "Select a .wav file", 1),
      slotStorage (std::make_unique<std::array<RecordingSlot, slotCount>>()), slots (*slotStorage),
      events (std::make_unique<LoopEvent[]> ((size_t) eventCapacity)),
      arenaStorage (std::make_unique<uint8_t[]> ((size_t) arenaBytes)), arena (arenaStorage.get(), arenaBytes)
{
    formats.registerBasicFormats();
    // The format manager takes ownership of the new object and deletes it.
    formats.registerFormat (new CafAudioFormat(), false);
    for (auto& voice : output.voices)
        ClearVoice (voice);
    // Zero would be a valid event index, so unused entries need -1.
    outputEvents.fill (-1);
    SetParameterDefaults();
    SetParameterStates();
}

void RedaRovozeModule::SetParameterStates()
{
    for (const int32_t p : { (int32_t) playParameter, (int32_t) recordParameter, (int32_t) knobParameter,
                             (int32_t) recordInputA, (int32_t) recordInputB })
        api->SetParameterState (0, p, 3);
    api->SetParameterState (0, playInputA, 2);
    api->SetParameterState (0, playInputB, 2);
}

RedaRovozeModule::~RedaRovozeModule() = default;

void RedaRovozeModule::SetParameterDefaults()
{
    const std::pair<int32_t, float> defaults[] = { { playParameter, 1.0f }, { recordParameter, 0.0f },
                                                   { clearParameter, 0.0f }, { knobParameter, 0.5f },
                                                   { recordInputA, 0.0f }, { recordInputB, 0.0f },
                                                   { playInputA, 0.0f }, { playInputB, 0.0f } };
    // Without a source array there is nothing to set. The play default of 1 makes the next
    // ProcessNotes call that reaches UpdatePlayState turn playback on.
    if (sources == nullptr)
        return;
    for (const auto& [index, value] : defaults)
        StoreModulationValue (sources[index], value);
}

void RedaRovozeModule::Prepare (bool, int32_t sampleRate, int32_t blockSize)
{
    // A rate of zero or below keeps the previous one, because the rate is a divisor in the block
    // conversions.
    if (sampleRate <= 0)
        return;
    engineRate.store (sampleRate);
    blockDuration = blockSize * 1000.0 / sampleRate;
}

RedaRovozeModule::Transport RedaRovozeModule::ReadTransport() const
{
    Transport transport;
    const int32_t* address = api->GetBlockCounterAddress();
    // Without a timing record the transport counts as stopped, at beat 0 and tempo 120. Otherwise
    // the block counter's address is taken as the start of the record. The tempo returned is above
    // 0, which the divisions by it rely on.
    if (address == nullptr)
        return transport;
    const auto* record = reinterpret_cast<const EngineTimingRecord*> (address);
    transport.playing = record->playing.load (std::memory_order_relaxed);
    const int32_t tempo = record->tempo.load (std::memory_order_relaxed);
    transport.tempo = tempo > 0 ? tempo : 120;
    const double position = record->ppq.load (std::memory_order_relaxed);
    transport.position = std::isfinite (position) ? position : 0.0;
    return transport;
}

// Divides the length of a beat by the length of a block. At 44.1 kHz and tempo 120 a block is
// 2.9025 ms and a beat 500 ms, which gives about 172.27 blocks.
double RedaRovozeModule::BlocksPerBeat (double rate, int32_t tempo)
{
    return 1000.0 / ((frameBlock / rate * 1000.0) / (60.0 / tempo));
}

float RedaRovozeModule::BlocksPerBeatSingle (double rate, int32_t tempo)
{
    return (float) (1000.0 / ((frameBlock / rate * 1000.0) / (double) (60.0f / (float) tempo)));
}

float RedaRovozeModule::BlocksPerBeatRecorded (double rate, double tempo)
{
    return (float) (1000.0 / ((frameBlock / rate * 1000.0) / (double) (float) (60.0 / tempo)));
}

// During a take the length grows with the position and the phase stays 0. Afterwards the stored
// length is turned into beats with the recorded tempo, not the current one, which is what makes
// the loop follow tempo changes. A loop of 689 blocks recorded at 120 and 44.1 kHz is about 4
// beats, so 6 beats after its start the phase is about 0.5.
void RedaRovozeModule::LengthAndPhase (float position, double rate, int32_t tempo, float& length, float& phase) const
{
    const float start = loopStart.load (std::memory_order_relaxed);
    if (recordState.load (std::memory_order_relaxed))
    {
        length = std::floor (BlocksPerBeatSingle (rate, tempo) * (position - start) + 0.5f);
        phase = 0.0f;
        return;
    }
    length = (float) loopLength.load (std::memory_order_relaxed);
    const double recorded = recordedTempo.load (std::memory_order_relaxed);
    // A tempo or length of zero gives phase 0 instead of a division by zero.
    phase = recorded > 0.0 && length > 0.0f
                ? Frac ((position - start) / (length / BlocksPerBeatRecorded (rate, recorded)))
                : 0.0f;
}

// Compares in fractions of the loop and tries the phase twice, so an event that runs past the loop
// end goes on at its beginning. With length 128 and an event at 112 lasting 32, S is 0.875 and L
// is 0.25; phase 0.0625 matches as 1.0625 and gives block 24. The length must be above zero.
bool RedaRovozeModule::EventWindow (const LoopEvent& event, float length, float phase, int32_t& block)
{
    const auto S = (float) ((double) event.start / length);
    const auto L = (float) ((double) event.length / length);
    float R;
    if (S <= phase && phase < S + L)
        R = phase;
    else if (S <= phase + 1.0f && phase + 1.0f < S + L)
        R = phase + 1.0f;
    else
        return false;
    // L cannot be 0 here, since an empty window matches no phase. Float rounding may still reach
    // event.length, so Playback checks the block again.
    block = (int32_t) std::trunc ((float) event.length * (R - S) / L);
    return true;
}

SkelmorFrame* RedaRovozeModule::ProcessNotes (SkelmorFrame* in)
{
    // While ImportAudioFile has busy set, the input passes through and the loop, slots and output
    // are left alone.
    if (in == nullptr || busy.load (std::memory_order_acquire))
        return in;

    const Transport transport = ReadTransport();
    const double P = transport.position;
    const auto Pf = (float) P;
    const int32_t T = transport.tempo;
    const double rate = engineRate.load (std::memory_order_relaxed);
    currentPosition.store (Pf, std::memory_order_relaxed);

    const float rec = GetParameterValue (recordParameter, true);
    const float play = GetParameterValue (playParameter, true);

    bool recording = recordState.load (std::memory_order_relaxed);
    bool decided = false;
    // The exchange consumes the request, so one RequestClear clears once. It goes before the
    // recording branch and leaves decided false: if the record switch is still on and the
    // transport runs, a new take opens in this same call.
    if (clearRequest.exchange (false, std::memory_order_acq_rel))
    {
        ClearLoop();
        playState.store (false, std::memory_order_relaxed);
        recordState.store (false, std::memory_order_relaxed);
        recording = false;
    }
    else if (recording)
    {
        // Keeps a take that ends below from being restarted by the start test in the same call.
        decided = true;
        // Beats since the loop start, in seconds at the current tempo: at 120 the limit is passed
        // after 60 beats.
        if ((60.0 / T) * (P - loopStart.load (std::memory_order_relaxed)) > maximumRecordingSeconds)
        {
            StopRecording (T, false);
            if (sources != nullptr)
                StoreModulationValue (sources[recordParameter], 0.0f);
            recordHeldPastLimit = true;
            recording = false;
        }
        else if (! transport.playing || rec < 0.5f)
        {
            // Stopping needs a value below 0.5 and starting one above it, so a switch at exactly
            // 0.5 leaves a running take running and starts none.
            StopRecording (T, true);
            recording = false;
        }
        else
            UpdatePlayState (play);
    }
    if (! decided)
    {
        if (rec <= 0.5f)
            recordHeldPastLimit = false;
        if (rec > 0.5f && transport.playing && ! recordHeldPastLimit)
        {
            ClearLoop();
            // Rounds to the nearest bar of four beats, which may lie ahead: beat 5 gives 4, beat
            // 6.5 gives 8. In the second case the block position below stays negative and nothing
            // is recorded until the bar is reached.
            loopStart.store ((float) (4.0 * std::floor (P / 4.0 + 0.5)), std::memory_order_relaxed);
            recordState.store (true, std::memory_order_relaxed);
            recording = true;
        }
        else
            UpdatePlayState (play);
    }

    float length = 0.0f, phase = 0.0f;
    LengthAndPhase (Pf, rate, T, length, phase);
    loopPhase.store (phase, std::memory_order_relaxed);

    const double B = BlocksPerBeat (rate, T);
    // Blocks since the loop start, rounded: half a beat at tempo 120 and 44.1 kHz is 86. The range
    // test keeps the cast to 32 bits defined and skips positions before the loop start.
    const double Q = std::floor (B * (P - loopStart.load (std::memory_order_relaxed)) + 0.5);
    if (Q >= 0.0 && Q < 2147483647.0)
    {
        // Also called when no take runs, because that call commits the notes still open after a
        // stop. StopRecording has by then set the loop length and the record state that CommitSlot
        // looks at.
        RecordFrame (*in, recording, (int32_t) Q);
        if (recording)
        {
            // StopRecording measures the take up to this position, the last one recorded, not up
            // to the call that ends it.
            recordingEnd = P;
            int32_t longest = 0;
            for (const auto& slot : slots)
                if (slot.inUse)
                    longest = std::max (longest, slot.count);
            // True only on the call that stored the first block of the first note. With the loop
            // start at beat 4 and that note at beat 9, the start moves to 8; at tempo 120 and 44.1
            // kHz the shift is 689 blocks, and the slot's start goes from 861 to 172.
            if (P > 4.0 && EventCount() == 0 && longest == 1)
            {
                // The take's first note moves the loop to the start of its bar; open notes are measured again.
                const float earlier = loopStart.load (std::memory_order_relaxed);
                const auto moved = (float) (4.0 * std::trunc (P / 4.0));
                const auto shift = (int32_t) std::floor (B * (moved - earlier) + 0.5);
                loopStart.store (moved, std::memory_order_relaxed);
                for (auto& slot : slots)
                    if (slot.inUse)
                        slot.start -= shift;
            }
        }
    }

    // The voice count is not copied: it belongs to the playback voices, which live in output from
    // call to call.
    output.controllers = in->controllers;
    output.msPerStep = in->msPerStep;
    output.program = in->program;
    output.flags = in->flags;
    output.playHead = in->playHead;

    // Runs even with play off, so the output voices keep following the loop and are already in
    // place when play is switched on.
    Playback (length, phase);

    if (recording)
        return in;
    // With play on, the loop's frame replaces the input; the two are not mixed.
    return playState.load (std::memory_order_relaxed) ? &output : in;
}

void RedaRovozeModule::UpdatePlayState (float play)
{
    // A value of exactly 0.5 leaves the state as it is.
    if (play < 0.5f)
        playState.store (false, std::memory_order_relaxed);
    else if (play > 0.5f)
        playState.store (true, std::memory_order_relaxed);
}

void RedaRovozeModule::ClearLoop()
{
    // The events go first, then what points into the arena, so the arena can start again from its beginning.
    eventCount.store (0, std::memory_order_release);
    // The output voices stay for now; an event index of -1 makes the next Playback remove them.
    // Otherwise a voice could carry on with a new event that got the same index.
    outputEvents.fill (-1);
    // CommitSlot frees a slot with count 0 without adding an event.
    for (auto& slot : slots)
        slot.count = 0;
    loopLength.store (0, std::memory_order_relaxed);
    for (auto& lane : lanes)
        lane.fill (0.0f);
    arena.Rewind();
}

void RedaRovozeModule::StopRecording (int32_t tempo, bool wrap)
{
    const double rate = engineRate.load (std::memory_order_relaxed);
    // The loop lasts whole beats: a take from beat 4 to 7.9 rounds to 4 beats, which is 689 blocks
    // at tempo 120 and 44.1 kHz. A take that ends before its start gives a negative count, which
    // the clamp below turns into an empty loop.
    const double beats = std::floor (recordingEnd - loopStart.load (std::memory_order_relaxed) + 0.5);
    const double blocks = std::floor (beats * BlocksPerBeat (rate, tempo) + 0.5);
    const int32_t length = (int32_t) std::clamp (blocks, 0.0, (double) laneLength);
    loopLength.store (length, std::memory_order_relaxed);
    recordingEnd = 0.0;
    recordedSampleRate = (int32_t) std::floor (rate + 0.5);
    recordedTempo.store (tempo <= 10 ? 10.0 : (double) tempo, std::memory_order_relaxed);
    recordState.store (false, std::memory_order_relaxed);
    if (! wrap || length <= 0)
        return;
    // Adds the smallest number of whole loop lengths that makes a start non-negative. With length
    // 689, -4 becomes 685 and -700 becomes 678. At the time limit wrap is false and the starts
    // stay as stored.
    const int32_t count = EventCount();
    for (int32_t i = 0; i < count; ++i)
        if (events[(size_t) i].start < 0)
            events[(size_t) i].start += ((-events[(size_t) i].start + length - 1) / length) * length;
}

// First commits every slot whose note is missing from the frame, then stores one block for each
// voice. This order lets a new note take a slot freed in the same frame. Without a take or without
// voices, all slots are committed.
void RedaRovozeModule::RecordFrame (const SkelmorFrame& frame, bool recording, int32_t position)
{
    const int32_t voiceCount = std::clamp (frame.count, 0, SkelmorFrame::voiceCapacity);
    const bool take = recording && voiceCount > 0;
    for (auto& slot : slots)
    {
        bool held = false;
        if (take && slot.inUse)
            for (int32_t v = 0; v < voiceCount && ! held; ++v)
                held = frame.voices[v].nid == slot.nid;
        if (! held)
            CommitSlot (slot);
    }
    if (! take)
        return;

    for (int32_t v = 0; v < voiceCount; ++v)
    {
        const SkelmorFrame::Voice& voice = frame.voices[v];
        RecordingSlot* slot = nullptr;
        for (auto& candidate : slots)
            if (candidate.inUse && candidate.nid == voice.nid)
            {
                slot = &candidate;
                break;
            }
        // A new note gets the first free slot and starts at the current position. With all eight
        // in use the voice is skipped; if a slot frees later, the note is recorded from there on.
        if (slot == nullptr)
            for (auto& candidate : slots)
                if (! candidate.inUse)
                {
                    slot = &candidate;
                    slot->inUse = true;
                    slot->nid = voice.nid;
                    slot->start = position;
                    slot->count = 0;
                    break;
                }
        // A note past 9,998 blocks, about 29 seconds at 44.1 kHz, keeps its slot until it ends,
        // but its further blocks are dropped.
        if (slot == nullptr || slot->count > slotBlockLimit - 1)
            continue;
        const int32_t b = slot->count;
        slot->pitch[b] = voice.NewestPitch();
        slot->pressure[b] = std::max (voice.NewestPressure(), 1.0f);
        slot->harmonics[b][0] = 0.0f;
        for (int32_t h = 0; h < SkelmorFrame::harmonicCount; ++h)
            slot->harmonics[b][h + 1] = voice.harmonics[h].rawLevel;
        slot->count = b + 1;
    }
}

// Reserves memory and fills the entry just past the published ones without raising eventCount. The
// caller must write the samples first and then raise the count; until then the entry is invisible
// to readers.
bool RedaRovozeModule::AppendEvent (int32_t start, int32_t length, float*& pitch, float*& pressure, float*& harmonics)
{
    const int32_t index = eventCount.load (std::memory_order_relaxed);
    // Testing the room for all three arrays together avoids taking one and failing on the next, as
    // the arena cannot give back a single piece. At 56 bytes per block it holds roughly 178,000
    // blocks.
    if (index >= eventCapacity || length <= 0 || arena.Remaining() <= bytesPerNoteBlock * length)
        return false;
    pitch = arena.AllocateFloats (length);
    pressure = arena.AllocateFloats (length);
    harmonics = static_cast<float*> (arena.Allocate (4 * harmonicRecord * length));
    if (pitch == nullptr || pressure == nullptr || harmonics == nullptr)
        return false;
    LoopEvent& event = events[(size_t) index];
    event.start = start;
    event.length = length;
    event.pitch = pitch;
    event.pressure = pressure;
    event.harmonics = harmonics;
    return true;
}

void RedaRovozeModule::CommitSlot (RecordingSlot& slot)
{
    if (slot.inUse && slot.count > 0)
    {
        // The event starts four blocks before the slot did, so a note from block 2 gets -2. During
        // a take that stays negative until StopRecording wraps it; after a take of 689 blocks it
        // becomes 687 here.
        int32_t start = slot.start - 4;
        // A note held over the end of the take ends after the wrap: it wraps alone.
        const int32_t length = loopLength.load (std::memory_order_relaxed);
        if (start < 0 && ! recordState.load (std::memory_order_relaxed) && length > 0)
            start += ((-start + length - 1) / length) * length;
        float* pitch = nullptr;
        float* pressure = nullptr;
        float* harmonics = nullptr;
        // If the event list or the arena is full, the note is dropped, and its slot is freed all
        // the same.
        if (AppendEvent (start, slot.count, pitch, pressure, harmonics))
        {
            std::copy (slot.pitch, slot.pitch + slot.count, pitch);
            std::copy (slot.pressure, slot.pressure + slot.count, pressure);
            std::memcpy (harmonics, slot.harmonics, sizeof (float) * harmonicRecord * (size_t) slot.count);
            // Comes after the copies: the release here pairs with the acquire in EventCount, so
            // whoever sees the new count also sees the samples.
            eventCount.fetch_add (1, std::memory_order_release);
        }
    }
    slot.inUse = false;
    slot.nid = 0;
    slot.start = 0;
    slot.count = 0;
}

bool RedaRovozeModule::EventPlaying (int32_t index) const
{
    // Playback asks this before starting an event, so an event that already has a voice gets no
    // second one.
    const int32_t voices = std::min (output.count, SkelmorFrame::voiceCapacity);
    for (int32_t k = 0; k < voices; ++k)
        if (outputEvents[(size_t) k] == index)
            return true;
    return false;
}

// Moves the later voices down one place together with their event indices, since the two arrays
// are matched by position. The index must be below output.count.
void RedaRovozeModule::RemoveOutputVoice (int32_t index)
{
    for (int32_t k = index; k + 1 < output.count; ++k)
    {
        output.voices[k] = output.voices[k + 1];
        outputEvents[(size_t) k] = outputEvents[(size_t) k + 1];
    }
    --output.count;
    ClearVoice (output.voices[output.count]);
    outputEvents[(size_t) output.count] = -1;
}

// Works in three passes: advance the voices whose event still sounds, remove the others, then
// start events that have no voice yet. Removing first frees places for the new ones. A length of 0
// or below leaves no voice marked as played, so all are removed.
void RedaRovozeModule::Playback (float length, float phase)
{
    const int32_t count = EventCount();
    bool played[SkelmorFrame::voiceCapacity] {};
    if (length > 0.0f)
        for (int32_t k = 0; k < std::min (output.count, outputVoiceLimit); ++k)
        {
            const int32_t e = outputEvents[(size_t) k];
            int32_t U = 0;
            if (e < 0 || e >= count || ! EventWindow (events[(size_t) e], length, phase, U))
                continue;
            played[k] = true;
            const LoopEvent& event = events[(size_t) e];
            const bool inside = U >= 0 && U < event.length;
            SkelmorFrame::Voice& voice = output.voices[k];
            voice.inputPitch = 0.0f;
            PushBlock (voice, inside ? event.pitch[U] : 0.0f, inside ? event.pressure[U] : 0.0f,
                       inside ? RecordBrightness (event.Record (U)) : 0.0f, inside ? event.Record (U) : nullptr);
            ++voice.age;
        }

    // Goes from the last voice down because a removal shifts the later ones: the entries of played
    // still to be read keep matching their voices.
    for (int32_t k = output.count - 1; k >= 0; --k)
        if (! played[k])
            RemoveOutputVoice (k);

    if (length <= 0.0f)
        return;
    for (int32_t i = 0; i < count; ++i)
    {
        const LoopEvent& event = events[(size_t) i];
        int32_t U = 0;
        if (! EventWindow (event, length, phase, U) || EventPlaying (i))
            continue;
        const bool empty = event.length <= 0;
        const float pitch0 = empty ? 0.0f : event.pitch[0];
        const float pressure0 = empty ? 1.0f : std::max (event.pressure[0], 1.0f);
        const float brightness0 = empty ? 0.0f : RecordBrightness (event.Record (0));
        const int32_t nid = NextNoteId.fetch_add (1);
        const auto key = (int32_t) std::floor (pitch0 + 0.5f);
        // The negated test also refuses a NaN pressure. An event turned away because all eight
        // voices are taken is tried again on later calls while its window lasts.
        if (! (pressure0 <= 10000.0f) || key < 2 || key > 127 || output.count >= outputVoiceLimit)
            continue;

        SkelmorFrame::Voice& voice = output.voices[output.count];
        ClearVoice (voice);
        voice.age = 1;
        voice.nid = nid;
        voice.key = key;
        voice.strike = pressure0;
        // Fills the new voice's history with its own key and pressure, so that no values from the
        // cleared voice appear as its past.
        for (int32_t j = 1; j <= 16; ++j)
        {
            voice.pitch[j] = (float) key;
            voice.pressure[j] = pressure0;
            voice.brightness[j] = 0.5f;
        }
        voice.pitchHead = voice.pressureHead = voice.brightnessHead = voice.auxHead = 16;
        // A voice begins with block 0 of its event even if the phase is already further in; the
        // next call goes on at the block the phase gives. The heads must be set before this push.
        PushBlock (voice, pitch0, std::min (pressure0, 1000.0f), brightness0, empty ? nullptr : event.Record (0));
        outputEvents[(size_t) output.count] = i;
        ++output.count;
    }
}

//==============================================================================
void RedaRovozeModule::WriteNoteResource (ByteBuffer& out) const
{
    // The count is read once so that the header matches the events written. After the version and
    // the count, an event holds its start, its length n, n pitches, n pressures and 11 rows of n
    // levels: 86 bytes for 3 blocks. The two lanes follow, each with its length in front.
    const int32_t count = EventCount();
    AppendI32 (out, 1);
    AppendI32 (out, count);
    for (int32_t i = 0; i < count; ++i)
    {
        const LoopEvent& event = events[(size_t) i];
        AppendI32 (out, event.start);
        AppendI32 (out, event.length);
        for (int32_t b = 0; b < event.length; ++b)
            AppendU16BigEndian (out, CodeHundredths (event.pitch[b]));
        for (int32_t b = 0; b < event.length; ++b)
            AppendU16BigEndian (out, CodeHundredths (event.pressure[b]));
        // Stored harmonic by harmonic, whereas memory holds block by block; ReadNoteResource turns
        // it back.
        for (int32_t h = 0; h < SkelmorFrame::harmonicCount; ++h)
            for (int32_t b = 0; b < event.length; ++b)
                AppendU16BigEndian (out, CodeLevel (event.Record (b)[h + 1]));
    }
    const int32_t length = std::clamp (LoopLength(), 0, laneLength);
    for (const auto& lane : lanes)
    {
        AppendI32 (out, length);
        for (int32_t b = 0; b < length; ++b)
        {
            // Maps 0..1 to 0..255: 1.0 gives 255, and 0.5 gives 128, which reads back as about
            // 0.502.
            const auto byte = (uint8_t) ((int64_t) std::floor (lane[(size_t) b] * 255.0 + 0.5) & 0xff);
            AppendBytes (out, &byte, 1);
        }
    }
}

// Adds to the events already present and does not touch the loop length. Data too short to hold a
// version also gives false; a later cut keeps what was read so far and gives true.
bool RedaRovozeModule::ReadNoteResource (const uint8_t* data, int32_t size)
{
    ResourceReader reader { data, size };
    int32_t version = 0, count = 0;
    if (! reader.I32 (version) || version != 1)
        return false;
    if (! reader.I32 (count))
        return true;
    for (int32_t i = 0; i < count; ++i)
    {
        int32_t start = 0, n = 0;
        if (! reader.I32 (start) || ! reader.I32 (n))
            return true;
        // Such an event has no value bytes, so the next header follows directly.
        if (n <= 0)
            continue;
        // Two bytes of pitch, two of pressure and 22 for the eleven harmonics per block.
        const int64_t valueBytes = 26 * (int64_t) n;
        if (valueBytes > reader.Left())
            return true;
        float* pitch = nullptr;
        float* pressure = nullptr;
        float* harmonics = nullptr;
        if (AppendEvent (start, n, pitch, pressure, harmonics))
        {
            // With n = 3, the pitches start at offset 0, the pressures at 6, harmonic 0 at 12 and
            // harmonic 1 at 18.
            const int64_t at = reader.at;
            for (int32_t b = 0; b < n; ++b)
            {
                pitch[b] = reader.U16 (at + 2 * b) / 100.0f;
                pressure[b] = reader.U16 (at + 2 * ((int64_t) n + b)) / 100.0f;
                float* record = harmonics + (size_t) b * harmonicRecord;
                record[0] = 0.0f;
                for (int32_t h = 0; h < SkelmorFrame::harmonicCount; ++h)
                    record[h + 1] = LevelOfCode (reader.U16 (at + 4 * (int64_t) n + 2 * ((int64_t) h * n + b)));
            }
            eventCount.fetch_add (1, std::memory_order_release);
        }
        // Moves on even if the event found no room; otherwise the next header would be read from
        // the middle of these values.
        reader.at += valueBytes;
    }
    for (auto& lane : lanes)
    {
        int32_t entries = 0;
        if (! reader.I32 (entries))
            return true;
        // Entries beyond the lane's capacity are not kept, but the position still passes them so
        // that the next lane is found.
        const int32_t stored = (int32_t) std::clamp<int64_t> (entries, 0, reader.Left());
        for (int32_t b = 0; b < std::min (stored, laneLength); ++b)
            lane[(size_t) b] = reader.data[reader.at + b] / 255.0f;
        reader.at += stored;
    }
    return true;
}

bool RedaRovozeModule::SaveState (ByteBuffer& writer, FileTree* patchArchive, bool)
{
    if (patchArchive == nullptr)
        return false;
    AppendIntLine (writer, "length : ", LoopLength(), true);
    AppendIntLine (writer, "samplerate : ", recordedSampleRate, true);
    AppendFloatLine (writer, "bpm : ", RecordedTempo());
    AppendIntLine (writer, "buffersize : ", frameBlock, true);
    const std::pair<int32_t, const char*> cabled[] = {
        { playParameter, "playback" }, { recordParameter, "record" }, { recordInputA, "inputA" }, { recordInputB, "inputB" }
    };
    for (const auto& [index, key] : cabled)
        if (sources != nullptr && sources[index].kind == ModulationSource::Cable)
            WriteModuleParameter (*this, writer, key, index);
    // Plain switch values are not kept: a loaded looper starts from its defaults. A cable on one is kept.
    for (const int32_t index : { 0, 1, 2, 3, 10, 11, 12, 13 })
        MarkPlainModuleParameterSaved (*this, index);

    ByteBuffer resource;
    WriteNoteResource (resource);
    // An empty loop writes no resource, and the notes line is added only if the archive took the
    // entry, so the state does not name one that failed to be written. The host id in the name
    // tells the entries of several loopers apart.
    if (LoopLength() > 0)
    {
        const std::string name = "looper " + std::to_string (api->GetHostId()) + ".bin";
        if (patchArchive->WriteBuffer (name, resource))
            AppendText (writer, ("notes : " + QuoteStateText (name)).c_str());
    }
    return true;
}

bool RedaRovozeModule::LoadState (const LoadData& state)
{
    const TextTreeNode* node = state.state;
    if (node == nullptr)
        return false;
    loopLength.store (std::clamp (ReadIntSetting (node, "length", 0), 0, laneLength), std::memory_order_relaxed);
    recordedSampleRate = ReadIntSetting (node, "samplerate", 0);
    const double tempo = ReadNumberSetting (node, "bpm", 0.0);
    // The fallback of 10 is also the lowest tempo StopRecording stores; a zero would make
    // LengthAndPhase hold the phase at 0.
    recordedTempo.store (tempo > 0.0 ? tempo : 10.0, std::memory_order_relaxed);
    if (node->childCount == 0)
        return true;

    const std::pair<const char*, int32_t> cabled[] = {
        { "playback", playParameter }, { "record", recordParameter }, { "inputA", recordInputA }, { "inputB", recordInputB }
    };
    for (int32_t c = 0; c < node->childCount; ++c)
    {
        const TextTreeNode& child = *node->children[c];
        bool parameter = false;
        for (const auto& [key, index] : cabled)
            if (child.name == key)
            {
                ReadModuleParameter (*this, child, index, ScalarSource (sources != nullptr ? sources[index].value : 0.0f));
                parameter = true;
            }
        if (parameter || child.name != "notes" || child.childCount < 1)
            continue;
        std::string name = child.children[0]->name;
        // The length test protects the subtraction below, which would wrap round for a name of
        // fewer than four characters.
        if (! StripQuotes (name) || name.size() < 4)
            continue;
        const std::string extension = name.substr (name.size() - 4);
        if (extension == ".bin")
        {
            if (state.archive == nullptr)
                continue;
            ByteBuffer bytes;
            // The patch archive answers a missing entry with nothing rather than an error.
            if (! state.archive->ReadFile (name, bytes).empty() || bytes.size == 0)
            {
                api->ShowMessage ("Cannot load file: " + name);
                continue;
            }
            // A resource of another version fails the whole load, while a missing or empty entry
            // only shows a message.
            if (! ReadNoteResource (bytes.data, bytes.size))
                return false;
        }
        else if ((extension == ".wav" || extension == ".aif" || extension == ".caf" || extension == ".mp3")
                 && ! juce::File::isAbsolutePath (juce::String::fromUTF8 (name.c_str())) && name.find ("..") == std::string::npos)
            ImportAudioFile (name);
    }
    return true;
}

// Decodes the file, mixes it to mono, resamples it and runs the tracker over it, passing the
// result to RecordFrame as a live take would. If the file cannot be opened, the existing loop
// stays, because ClearLoop is called only after a successful open.
void RedaRovozeModule::ImportAudioFile (const std::string& path)
{
    busy.store (true, std::memory_order_release);
    std::string reason;
    if (auto reader = OpenAudioFileReader (formats, path, &reason))
    {
        // Source samples per sample at 44.1 kHz, about 1.088 for a 48 kHz file. It limits decoding
        // to what the 16,000 blocks need, plus 8 samples.
        const double ratio = reader->sampleRate / importRate;
        const int64_t wanted = (int64_t) importBlockLimit * frameBlock;
        const auto frames = (int32_t) std::min<int64_t> (reader->lengthInSamples,
                                                         (int64_t) std::ceil ((double) wanted * ratio) + 8);
        const auto channels = (int32_t) std::min<unsigned int> (reader->numChannels, 8);
        juce::AudioBuffer<float> decoded (channels, std::max (frames, 1));
        decoded.clear();
        reader->read (&decoded, 0, frames, 0, true, channels > 1);
        for (int32_t c = 1; c < channels; ++c)
            decoded.addFrom (0, 0, decoded, c, 0, frames);
        // Dividing the sum by the channel count gives the mean, so the mix gets no louder than its
        // channels.
        if (channels > 1)
            decoded.applyGain (0, 0, frames, 1.0f / (float) channels);

        // Only whole blocks count: one second at 48 kHz becomes 44,100 samples and 344 blocks, and
        // the last 68 samples are left out.
        const auto blocks = (int32_t) std::min<int64_t> (importBlockLimit, (int64_t) std::floor (frames / ratio) / frameBlock);
        std::vector<float> mono ((size_t) blocks * frameBlock);
        juce::LagrangeInterpolator resampler;
        resampler.process (ratio, decoded.getReadPointer (0), mono.data(), (int32_t) mono.size(), frames, 0);

        // The track comes from the tracker that follows a bowed or sung line, blocks of 128 frames at 44.1 kHz.
        Pennow1Module tracker (*api, false, LoadData {});
        tracker.Prepare (false, (int32_t) importRate, frameBlock);
        AudioBlock block (AudioBlock::mono, frameBlock);
        SkelmorFrame scratch;
        for (auto& voice : scratch.voices)
            ClearVoice (voice);
        scratch.msPerStep = (float) (frameBlock * 1000.0 / importRate);
        // Copied before the tracker runs, as the frame to record whenever the tracker returns
        // null.
        SkelmorFrame none = scratch;
        // ClearLoop sets the length to 0, so the new length must be stored after it. CommitSlot
        // needs that length to wrap early notes while the blocks are processed.
        ClearLoop();
        loopLength.store (blocks, std::memory_order_relaxed);
        // Notes still sounding in the last block remain in their slots until a later ProcessNotes
        // call commits them.
        for (int32_t b = 0; b < blocks; ++b)
        {
            MonoBuffer* plane = block.GetMono();
            plane->count = frameBlock;
            std::copy_n (mono.data() + (size_t) b * frameBlock, frameBlock, plane->samples);
            const SkelmorFrame* tracked = tracker.Process (&block, &scratch, nullptr);
            RecordFrame (tracked != nullptr ? *tracked : none, true, b);
        }
        tracker.Shutdown();
        recordedSampleRate = (int32_t) importRate;
        // The loop's length in beats follows from the tempo at import: 689 blocks count as about 4
        // beats at 120 with a 44.1 kHz engine.
        recordedTempo.store (ReadTransport().tempo, std::memory_order_relaxed);
        block.Release();
    }
    else
        NoteFileProblem ("Could not import " + path + ": " + reason);
    SetParameterDefaults();
    SetParameterStates();
    // Cleared last, so that ProcessNotes resumes only once the loop and the parameters are in
    // place.
    busy.store (false, std::memory_order_release);
}
}
