#pragma once

#include "modules/framework/FileBasedSkelmorModule.h"
#include "rack_api/SkelmorFrame.h"

#include <juce_audio_formats/juce_audio_formats.h>

#include <array>
#include <atomic>
#include <cstdint>
#include <memory>
#include <string>

namespace ByteVector
{
    class Allocator
    {
    public:
        virtual ~Allocator() = default;
        virtual int32_t Used() const = 0;
        virtual int32_t Remaining() const = 0;
        // Null when the storage has no room.
        virtual void* Allocate (int32_t bytes) = 0;
        float* AllocateFloats (int32_t count) { return static_cast<float*> (Allocate (4 * count)); }
    };

    // Hands out consecutive pieces of storage it does not own; only a rewind gives them back, all at once.
    class StackAllocator final : public Allocator
    {
    public:
        StackAllocator (uint8_t* storage, int32_t bytes) : begin (storage), current (storage), capacity (bytes) {}
        int32_t Used() const override { return (int32_t) (current - begin); }
        int32_t Remaining() const override { return capacity - Used(); }
        void* Allocate (int32_t bytes) override;
        void Rewind() { current = begin; }

    private:
        uint8_t* begin;
        uint8_t* current;
        int32_t capacity;
    };
}

namespace RedaRovoze
{
    // The looper's model: it records the tracked notes of the note frame block by block into a loop that starts on a
    // bar line and lasts whole beats, and plays the loop back as voices of a frame of its own, following the host's
    // musical position, so a loop recorded at one tempo follows the current one. The panel is LooperModule's.
    class RedaRovozeModule : public FileBasedSkelmorModule
    {
    public:
        enum Parameter : int32_t
        {
            playParameter = 0,
            recordParameter = 1,
            clearParameter = 2,
            knobParameter = 3,
            recordInputA = 10,
            recordInputB = 11,
            playInputA = 12,
            playInputB = 13
        };

        static constexpr int32_t slotCount = 8;
        static constexpr int32_t slotBlocks = 10000;
        // A slot keeps a note's first blocks up to this many.
        static constexpr int32_t slotBlockLimit = 9998;
        static constexpr int32_t harmonicRecord = 12;
        static constexpr int32_t laneLength = 20000;
        static constexpr int32_t arenaBytes = 10000000;
        // Pitch, pressure and a harmonic record per block.
        static constexpr int32_t bytesPerNoteBlock = 4 + 4 + 4 * harmonicRecord;
        static constexpr int32_t eventCapacity = 20000;
        static constexpr int32_t maximumRecordingSeconds = 30;
        static constexpr int32_t outputVoiceLimit = 8;

        struct RecordingSlot
        {
            // Free while false; a note may begin at loop block 0.
            bool inUse = false;
            int32_t nid = 0;
            int32_t start = 0;
            int32_t count = 0;
            float pitch[slotBlocks];
            float pressure[slotBlocks];
            // Entries 1..11 the raw levels of harmonics 0..10; entry 0 unused.
            float harmonics[slotBlocks][harmonicRecord];
        };

        struct LoopEvent
        {
            // Blocks from the loop start.
            int32_t start = 0;
            int32_t length = 0;
            float* pitch = nullptr;
            float* pressure = nullptr;
            float* harmonics = nullptr;

            const float* Record (int32_t block) const { return harmonics + (size_t) block * harmonicRecord; }
        };

        explicit RedaRovozeModule (ModuleAPI& moduleApi);
        ~RedaRovozeModule() override;

        void Prepare (bool flag, int32_t sampleRate, int32_t blockSize) override;
        void ObserveFrame (SkelmorFrame*) override {}
        SkelmorFrame* ProcessNotes (SkelmorFrame* in) override;
        // Settings lines and the note resource "looper <host id>.bin" in the archive; false without an archive.
        bool SaveState (ByteBuffer& writer, FileTree* patchArchive, bool embedResources) override;
        bool LoadState (const LoadData& state) override;
        std::string LoadResource (const std::string&) override { return "no resources accepted"; }
        // A file picked in the inherited list leaves the loop alone.
        void LoadFile (const std::string&) override {}

        // The note resource as SaveState stores it.
        void WriteNoteResource (ByteBuffer& out) const;
        // Appends the resource's events and reads its lanes; false for a version other than 1. Counts beyond the
        // bytes that remain end the reading; lanes keep at most their 20,000 entries.
        bool ReadNoteResource (const uint8_t* data, int32_t size);
        // Empties the loop, its lanes and its slots and rewinds the note arena; not while the audio thread plays.
        void ClearLoop();
        // Replaces the loop with the notes the cello tracker hears in an audio file (a relative path is taken in the
        // data folder; a saved state may name only such a path, without ".."): decoded, mixed to mono and brought to 44.1 kHz, one loop block per 128 samples, at most
        // 16,000 blocks. The parameters go back to their defaults whether or not the file could be read.
        void ImportAudioFile (const std::string& path);

        // Records the frame's voices at loop block position (recording) and commits the notes that ended.
        void RecordFrame (const SkelmorFrame& frame, bool recording, int32_t position);

        // The loop as the audio thread leaves it; the panel reads it without a lock.
        int32_t EventCount() const { return eventCount.load (std::memory_order_acquire); }
        const LoopEvent& Event (int32_t index) const { return events[(size_t) index]; }
        const RecordingSlot& Slot (int32_t index) const { return slots[(size_t) index]; }
        int32_t LoopLength() const { return loopLength.load (std::memory_order_relaxed); }
        float LoopStart() const { return loopStart.load (std::memory_order_relaxed); }
        bool Recording() const { return recordState.load (std::memory_order_relaxed); }
        bool Playing() const { return playState.load (std::memory_order_relaxed); }
        double RecordedTempo() const { return recordedTempo.load (std::memory_order_relaxed); }
        int32_t RecordedSampleRate() const { return recordedSampleRate; }
        float CurrentPosition() const { return currentPosition.load (std::memory_order_relaxed); }
        float LoopPhase() const { return loopPhase.load (std::memory_order_relaxed); }
        double EngineRate() const { return engineRate.load (std::memory_order_relaxed); }
        const std::array<float, laneLength>& Lane (int32_t lane) const { return lanes[(size_t) lane]; }
        const SkelmorFrame& Output() const { return output; }
        void RequestClear() { clearRequest.store (true, std::memory_order_release); }
        int32_t ArenaUsed() const { return arena.Used(); }

        // The transport as the module reads it: a tempo of 0 or below counts as 120.
        struct Transport
        {
            bool playing = false;
            int32_t tempo = 120;
            double position = 0.0;
        };
        Transport ReadTransport() const;

        // Blocks of 128 frames per beat at rate and tempo, in double precision and with 60 / tempo in single.
        static double BlocksPerBeat (double rate, int32_t tempo);
        static float BlocksPerBeatSingle (double rate, int32_t tempo);
        // With the tempo the loop was recorded at.
        static float BlocksPerBeatRecorded (double rate, double tempo);
        // The loop's current length in blocks and its phase 0..1, for the transport position.
        void LengthAndPhase (float position, double rate, int32_t tempo, float& length, float& phase) const;
        // Whether the event sounds at phase within a loop of length blocks, and at which of its blocks.
        static bool EventWindow (const LoopEvent& event, float length, float phase, int32_t& block);

    protected:
        // Parameters back to the defaults the module is built with.
        void SetParameterDefaults();
        void SetParameterStates();

    private:
        void StopRecording (int32_t tempo, bool wrap);
        void UpdatePlayState (float play);
        void CommitSlot (RecordingSlot& slot);
        bool AppendEvent (int32_t start, int32_t length, float*& pitch, float*& pressure, float*& harmonics);
        void Playback (float length, float phase);
        void RemoveOutputVoice (int32_t index);
        bool EventPlaying (int32_t index) const;

        juce::AudioFormatManager formats;
        std::atomic<double> engineRate { 44100.0 };
        double blockDuration = 128.0 * 1000.0 / 44100.0;
        std::atomic<bool> playState { false };
        std::atomic<bool> recordState { false };
        std::unique_ptr<std::array<RecordingSlot, slotCount>> slotStorage;
        std::array<RecordingSlot, slotCount>& slots;
        std::unique_ptr<LoopEvent[]> events;
        std::atomic<int32_t> eventCount { 0 };
        std::array<std::array<float, laneLength>, 2> lanes {};
        SkelmorFrame output;
        // The event each output voice plays, in the order of the output frame's voices; -1 when its event is gone.
        std::array<int32_t, SkelmorFrame::voiceCapacity> outputEvents {};
        std::atomic<int32_t> loopLength { 0 };
        std::atomic<float> currentPosition { 1.0f };
        std::atomic<bool> busy { false };
        std::atomic<bool> clearRequest { false };
        int32_t recordedSampleRate = 44100;
        std::atomic<double> recordedTempo { 120.0 };
        std::atomic<float> loopStart { 0.0f };
        double recordingEnd = 0.0;
        // Set when a take reached the time limit with the record switch on: a switch held there (a cable, a pedal)
        // starts no new take, which would clear this one, until it has been released.
        bool recordHeldPastLimit = false;
        std::unique_ptr<uint8_t[]> arenaStorage;
        ByteVector::StackAllocator arena;
        std::atomic<float> loopPhase { 0.0f };
    };
}
