/*
 * Turns datagrams back into a frame of voices and blocks of audio. Receive sorts each datagram by
 * size: audio goes into the ring of its channel layout, anything else is tried as a note packet
 * that updates the frame. Once per block PlayAudio takes a block from the ring of the newest audio
 * kind, or silence when it is empty, and EndBlock then advances the block counter and clears the
 * notes of a sender that has gone quiet. EndBlock must run once per block, because the timeout is
 * counted in its calls.
 */
#include "trackers/modules/QuilletReceiver.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <limits>

namespace
{
    using QuilletPackets::samplesPerChannel;

    uint32_t ReadU32 (const uint8_t* p)
    {
        return (uint32_t) p[0] | ((uint32_t) p[1] << 8) | ((uint32_t) p[2] << 16) | ((uint32_t) p[3] << 24);
    }

    int32_t ReadI32 (const uint8_t* p) { return (int32_t) ReadU32 (p); }
    float ReadF32 (const uint8_t* p) { return std::bit_cast<float> (ReadU32 (p)); }

    // Channel c of an audio datagram, as float samples.
    void ReadChannel (const uint8_t* datagram, int32_t channel, float* destination)
    {
        const uint8_t* p = datagram + QuilletPackets::headerBytes + 2 * samplesPerChannel * channel;
        // The two bytes are joined as unsigned and only then reinterpreted as signed, so 0x00 0x83
        // becomes -32000 and decodes to -1.0.
        for (int32_t i = 0; i < samplesPerChannel; ++i)
            destination[i] = QuilletPackets::DecodeSample ((int16_t) (uint16_t) (p[2 * i] | (p[2 * i + 1] << 8)));
    }

    void SetCount (MonoBuffer& buffer) { buffer.count = samplesPerChannel; }
    void SetCount (StereoBuffer& buffer) { buffer.count = samplesPerChannel; }
    void SetCount (MultiChannelBuffer& buffer)
    {
        buffer.count = samplesPerChannel;
        for (auto& pair : buffer.pairs)
            pair.count = samplesPerChannel;
    }

    bool AnyVoiceCarries (const SkelmorFrame& frame, int32_t nid)
    {
        for (int32_t i = 0; i < frame.count; ++i)
            if (frame.voices[i].nid == nid)
                return true;
        return false;
    }

    void Publish (MonoBuffer& destination, const MonoBuffer& slot) { destination = slot; }
    void Publish (StereoBuffer& destination, const StereoBuffer& slot) { destination = slot; }
    // The block's own requests and settings stay; only the pairs come from the network.
    void Publish (MultiChannelBuffer& destination, const MultiChannelBuffer& slot)
    {
        std::copy (std::begin (slot.pairs), std::end (slot.pairs), std::begin (destination.pairs));
    }

    void FadeIn (MonoBuffer& buffer) { FadeInMonoBuffer (buffer); }
    void FadeIn (StereoBuffer& buffer) { FadeInStereoBuffer (buffer); }
    void FadeIn (MultiChannelBuffer& buffer) { FadeInMultiChannelBuffer (buffer); }
}

// Hands out the next slot to fill and counts it as waiting at once, so the caller must fill it
// before anything is taken from the ring. When ringSlots - 1 blocks wait, the oldest is dropped: a
// sender that outruns playback loses old audio rather than new, and write never catches up with
// read.
template <typename Buffer>
Buffer& QuilletReceiver::Ring<Buffer>::PushSlot()
{
    if (Waiting() == ringSlots - 1)
        Drop();
    Buffer& slot = slots[(size_t) write];
    write = (write + 1) % ringSlots;
    return slot;
}

QuilletReceiver::QuilletReceiver()
    : monoRing (std::make_unique<Ring<MonoBuffer>>()),
      stereoRing (std::make_unique<Ring<StereoBuffer>>()),
      sixStringRing (std::make_unique<Ring<MultiChannelBuffer>>())
{
    for (auto& slot : monoRing->slots)
        SetCount (slot);
    for (auto& slot : stereoRing->slots)
        SetCount (slot);
    for (auto& slot : sixStringRing->slots)
        SetCount (slot);
}

QuilletReceiver::~QuilletReceiver() = default;

// The three audio sizes are matched exactly, so the channel reads below stay inside the datagram
// without further checks. Any other length goes to ReceiveNotes, which tests the marker.
void QuilletReceiver::Receive (const uint8_t* data, int32_t size, uint32_t nowMs)
{
    if (data == nullptr || size <= 0 || size > maxDatagramBytes)
        return;

    switch (size)
    {
        case sixStringBytes:
        {
            MultiChannelBuffer& slot = sixStringRing->PushSlot();
            // The reset gives pairs beyond the three filled below their default content. It also
            // wipes the sample counts, so SetCount has to follow it.
            slot = MultiChannelBuffer {};
            SetCount (slot);
            for (int32_t c = 0; c < 6; ++c)
                ReadChannel (data, c, c % 2 == 0 ? slot.pairs[c / 2].left : slot.pairs[c / 2].right);
            // The newest audio datagram decides which ring PlayAudio reads.
            kind = sixStringAudio;
            break;
        }
        case stereoBytes:
        {
            StereoBuffer& slot = stereoRing->PushSlot();
            SetCount (slot);
            ReadChannel (data, 0, slot.left);
            ReadChannel (data, 1, slot.right);
            kind = stereoAudio;
            break;
        }
        case monoBytes:
        {
            MonoBuffer& slot = monoRing->PushSlot();
            SetCount (slot);
            ReadChannel (data, 0, slot.samples);
            kind = monoAudio;
            break;
        }
        default:
            ReceiveNotes (data, size, nowMs);
            break;
    }
}

// Applies one note packet to the frame: it starts voices for new notes, pushes the values of known
// ones, and ends every voice the packet doesn't list. A valid packet without records therefore
// ends all notes, and still counts as a sign of life for the timeout.
void QuilletReceiver::ReceiveNotes (const uint8_t* data, int32_t size, uint32_t nowMs)
{
    const auto* marker = QuilletPackets::noteMarker;
    if (size < QuilletPackets::headerBytes || data[0] != marker[0] || data[1] != marker[1] || data[2] != marker[2])
        return;

    newestLatency = (newestLatency + 1) % latencyEntries;
    latencies[newestLatency] = (float) (nowMs - ReadU32 (data + 4));

    // The count byte is the sender's word; only records that lie wholly inside the datagram are read.
    const int32_t count = std::min ({ (int32_t) data[3], (size - QuilletPackets::headerBytes) / noteRecordBytes,
                                      maxNotesPerDatagram });
    int32_t kept[maxNotesPerDatagram];
    int32_t keptCount = 0;
    for (int32_t n = 0; n < count; ++n)
    {
        const uint8_t* record = data + QuilletPackets::headerBytes + noteRecordBytes * n;
        const int32_t nid = ReadI32 (record);
        const int32_t age = ReadI32 (record + 4);
        const int32_t string = ReadI32 (record + 8);
        const float pitch = ReadF32 (record + 12);
        const float pressure = ReadF32 (record + 16);
        const float brightness = ReadF32 (record + 20);
        // A skipped record is not added to kept, so a voice already sounding under its nid is
        // ended as if it weren't listed.
        if (! std::isfinite (pitch) || ! std::isfinite (pressure) || ! std::isfinite (brightness))
            continue;

        // Only a record of age 1 opens a voice; an unknown nid with a higher age is ignored. The
        // check for an existing voice keeps a repeated datagram from starting the same note twice.
        if (age == 1 && ! AnyVoiceCarries (frame, nid))
            StartVoice (nid, string, pitch, pressure);

        bool updated = false;
        // A voice started just above is found here too, so its first real values are pushed in the
        // same pass. If StartVoice refused the note, nothing matches and the nid is not kept.
        for (int32_t i = 0; i < frame.count; ++i)
        {
            auto& voice = frame.voices[i];
            if (voice.nid != nid)
                continue;
            // Later modules index their tables by string.
            voice.string = std::clamp (string, -1, 5);
            voice.inputPitch = 0.0f;
            PushHistory (voice.pitch, voice.pitchHead, std::clamp (pitch, 1.0f, 127.0f));
            PushHistory (voice.pressure, voice.pressureHead, std::min (std::max (pressure, 1.0f), 1000.0f));
            PushHistory (voice.brightness, voice.brightnessHead, brightness);
            voice.age += 1;
            // The packet's harmonics are not read; the voice's own are cleared.
            std::fill (std::begin (voice.harmonics), std::end (voice.harmonics), SkelmorFrame::Harmonic {});
            voice.legato = false;
            updated = true;
        }
        if (updated)
            kept[keptCount++] = nid;
    }
    KeepListedVoices (frame, std::span<const int32_t> (kept, (size_t) keptCount));

    // Shows the worst of the last latencyWindow packets, so a single late one stays visible for a
    // while. Adding latencyEntries keeps the index positive when the window reaches back past
    // entry 0.
    float largest = latencies[newestLatency];
    for (int32_t k = 1; k < latencyWindow; ++k)
        largest = std::max (largest, latencies[(newestLatency - k + latencyEntries) % latencyEntries]);
    // A sender whose clock runs ahead gives a difference near 2^32; the display holds what an int can.
    displayedLatency = (int32_t) std::min (std::floor ((double) largest + 0.5), (double) std::numeric_limits<int32_t>::max());
    lastNoteBlock = blockCounter;
}

// Adds a voice to the end of the frame, or does nothing when the frame has no room or a value is
// out of range. Range tests come before the key's conversion to an integer, which a huge pitch
// would make undefined. The caller must already have ruled out NaN.
void QuilletReceiver::StartVoice (int32_t nid, int32_t string, float pitch, float pressure)
{
    const float strike = std::max (pressure, 1.0f);
    // Rounds to the nearest semitone with halves going up: 60.4 gives key 60 and 60.5 gives 61.
    const float rounded = std::floor (pitch + 0.5f);
    if (frame.count > SkelmorFrame::admissionLimit || rounded < 2.0f || rounded > 127.0f || string < -1 || string > 5
        || strike > 10000.0f)
        return;

    auto& voice = frame.voices[frame.count++];
    voice = SkelmorFrame::Voice {};
    voice.nid = nid;
    voice.string = string;
    voice.key = (int32_t) rounded;
    voice.strike = strike;
    // Sixteen entries of history, so that smoothing readers see a settled note from its first block.
    for (int32_t i = 1; i <= 16; ++i)
    {
        voice.pitch[i] = (float) voice.key;
        voice.pressure[i] = strike;
        voice.brightness[i] = 0.5f;
        voice.aux[i] = 0.0f;
    }
    // The heads point at the last prefilled entry, so the caller's next push follows directly on
    // the settled history.
    voice.pitchHead = voice.pressureHead = voice.brightnessHead = voice.auxHead = 16;
}

// Publishes the oldest waiting block and reports false, leaving the destination alone, when there
// is none. On a backlog it goes on, each block overwriting the one before: with five waiting it
// takes three, the third is heard and two remain, whereas with three waiting it takes one.
template <typename Buffer>
bool QuilletReceiver::TakeOldest (Ring<Buffer>& ring, Buffer& destination)
{
    if (ring.Waiting() == 0)
        return false;
    // Blocks beyond two waiting are a backlog that would only add delay.
    do
    {
        Publish (destination, ring.slots[(size_t) ring.read]);
        ring.Drop();
    } while (ring.Waiting() >= 3);
    return true;
}

void QuilletReceiver::PlayAudio (AudioBlock& block)
{
    bool played = false;
    switch (kind)
    {
        case sixStringAudio:
        {
            MultiChannelBuffer* plane = block.EightChannelPlane();
            // Publish copies only the pairs, so a plane that wasn't in use is reset first;
            // otherwise its old requests and settings would come back with the new layout.
            if (block.layout != AudioBlock::eightChannels)
            {
                plane->Reset();
                block.layout = AudioBlock::eightChannels;
            }
            played = TakeOldest (*sixStringRing, *plane);
            // silent still describes the previous block here, since it is cleared only after the
            // switch. The fade thus applies to the first block after a gap and softens the jump
            // from silence.
            if (played && silent)
                FadeIn (*plane);
            break;
        }
        case stereoAudio:
        {
            StereoBuffer* plane = block.GetStereo();
            played = TakeOldest (*stereoRing, *plane);
            if (played && silent)
                FadeIn (*plane);
            break;
        }
        case monoAudio:
        {
            MonoBuffer* plane = block.GetMono();
            played = TakeOldest (*monoRing, *plane);
            if (played && silent)
                FadeIn (*plane);
            break;
        }
        default:
            // No audio has arrived yet, so the block stays as the caller prepared it.
            return;
    }

    if (played)
    {
        silent = false;
        return;
    }
    // The ring ran empty. Silence replaces whatever the block held, and the flag makes the next
    // block that arrives fade in.
    block.Silence();
    silent = true;
}

void QuilletReceiver::EndBlock()
{
    ++blockCounter;
    // The unsigned difference stays right when the counter wraps. Only note packets move
    // lastNoteBlock, so audio alone doesn't keep notes sounding after a sender stops sending them.
    if (blockCounter - lastNoteBlock >= (uint32_t) noteTimeoutBlocks)
        frame.count = 0;
}
