#pragma once

#include "modules/framework/AudioBlock.h"
#include "modules/framework/ModuleHostProcessor.h"
#include "modules/framework/SkelmorModule.h"
#include "trackers/recognition/spectral/STFT.h"

#include <array>
#include <atomic>
#include <cstdint>
#include <memory>

// "String Detection": decides on which string each newly started note is played by comparing the harmonic profile of
// its first block with one template per string and fret, and passes on only the notes it could place. The templates
// start from a model and can be relearned a string at a time by playing that string.
class StringDetectionModule final : public SkelmorModule
{
public:
    static constexpr int32_t stringCount = 6;
    static constexpr int32_t fretCount = 24;
    static constexpr int32_t entryCount = 12;
    static constexpr int32_t fftSize = 4096;
    static constexpr int32_t binCount = 1024;
    static constexpr int32_t blockSize = 128;
    static constexpr int32_t pickupParameter = 1;

    explicit StringDetectionModule (ModuleAPI& moduleApi);
    ~StringDetectionModule() override;

    void Prepare (bool flag, int32_t rate, int32_t block) override;
    SkelmorFrame* Process (AudioBlock* audio, SkelmorFrame* frame, bool* extra) override;
    void DrawParameter (int32_t index, Texture* texture, bool highlight) override;
    bool SaveSettings (ByteBuffer& writer) override;
    bool LoadState (const LoadData& state) override;
    void Render (const Sprite& area, const MouseState& mouse, RenderLoop& loop) override;

    // Any thread. Entering learning clears the string's templates before the audio thread next uses them.
    void StartLearning (int32_t string);
    void StopLearning();
    int32_t GetLearnString() const { return learnString.load(); }

    // Display values that may be a block old; any thread.
    float GetTemplate (int32_t string, int32_t fret, int32_t entry) const
    {
        return templates[string][fret][entry].load (std::memory_order_relaxed);
    }
    float GetStringActivity (int32_t string) const
    {
        return stringActivity[(size_t) string].load (std::memory_order_relaxed);
    }
    const SkelmorFrame& GetOutput() const { return output; }
    // Message thread: logs the string takeovers the audio thread counted since the last call, one line for each
    // kind that happened. The face does it as it draws.
    void LogTakeovers();

    // The model template entry of a fret: harmonics fall off the faster the higher the fret.
    static void ModelTemplate (int32_t note, int32_t fret, float (&entries)[entryCount]);

    Texture* barTexture = nullptr;

private:
    // The 12 values at harmonics 0..11 of pitch in the newest spectrum; magnitudes beyond the analysed bins are 0.
    void SampleHarmonics (float pitch, float (&values)[entryCount]);
    void Learn (const SkelmorFrame& input, int32_t string);
    void Detect (const SkelmorFrame& input);
    void Update (const SkelmorFrame& input);
    int32_t BestString (float pitch);

    std::atomic<float> templates[stringCount][fretCount][entryCount];
    std::atomic<int32_t> learnString { -1 };
    // The string whose templates the audio thread clears before it learns, -1 for none.
    std::atomic<int32_t> pendingClear { -1 };
    std::unique_ptr<STFT> stft;
    SkelmorFrame output;
    std::array<std::atomic<float>, stringCount> stringActivity {};
    std::atomic<int32_t> lostNotes { 0 };
    std::atomic<int32_t> skippedNotes { 0 };
    float binsPerHz = 0.1f;
    float mono[AudioBlock::maxSamples] {};
    float magnitudes[binCount] {};
    std::array<int32_t, SkelmorFrame::voiceCapacity> keptIds {};
};

// The rack node "String Detection".
class StringDetectionProcessor final : public ModuleHostProcessor
{
public:
    StringDetectionProcessor (ModuleAPI& motherApi, PluginHostID hostId);
};
