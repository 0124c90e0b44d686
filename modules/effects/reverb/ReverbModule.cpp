/*
 * Convolves stereo blocks with an impulse response and blends the result with the input.
 * GenerateResponse and LoadResponseFromFile fill the shared response under responseMutex, then
 * Install prepares a processor from it and publishes it with its seed. Process picks that pair up
 * at the start of a block and takes no lock itself. An empty currentPath means the module plays a
 * room made from the seed, otherwise a file, and saving, loading and the face all branch on that.
 * Install needs a rate and block length, so a response that arrives earlier waits until Prepare
 * supplies them.
 */
#include "modules/effects/reverb/ReverbModule.h"

#include "common/Utf8Text.h"
#include "modules/effects/convolution/ImpulseResponseFile.h"
#include "modules/effects/reverb/RoomResponse.h"
#include "modules/framework/AudioBlock.h"
#include "modules/framework/DedicatedAudioInput.h"
#include "rack_api/ModuleAPI.h"
#include "modules/framework/ModuleParameterText.h"
#include "modules/framework/PanelWidgets.h"
#include "state/ByteBuffer.h"
#include "state/LoadData.h"
#include "state/ResourceConfinement.h"
#include "state/TextTree.h"
#include "ui/render/CommandBuffer.h"
#include "ui/render/Texture.h"
#include "ui/views/HoverLight.h"
#include "ui/views/MouseState.h"
#include "ui/views/Style.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstring>
#include <vector>

namespace
{
    // The scratch buffer has this length, and both the constructor and Prepare refuse longer
    // blocks, so the copies in Process fit.
    constexpr int maximumBlock = 256;

    // A missing or null first child gives an empty string, which LeadingInteger turns into 0.
    std::string FirstValue (const TextTreeNode& node)
    {
        return node.childCount > 0 && node.children[0] != nullptr ? node.children[0]->GetText (true) : std::string();
    }

    // The leading signed decimal digits; 0 when there are none.
    int64_t LeadingInteger (const std::string& text)
    {
        // from_chars leaves this 0 untouched when the number does not fit in 64 bits. It accepts a
        // minus sign, which SaveState writes for seeds with the top bit set.
        int64_t value = 0;
        std::from_chars (text.data(), text.data() + text.size(), value);
        return value;
    }

    // Goes from the last byte down, so the first byte ends up lowest: 01 02 gives 0x0201. The
    // count may be at most 8.
    uint64_t LittleEndian (const uint8_t* bytes, int count)
    {
        uint64_t value = 0;
        for (int i = count - 1; i >= 0; --i)
            value = (value << 8) | bytes[i];
        return value;
    }

    // The four bytes after offset as a float, missing bytes read as 0.
    float MixFromBytes (const uint8_t* bytes, int32_t size, int32_t offset)
    {
        // Starts as zeros so that a record cut short still gives a defined value: with size 11 and
        // offset 9, two bytes are read and two stay 0.
        uint8_t word[4] {};
        for (int i = 0; i < 4 && offset + i < size; ++i)
            word[i] = bytes[offset + i];
        const auto bits = static_cast<uint32_t> (LittleEndian (word, 4));
        // Copying the bits reinterprets them as a float without breaking the aliasing rules.
        float value;
        std::memcpy (&value, &bits, sizeof value);
        return value;
    }

    // True for an empty text as well, since no character fails the test.
    bool AllDigits (const std::string& text)
    {
        return std::all_of (text.begin(), text.end(), [] (char c) { return c >= '0' && c <= '9'; });
    }
}

// Restores the saved state before making any room, so the response is generated once, from the
// final seed. While constructing is true, LoadState skips its own generation, and a loaded
// response sets the seed at once.
ReverbModule::ReverbModule (ModuleAPI& moduleApi, const LoadData& state)
    : FileBasedSkelmorModule (moduleApi, "*.wav;*.wav.bookmark", "Select a Reverb IR file (*.wav)", 1),
      seed (RoomSeed::kDefault),
      responseSeed (RoomSeed::kDefault),
      scratch (2, maximumBlock)
{
    // Has to come before LoadSavedState, which may decode a WAV file with these formats.
    formats.registerBasicFormats();
    generateTexture = api->CreateButtonTexture ("Generate", 0);
    plotTexture = api->CreateTexture (1);
    for (int32_t index : { mixParameter, sizeParameter, dampingParameter, reflectionParameter })
        VeskModule::SetParameterValue (index, 0.5f);
    api->SetParameterState (0, mixParameter, 3);
    const int host = api->GetHostId();
    api->SetParameterHelpText (host, sizeParameter, "Room size");
    api->SetParameterHelpText (host, dampingParameter, "Room damping");
    api->SetParameterHelpText (host, reflectionParameter, "Room reflections");
    api->StoreParameterDefaults (host);

    // The rate and block length stay 0 when the host has none yet or the block is too long;
    // Install then does nothing until Prepare brings a usable format.
    int rate = 0, block = 0;
    api->GetAudioFormat (rate, block);
    if (rate > 0 && block > 0 && block <= maximumBlock)
    {
        sampleRate = rate;
        blockSize = block;
    }

    // The saved room is read whether or not the engine runs yet; without a rate the processor is built in Prepare.
    LoadSavedState (state);
    // From here on LoadState and LoadBinaryState generate the room themselves.
    constructing = false;
    if (currentPath.isEmpty())
        GenerateResponse (seed.load());
    SetRoomKnobs (seed.load());
    ResolveResourceFile (*this, "reverbs", pseudoEntry, false);
}

ReverbModule::~ReverbModule()
{
    current.reset();
}

// Other indices, such as 1, are refused with a null result and store nothing.
ModulationSource* ReverbModule::SetParameterValue (int32_t index, float value)
{
    if (index == mixParameter || index == sizeParameter || index == dampingParameter || index == reflectionParameter)
        return VeskModule::SetParameterValue (index, std::clamp (value, 0.0f, 1.0f));
    return nullptr;
}

// A mix can come from raw saved bytes. NaN would pass through the clamp unchanged, so any value
// that is not finite becomes 0, fully dry.
void ReverbModule::SetMix (float value)
{
    VeskModule::SetParameterValue (mixParameter, std::clamp (std::isfinite (value) ? value : 0.0f, 0.0f, 1.0f));
}

// The reverse of the packing in NewRandomSeed: a size of 50 puts its knob at 0.5, and anything
// above 100 stops at 1. The base setter is called directly.
void ReverbModule::SetRoomKnobs (uint64_t fromSeed)
{
    VeskModule::SetParameterValue (sizeParameter, std::min (1.0f, static_cast<float> (RoomSeed::Size (fromSeed)) / 100.0f));
    VeskModule::SetParameterValue (dampingParameter, std::min (1.0f, static_cast<float> (RoomSeed::Damping (fromSeed)) / 100.0f));
    VeskModule::SetParameterValue (reflectionParameter,
                                   std::min (1.0f, static_cast<float> (RoomSeed::Reflections (fromSeed)) / 100.0f));
}

// Turns the current response into a prepared processor for the audio thread. With no format or an
// empty response it returns without publishing.
void ReverbModule::Install()
{
    std::shared_ptr<ConvolverProcessor> processor;
    uint64_t tag = 0;
    {
        // Held while the processor is built from the address of response, so no other thread can
        // replace the samples meanwhile. The tag is read under the same lock and therefore belongs
        // to exactly these samples.
        const std::lock_guard<std::mutex> lock (responseMutex);
        if (sampleRate <= 0 || blockSize <= 0 || response.getNumSamples() == 0)
            return;
        processor = std::make_shared<ConvolverProcessor> (&response, responseRate);
        processor->setPlayConfigDetails (2, 2, sampleRate.load(), blockSize.load());
        processor->prepareToPlay (sampleRate.load(), blockSize.load());
        tag = responseSeed;
    }
    // Publishing happens after the lock is released, as processor and tag are now local.
    handOver.Publish (std::move (processor), tag);
}

// Makes the room of a seed and switches the module from file to room mode. Once a format is known
// and construction is over, the seed member changes when Process takes the new processor, so it
// follows what is heard.
void ReverbModule::GenerateResponse (uint64_t newSeed)
{
    {
        const std::lock_guard<std::mutex> lock (responseMutex);
        GenerateRoomResponse (newSeed, response);
        // GenerateRoomResponse computes its filters for 44100 Hz, so the response has this rate
        // whatever the host runs at.
        responseRate = 44100;
        responseSeed = newSeed;
    }
    plotChanged.store (true);
    currentPath.clear();
    // Until the audio thread takes the new room, saving already names it.
    if (sampleRate <= 0 || constructing)
        seed.store (newSeed);
    Install();
}

bool ReverbModule::LoadResponseFromFile (const std::string& path)
{
    // Decoding goes into a local buffer without the lock. A refused file thus leaves the old
    // response alone, and the lock is held just for the move.
    juce::AudioBuffer<float> samples;
    int32_t rate = 0;
    // An empty refusal text means success; otherwise the text is shown after the file's name.
    if (const auto refusal = LoadImpulseResponseFile (formats, path, samples, maximumFileSeconds, rate); ! refusal.empty())
    {
        api->ShowMessage (juce::File (TextFromUtf8 (path)).getFileName().toStdString() + ": " + refusal);
        return false;
    }
    {
        const std::lock_guard<std::mutex> lock (responseMutex);
        response = std::move (samples);
        responseRate = rate;
        // The tag 0 stands for a file, and Process stores it as the seed when it takes this
        // response.
        responseSeed = 0;
    }
    plotChanged.store (true);
    currentPath = TextFromUtf8 (path);
    if (sampleRate <= 0 || constructing)
        seed.store (0);
    Install();
    return true;
}

int ReverbModule::GetResponseLength()
{
    const std::lock_guard<std::mutex> lock (responseMutex);
    return response.getNumSamples();
}

// Packs the knobs into the top three bytes, as whole percentages, above 40 random bits. A knob at
// 0.5 gives floor (50.5) = 50, so three centred knobs start the seed with 0x323232.
uint64_t ReverbModule::NewRandomSeed()
{
    auto byteOf = [this] (int32_t index)
    { return static_cast<uint64_t> (static_cast<int64_t> (std::floor (100.0f * GetParameterValue (index, false) + 0.5f)) & 0xff); };
    juce::Random random;
    int64_t bits = 0;
    // Draws again until the number is positive; the mask below then keeps its low 40 bits.
    while (bits <= 0)
        bits = random.nextInt64();
    return (byteOf (sizeParameter) << 56) | (byteOf (dampingParameter) << 48) | (byteOf (reflectionParameter) << 40)
           | (static_cast<uint64_t> (bits) & 0xffffffffffull);
}

void ReverbModule::NewRandomRoom()
{
    GenerateResponse (NewRandomSeed());
}

void ReverbModule::LoadFile (const std::string& name)
{
    // Tested first, so a name made of digits is never looked up as a file. An empty name also
    // lands here and makes the room of seed 0.
    if (AllDigits (name))
    {
        // Stays 0 when the digits exceed 64 bits.
        uint64_t value = 0;
        std::from_chars (name.data(), name.data() + name.size(), value);
        GenerateResponse (value);
    }
    else if (IsPseudoEntry (name))
        NewRandomRoom();
    else
        LoadResponseFromFile (name);
    DrawResponse (plotTexture);
    fileSelector.Invalidate();
}

void ReverbModule::Prepare (bool, int32_t rate, int32_t block)
{
    handOver.Collect();
    // A refused format keeps the previous one, and Process then passes blocks of any other length
    // untouched.
    if (rate <= 0 || block <= 0 || block > maximumBlock)
        return;
    // An unchanged format returns here, which spares building the processor again.
    if (rate == sampleRate.load() && block == blockSize.load())
        return;
    // Both must be stored before Install, which reads them.
    sampleRate = rate;
    blockSize = block;
    Install();
}

SkelmorFrame* ReverbModule::Process (AudioBlock* audio, SkelmorFrame* frame, bool*)
{
    // The block must have exactly the length the processor was prepared for; any other leaves
    // unchanged.
    const int n = blockSize.load (std::memory_order_relaxed);
    if (audio == nullptr || audio->count != n || n <= 0)
        return frame;
    // Taking the processor and its tag together keeps the reported seed in step with the room
    // being played.
    uint64_t taken = 0;
    if (handOver.Take (current, taken))
        seed.store (taken);
    // Null until the first hand-over, and the input then passes through dry.
    ConvolverProcessor* processor = current.get();
    if (processor == nullptr)
        return frame;

    StereoBuffer* stereo = audio->GetStereo();
    const float mix = GetParameterValue (mixParameter, true);
    // The convolution runs in place on this copy, so the block keeps the dry signal for the mix.
    // The wet buffer merely refers to the scratch memory and allocates no samples.
    float* channels[2] = { scratch.getWritePointer (0), scratch.getWritePointer (1) };
    std::copy_n (stereo->left, n, channels[0]);
    std::copy_n (stereo->right, n, channels[1]);
    juce::AudioBuffer<float> wet (channels, 2, n);
    processor->SetOffline (engine != nullptr && engine->IsNonRealtime());
    processor->processBlock (wet, midi);
    // A linear blend: a mix of 0.25 gives 0.75 of the input plus 0.25 of the convolution.
    const float dry = 1.0f - mix;
    for (int i = 0; i < n; ++i)
    {
        stereo->left[i] = stereo->left[i] * dry + mix * channels[0][i];
        stereo->right[i] = stereo->right[i] * dry + mix * channels[1][i];
    }
    return frame;
}

// Writes either the file or the seed, never both. The seed goes out as a signed number because
// LoadState reads it as one, so a seed with the top bit set survives the round trip.
bool ReverbModule::SaveState (ByteBuffer& writer, FileTree* patchArchive, bool embedResources)
{
    if (currentPath.isNotEmpty())
        StoreResourceInPatch (*this, writer, patchArchive, embedResources, ".wav", embedLimitBytes);
    else
        AppendText (writer, ("seed : " + std::to_string (static_cast<int64_t> (seed.load())) + "\n").c_str());
    WriteModuleParameter (*this, writer, "drywet", mixParameter);
    return true;
}

// An empty path or a file that does not decode leaves the knobs where they were.
void ReverbModule::ApplyPendingFile (const std::string& path)
{
    if (path.empty() || ! LoadResponseFromFile (path))
        return;
    SetRoomKnobs (seed.load());
}

// Reads the entries in whatever order they come. The file is just remembered in the loop and
// loaded afterwards, so it wins over a seed in the same state. Returns true when a file or seed
// entry was present; a mix alone does not count.
bool ReverbModule::LoadState (const LoadData& data)
{
    const TextTreeNode* node = data.state;
    if (node == nullptr || node->childCount == 0)
        return false;
    bool found = false;
    std::string file;
    for (int32_t i = 0; i < node->childCount; ++i)
    {
        const TextTreeNode* child = node->children[i];
        if (child == nullptr)
            continue;
        if (child->name == "drywet")
        {
            if (! ReadModuleParameter (*this, *child, mixParameter, ScalarSource (0.5f)))
                SetMix (SavedNumberInRange (*child, 0.0f, 1.0f, 0.0f));
        }
        else if (child->name == "file")
        {
            file = RestoreFile (child, data, "Reverb", "");
            found = true;
        }
        else if (child->name == "seed")
        {
            seed.store (static_cast<uint64_t> (LeadingInteger (FirstValue (*child))));
            SetRoomKnobs (seed.load());
            found = true;
        }
    }
    // A file counts only once it has decoded as audio. One that does not stays the module's file: the reverb then
    // passes the audio unchanged instead of playing a room the user did not choose.
    const auto refused = FileRefused() ? currentPath.toStdString() : std::string();
    if (found)
        currentPath.clear();
    // With the path cleared above, a path that is still empty after this call shows that no file
    // was loaded.
    ApplyPendingFile (file);
    if (! (file.empty() && refused.empty()) && currentPath.isEmpty())
    {
        KeepUnplayableFile (file.empty() ? refused : file);
        // The mutex is not recursive, so this lock must end with the block, before
        // GenerateResponse below takes it again.
        const std::lock_guard<std::mutex> lock (responseMutex);
        response.setSize (0, 0);
    }
    if (! constructing && currentPath.isEmpty())
        GenerateResponse (seed.load());
    return found;
}

// The first byte selects the layout. After 'e' come eight seed bytes, lowest first, and a float
// mix at offset 9, 13 bytes in all. After 'd' come a path, a zero byte and the mix. Any other
// first byte selects the default room and leaves the mix alone.
bool ReverbModule::LoadBinaryState (const void* data, int32_t size)
{
    if (data == nullptr || size <= 0)
        return false;
    const auto* bytes = static_cast<const uint8_t*> (data);
    // Cleared up front, because the room at the end is generated only while no file is set.
    currentPath.clear();
    if (bytes[0] == 'e')
    {
        // A record too short for all eight bytes gives seed 0.
        seed.store (size >= 9 ? LittleEndian (bytes + 1, 8) : 0);
        SetRoomKnobs (seed.load());
        SetMix (MixFromBytes (bytes, size, 9));
    }
    else if (bytes[0] == 'd')
    {
        // The path ends at a zero byte inside the record, or at its end.
        const auto* end = static_cast<const uint8_t*> (std::memchr (bytes + 1, 0, static_cast<size_t> (size - 1)));
        // For "a.wav" the text fills bytes 1 to 5, the zero is at 6, the path length is 5 and the
        // mix starts at 7. Without a zero byte the mix offset lies past the record, so the mix
        // reads as 0.
        const int32_t pathEnd = end != nullptr ? static_cast<int32_t> (end - bytes) : size;
        const std::string path (reinterpret_cast<const char*> (bytes + 1), static_cast<size_t> (pathEnd - 1));
        SetMix (MixFromBytes (bytes, size, pathEnd + 1));
        if (binaryStateSource != nullptr && binaryStateSource->confinement != nullptr)
            if (const auto refusal = binaryStateSource->confinement->Refusal (path); ! refusal.empty())
            {
                RefuseFile (path, refusal);
                const std::lock_guard<std::mutex> lock (responseMutex);
                response.setSize (0, 0);
                // Returning here skips the generation below, so no room takes the place of the
                // refused file.
                return true;
            }
        ApplyPendingFile (path);
    }
    else
    {
        seed.store (RoomSeed::kDefault);
        SetRoomKnobs (RoomSeed::kDefault);
    }
    if (! constructing && currentPath.isEmpty())
        GenerateResponse (seed.load());
    return true;
}

void ReverbModule::DrawHeader (const std::string& newTitle)
{
    SkelmorModule::DrawHeader (newTitle);
    DrawResponse (plotTexture);
}

void ReverbModule::DrawParameter (int32_t index, Texture* texture, bool highlight)
{
    switch (index)
    {
        case mixParameter: DrawParameterKnob (index, texture, highlight, "DRY / WET", false); break;
        case sizeParameter: DrawParameterKnob (index, texture, highlight, "ROOM SIZE", false); break;
        case dampingParameter: DrawParameterKnob (index, texture, highlight, "DAMPING", false); break;
        case reflectionParameter: DrawParameterKnob (index, texture, highlight, "REFLECTION", false); break;
        default: break;
    }
}

void ReverbModule::DrawResponse (Texture* texture)
{
    if (texture == nullptr)
        return;
    // Held to the end, since the curve is read straight from the response.
    const std::lock_guard<std::mutex> lock (responseMutex);
    if (response.getNumSamples() == 0 || response.getNumChannels() == 0)
        return;
    const Style* style = GetStyle();
    const float first = style != nullptr ? style->textLevel : 0.85f;
    const float second = style != nullptr ? style->backgroundLevel : 0.2f;
    texture->Clear();
    texture->SetColour (GreyColour (std::max (0.0f, second)));
    texture->DrawRectangle (0.0f, 0.0f, 1.0f, 1.0f, 0.0f);

    // Plots at most the first 9999 samples of the left channel, about 0.23 s at 44100 Hz. The
    // limit also keeps the index product below well within an int.
    const int count = std::min (response.getNumSamples(), 9999);
    const float* samples = response.getReadPointer (0);
    float peak = 0.0f;
    for (int i = 0; i < count; ++i)
        peak = std::max (peak, std::abs (samples[i]));
    // A silent response shows the bare background, and the division by the peak is avoided.
    if (peak <= 0.0f)
        return;
    constexpr int points = 600;
    std::vector<float> curve (points);
    // Picks single samples spread evenly from first to last: with 9999 samples, point 300 reads
    // sample 5007 and point 599 reads sample 9998. Dividing by the peak keeps the curve within -1
    // to 1.
    for (int p = 0; p < points; ++p)
        curve[static_cast<size_t> (p)] = samples[p * (count - 1) / (points - 1)] / peak;
    texture->SetColour (GreyColour (std::max (0.0f, first)));
    texture->DrawDots (curve.data(), points, 0.05f, 0.0f, 0.9f, 1.0f, 0.02f);
}

void ReverbModule::Render (const Sprite& sprite, const MouseState& mouse, RenderLoop& loop)
{
    handOver.Collect();
    SkelmorModule::Render (sprite, mouse, loop);
    // Decides the layout: a file gets a taller plot, while a room leaves space for the button and
    // its three knobs.
    const bool fileMode = currentPath.isNotEmpty();

    Sprite plot;
    if (fileMode)
        PlaceSprite (plot, sprite, plotTexture, 0.03f, 0.22f, 0.94f, 0.44f);
    else
        PlaceSprite (plot, sprite, plotTexture, 0.03f, 0.14f, 0.94f, 0.28f);
    // The flag is cleared before drawing, so a response that changes during the drawing sets it
    // again and is drawn on the next pass.
    if (plotChanged.exchange (false))
        DrawResponse (plotTexture);
    plot.meter = 0.0f;
    plot.kind = sprite.kind;
    QueueTextured (loop, plot, plotTexture);
    RenderReel (sprite, mouse);

    if (listChanged)
    {
        listChanged = false;
        fileSelector.Invalidate();
    }

    // Handles the mouse before reading the value for the meter. A knob without a texture still
    // reacts, and the mix knob alone registers its area.
    auto placeKnob = [&] (int32_t index, float x, float y, float w, float h)
    {
        Sprite rect;
        SubSprite (rect, sprite, x, y, w, h);
        HandleKnobMouse (*this, rect, index, mouse);
        Texture* texture = parameterTextures[index];
        if (texture != nullptr)
        {
            Sprite square = FitSquare (rect);
            square.meter = GetParameterValue (index, false);
            QueueTextured (loop, square, texture);
        }
        if (index == mixParameter)
            RegisterParameterArea (*this, 0, mixParameter, rect);
    };

    if (! fileMode)
    {
        Sprite button;
        PlaceSprite (button, sprite, generateTexture, 0.3f, 0.37f, 0.4f, 0.08f);
        const bool hovered = MouseInside (mouse, button);
        PlaceButton (loop, button, generateTexture, hovered);
        if (hovered)
            api->SetStatusText ("Generate a new randomized reverb response with the below parameters", false);
        // Passes the seed as text so that LoadFile also refreshes the plot and the list. The size
        // byte is at most 100, which leaves the sign bit clear; a minus sign would fail the digit
        // test and be taken for a file name.
        if (mouse.clicked != 0 && mouse.mouseTaken == 0 && PressInside (mouse, button))
            LoadFile (std::to_string (static_cast<int64_t> (NewRandomSeed())));
        placeKnob (sizeParameter, 0.0f, 0.5f, 0.33f, 0.22f);
        placeKnob (dampingParameter, 0.33f, 0.5f, 0.33f, 0.22f);
        placeKnob (reflectionParameter, 0.67f, 0.5f, 0.33f, 0.22f);
    }
    placeKnob (mixParameter, 0.2f, 0.73f, 0.6f, 0.26f);
}

PanelSize ReverbModule::GetPanelSize (int32_t, int32_t)
{
    PanelSize size;
    size.width = 3.0f;
    size.colour = 0xff000000;
    return size;
}

//==============================================================================
ReverbProcessor::ReverbProcessor (ModuleAPI& motherApi, PluginHostID hostId, const LoadData& state)
    : ModuleHostProcessor (motherApi, "Reverb", "Reverb", hostId)
{
    // GetReverb casts this pointer back without a check, so module must stay a ReverbModule.
    module = new ReverbModule (moduleApi, state);
}
