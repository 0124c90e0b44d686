#pragma once

#include <juce_audio_processors/juce_audio_processors.h>

#include <memory>
#include <optional>
#include <vector>

// A VST3 plug-in loaded the way a DAW loads it for an offline bounce: the host feeds audio in blocks of a fixed
// length at one rate in non-realtime mode and keeps what comes out. Created and used on the message thread.
class OfflineRender
{
public:
    struct Result
    {
        // The plug-in's output channels over the length of the source.
        juce::AudioBuffer<float> audio;
        // The plug-in's MIDI output, timestamps in seconds from the start of the source.
        juce::MidiMessageSequence midi;
        int blocks = 0;
        double audioSeconds = 0.0;
        // Time spent inside the plug-in's block callback.
        double processSeconds = 0.0;
        // The latency the plug-in reported, in frames, once prepared and after the last block.
        int latencyAtStart = 0;
        int latencyAtEnd = 0;
    };

    // Loads the first VST3 plug-in of the bundle for rendering at the rate in blocks of at most blockSize frames,
    // with all its buses enabled; null, with the reason in error, when it cannot.
    static std::unique_ptr<OfflineRender> Load (const juce::File& bundle, double sampleRate, int blockSize,
                                                juce::String& error);
    ~OfflineRender();

    juce::AudioPluginInstance& GetPlugin() noexcept { return *plugin; }
    const juce::PluginDescription& GetDescription() const noexcept { return description; }
    double GetSampleRate() const noexcept { return sampleRate; }
    int GetBlockSize() const noexcept { return blockSize; }

    // Hands a state saved by SaveState to the plug-in; false, with the reason in error, for a file that is not one.
    bool LoadState (const juce::MemoryBlock& state, juce::String& error);
    juce::MemoryBlock SaveState();
    // Sets the plug-in's parameter "Patch Bay <number>" to a normalised value; false when it has none of that name.
    bool SetPatchBay (int number, float value);
    // Renders with the host's transport playing from the start at the tempo (beats a minute, four beats a bar), as a
    // DAW bounce of a song does; without it the plug-in sees no transport.
    void PlayTransport (double beatsPerMinute);
    // Cuts the render's blocks to these lengths in turn, the last one repeating to the end (each from 1 to the block
    // size), as a host that splits its cycles does; without them every block is of the block size.
    void CutBlocks (std::vector<int> lengths) { blockLengths = std::move (lengths); }
    // Plays this many frames of silence ahead of the source with the transport stopped at 0, as a DAW's pre-roll
    // does, and then the source with the transport rolling from 0 (at 120 beats a minute without PlayTransport). The
    // pre-roll's last block ends where it ends. The result starts with the source's first frame.
    void PreRoll (int frames);

    // Prepares the plug-in, feeds it the source block by block, stops it as a host's stop does (the transport stops,
    // a reset, and one more block whose note and pedal releases come at the end of the source) and releases it again. The
    // source's channels go onto the plug-in's inputs; a mono input hears the average of them all. The blocks run on a thread of their
    // own, as a DAW's render thread, while this (message) thread keeps serving the plug-in.
    Result Render (const juce::AudioBuffer<float>& source);

    // One cycle of a host's: its length (1 to the block size), what the play head says of it (with a transport),
    // whether the host plays it offline or bypasses the plug-in, and the source's frame its sound begins at, where its
    // output is kept (frames outside the source play silence and are dropped); a cycle without one plays silence and
    // its output is dropped.
    struct Cycle
    {
        int frames = 0;
        int64_t position = 0;
        bool rolling = true;
        bool offline = true;
        bool bypassed = false;
        std::optional<int> sourceFrame;
    };

    // As Render, with the host's cycles as given, in place of those the block size, the cut and the pre-roll make.
    Result Play (const juce::AudioBuffer<float>& source, const std::vector<Cycle>& cycles);

private:
    OfflineRender (std::unique_ptr<juce::AudioPluginInstance> instance, const juce::PluginDescription& description,
                   double sampleRate, int blockSize);

    std::vector<Cycle> CyclesFor (int sourceFrames) const;
    void PlayCycles (const juce::AudioBuffer<float>& source, const std::vector<Cycle>& cycles, Result& result);
    int ReportedLatency();

    // A transport that plays from sample 0 at a fixed tempo and stops at the end of the render; the render thread
    // moves it before each block.
    class PlayingTransport final : public juce::AudioPlayHead
    {
    public:
        explicit PlayingTransport (double rate) : sampleRate (rate) {}
        juce::Optional<PositionInfo> getPosition() const override;

        double tempo = 120.0;
        int64_t sample = 0;
        bool playing = true;
        const double sampleRate;
    };

    std::unique_ptr<juce::AudioPluginInstance> plugin;
    std::unique_ptr<PlayingTransport> transport;
    juce::PluginDescription description;
    double sampleRate;
    int blockSize;
    std::vector<int> blockLengths;
    int preRollFrames = 0;
};
