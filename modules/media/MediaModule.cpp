/*
 * Plays a chosen audio file in step with the engine's beat and keeps a movie's window at the same
 * time. OpenPlayer builds a complete Player and publishes it through an atomic pointer, which
 * Process loads once a block. A replaced Player is kept aside until the count of audio blocks
 * shows that no block can still be using it. UpdateVideo releases such players, corrects the
 * window's time and reports decoding trouble, while Render shows progress from atomics that
 * Process and OpenPlayer write.
 */
#include "modules/media/MediaModule.h"

#include "modules/framework/AudioBlock.h"
#include "rack_api/EngineTimingRecord.h"
#include "modules/framework/PanelWidgets.h"
#include "modules/media/MovieAudioFormat.h"
#include "modules/media/OpenAudioFileReader.h"
#include "state/ResourceConfinement.h"
#include "ui/render/Texture.h"
#include "ui/views/RenderLoop.h"

#include <algorithm>
#include <cmath>

namespace
{
    constexpr int32_t blockSize = 128;

    // A snapshot of the engine's timing; the defaults stand when there is no timing record.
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
            // The block counter's address serves as the address of the whole timing record, so the
            // counter has to stay at the record's start.
            const auto* record = reinterpret_cast<const EngineTimingRecord*> (address);
            transport.playing = record->playing.load (std::memory_order_relaxed);
            const int32_t tempo = record->tempo.load (std::memory_order_relaxed);
            transport.tempo = tempo > 0 ? tempo : 120;
            const double p = record->ppq.load (std::memory_order_relaxed);
            // Play rounds the beat down and converts it to samples, which needs a finite number.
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
        // Keeps the first five whole tempos from 60 to 199 at which the file lasts a whole number
        // of beats, within 0.01. Two seconds are T / 30 beats, which gives 60, 90, 120, 150 and
        // 180.
        const double beats = seconds * T / 60.0;
        if (std::abs (beats - std::round (beats)) < 0.01)
            tempos.push_back (T);
    }
    return tempos;
}

// Until another factory is set, no window is made and a movie plays its sound alone.
MediaModule::VideoWindowFactory MediaModule::videoWindows = [] (const std::string&) { return nullptr; };

//==============================================================================
MediaModule::Player::Player (ModuleAPI& moduleApi, std::string filePath, double outputRate)
    : api (moduleApi), path (std::move (filePath)), rate (outputRate)
{
}

MediaModule::Player::~Player()
{
    videoWindow.reset();
}

void MediaModule::Player::SyncVideo (const VideoWindowFactory& windows)
{
    if (videoPending && videoWindow == nullptr && IsMovieFile (path))
    {
        // Cleared before the attempt, so a factory that gives no window is not asked again on each
        // call, and a window the user closes stays closed.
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
    // Differences up to 0.2 seconds are left alone, so the picture does not jump on every small
    // drift.
    if (std::abs (videoWindow->CurrentTime() - audioTime) > 0.2)
    {
        videoWindow->PlayFrom (videoLead + audioTime);
        api.Log ("Video synced", false);
    }
}

int64_t MediaModule::Player::EndSample() const
{
    if (readerSource == nullptr || ! (sourceRate > 0.0))
        return 0;
    // Frames are counted at the file's rate and returned at the output's: 44100 frames at 44100 Hz
    // end at sample 48000 when the output runs at 48000 Hz.
    const int64_t frames = sound != nullptr ? sound->Frames() : reader->lengthInSamples;
    return (int64_t) std::llround ((double) frames * rate / sourceRate);
}

void MediaModule::Player::MoveTo (int64_t sample)
{
    samplePosition.store (sample, std::memory_order_relaxed);
    // Needs a readerSource. The position is kept in output samples and converted here: at 48000
    // Hz, sample 24000 is frame 22050 of a 44100 Hz file.
    readerSource->setNextReadPosition ((int64_t) std::llround ((double) sample * sourceRate / rate));
    // The resampler still holds input from the old place, which would otherwise sound after the
    // jump.
    transport->flushBuffers();
}

void MediaModule::Player::Rewind()
{
    // Process calls this in each block while stopped, so a player already at its start returns
    // without seeking.
    if (! started && samplePosition.load (std::memory_order_relaxed) == 0)
        return;
    // The next Play waits for a beat again.
    started = false;
    samplePosition.store (0, std::memory_order_relaxed);
    if (readerSource != nullptr)
        MoveTo (0);
}

void MediaModule::Player::Play (float* const* channels, int32_t n, int32_t tempo, double beat, bool realTime)
{
    const int64_t end = EndSample();
    if (end <= 0)
    {
        // Without readable sound the position still advances, since SyncVideo takes the window's
        // time from it.
        samplePosition.fetch_add (n, std::memory_order_relaxed);
        return;
    }
    if (sound != nullptr)
        sound->SetRealTime (realTime);
    const double samplesPerBeat = rate * 60.0 / tempo;
    if (! started)
    {
        // The first start waits for the first half of a beat and begins that far into the file.
        const double nearest = std::floor (beat + 0.5);
        if (beat < nearest)
        {
            samplePosition.fetch_add (n, std::memory_order_relaxed);
            return;
        }
        started = true;
        startBeat = nearest;
        // At 48000 Hz and tempo 120 a beat is 24000 samples. At beat 3.7 the player waits for 4;
        // at beat 4.25 it starts 0.25 * 24000 = 6000 samples into the file.
        MoveTo ((int64_t) std::floor ((beat - nearest) * samplesPerBeat + 0.5));
    }
    // Each pass either plays up to the file's end or deals with that end, so a short file can
    // restart several times within one block.
    for (int32_t done = 0; done < n;)
    {
        const int64_t at = samplePosition.load (std::memory_order_relaxed);
        const int64_t ending = EndSample();
        if (at < ending)
        {
            const auto count = (int32_t) std::min<int64_t> (n - done, ending - at);
            // The view refers to the caller's channels without copying, and starts at the block's
            // beginning so that done is the write offset.
            juce::AudioBuffer<float> view (channels, 2, done + count);
            transport->getNextAudioBlock (juce::AudioSourceChannelInfo (&view, done, count));
            samplePosition.store (at + count, std::memory_order_relaxed);
            done += count;
            continue;
        }
        // Ended: the beat on which it ends, by its own samples, decides where it starts again. Ending in the first
        // half of a beat it starts that far into itself at once, in the second half it waits for the next beat, and
        // so does a file shorter than the way into itself.
        const double endBeat = startBeat + (double) ending / samplesPerBeat;
        // Started on beat 4 with 24000 samples a beat, a file of 54000 ends at 6.25 and restarts
        // at once, 6000 samples in. One of 42000 ends at 5.75, so into is -6000 and it waits that
        // long for beat 6.
        double next = std::floor (endBeat + 0.5);
        int64_t into = std::llround ((endBeat - next) * samplesPerBeat);
        // A file of 3000 samples ends at 4.125, where into would be 3000, its whole length. Moving
        // to beat 5 makes into -21000, a wait. After this step into lies below the file's end, so
        // the next pass has something to play.
        if (into >= ending)
        {
            next += 1.0;
            into = std::llround ((endBeat - next) * samplesPerBeat);
        }
        // During the wait the position counts on past the end, which carries the wait across
        // blocks. The max keeps done from moving backwards when the restart is already due.
        const int64_t restart = std::max (at, ending - std::min<int64_t> (into, 0));
        if (at + (n - done) <= restart)
        {
            samplePosition.store (at + (n - done), std::memory_order_relaxed);
            break;
        }
        // The samples skipped here stay silent because Process cleared the buffers first.
        done += (int32_t) (restart - at);
        startBeat = next;
        MoveTo (std::max<int64_t> (into, 0));
    }
}

//==============================================================================
MediaModule::MediaModule (ModuleAPI& moduleApi)
    : FileBasedSkelmorModule (moduleApi, "*.wav;*.wav.bookmark;*.mp3;*mp3.bookmark", "Select an audio file", 5)
{
    // Movies first, known by their containers: JUCE's MPEG reader finds frame-like bytes in a movie's data.
    formats.registerFormat (new MovieAudioFormat(), false);
    formats.registerBasicFormats();
    barTexture = api->CreateTexture (1);
    if (sources != nullptr)
        StoreModulationValue (sources[0], 1.0f);
    api->SetParameterState (0, 0, 3);
}

MediaModule::~MediaModule()
{
    // The timer stops before anything it might use is released, and the pointer is cleared before
    // its owner lets go of the player.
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
    // Without a running engine rate nothing can be converted, so the current player stays and no
    // reason is given.
    if (engineRate < 1)
        return {};
    auto opened = std::make_unique<Player> (*api, path, (double) engineRate);
    std::string reason;
    // A file that cannot be read still gets a Player, with length 0, so that a movie's window can
    // open.
    if (auto reader = OpenAudioFileReader (formats, path, &reason))
    {
        opened->sourceRate = reader->sampleRate;
        // A plain pointer, valid while readerSource lives, which takes ownership of the reader
        // below.
        opened->reader = reader.get();
        // The read-ahead sound, where there is one, supplies the frame count and the missed frames
        // used later.
        if (auto* ahead = dynamic_cast<ReadAheadReader*> (&reader->Guarded()))
            opened->sound = ahead->Sound();
        opened->readerSource = std::make_unique<juce::AudioFormatReaderSource> (reader.release(), true);
        opened->readerSource->setLooping (false);
        opened->transport = std::make_unique<juce::ResamplingAudioSource> (opened->readerSource.get(), false, 2);
        // Input samples per output sample: 44100 / 48000 is 0.91875. prepareToPlay sizes its
        // buffers by this ratio, so it is set first.
        opened->transport->setResamplingRatio (opened->sourceRate / engineRate);
        opened->transport->prepareToPlay (blockSize, engineRate);
        opened->length = opened->EndSample() / (double) engineRate;
    }
    // A movie refused for what it claims is not handed to the window's player either.
    opened->videoPending = ! IsFileRefusal (reason);
    opened->tempoCandidates = TempoCandidates (opened->length);
    length.store (opened->length, std::memory_order_relaxed);
    {
        const std::scoped_lock lock (playersMutex);
        // The new pointer goes out before the old player is stamped with the block count. A block
        // that loaded the old pointer can then be counted only after the stamp or has already
        // ended.
        player.store (opened.get());
        if (owned != nullptr)
            retired.push_back ({ std::move (owned), audioBlocks.load() });
        owned = std::move (opened);
    }
    // Called after the scope above has closed, because it takes the same mutex.
    ReleaseRetiredPlayers();
    return reason;
}

void MediaModule::ReleaseRetiredPlayers()
{
    const int64_t blocks = audioBlocks.load();
    const std::scoped_lock lock (playersMutex);
    // A player stamped at 10 goes once the count reaches 11, as the block that may have held it
    // has then ended. While no audio runs, it stays.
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
    // The flag belongs to the player, so the message appears once for each opened file.
    if (current->reader != nullptr && current->reader->Damaged() && ! current->damageReported)
    {
        current->damageReported = true;
        KeepUnplayableFile (current->path, "its decoded samples are no sound, so it plays silence");
        api->ShowMessage (TakeFileProblem());
    }
    if (current->sound != nullptr && current->sound->MissedFrames() > 0 && ! current->lagReported)
    {
        current->lagReported = true;
        api->Log ("Could not play all of " + current->path + ": its sound decodes more slowly than it plays, so some of "
                  "it was silent", true);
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
        // Switched off, the module leaves the incoming audio as it is. Switched on, it replaces
        // it, and Play relies on this silence for its waits.
        std::fill (std::begin (stereo->left), std::end (stereo->left), 0.0f);
        std::fill (std::begin (stereo->right), std::end (stereo->right), 0.0f);
    }
    Player* const current = player.load();
    if (current == nullptr)
    {
        position.store (0.0, std::memory_order_relaxed);
        // Blocks count even without a player, so that retired ones can still be released.
        audioBlocks.fetch_add (1);
        return frame;
    }
    const Transport transport = ReadTransport (*api);
    const int32_t n = std::clamp (audio->count, 0, AudioBlock::maxSamples);
    if (! on || ! transport.playing)
        current->Rewind();
    else
    {
        float* channels[2] = { stereo->left, stereo->right };
        current->Play (channels, n, transport.tempo, transport.position, engine == nullptr || ! engine->IsNonRealtime());
    }
    position.store (current->samplePosition.load (std::memory_order_relaxed) / current->rate, std::memory_order_relaxed);
    // Comes after the last use of current: once the count rises, another thread may delete a
    // replaced player.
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
    // Written this way round so that a NaN length also draws no bar.
    if (! (total > 0.0) || barTexture == nullptr)
        return;
    // While a file waits to restart, its position runs past its length, so the bar is held at full
    // width.
    const double fraction = std::clamp (Position() / total, 0.0, 1.0);
    const double P = ReadTransport (*api).position;
    Sprite bar { area.x, area.y + 0.96f * area.h, fraction == 0.0 ? 0.0f : (float) fraction * area.w, 0.04f * area.h };
    // Lights the bar within 0.05 of a beat on either side: at 3.96 it is lit, at 4.06 it is not.
    bar.meter = std::abs (P - std::floor (P + 0.5)) < 0.05 ? 1.0f : 0.0f;
    QueueTextured (loop, bar, barTexture);
}
