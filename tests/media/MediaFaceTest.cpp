#include "modules/media/BackingMediaModule.h"
#include "modules/media/LooperModule.h"
#include "modules/media/RecorderBackingMediaModule.h"

#include "modules/catalogue/PatchSettingsModule.h"
#include "modules/framework/AudioBlock.h"
#include "rack_api/ModuleAPI.h"
#include "rack_api/SkelmorFrame.h"
#include "shell/engine/SkelmorEngine.h"
#include "state/LoadData.h"
#include "tests/sequencing/GridTransport.h"
#include "tests/support/ModuleStateText.h"
#include "tests/support/TempFolder.h"
#include "tests/support/audio/TestMovies.h"
#include "tests/support/face/FaceModuleAPI.h"
#include "tests/support/face/FaceSnapshot.h"
#include "tests/widgets/WidgetFixture.h"

#include <gtest/gtest.h>
#include <juce_audio_formats/juce_audio_formats.h>

#include <algorithm>
#include <cmath>
#include <map>
#include <mutex>
#include <string>
#include <tuple>
#include <vector>

namespace
{
    constexpr int host = 8;

    class EngineFaceAPI : public FaceModuleAPI
    {
    public:
        EngineFaceAPI() : FaceModuleAPI (host) {}
        bool GetAudioFormat (int& rate, int& block) override
        {
            rate = 48000;
            block = 128;
            return true;
        }
    };

    using API = TransportAPI<EngineFaceAPI>;

    // The interface's side of the recorder: the save dialog answers at once through the setting it was given, with
    // the chosen path or, cancelled, with InterfaceCommandKind::noFileChosen, as the interface's file dialog does.
    class RecorderFaceAPI : public EngineFaceAPI
    {
    public:
        std::string GetSetting (const std::string& key) override
        {
            const std::scoped_lock lock (mutex);
            return settings[key];
        }
        void SetSetting (const std::string& key, const std::string& value) override
        {
            const std::scoped_lock lock (mutex);
            settings[key] = value;
        }
        void PostInterfaceCommand (int, int kind, const std::string& argument) override
        {
            const std::scoped_lock lock (mutex);
            if (kind == InterfaceCommandKind::selectWavFile)
            {
                ++saveDialogs;
                dialogSettings.push_back (argument);
                settings[argument] = chosenPath;
            }
        }
        void SetStatusText (const std::string& text, bool) override
        {
            const std::scoped_lock lock (mutex);
            status = text;
        }
        void SetParameterHelpText (int hostId, int index, const std::string& text) override
        {
            {
                const std::scoped_lock lock (mutex);
                helpTexts[index] = text;
            }
            EngineFaceAPI::SetParameterHelpText (hostId, index, text);
        }
        std::string HelpText (int index)
        {
            const std::scoped_lock lock (mutex);
            return helpTexts[index];
        }
        std::string Status()
        {
            const std::scoped_lock lock (mutex);
            return status;
        }
        int SaveDialogs()
        {
            const std::scoped_lock lock (mutex);
            return saveDialogs;
        }

        std::string chosenPath;
        std::vector<std::string> dialogSettings;

    private:
        std::mutex mutex;
        std::map<std::string, std::string> settings;
        std::map<int, std::string> helpTexts;
        std::string status;
        int saveDialogs = 0;
    };
    constexpr double step = 128.0 / 48000.0 * 2.0;
}

// The dial of a two-bar loop of a rising line and a held chord, the transport inside the loop.
TEST (MediaFaces, LooperSnapshot)
{
    API api;
    LooperProcessor processor (api, host, LoadData {});
    processor.PrepareModule (48000, 128);
    LooperModule& looper = processor.GetLooper();
    api.SetParameterValue (host, 1, 1.0f);
    SkelmorFrame frame;
    double beat = 4.0;
    for (; beat < 12.0; beat += step)
    {
        frame.count = 0;
        const int note = (int) std::floor (beat - 4.0);
        InitVoice (frame.voices[frame.count++], 8100 + note, 60 + 2 * note, false, 0, 60.0f + 2.0f * note, 60.0f, 0.5f);
        if (beat > 8.5)
            InitVoice (frame.voices[frame.count++], 8200, 52, false, 1, 52.0f, 60.0f, 0.5f);
        api.Set (true, beat);
        looper.ProcessNotes (&frame);
    }
    api.SetParameterValue (host, 1, 0.0f);
    frame.count = 0;
    for (; beat < 14.3; beat += step)
    {
        api.Set (true, beat);
        looper.ProcessNotes (&frame);
    }
    ASSERT_GT (looper.EventCount(), 4);
    FaceSnapshot face (processor, 800, 400);
    ASSERT_TRUE (face.Play ({}));
    EXPECT_EQ (looper.DotCount(), 8);
    EXPECT_TRUE (face.Save ("looper-face").existsAsFile());
}

// The backing track's list, switch and position bar halfway through its file.
TEST (MediaFaces, BackingTrackSnapshot)
{
    TempFolder folder;
    const juce::File file = folder.GetChild ("Groove.wav");
    {
        juce::WavAudioFormat wav;
        std::unique_ptr<juce::AudioFormatWriter> writer (wav.createWriterFor (new juce::FileOutputStream (file), 48000.0, 1, 16, {}, 0));
        juce::AudioBuffer<float> buffer (1, 48000);
        for (int i = 0; i < 48000; ++i)
            buffer.setSample (0, i, 0.3f * (float) std::sin (i * 0.05));
        writer->writeFromAudioSampleBuffer (buffer, 0, 48000);
    }
    API api;
    BackingTrackProcessor processor (api, host, LoadData {});
    processor.PrepareModule (48000, 128);
    BackingMediaModule& media = processor.GetMedia();
    media.LoadFile (file.getFullPathName().toStdString());
    AudioBlock block (AudioBlock::mono, 128);
    SkelmorFrame frame;
    for (double beat = 8.0; beat < 9.0; beat += step)
    {
        api.Set (true, beat);
        block.SetChannelCount (1);
        media.Process (&block, &frame, nullptr);
    }
    EXPECT_NEAR (media.Position(), 0.5, 0.01);
    FaceSnapshot face (processor, 400, 400);
    ASSERT_TRUE (face.Play ({}));
    EXPECT_TRUE (face.Save ("backing-track-face").existsAsFile());
}

// A backing track with no file and no folder set says so and offers to pick either from the face: the file button
// asks the interface for the system's file dialog, whose answer the face loads in its next frame; the folder button
// asks for the backing tracks folder. With its file, and no audio coming, it says it waits for audio.
TEST (MediaFaces, ABackingTrackWithoutAFileOffersToPickOneAndSaysWhatItWaitsFor)
{
    TempFolder folder;
    const juce::File file = folder.GetChild ("Picked.wav");
    {
        juce::WavAudioFormat wav;
        std::unique_ptr<juce::AudioFormatWriter> writer (wav.createWriterFor (new juce::FileOutputStream (file), 48000.0, 1, 16, {}, 0));
        juce::AudioBuffer<float> buffer (1, 4800);
        buffer.clear();
        writer->writeFromAudioSampleBuffer (buffer, 0, 4800);
    }
    struct PickAPI : public EngineFaceAPI
    {
        void PostInterfaceCommand (int slot, int kind, const std::string& text) override
        {
            const std::scoped_lock lock (mutex);
            commands.push_back ({ slot, kind, text });
        }
        std::vector<std::tuple<int, int, std::string>> Commands()
        {
            const std::scoped_lock lock (mutex);
            return commands;
        }
        std::mutex mutex;
        std::vector<std::tuple<int, int, std::string>> commands;
    } api;
    BackingTrackProcessor processor (api, host, LoadData {});
    processor.PrepareModule (48000, 128);
    BackingMediaModule& media = processor.GetMedia();
    FaceSnapshot face (processor, 400, 400);
    ASSERT_TRUE (face.Play ({}));
    EXPECT_TRUE (face.Save ("backing-track-face-empty").existsAsFile());
    EXPECT_EQ (media.waiting.Shown(), "No file: pick one above");
    ASSERT_NE (media.pickFileButton, nullptr);
    ASSERT_NE (media.pickFolderButton, nullptr);

    const auto clickOn = [&] (const Texture* button)
    {
        for (const auto& sprite : face.Drawn())
            if (sprite.texture == button)
            {
                MouseState click;
                click.x = (int) (sprite.x + sprite.w / 2);
                click.y = (int) (sprite.y + sprite.h / 2);
                click.clicked = 1;
                return face.Play ({ click });
            }
        return false;
    };
    ASSERT_TRUE (clickOn (media.pickFileButton));
    ASSERT_TRUE (clickOn (media.pickFolderButton));
    const std::vector<std::tuple<int, int, std::string>> asked {
        { host, InterfaceCommandKind::browseResource, media.filePattern.toStdString() },
        { 0, InterfaceCommandKind::selectFolder, "backingtracks" } };
    EXPECT_EQ (api.Commands(), asked);

    // The dialog's answer reaches the module as a resource, as the interface hands it over.
    EXPECT_EQ (processor.LoadResource (file.getFullPathName().toStdString()), "");
    ASSERT_TRUE (face.Play ({}));
    EXPECT_EQ (media.currentPath, file.getFullPathName());
    EXPECT_EQ (media.waiting.Shown(), "Waiting for audio: the file plays while audio runs");
    EXPECT_TRUE (face.Save ("backing-track-face-waiting").existsAsFile());
}

// The recorder with no audio coming says it waits for audio, whole at the sizes its face has in the standalone's
// first window over racks of two and three rows, where the line ended in an ellipsis.
TEST (MediaFaces, ARecorderWithoutAudioSaysItWaitsForIt)
{
    for (const auto& [width, height] : { std::pair { 300, 400 }, std::pair { 172, 350 }, std::pair { 123, 250 } })
    {
        SCOPED_TRACE (std::to_string (width) + " x " + std::to_string (height));
        EngineFaceAPI api;
        RecorderProcessor processor (api, host, LoadData {});
        processor.PrepareModule (48000, 128);
        const RecorderBackingMediaModule& recorder = processor.GetRecorder();
        FaceSnapshot face (processor, width, height);
        ASSERT_TRUE (face.Play ({}));
        EXPECT_EQ (recorder.waiting.Shown(), "Waiting for audio: nothing reaches the recorder until audio runs");
        std::string lines;
        for (const auto& shown : face.ShownTexts())
            if (shown.sprite.texture == recorder.waiting.texture)
            {
                lines += (lines.empty() ? "" : " ") + shown.text;
                EXPECT_FALSE (shown.cut) << shown.text;
            }
        EXPECT_EQ (lines, recorder.waiting.Shown());
        EXPECT_TRUE (face.Save ("recorder-face-waiting-" + juce::String (width)).existsAsFile());
    }
}

// A take's levels are plotted in the band of the record button, under the input reel and above the notices, and a
// level past the band's top stands at its top: the plot rose from the middle of the reel's band to the face's top,
// over the header and behind the reel.
TEST (MediaFaces, ARecordersTakeIsPlottedInTheRecordButtonsBand)
{
    constexpr int width = 240, height = 400;
    for (const auto& [amplitude, least, most] : { std::tuple { 0.07f, 0.3f, 0.8f }, std::tuple { 0.2f, 1.2f, 1.8f } })
    {
        SCOPED_TRACE (amplitude);
        EngineFaceAPI api;
        RecorderProcessor processor (api, host, LoadData {});
        processor.PrepareModule (48000, 128);
        RecorderBackingMediaModule& recorder = processor.GetRecorder();
        recorder.SetRecordingInput (RecorderTake::recordChain);
        FaceSnapshot face (processor, width, height);
        face.SetChainColour (0xffc8965a);
        ASSERT_TRUE (face.Play ({ Gesture::Press (width / 2, 132), Gesture::Click (width / 2, 132) }));
        ASSERT_GT (recorder.GetParameterValue (RecorderBackingMediaModule::recordSwitch, true), 0.5f);
        ASSERT_TRUE (face.Play ({}));
        const auto empty = face.Shot ("recorder-face-take-empty");

        for (int b = 0; b < 600; ++b)
        {
            AudioBlock block (AudioBlock::mono, 128);
            MonoBuffer* mono = block.GetMono();
            mono->count = 128;
            for (int i = 0; i < 128; ++i)
                mono->samples[i] = amplitude * (float) std::sin (0.05 * (b * 128 + i));
            SkelmorFrame frame;
            recorder.Process (&block, &frame, nullptr);
        }
        const auto& levels = recorder.GetTake().Levels();
        ASSERT_GE (*std::min_element (levels.begin(), levels.end()), least);
        ASSERT_LE (*std::max_element (levels.begin(), levels.end()), most);
        ASSERT_TRUE (face.Play ({}));
        const auto played = face.Shot ("recorder-face-take-" + juce::String (amplitude, 2));
        ASSERT_TRUE (empty.isValid() && played.isValid());

        // The reel ends at 0.21 of the face, the band runs from 0.22 to 0.44.
        EXPECT_EQ (FaceSnapshot::ChangedPixels (empty, played, 0, 0, width, (int) (0.21f * height)), 0);
        EXPECT_GT (FaceSnapshot::ChangedPixels (empty, played, 0, (int) (0.22f * height), width, (int) (0.22f * height)),
                   width / 2);
    }
}

// A fresh recorder records the system's sound, which mutes its own chain while it records: the face says so under
// the record button, readably, and so do the input's and the record switch's help texts, with no word of a Mac; the
// line goes with "Record Chain". The record button is drawn pressed while it records.
TEST (MediaFaces, AFreshRecorderSaysWhatItRecordsAndLightsWhileRecording)
{
    RecorderFaceAPI api;
    RecorderProcessor processor (api, host, LoadData {});
    processor.PrepareModule (48000, 128);
    RecorderBackingMediaModule& recorder = processor.GetRecorder();
    ASSERT_EQ (recorder.GetRecordingInput(), RecorderTake::recordSystem);
    constexpr int width = 240, height = 400;
    FaceSnapshot face (processor, width, height);
    // A chain's blue, which lights the idle button.
    face.SetChainColour (0xffc8965a);
    ASSERT_TRUE (face.Play ({}));
    const auto noticeLines = [&]
    {
        std::string notice;
        for (const auto& shown : face.ShownTexts())
            if (shown.sprite.texture == recorder.inputNotice.texture)
            {
                notice += (notice.empty() ? "" : " ") + shown.text;
                EXPECT_GE (shown.capHeight, 7.0f) << shown.text;
            }
        return notice;
    };
    EXPECT_EQ (noticeLines(), "Records what the computer plays; this chain is muted while recording");

    MouseState overReel;
    overReel.x = width / 2;
    overReel.y = (int) (0.16f * height);
    ASSERT_TRUE (face.Play ({ overReel }));
    for (const std::string help : { api.Status(), api.HelpText (RecorderBackingMediaModule::recordSwitch) })
    {
        EXPECT_NE (help.find ("system sound"), std::string::npos) << help;
        EXPECT_NE (help.find ("mute"), std::string::npos) << help;
        EXPECT_EQ (help.find ("Mac"), std::string::npos) << help;
    }

    // The record button's square: x 76..164, y 88..176.
    const auto idle = face.Shot ("recorder-face-system-idle");
    ASSERT_TRUE (face.Play ({ Gesture::Press (120, 132), Gesture::Click (120, 132) }));
    ASSERT_GT (recorder.GetParameterValue (RecorderBackingMediaModule::recordSwitch, false), 0.5f);
    ASSERT_TRUE (face.Play ({}));
    const auto recording = face.Shot ("recorder-face-system-recording");
    ASSERT_TRUE (idle.isValid() && recording.isValid());
    EXPECT_GT (FaceSnapshot::ChangedPixels (idle, recording, 76, 88, 88, 88), 88 * 88 / 8);
    // Its light in the middle is red while it records, as it is not before.
    const auto red = [] (const juce::Image& picture) {
        const auto c = picture.getPixelAt (120, 132);
        return c.getRed() > 2 * c.getGreen() && c.getRed() > 2 * c.getBlue();
    };
    EXPECT_FALSE (red (idle));
    EXPECT_TRUE (red (recording));

    recorder.SetRecordingInput (RecorderTake::recordChain);
    ASSERT_TRUE (face.Play ({}));
    EXPECT_EQ (noticeLines(), "");
}

// The recorder's play switch looks other when off than on, as a cable or the host may turn it with no click: the
// square it is drawn in changes, and turned back it looks as it did.
TEST (MediaFaces, ARecordersPlaySwitchShowsWhetherItPlays)
{
    RecorderFaceAPI api;
    RecorderProcessor processor (api, host, LoadData {});
    processor.PrepareModule (48000, 128);
    RecorderBackingMediaModule& recorder = processor.GetRecorder();
    FaceSnapshot face (processor, 240, 400);
    face.SetChainColour (0xffc8965a);
    const auto shotAt = [&] (float play, const std::string& name) {
        api.SetParameterValue (host, RecorderBackingMediaModule::playSwitch, play);
        EXPECT_TRUE (face.Play ({}));
        EXPECT_TRUE (face.Play ({}));
        for (const auto& sprite : face.Drawn())
            if (sprite.texture == recorder.parameterTextures[RecorderBackingMediaModule::playSwitch])
                return std::pair { face.Shot (name), sprite };
        ADD_FAILURE() << "no play switch drawn";
        return std::pair { juce::Image(), Sprite {} };
    };
    ASSERT_GT (recorder.GetParameterValue (RecorderBackingMediaModule::playSwitch, false), 0.5f);
    // With a record input, and with playback, whose face is the backing track's.
    for (const auto input : { RecorderTake::recordChain, RecorderTake::playback })
    {
        SCOPED_TRACE (input);
        recorder.SetRecordingInput (input);
        const std::string name = "recorder-face-play-" + std::to_string (input);
        const auto [on, place] = shotAt (1.0f, name + "-on");
        const auto [off, placeOff] = shotAt (0.0f, name + "-off");
        const auto [again, placeAgain] = shotAt (1.0f, name + "-on-again");
        const int pixels = (int) place.w * (int) place.h;
        ASSERT_GT (pixels, 100);
        EXPECT_GT (FaceSnapshot::ChangedPixels (on, off, (int) place.x, (int) place.y, (int) place.w, (int) place.h),
                   pixels / 8);
        EXPECT_EQ (FaceSnapshot::ChangedPixels (on, again, (int) place.x, (int) place.y, (int) place.w, (int) place.h), 0);
    }
}

// Record the chain with the panel's button, stop, save under a name the dialog gives, and the recorder plays the file.
TEST (MediaFaces, RecorderRecordsStopsAndSaves)
{
    TempFolder folder;
    TransportAPI<RecorderFaceAPI> api;
    api.chosenPath = folder.GetChild ("take.aiff").getFullPathName().toStdString();
    RecorderProcessor processor (api, host, LoadData {});
    processor.PrepareModule (48000, 128);
    RecorderBackingMediaModule& recorder = processor.GetRecorder();
    ASSERT_EQ (recorder.GetRecordingInput(), RecorderTake::recordSystem);
    recorder.SetRecordingInput (RecorderTake::recordChain);

    FaceSnapshot face (processor, 300, 400);
    const Sprite window = face.Window();
    const auto at = [&] (float fx, float fy) {
        return std::pair ((int) (window.x + fx * window.w), (int) (window.y + fy * window.h));
    };
    const auto click = [&] (std::pair<int, int> point) {
        return face.Play ({ Gesture::Press (point.first, point.second), Gesture::Click (point.first, point.second) });
    };
    ASSERT_TRUE (face.Play ({}));
    EXPECT_TRUE (face.Save ("recorder-face-fresh").existsAsFile());
    const auto recordButton = at (0.5f, 0.33f);
    ASSERT_TRUE (click (recordButton));
    ASSERT_GT (recorder.GetParameterValue (RecorderBackingMediaModule::recordSwitch, true), 0.5f);

    // 1.5 s of a tone after 0.5 s of silence.
    for (int b = 0; b < 750; ++b)
    {
        AudioBlock block (AudioBlock::mono, 128);
        MonoBuffer* mono = block.GetMono();
        mono->count = 128;
        for (int i = 0; i < 128; ++i)
            mono->samples[i] = b < 188 ? 0.0f : 0.05f * (float) std::sin (0.05 * (b * 128 + i));
        SkelmorFrame frame;
        recorder.Process (&block, &frame, nullptr);
    }
    ASSERT_EQ (recorder.GetTake().TakeSeconds(), 1);
    ASSERT_TRUE (face.Play ({}));
    EXPECT_TRUE (face.Save ("recorder-face-recording").existsAsFile());

    ASSERT_TRUE (click (recordButton));
    ASSERT_LE (recorder.GetParameterValue (RecorderBackingMediaModule::recordSwitch, true), 0.5f);
    ASSERT_TRUE (face.Play ({}));
    EXPECT_TRUE (face.Save ("recorder-face-stopped").existsAsFile());

    // A name another recorder is given does not reach this one, and a cancelled dialog leaves it waiting for nothing.
    api.SetSetting ("recordings", folder.GetChild ("shared.wav").getFullPathName().toStdString());
    api.SetSetting ("recordings 9", folder.GetChild ("other.wav").getFullPathName().toStdString());
    const std::string chosen = api.chosenPath;
    api.chosenPath = InterfaceCommandKind::noFileChosen;
    ASSERT_TRUE (click (at (0.5f, 0.6f)));
    ASSERT_TRUE (face.Play ({}));
    EXPECT_EQ (api.SaveDialogs(), 1);
    EXPECT_EQ (api.dialogSettings, std::vector<std::string> { "recordings 8" });
    EXPECT_EQ (api.GetSetting ("recordings 8"), "") << "the answer is taken";
    api.SetSetting ("recordings 8", folder.GetChild ("late.wav").getFullPathName().toStdString());
    ASSERT_TRUE (face.Play ({}));
    EXPECT_EQ (recorder.GetRecordingInput(), RecorderTake::recordChain);
    for (const char* name : { "shared.wav", "other.wav", "late.wav" })
        EXPECT_FALSE (folder.GetChild (name).exists()) << name;
    api.SetSetting ("recordings 8", "");

    // "Save Recording": the file takes the ".wav" extension and becomes the recorder's backing track.
    api.chosenPath = chosen;
    ASSERT_TRUE (click (at (0.5f, 0.6f)));
    ASSERT_TRUE (face.Play ({}));
    EXPECT_EQ (api.SaveDialogs(), 2);
    const juce::File saved = folder.GetChild ("take.wav");
    ASSERT_TRUE (saved.existsAsFile());
    juce::WavAudioFormat wav;
    std::unique_ptr<juce::AudioFormatReader> reader (wav.createReaderFor (saved.createInputStream().release(), true));
    ASSERT_NE (reader, nullptr);
    EXPECT_EQ (reader->numChannels, 2u);
    EXPECT_EQ (reader->bitsPerSample, 16u);
    EXPECT_EQ (reader->lengthInSamples, (750 - 188) * 128);
    EXPECT_EQ (recorder.GetRecordingInput(), RecorderTake::playback);

    // Over the input selector the status line explains the current input.
    face.RestMouseAt (at (0.5f, 0.16f).first, at (0.5f, 0.16f).second);
    ASSERT_TRUE (face.Play ({}));
    EXPECT_EQ (api.Status(), "Play a recording");
    EXPECT_TRUE (face.Save ("recorder-face-saved").existsAsFile());
}

// Recording the system's sound where its tap cannot start: the status line gives the tap's reason.
TEST (MediaFaces, ARecorderWhoseSystemTapFailsSaysWhy)
{
    struct FailingTap : AppleTap
    {
        int32_t Start (uint32_t, Callback) override { return -1; }
        void Stop() override {}
        std::string FailureText() const override { return "No sound server was found: system sound cannot be recorded"; }
    };
    const AppleTapFactory kept = RecorderBackingMediaModule::systemAudioTaps;
    RecorderBackingMediaModule::systemAudioTaps = [] (void*) -> std::unique_ptr<AppleTap> {
        return std::make_unique<FailingTap>();
    };
    TransportAPI<RecorderFaceAPI> api;
    RecorderProcessor processor (api, host, LoadData {});
    processor.PrepareModule (48000, 128);
    FaceSnapshot face (processor, 300, 400);
    const Sprite window = face.Window();
    const int x = (int) (window.x + 0.5f * window.w), y = (int) (window.y + 0.33f * window.h);
    ASSERT_TRUE (face.Play ({ Gesture::Press (x, y), Gesture::Click (x, y) }));
    // The audio thread's next block finds the switch on and asks for the capture.
    AudioBlock block (AudioBlock::mono, 128);
    block.GetMono()->count = 128;
    SkelmorFrame frame;
    processor.GetRecorder().Process (&block, &frame, nullptr);
    ASSERT_TRUE (processor.GetRecorder().WaitForCapture (std::chrono::seconds (30)));
    ASSERT_TRUE (face.Play ({}));
    EXPECT_EQ (api.Status(), "No sound server was found: system sound cannot be recorded");
    EXPECT_TRUE (face.Save ("recorder-face-no-sound-server").existsAsFile());
    RecorderBackingMediaModule::systemAudioTaps = kept;
}

// A Media Player whose movie comes from a patch's own folder has nothing on its reel to offer (the folder it browses
// lists no movies): the face names the movie above its buttons to pick another.
TEST (MediaFaces, AMediaPlayerNamesItsMovie)
{
    TempFolder folder;
    const juce::File movie = folder.GetChild ("Concert.mp4");
    ASSERT_TRUE (TestMovies::Write (movie, 1.0));
    const SavedModuleState saved (host, "Media Player", "file : \"" + movie.getFullPathName().toStdString() + "\"\n");
    API api;
    BackingTrackProcessor processor (api, host, saved.data);
    processor.PrepareModule (48000, 128);
    BackingMediaModule& media = processor.GetMedia();
    ASSERT_GT (media.Length(), 0.9);
    FaceSnapshot face (processor, 400, 400);
    ASSERT_TRUE (face.Play ({}));
    ASSERT_TRUE (media.fileList.isEmpty());
    EXPECT_EQ (media.FileNameShown(), "Concert.mp4");
    EXPECT_TRUE (face.Save ("media-player-face-movie").existsAsFile());
}

// The patch header's Play is drawn pressed while the transport plays, not only its triangle a shade lighter: most of
// the button changes between stopped and playing.
TEST (MediaFaces, ThePatchHeadersPlayLooksPressedWhileTheTransportPlays)
{
    class StripAPI : public FaceModuleAPI
    {
    public:
        StripAPI() : FaceModuleAPI (34) {}
        Texture* CreateButtonTexture (const std::string&, int) override { return CreateTexture (1); }
        Texture* CreateTextButtonTexture (const std::string&, float, float, float, float) override { return CreateTexture (1); }
    } api;
    SkelmorEngine engine;
    PatchSettingsProcessor processor (api, engine, 34, LoadData {});
    PatchSettingsModule& settings = processor.GetSettingsModule();
    FaceSnapshot face (processor, 1000, 50);
    const auto shotOfPlay = [&] (bool playing, const char* name) {
        engine.timing.playing.store (playing);
        // Away from the beat, where the beat's light would be drawn over the button.
        engine.timing.beatClock.store (4.5);
        SkelmorFrame frame;
        settings.ObserveFrame (&frame);
        EXPECT_TRUE (face.Play ({}));
        for (const auto& sprite : face.Drawn())
            if (sprite.texture == settings.parameterTextures[PatchSettingsModule::playParameter])
                return std::pair { face.Shot (name), sprite };
        ADD_FAILURE() << "no Play button drawn";
        return std::pair { juce::Image(), Sprite {} };
    };
    const auto [stopped, place] = shotOfPlay (false, "patch-header-stopped");
    const auto [played, placePlaying] = shotOfPlay (true, "patch-header-playing");
    const int pixels = (int) place.w * (int) place.h;
    ASSERT_GT (pixels, 100);
    const int changed = FaceSnapshot::ChangedPixels (stopped, played, (int) place.x, (int) place.y, (int) place.w, (int) place.h);
    RecordProperty ("changed_pixels", changed);
    RecordProperty ("button_pixels", pixels);
    EXPECT_GT (changed, pixels / 4);
    const auto [again, placeAgain] = shotOfPlay (false, "patch-header-stopped-again");
    EXPECT_EQ (FaceSnapshot::ChangedPixels (stopped, again, (int) place.x, (int) place.y, (int) place.w, (int) place.h), 0);
}
