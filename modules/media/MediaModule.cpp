#include "modules/media/MediaModule.h"

#include "modules/framework/AudioBlock.h"
#include "rack_api/EngineTimingRecord.h"
#include "modules/framework/PanelWidgets.h"
#include "modules/media/MovieAudioFormat.h"
#include "modules/media/OpenAudioFileReader.h"
#include "modules/media/SamplerLayerBuilding.h"
#include "ui/render/Texture.h"
#include "ui/views/RenderLoop.h"

#include <algorithm>
#include <cmath>

namespace
{
    constexpr int32_t blockSize = 128;

    struct Transport
    {
        bool playing = false;
        int32_t tempo = 120;
        double position = 0.0;
    };

    // A tempo of 0 or below counts as 120.
    Transport ReadTransport (ModuleAPI& api)
    {
        Transport transport;
        if (const int32_t* address = api.GetBlockCounterAddress())
        {
            const auto* record = reinterpret_cast<const EngineTimingRecord*> (address);
            transport.playing = record->playing.load (std::memory_order_relaxed);
            const int32_t tempo = record->tempo.load (std::memory_order_relaxed);
            transport.tempo = tempo > 0 ? tempo : 120;
            const double p = record->ppq.load (std::memory_order_relaxed);
            transport.position = std::isfinite (p) ? p : 0.0;
        }
        return transport;
    }
}

bool IsMovieFile (const std::string& path)
{
    const juce::String extension = juce::File::createFileWithoutCheckingPath (juce::String::fromUTF8 (path.c_str()))
                                       .getFileExtension().toLowerCase();
    return extension == ".mp4" || extension == ".m4v" || extension == ".avi" || extension == ".mov";
}

std::vector<int32_t> TempoCandidates (double seconds)
{
    std::vector<int32_t> tempos;
    for (int32_t T = 60; T < 200 && tempos.size() < 5; ++T)
    {
        const double beats = seconds * T / 60.0;
        if (std::abs (beats - std::round (beats)) < 0.01)
            tempos.push_back (T);
    }
    return tempos;
}

MediaModule::VideoWindowFactory MediaModule::videoWindows = [] (const std::string&) { return nullptr; };

//==============================================================================
MediaModule::Player::Player (ModuleAPI& moduleApi, std::string filePath, double outputRate)
    : api (moduleApi), path (std::move (filePath)), rate (outputRate)
{
    transport.setLooping (false);
}

MediaModule::Player::~Player()
{
    videoWindow.reset();
    transport.setSource (nullptr);
}

void MediaModule::Player::SyncVideo (const VideoWindowFactory& windows)
{
    if (videoPending && videoWindow == nullptr && IsMovieFile (path))
    {
        videoPending = false;
        if (windows)
            videoWindow = windows (path);
        if (videoWindow != nullptr)
            videoWindow->PlayFrom (videoLead + (float) (samplePosition.load() / rate));
    }
    if (videoWindow != nullptr && videoWindow->Closed())
        videoWindow.reset();
    if (videoWindow == nullptr)
        return;
    const double audioTime = samplePosition.load() / rate;
    if (std::abs (videoWindow->CurrentTime() - audioTime) > 0.2)
    {
        videoWindow->PlayFrom (videoLead + audioTime);
        api.Log ("Video synced", false);
    }
}

//==============================================================================
MediaModule::MediaModule (ModuleAPI& moduleApi)
    : FileBasedSkelmorModule (moduleApi, "*.wav;*.wav.bookmark;*.mp3;*mp3.bookmark", "Select an audio file", 5)
{
    // Movies first, known by their containers: JUCE's MPEG reader finds frame-like bytes in a movie's data.
    formats.registerFormat (new MovieAudioFormat (mostGroupFrames), false);
    formats.registerBasicFormats();
    barTexture = api->CreateTexture (1);
    if (sources != nullptr)
        StoreModulationValue (sources[0], 1.0f);
    api->SetParameterState (0, 0, 3);
}

MediaModule::~MediaModule()
{
    stopTimer();
    player.store (nullptr);
    const std::scoped_lock lock (playersMutex);
    retired.clear();
    owned.reset();
}

void MediaModule::Prepare (bool, int32_t sampleRate, int32_t)
{
    rate.store (sampleRate);
}

std::string MediaModule::OpenPlayer (const std::string& path)
{
    int engineRate = 0, engineBlock = 0;
    api->GetAudioFormat (engineRate, engineBlock);
    if (engineRate < 1)
        return {};
    auto opened = std::make_unique<Player> (*api, path, (double) engineRate);
    std::string reason;
    if (auto reader = OpenAudioFileReader (formats, path, &reason))
    {
        const double sourceRate = reader->sampleRate;
        opened->reader = reader.get();
        opened->readerSource = std::make_unique<juce::AudioFormatReaderSource> (reader.release(), true);
        opened->readerSource->setLooping (false);
        opened->transport.prepareToPlay (blockSize, engineRate);
        opened->transport.setSource (opened->readerSource.get(), 0, nullptr, sourceRate, 2);
        const double total = (double) opened->transport.getTotalLength();
        opened->length = sourceRate > 0.0 ? total / sourceRate : 0.0;
    }
    opened->tempoCandidates = TempoCandidates (opened->length);
    opened->transport.setPosition (0.0);
    length.store (opened->length, std::memory_order_relaxed);
    {
        const std::scoped_lock lock (playersMutex);
        player.store (opened.get());
        if (owned != nullptr)
            retired.push_back ({ std::move (owned), audioBlocks.load() });
        owned = std::move (opened);
    }
    ReleaseRetiredPlayers();
    return reason;
}

void MediaModule::ReleaseRetiredPlayers()
{
    const int64_t blocks = audioBlocks.load();
    const std::scoped_lock lock (playersMutex);
    std::erase_if (retired, [blocks] (const Retired& r) { return blocks > r.blocks; });
}

size_t MediaModule::RetiredPlayers() const
{
    const std::scoped_lock lock (playersMutex);
    return retired.size();
}

void MediaModule::UpdateVideo()
{
    ReleaseRetiredPlayers();
    Player* current = player.load();
    if (current == nullptr)
        return;
    current->SyncVideo (videoWindows);
    if (current->reader != nullptr && current->reader->Damaged() && ! current->damageReported)
    {
        current->damageReported = true;
        KeepUnplayableFile (current->path, "its decoded samples are no sound, so it plays silence");
        api->ShowMessage (TakeFileProblem());
    }
}

SkelmorFrame* MediaModule::Process (AudioBlock* audio, SkelmorFrame* frame, bool*)
{
    if (audio == nullptr)
        return frame;
    StereoBuffer* stereo = audio->GetStereo();
    const bool on = GetParameterValue (0, true) > 0.5f;
    if (on)
    {
        std::fill (std::begin (stereo->left), std::end (stereo->left), 0.0f);
        std::fill (std::begin (stereo->right), std::end (stereo->right), 0.0f);
    }
    Player* const current = player.load();
    if (current == nullptr)
    {
        position.store (0.0, std::memory_order_relaxed);
        audioBlocks.fetch_add (1);
        return frame;
    }
    const Transport transport = ReadTransport (*api);
    const int32_t n = std::clamp (audio->count, 0, AudioBlock::maxSamples);
    if (! on || ! transport.playing)
    {
        if (current->samplePosition.load (std::memory_order_relaxed) > 0)
        {
            current->transport.stop();
            current->transport.setPosition (0.0);
            current->samplePosition.store (0, std::memory_order_relaxed);
        }
    }
    else
    {
        if (! current->transport.isPlaying())
        {
            const double P = transport.position;
            const double N = std::floor (P + 0.5);
            if (P >= N)
            {
                const double offset = (P - N) * 60.0 / transport.tempo;
                const auto start = (int32_t) std::floor (current->rate * offset + 0.5);
                current->samplePosition.store (start, std::memory_order_relaxed);
                // In samples of the output rate: a position in seconds would be truncated a sample short.
                current->transport.setNextReadPosition (start);
                current->transport.start();
            }
        }
        if (current->transport.isPlaying())
        {
            float* channels[2] = { stereo->left, stereo->right };
            juce::AudioBuffer<float> view (channels, 2, n);
            current->transport.getNextAudioBlock (juce::AudioSourceChannelInfo (&view, 0, n));
        }
        current->samplePosition.fetch_add (n, std::memory_order_relaxed);
    }
    position.store (current->samplePosition.load (std::memory_order_relaxed) / current->rate, std::memory_order_relaxed);
    audioBlocks.fetch_add (1);
    return frame;
}

void MediaModule::DrawHeader (const std::string& newTitle)
{
    SkelmorModule::DrawHeader (newTitle);
    if (barTexture == nullptr)
        return;
    barTexture->Clear();
    barTexture->DrawRoundedRectIn (0xff808080, 0.0f, 0.0f, 1.0f, 1.0f, 0.5f, 0.0f);
}

void MediaModule::Render (const Sprite& area, const MouseState& mouse, RenderLoop& loop)
{
    FileBasedSkelmorModule::Render (area, mouse, loop);
    PlaceEnableSwitch (*this, area, mouse, false, 62);
    const bool audio = waiting.AudioArrives();
    waiting.Place (loop, { area.x + 0.05f * area.w, area.y + 0.62f * area.h, 0.9f * area.w, 0.08f * area.h },
                   currentPath.isEmpty() ? (fileList.isEmpty() ? "No file: pick one above" : "No file: choose one above")
                   : ! audio             ? "Waiting for audio: the file plays while audio runs"
                                         : "");
    const double total = Length();
    if (! (total > 0.0) || barTexture == nullptr)
        return;
    const double fraction = std::clamp (Position() / total, 0.0, 1.0);
    const double P = ReadTransport (*api).position;
    Sprite bar { area.x, area.y + 0.96f * area.h, fraction == 0.0 ? 0.0f : (float) fraction * area.w, 0.04f * area.h };
    bar.meter = std::abs (P - std::floor (P + 0.5)) < 0.05 ? 1.0f : 0.0f;
    QueueTextured (loop, bar, barTexture);
}
