#pragma once

#include "shell/engine/ExternalAudioControl.h"

#include <juce_audio_formats/juce_audio_formats.h>
#include <juce_events/juce_events.h>

#include <array>
#include <atomic>
#include <cstdint>
#include <memory>
#include <vector>

class SkelmorEngine;

// A stretch of an external recording in which one MIDI key sounds: frames fromFrame up to, not including, toFrame.
struct NoteStretch
{
    int32_t fromFrame = 0;
    int32_t toFrame = 0;
    int32_t key = 0;

    bool operator== (const NoteStretch&) const = default;
};

// One loaded recording: the looping source of its audio (none when it cannot be opened) and the stretches of its
// sidecar. framesPlayed belongs to the audio thread once the file is current.
struct AudioSystemFile
{
    int64_t framesPlayed = 0;
    juce::String filePath;
    std::unique_ptr<juce::AudioFormatReaderSource> readerSource;
    std::vector<NoteStretch> noteStretches;
};

// The interface's external recording: a file that plays in place of the live input, with the note its sidecar names
// for each stretch. Loaded on the message thread; read block by block on the audio thread through a plain atomic
// pointer; unloaded by the engine whenever its transport stops, which may be on the audio thread. A replaced file is
// handed to the message thread and closed there once no block can still be reading it.
class ExternalAudioSystem final : public ExternalAudioControl, private juce::AsyncUpdater
{
public:
    static constexpr int maximumBlock = 256;

    explicit ExternalAudioSystem (SkelmorEngine& engine);
    ~ExternalAudioSystem() override;

    void SetFile (const juce::String& path) override;

    // Audio thread. With a file current: writes its next n frames (n ≤ maximumBlock) as one channel into mono
    // (silence when its audio could not be opened), counts them, and gives the frames played, the file's length (0
    // without audio) and the key of the first stretch holding the frames played (-1 when none). False without a file.
    bool ReadBlock (float* mono, int n, int64_t& framesPlayed, int64_t& length, int32_t& key);

    bool HasFile() const { return currentFile.load() != nullptr; }

    // The stretches a sidecar text names; a region open at "<group>" or at the end of the text gives one as well.
    static std::vector<NoteStretch> ReadNoteStretches (const juce::String& text);

private:
    void handleAsyncUpdate() override;
    void Retire (AudioSystemFile* file);

    SkelmorEngine& engine;
    std::atomic<AudioSystemFile*> currentFile { nullptr };
    // Set while a block reads the current file: a file replaced while it is clear is no longer read.
    std::atomic<bool> reading { false };
    std::array<std::atomic<AudioSystemFile*>, 4> retiredFiles {};
    juce::AudioBuffer<float> fileBuffer { 2, maximumBlock };
};
