/*
 * Plays stereo audio through a speaker response that comes from a seed or a file, and draws the
 * face that picks one. Every new response takes the same path: it is stored in response under
 * responseMutex, Install builds and prepares a processor from it and publishes that with a tag,
 * and Process takes it at the start of a block and stores the tag as the seed. Tag 0 stands for a
 * file or for no response. The search worker never touches the response; it leaves its result in
 * atomics, which Render collects through CollectSearch.
 */
#include "modules/effects/cabinet/ConvolverModule.h"

#include "common/Utf8Text.h"
#include "dsp/fft/FFT.h"
#include "modules/effects/convolution/ImpulseResponseFile.h"
#include "modules/framework/AudioBlock.h"
#include "modules/framework/DedicatedAudioInput.h"
#include "rack_api/ModuleAPI.h"
#include "modules/framework/ModuleParameterText.h"
#include "modules/framework/PanelWidgets.h"
#include "state/ByteBuffer.h"
#include "state/LoadData.h"
#include "state/TextTree.h"
#include "ui/render/CommandBuffer.h"
#include "ui/render/Texture.h"
#include "ui/views/HoverLight.h"
#include "ui/views/MouseState.h"
#include "ui/views/Style.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>

namespace
{
    constexpr int cabinetMaximumBlock = AudioBlock::maxSamples;

    // Gives an empty string for a node without children, which SignedDecimal then reads as 0.
    std::string FirstCabinetValue (const TextTreeNode& node)
    {
        return node.childCount > 0 && node.children[0] != nullptr ? node.children[0]->GetText (true) : std::string();
    }

    // As the C library reads it: leading decimal digits with a sign, saturated; 0 when there are none.
    int64_t SignedDecimal (const std::string& text)
    {
        return static_cast<int64_t> (std::strtoll (text.c_str(), nullptr, 10));
    }

    // Empty text passes as well. A sign does not: LoadFile takes "42" as a seed but "-5" as a file
    // name.
    bool OnlyDigits (const std::string& text)
    {
        return std::all_of (text.begin(), text.end(), [] (char c) { return c >= '0' && c <= '9'; });
    }

    // Zero is left out because it is the tag of a file, and negative values because their minus
    // sign would make LoadFile look for a file.
    int64_t PositiveRandomSeed()
    {
        juce::Random random;
        int64_t value = 0;
        while (value <= 0)
            value = random.nextInt64();
        return value;
    }

    // Clamps first, so that a level outside 0 to 255 cannot spill into another channel; 128 gives
    // 0xff808080.
    uint32_t OpaqueGrey (int level)
    {
        const auto v = static_cast<uint32_t> (std::clamp (level, 0, 255));
        return 0xff000000u | (v << 16) | (v << 8) | v;
    }
}

// Shared by the public constructors, which delegate here and then choose the response.
// constructing stays true until they clear it; meanwhile GenerateResponse and LoadResponseFromFile
// store the seed themselves, since no block may have run yet to do so.
ConvolverModule::ConvolverModule (ModuleAPI& moduleApi, const std::string& pattern, const std::string& chooserTitle)
    : FileBasedSkelmorModule (moduleApi, pattern, chooserTitle, 1),
      curveTransform (CreateFFT (CabinetResponse::kTransformSize))
{
    formats.registerBasicFormats();
    VeskModule::SetParameterValue (0, 1.0f);
    api->StoreParameterDefaults (api->GetHostId());
    similarTexture = api->CreateButtonTexture ("Evolve Similar", 0);
    randomTexture = api->CreateButtonTexture ("Random", 0);
    likeTexture = api->CreateButtonTexture ("Like", 0);
    currentPlot = api->CreateTexture (1);
    likedPlot = api->CreateTexture (1);

    // If the format is already known, the first response can be installed at once. Otherwise the
    // rate stays 0, Install does nothing, and the first valid Prepare builds the processor.
    int rate = 0, block = 0;
    api->GetAudioFormat (rate, block);
    if (rate > 0 && block > 0 && block <= cabinetMaximumBlock)
    {
        sampleRate = rate;
        blockSize = block;
    }
}

ConvolverModule::ConvolverModule (ModuleAPI& moduleApi, const LoadData& state)
    : ConvolverModule (moduleApi, "*.wav;*.wav.bookmark", "Select a Cabinet IR file")
{
    if (! LoadSavedState (state))
        seed = CabinetResponse::kDefaultSeed;
    constructing = false;
    ResolveResourceFile (*this, "cabinets", pseudoEntry, false);
    // While constructing, LoadState only stores a saved seed, so its response is made here, once.
    // A file that was read has set currentPath and its own response already.
    if (currentPath.isEmpty())
        GenerateResponse (seed.load());
}

ConvolverModule::ConvolverModule (ModuleAPI& moduleApi, const juce::String& path)
    : ConvolverModule (moduleApi, "*.wav", "Select a Cabinet IR file")
{
    seed = 0;
    currentPath = path;
    constructing = false;
    ResolveResourceFile (*this, "cabinets", pseudoEntry, false);
    // A file no reader accepts leaves the response empty: the processor then passes the audio unchanged.
    if (! LoadResponseFromFile (path.toStdString()))
        Install (0);
}

ConvolverModule::ConvolverModule (ModuleAPI& moduleApi, int64_t cabinetSeed)
    : ConvolverModule (moduleApi, "*.wav", "Select a Cabinet IR file (*.wav)")
{
    // Stored directly, because with a known format GenerateResponse leaves the seed to Process,
    // and CurrentResponseName below needs it now. Only likedName is set, not likedLabel, so the
    // face offers the search button without a second plot.
    seed = cabinetSeed;
    constructing = false;
    ResolveResourceFile (*this, "cabinets", pseudoEntry, false);
    GenerateResponse (cabinetSeed);
    if (likedName.empty())
        likedName = CurrentResponseName();
}

ConvolverModule::~ConvolverModule()
{
    // The worker writes to members of this object, and destroying a std::thread that is still
    // joinable ends the program, so it is joined before anything is torn down.
    StopSearch();
    current.reset();
}

std::string ConvolverModule::CurrentResponseName() const
{
    if (const int64_t value = seed.load(); value != 0)
        return std::to_string (value);
    return currentPath.toStdString();
}

std::vector<float> ConvolverModule::GetResponse()
{
    const std::lock_guard<std::mutex> lock (responseMutex);
    if (response.getNumChannels() == 0)
        return {};
    const float* samples = response.getReadPointer (0);
    return std::vector<float> (samples, samples + response.getNumSamples());
}

// Builds a processor for the present format from the stored response and publishes it with the tag
// that Process will store as the seed. Without a valid format it returns with nothing published;
// the response stays stored, and Prepare calls this again once a format is known. Do not call it
// with responseMutex held, since it takes that lock itself.
void ConvolverModule::Install (int64_t tag)
{
    std::shared_ptr<ConvolverProcessor> processor;
    {
        const std::lock_guard<std::mutex> lock (responseMutex);
        if (sampleRate <= 0 || blockSize <= 0)
            return;
        processor = std::make_shared<ConvolverProcessor> (&response, responseRate);
        processor->setPlayConfigDetails (2, 2, sampleRate.load(), blockSize.load());
        processor->prepareToPlay (sampleRate.load(), blockSize.load());
    }
    handOver.Publish (std::move (processor), static_cast<uint64_t> (tag));
}

void ConvolverModule::GenerateResponse (int64_t newSeed)
{
    // A fresh buffer: one left long by a file would keep its length, and the convolution its cost.
    juce::AudioBuffer<float> generated;
    CabinetResponse::Generate (newSeed, generated);
    {
        // The response is generated before the lock is taken, which is then held only for the
        // move. The rate belongs to the samples and changes under the same lock, so Install never
        // pairs one response with the rate of another.
        const std::lock_guard<std::mutex> lock (responseMutex);
        response = std::move (generated);
        responseRate = CabinetResponse::kRate;
    }
    // An empty path is what marks a seeded cabinet: SaveState then writes the seed, and Render
    // names the plot by it.
    currentPath.clear();
    // With no processor to carry it, the seed changes at once.
    if (sampleRate <= 0 || constructing)
        seed.store (newSeed);
    Install (newSeed);
}

bool ConvolverModule::LoadResponseFromFile (const std::string& path)
{
    juce::AudioBuffer<float> samples;
    int32_t rate = 0;
    // Decodes into a local buffer, so a refused file leaves the response, the path and the playing
    // processor as they were. An empty refusal means success.
    if (const auto refusal = LoadImpulseResponseFile (formats, path, samples, maximumFileSeconds, rate); ! refusal.empty())
    {
        api->ShowMessage (juce::File (TextFromUtf8 (path)).getFileName().toStdString() + ": " + refusal);
        return false;
    }
    {
        const std::lock_guard<std::mutex> lock (responseMutex);
        response = std::move (samples);
        responseRate = rate;
    }
    currentPath = TextFromUtf8 (path);
    if (sampleRate <= 0 || constructing)
        seed.store (0);
    Install (0);
    return true;
}

// The order of the tests matters: a name made of digits alone is a seed even if a file bears that
// name, and only what matches nothing else is read as a file. "42" makes the response of seed 42,
// "similar" starts the search and "a.wav" is decoded.
void ConvolverModule::LoadFile (const std::string& name)
{
    if (IsPseudoEntry (name) || name == std::string ("/") + pseudoEntry)
        GenerateResponse (seed.load());
    else if (OnlyDigits (name))
        GenerateResponse (SignedDecimal (name));
    else if (name == similarName)
        StartSearch();
    else
        LoadResponseFromFile (name);
    fileSelector.Invalidate();
}

void ConvolverModule::StartSearch()
{
    if (searching.load())
        return;
    // A worker that has returned is still joinable, and assigning a new thread over a joinable one
    // would end the program.
    if (searchThread.joinable())
        searchThread.join();
    // The flags are reset before the thread starts. Reset later, they could wipe out the new
    // worker's finish signal, or a stop left from before could end its search after one batch.
    searching = true;
    searchFinished = false;
    stopSearch = false;
    // The worker gets its own copy, so pressing "Like" during a search cannot change the curve
    // under it.
    const CabinetResponse::Curve liked = likedCurve;
    searchThread = std::thread ([this, liked]
    {
        juce::Random random;
        juce::AudioBuffer<float> candidates;
        int evaluated = 0;
        const int64_t found = CabinetResponse::FindSimilarSeed (liked, candidates, random, searchSeconds, stopSearch,
                                                                evaluated);
        // The results are stored before searchFinished, so whoever sees that flag set also sees
        // the seed and the count that belong to it.
        foundSeed = found;
        searchCandidates = evaluated;
        searchFinished = true;
    });
}

// Waits for the worker, which looks at the flag only between batches of 100 candidates, so the
// wait can last for the rest of one batch. With no thread to join it just sets the flags.
void ConvolverModule::StopSearch()
{
    stopSearch = true;
    if (searchThread.joinable())
        searchThread.join();
    searching = false;
}

bool ConvolverModule::CollectSearch()
{
    // The exchange consumes the signal, so each finished search is installed once. StopSearch then
    // joins the ended worker and clears searching, which lets StartSearch run again.
    if (! searchFinished.exchange (false))
        return false;
    StopSearch();
    GenerateResponse (foundSeed.load());
    return true;
}

void ConvolverModule::Like()
{
    likedName = CurrentResponseName();
    likedLabel = currentPath.isNotEmpty() ? currentPath.toStdString() : std::to_string (seed.load());
    {
        // The lock also covers curveTransform, whose input frame is shared with the plot code in
        // Render. An empty response gives count 0 and a null pointer, which leaves the curve all
        // zeros.
        const std::lock_guard<std::mutex> lock (responseMutex);
        const int count = response.getNumChannels() > 0 ? response.getNumSamples() : 0;
        CabinetResponse::ComputeCurve (*curveTransform, count, count > 0 ? response.getReadPointer (0) : nullptr,
                                       likedCurve);
    }
    DrawResponseCurve (likedPlot, likedCurve);
}

void ConvolverModule::Prepare (bool, int32_t rate, int32_t block)
{
    handOver.Collect();
    if (rate <= 0 || block <= 0 || block > cabinetMaximumBlock)
        return;
    // An unchanged format keeps the processor that is playing; a new one would start without the
    // tail of the old.
    if (rate == sampleRate.load() && block == blockSize.load())
        return;
    sampleRate = rate;
    blockSize = block;
    // The old processor was prepared for the former rate and block. The new one is built from the
    // response already held, so neither the seed nor the file is read again.
    Install (currentPath.isEmpty() ? seed.load() : 0);
}

SkelmorFrame* ConvolverModule::Process (AudioBlock* audio, SkelmorFrame* frame, bool*)
{
    uint64_t taken = 0;
    // Taken before the enable test, so that the seed follows a new response even while the cabinet
    // is switched off.
    if (handOver.Take (current, taken))
        seed.store (static_cast<int64_t> (taken));
    ConvolverProcessor* processor = current.get();
    if (audio == nullptr || processor == nullptr || GetParameterValue (0, true) <= 0.5f)
        return frame;
    // The processor was prepared for blockSize samples, so a longer block is passed on
    // unprocessed.
    const int n = audio->count;
    // A processor without a response would pass the block unchanged; doubling it then would only boost the dry
    // signal.
    if (n <= 0 || n > blockSize.load (std::memory_order_relaxed) || processor->GetMode() == ConvolverProcessor::noResponse)
        return frame;

    StereoBuffer* stereo = audio->GetStereo();
    float* channels[2] = { stereo->left, stereo->right };
    // The buffer only refers to the two channels, so processBlock works in place and no samples
    // are copied.
    juce::AudioBuffer<float> wrapped (channels, 2, n);
    processor->SetOffline (engine != nullptr && engine->IsNonRealtime());
    processor->processBlock (wrapped, midi);
    juce::FloatVectorOperations::multiply (stereo->left, 2.0f, n);
    juce::FloatVectorOperations::multiply (stereo->right, 2.0f, n);
    return frame;
}

// Writes either the file or a line such as "seed : 42", never both, then the enable switch. The
// seed is the one Process last took over, or the one stored directly when there was no processor
// to carry it.
bool ConvolverModule::SaveState (ByteBuffer& writer, FileTree* patchArchive, bool embedResources)
{
    if (currentPath.isNotEmpty())
        StoreResourceInPatch (*this, writer, patchArchive, embedResources, ".wav", embedLimitBytes);
    else
        AppendText (writer, ("seed : " + std::to_string (seed.load()) + "\n").c_str());
    WriteModuleParameter (*this, writer, "enable", 0);
    return true;
}

// Reads all children first and settles the response after the loop. A file that was kept but
// cannot be played wins over a seed, and so does a file that was read. The result is false when
// neither a seed nor a file was found, even if "enable" was read.
bool ConvolverModule::LoadState (const LoadData& data)
{
    const TextTreeNode* node = data.state;
    if (node == nullptr)
        return false;
    bool seedRead = false;
    bool fileRead = false;
    bool fileKept = false;
    for (int32_t i = 0; i < node->childCount; ++i)
    {
        const TextTreeNode* child = node->children[i];
        if (child == nullptr)
            continue;
        if (child->name == "enable")
            ReadModuleParameter (*this, *child, 0, ScalarSource (1.0f));
        else if (child->name == "seed")
        {
            // Only noted here; the response is made after the loop, as a "file" child may still
            // follow.
            seed.store (SignedDecimal (FirstCabinetValue (*child)));
            currentPath.clear();
            seedRead = true;
        }
        else if (child->name == "file")
        {
            const auto path = RestoreFile (child, data, "Cabinet", "");
            fileRead = ! path.empty() && LoadResponseFromFile (path);
            // The cabinet then passes the audio unchanged rather than play a response the user did not choose.
            if ((! path.empty() && ! fileRead) || FileRefused())
            {
                if (! path.empty())
                    KeepUnplayableFile (path);
                seed.store (0);
                seedRead = false;
                fileKept = true;
            }
        }
    }
    // Emptying the response makes the next processor report noResponse, at which Process hands the
    // audio on unchanged.
    if (fileKept)
    {
        {
            const std::lock_guard<std::mutex> lock (responseMutex);
            response.setSize (0, 0);
        }
        if (! constructing)
            Install (0);
    }
    else if (seedRead && ! fileRead && ! constructing)
        GenerateResponse (seed.load());
    return seedRead || fileRead || fileKept;
}

void ConvolverModule::DrawResponseCurve (Texture* texture, const CabinetResponse::Curve& curve)
{
    if (texture == nullptr)
        return;
    texture->Clear();
    texture->DrawRoundedRectIn (0xff333333u, 0.01f, 0.01f, 0.98f, 0.98f, 0.03f, 0.0f);
    // 128 strips of this height fill 0.94 of the texture, from 0.03 to 0.97. Bin 127 is drawn at
    // the top and bin 0 at the bottom.
    constexpr float strip = 0.00734375f;
    for (int i = 127; i >= 0; --i)
    {
        // The square root lifts weak bins: a value of 0.01 gives sqrt (0.3) = 0.55, grey level
        // 140, and from 1/30 up a strip is white.
        const float level = std::min (1.0f, std::sqrt (30.0f * std::max (0.0f, curve[static_cast<size_t> (i)])));
        texture->DrawRoundedRectIn (OpaqueGrey (static_cast<int> (std::lround (255.0f * level))), 0.02f,
                                    0.03f + static_cast<float> (127 - i) * strip, 0.96f, strip, 0.0f, 0.0f);
    }
    texture->SetColour ((128u << 24) | (13u << 16) | (13u << 8) | 13u);
    texture->DrawRoundedRect (0.015f, 0.015f, 0.97f, 0.97f, 0.05f, 0.03f);
    const Style* style = GetStyle();
    const float text = std::clamp (style != nullptr ? style->textLevel : 0.85f, 0.0f, 1.0f);
    texture->SetColour (OpaqueGrey (static_cast<int> (std::lround (255.0f * text))));
}

void ConvolverModule::RenderButton (const Sprite& sprite, const MouseState& mouse, RenderLoop& loop,
                                    Texture* texture, float x, float y, float w, float h, const char* help,
                                    const std::function<void()>& onClick)
{
    Sprite button;
    PlaceSprite (button, sprite, texture, x, y, w, h);
    if (texture != nullptr)
        texture->SetSize (button.w, button.h);
    const bool hovered = MouseInside (mouse, button);
    PlaceButton (loop, button, texture, hovered);
    if (hovered)
        api->SetStatusText (help, false);
    // The action runs at once, inside this frame, so what Render draws after the buttons can
    // already show its effect. A click counts only while mouseTaken is 0.
    if (mouse.clicked > 0 && mouse.mouseTaken == 0 && hovered)
        onClick();
}

void ConvolverModule::Render (const Sprite& sprite, const MouseState& mouse, RenderLoop& loop)
{
    handOver.Collect();
    CollectSearch();
    FileBasedSkelmorModule::Render (sprite, mouse, loop);

    constexpr float x0 = 0.05f, b = 0.9f, h = 0.08f;
    if (! likedName.empty())
        RenderButton (sprite, mouse, loop, similarTexture, x0, 0.64f, b, h,
                      "Generate a new Cabinet IR that is somewhat similar to the liked Cabinet.",
                      [this] { LoadFile (similarName); });
    // The seed travels as decimal text through LoadFile, the same way in as for a chosen file, so
    // the selector is invalidated here too.
    RenderButton (sprite, mouse, loop, randomTexture, x0, 0.55f, 0.7f * b, h, "Generate a new random Cabinet IR.",
                  [this] { LoadFile (std::to_string (PositiveRandomSeed())); });
    RenderButton (sprite, mouse, loop, likeTexture, x0 + 0.7f * b, 0.55f, 0.3f * b, h,
                  "Find a random Cabinet you like to evolve similar Cabinets out of it.", [this] { Like(); });

    const std::string name = currentPath.isNotEmpty() ? currentPath.toStdString() : std::to_string (seed.load());
    // The curve is computed only when the name changes. The seed changes once Process has taken
    // the new processor, and by then the response already holds the new samples, so the plot can
    // follow a few frames late but matches its name.
    if (name != lastPlottedName)
    {
        lastPlottedName = name;
        {
            const std::lock_guard<std::mutex> lock (responseMutex);
            const int count = response.getNumChannels() > 0 ? response.getNumSamples() : 0;
            CabinetResponse::ComputeCurve (*curveTransform, count, count > 0 ? response.getReadPointer (0) : nullptr,
                                           currentCurve);
        }
        DrawResponseCurve (currentPlot, currentCurve);
    }

    Sprite plot;
    // Tests likedLabel, which only Like sets. The two plots then share the width 0.9 as 0.63 and
    // 0.27, in line with the "Random" and "Like" buttons below them.
    if (! likedLabel.empty())
    {
        PlaceSprite (plot, sprite, currentPlot, x0, 0.22f, 0.7f * b, 0.33f);
        QueueTextured (loop, plot, currentPlot);
        PlaceSprite (plot, sprite, likedPlot, x0 + 0.7f * b, 0.22f, 0.3f * b, 0.33f);
        QueueTextured (loop, plot, likedPlot);
    }
    else
    {
        PlaceSprite (plot, sprite, currentPlot, x0, 0.22f, b, 0.33f);
        QueueTextured (loop, plot, currentPlot);
    }
    PlaceEnableSwitch (*this, sprite, mouse, true, 32);
}

PanelSize ConvolverModule::GetPanelSize (int32_t, int32_t)
{
    PanelSize size;
    size.width = 2.0f;
    size.colour = 0xff000000;
    return size;
}

//==============================================================================

CabinetProcessor::CabinetProcessor (ModuleAPI& motherApi, PluginHostID hostId, const LoadData& state)
    : ModuleHostProcessor (motherApi, "Cabinet", "Cabinet", hostId)
{
    // GetCabinet casts module back to ConvolverModule without a check, so each constructor must
    // store that type and no other.
    module = new ConvolverModule (moduleApi, state);
}

// The node is named after the last part of the path: "/irs/a.wav" shows as "a.wav".
CabinetProcessor::CabinetProcessor (ModuleAPI& motherApi, PluginHostID hostId, const juce::String& path)
    : ModuleHostProcessor (motherApi, juce::File::createFileWithoutCheckingPath (path).getFileName(), "Cabinet", hostId)
{
    module = new ConvolverModule (moduleApi, path);
}

CabinetProcessor::CabinetProcessor (ModuleAPI& motherApi, PluginHostID hostId, int64_t cabinetSeed)
    : ModuleHostProcessor (motherApi, "Cabinet", "Cabinet", hostId)
{
    module = new ConvolverModule (moduleApi, cabinetSeed);
}
