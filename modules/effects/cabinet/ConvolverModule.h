#pragma once

#include "modules/effects/cabinet/CabinetResponse.h"
#include "modules/effects/convolution/ConvolverHandOver.h"
#include "modules/framework/FileBasedSkelmorModule.h"
#include "modules/framework/ModuleHostProcessor.h"

#include <juce_audio_formats/juce_audio_formats.h>

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

class DedicatedInputSource;
class FFT;
struct LoadData;

// "Cabinet": convolves the chain's stereo audio with a short speaker response, either a WAV file or one made from a
// seed. The face tries random cabinets, keeps a liked one and searches (on a worker thread, so that the face keeps
// drawing) for a seed whose spectrum lies near the liked one.
//
// Responses are read, made and prepared off the audio thread and reach it through a lock-free hand-over that carries
// their seed; the module's seed follows once the audio thread has taken the processor.
class ConvolverModule final : public FileBasedSkelmorModule
{
public:
    static constexpr const char* pseudoEntry = "Custom Cabinet";
    static constexpr const char* similarName = "similar";
    static constexpr double maximumFileSeconds = 10.0;
    static constexpr int64_t embedLimitBytes = 10000000;
    static constexpr double searchSeconds = 1.0;

    // The built-in "Cabinet": the saved seed or file, else the default seed.
    ConvolverModule (ModuleAPI& moduleApi, const LoadData& state);
    // A cabinet playing the response file at path.
    ConvolverModule (ModuleAPI& moduleApi, const juce::String& path);
    // A numbered cabinet: the response of the seed, with "Evolve Similar" offered at once.
    ConvolverModule (ModuleAPI& moduleApi, int64_t cabinetSeed);
    ~ConvolverModule() override;

    void Prepare (bool flag, int32_t sampleRate, int32_t blockSize) override;
    SkelmorFrame* Process (AudioBlock* audio, SkelmorFrame* frame, bool* extra) override;
    bool SaveState (ByteBuffer& writer, FileTree* patchArchive, bool embedResources) override;
    bool LoadState (const LoadData& state) override;
    void Render (const Sprite& sprite, const MouseState& mouse, RenderLoop& loop) override;
    PanelSize GetPanelSize (int32_t slot, int32_t columns) override;
    // Decimal digits (none included) make the response of that seed, the pseudo entry remakes the current seed's,
    // "similar" starts the search and anything else is read as a response file, which becomes the current file only
    // when it decodes.
    void LoadFile (const std::string& name) override;

    // The seed the audio thread plays; 0 for a file.
    int64_t GetSeed() const noexcept { return seed.load(); }
    // The seed in decimal when not 0, else the file name.
    std::string CurrentResponseName() const;
    const std::string& GetLikedName() const { return likedName; }
    const std::string& GetLikedLabel() const { return likedLabel; }
    const CabinetResponse::Curve& GetLikedCurve() const { return likedCurve; }
    const CabinetResponse::Curve& GetCurrentCurve() const { return currentCurve; }
    // The current response's first channel, copied.
    std::vector<float> GetResponse();
    // "Like": keeps the current cabinet as the one "Evolve Similar" looks near.
    void Like();
    bool IsSearching() const noexcept { return searching.load(); }
    // Render thread: a finished search's seed becomes the response and goes to the audio thread. True when one did.
    bool CollectSearch();
    // Candidates the last finished search tried.
    int GetSearchCandidates() const noexcept { return searchCandidates.load(); }
    // Before the first block: the engine that tells offline rendering, when the tail blocks are computed in the block.
    void SetRenderEngine (const DedicatedInputSource* renderEngine) { engine = renderEngine; }

private:
    ConvolverModule (ModuleAPI& moduleApi, const std::string& pattern, const std::string& chooserTitle);
    void GenerateResponse (int64_t newSeed);
    bool LoadResponseFromFile (const std::string& path);
    void Install (int64_t tag);
    void StartSearch();
    void StopSearch();
    void DrawResponseCurve (Texture* texture, const CabinetResponse::Curve& curve);
    void RenderButton (const Sprite& sprite, const MouseState& mouse, RenderLoop& loop, Texture* texture, float x,
                       float y, float w, float h, const char* help, const std::function<void()>& onClick);

    std::atomic<int64_t> seed { CabinetResponse::kDefaultSeed };
    std::mutex responseMutex;
    juce::AudioBuffer<float> response;
    int32_t responseRate = CabinetResponse::kRate;
    // Written by Prepare, read by the audio thread.
    std::atomic<int32_t> sampleRate { 0 };
    std::atomic<int32_t> blockSize { 0 };
    juce::AudioFormatManager formats;
    ConvolverHandOver handOver;
    std::shared_ptr<ConvolverProcessor> current;
    const DedicatedInputSource* engine = nullptr;
    juce::MidiBuffer midi;
    bool constructing = true;

    std::string likedName;
    std::string likedLabel;
    std::string lastPlottedName;
    CabinetResponse::Curve currentCurve {};
    CabinetResponse::Curve likedCurve {};
    std::unique_ptr<FFT> curveTransform;

    std::thread searchThread;
    std::atomic<bool> searching { false };
    std::atomic<bool> searchFinished { false };
    std::atomic<bool> stopSearch { false };
    std::atomic<int64_t> foundSeed { 0 };
    std::atomic<int> searchCandidates { 0 };

    Texture* similarTexture = nullptr;
    Texture* randomTexture = nullptr;
    Texture* likeTexture = nullptr;
    Texture* currentPlot = nullptr;
    Texture* likedPlot = nullptr;
};

// The rack node "Cabinet" (for a file, named after the file).
class CabinetProcessor final : public ModuleHostProcessor
{
public:
    CabinetProcessor (ModuleAPI& motherApi, PluginHostID hostId, const LoadData& state);
    CabinetProcessor (ModuleAPI& motherApi, PluginHostID hostId, const juce::String& path);
    CabinetProcessor (ModuleAPI& motherApi, PluginHostID hostId, int64_t cabinetSeed);

    ConvolverModule& GetCabinet() const { return *static_cast<ConvolverModule*> (module); }
};
