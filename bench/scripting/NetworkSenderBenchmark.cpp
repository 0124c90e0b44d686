#include "bench/support/HopTimer.h"
#include "modules/scripting/NetworkModule.h"
#include "tests/scripting/UdpListener.h"
#include "tests/support/CabledModuleAPI.h"

#include <cmath>

// One engine block of the network sender with six sounding voices and stereo audio: the note packet (680 bytes) and
// the audio packet (520 bytes) built and sent to a loopback listener, which is emptied between blocks.
static void SendStereoBlockWithSixVoices (benchmark::State& state)
{
    UdpListener listener;
    CabledModuleAPI api (4);
    NetworkProcessor processor (api, 4, listener.port, 0);

    SkelmorFrame frame;
    frame.count = 6;
    for (int32_t v = 0; v < frame.count; ++v)
    {
        auto& voice = frame.voices[v];
        InitVoice (voice, 1001 + v, 40 + 5 * v, false, v, 40.0f + 5.0f * (float) v, 3.0f, 0.5f);
        for (int32_t h = 0; h < SkelmorFrame::harmonicCount; ++h)
            voice.harmonics[h] = { PitchToFrequency (voice.NewestPitch()) * (h + 1), 1.0f / (float) (h + 1), 0.0f };
    }
    AudioBlock block (AudioBlock::stereo, 128);
    StereoBuffer& audio = *block.GetStereo();
    audio.count = 128;
    for (int i = 0; i < 128; ++i)
        audio.left[i] = audio.right[i] = 0.5f * std::sin (0.05f * (float) i);

    processor.ProcessBlock (block, &frame, nullptr);
    HopTimer timer;
    for (auto _ : state)
    {
        timer.Time ([&] { benchmark::DoNotOptimize (processor.ProcessBlock (block, &frame, nullptr)); });
        state.PauseTiming();
        while (listener.HasWaiting())
            listener.Next();
        state.ResumeTiming();
    }
    timer.Report (state);
}
BENCHMARK (SendStereoBlockWithSixVoices);
