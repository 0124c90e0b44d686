#pragma once

#include "modules/effects/convolution/ConvolverHandOver.h"
#include "modules/framework/FileBasedSkelmorModule.h"
#include "modules/framework/ModuleHostProcessor.h"

#include <juce_audio_formats/juce_audio_formats.h>

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>

class DedicatedInputSource;
struct LoadData;

// "Reverb": a stereo convolution reverb whose response is either a room made from a 64-bit seed (whose top bytes
// are the ROOM SIZE, DAMPING and REFLECTION knobs) or a WAV file. DRY / WET mixes the input with the convolution.
//
// Responses are read, made and prepared only off the audio thread (construction, Prepare, the face) and reach the
// audio thread through a lock-free hand-over that also carries the seed they were made from.
class ReverbModule final : public FileBasedSkelmorModule
{
public:
    static constexpr int32_t mixParameter = 0;
    static constexpr int32_t sizeParameter = 2;
    static constexpr int32_t dampingParameter = 3;
    static constexpr int32_t reflectionParameter = 4;
    static constexpr const char* pseudoEntry = "Custom Room Reverb";
    static constexpr double maximumFileSeconds = 30.0;
    static constexpr int64_t embedLimitBytes = 10000000;

    ReverbModule (ModuleAPI& moduleApi, const LoadData& state);
    ~ReverbModule() override;

    // 0 sets the mix, 2 to 4 the room knobs (which shape the next room made), each clamped to 0..1.
    ModulationSource* SetParameterValue (int32_t index, float value) override;
    // Off the audio thread: a new rate or block length rebuilds the processor for it.
    void Prepare (bool flag, int32_t sampleRate, int32_t blockSize) override;
    SkelmorFrame* Process (AudioBlock* audio, SkelmorFrame* frame, bool* extra) override;
    void DrawHeader (const std::string& title) override;
    void DrawParameter (int32_t index, Texture* texture, bool highlight) override;
    bool SaveState (ByteBuffer& writer, FileTree* patchArchive, bool embedResources) override;
    bool LoadState (const LoadData& state) override;
    bool LoadBinaryState (const void* data, int32_t size) override;
    void Render (const Sprite& sprite, const MouseState& mouse, RenderLoop& loop) override;
    PanelSize GetPanelSize (int32_t slot, int32_t columns) override;
    // Decimal digits make the room of that seed; the pseudo entry makes a new random room; anything else is read as
    // a response file, which becomes the current file only when it decodes as audio.
    void LoadFile (const std::string& name) override;

    void GenerateResponse (uint64_t seed);
    // False when the file does not decode; nothing changes then.
    bool LoadResponseFromFile (const std::string& path);
    // The seed of the response the audio thread plays; 0 for a file.
    uint64_t GetSeed() const noexcept { return seed.load(); }
    // A seed from the UI-side room knobs and 40 fresh random bits.
    uint64_t NewRandomSeed();
    void NewRandomRoom();
    void DrawResponse (Texture* texture);
    // Samples per channel of the response last read or made, 0 for none.
    int GetResponseLength();
    // Before the first block: the engine that tells offline rendering, when the tail blocks are computed in the block.
    void SetRenderEngine (const DedicatedInputSource* renderEngine) { engine = renderEngine; }

private:
    void Install();
    void SetRoomKnobs (uint64_t fromSeed);
    void SetMix (float value);
    void ApplyPendingFile (const std::string& path);

    std::atomic<uint64_t> seed;
    std::mutex responseMutex;
    juce::AudioBuffer<float> response;
    int32_t responseRate = 44100;
    uint64_t responseSeed;
    // Written by Prepare, read by the audio thread.
    std::atomic<int32_t> sampleRate { 0 };
    std::atomic<int32_t> blockSize { 0 };
    juce::AudioFormatManager formats;
    Texture* generateTexture = nullptr;
    Texture* plotTexture = nullptr;
    ConvolverHandOver handOver;
    std::shared_ptr<ConvolverProcessor> current;
    const DedicatedInputSource* engine = nullptr;
    juce::AudioBuffer<float> scratch;
    juce::MidiBuffer midi;
    bool constructing = true;
    // Set when the response changes; the face redraws the plot on its own thread.
    std::atomic<bool> plotChanged { true };
};

// The rack node "Reverb".
class ReverbProcessor final : public ModuleHostProcessor
{
public:
    ReverbProcessor (ModuleAPI& motherApi, PluginHostID hostId, const LoadData& state);

    ReverbModule& GetReverb() const { return *static_cast<ReverbModule*> (module); }
};
