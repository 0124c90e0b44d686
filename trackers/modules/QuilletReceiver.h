#pragma once

#include "modules/framework/AudioBlock.h"
#include "rack_api/SkelmorFrame.h"
#include "trackers/modules/QuilletPackets.h"

#include <array>
#include <cstdint>
#include <memory>

// What the network tracker makes of the datagrams another instance's network sender writes: the notes become voices
// of its own frame, the audio blocks wait in one ring per kind (mono, stereo, six strings) and come out one a block.
// Datagrams come from anyone on the network, so every count and value is bounded before it is read or kept.
// Audio thread only; nothing here allocates after construction.
class QuilletReceiver
{
public:
    static constexpr int32_t maxDatagramBytes = 2048;
    static constexpr int32_t monoBytes = QuilletPackets::monoBytes;
    static constexpr int32_t stereoBytes = QuilletPackets::stereoBytes;
    static constexpr int32_t sixStringBytes = QuilletPackets::sixStringBytes;
    static constexpr int32_t noteRecordBytes = QuilletPackets::noteRecordBytes;
    static constexpr int32_t maxNotesPerDatagram = 18;
    static constexpr int32_t ringSlots = 8;
    static constexpr int32_t latencyEntries = 100;
    static constexpr int32_t latencyWindow = 30;
    // Notes last this many blocks after their last note datagram, counting its own block.
    static constexpr int32_t noteTimeoutBlocks = 21;

    // 0 before any audio datagram, else the channels of the last one: 1, 2 or 6.
    enum AudioKind : int32_t { noAudio = 0, monoAudio = 1, stereoAudio = 2, sixStringAudio = 6 };

    QuilletReceiver();
    ~QuilletReceiver();

    // Decodes one datagram by its size; nowMs is this computer's clock as the sender writes its send time.
    void Receive (const uint8_t* data, int32_t size, uint32_t nowMs);
    // Replaces the block's audio with the oldest waiting block of the kind last received (trimming the backlog to
    // two), silence when none waits; the first block after a gap fades in from -80 dB.
    void PlayAudio (AudioBlock& block);
    // Counts the block; notes end when no note datagram came for noteTimeoutBlocks blocks.
    void EndBlock();

    SkelmorFrame& Frame() { return frame; }
    AudioKind ReceivedKind() const { return kind; }
    // The largest of the newest latencyWindow latencies, rounded to whole milliseconds.
    int32_t DisplayedLatency() const { return displayedLatency; }

private:
    template <typename Buffer>
    struct Ring
    {
        std::array<Buffer, ringSlots> slots;
        int32_t read = 0;
        int32_t write = 0;

        int32_t Waiting() const { return (write - read + ringSlots) % ringSlots; }
        // The slot to fill; the oldest block is dropped first when the ring is full.
        Buffer& PushSlot();
        void Drop() { read = (read + 1) % ringSlots; }
    };

    void ReceiveNotes (const uint8_t* data, int32_t size, uint32_t nowMs);
    void StartVoice (int32_t nid, int32_t string, float pitch, float pressure);
    template <typename Buffer>
    bool TakeOldest (Ring<Buffer>& ring, Buffer& destination);

    SkelmorFrame frame;
    std::unique_ptr<Ring<MonoBuffer>> monoRing;
    std::unique_ptr<Ring<StereoBuffer>> stereoRing;
    std::unique_ptr<Ring<MultiChannelBuffer>> sixStringRing;
    AudioKind kind = noAudio;
    bool silent = false;
    float latencies[latencyEntries] {};
    int32_t newestLatency = 0;
    int32_t displayedLatency = 0;
    // Wrapping counts: only their difference is read.
    uint32_t blockCounter = 0;
    uint32_t lastNoteBlock = 0;
};
