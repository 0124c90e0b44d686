#include "modules/media/BackingMediaModule.h"
#include "modules/media/LooperModule.h"

#include "modules/framework/AudioBlock.h"
#include "modules/framework/SkelmorFrame.h"
#include "state/LoadData.h"
#include "tests/sequencing/GridTransport.h"
#include "tests/support/TempFolder.h"
#include "tests/support/face/FaceModuleAPI.h"
#include "tests/support/face/FaceSnapshot.h"

#include <gtest/gtest.h>
#include <juce_audio_formats/juce_audio_formats.h>

#include <cmath>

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
