#include "bench/support/HopTimer.h"
#include "modules/framework/AudioBlock.h"
#include "rack_api/ModulationSource.h"
#include "modules/media/SamplerLadderFilter.h"
#include "modules/media/SamplerLayerBuilding.h"
#include "modules/media/SamplerVoiceEngine.h"

#include <benchmark/benchmark.h>
#include <juce_audio_formats/juce_audio_formats.h>

#include <algorithm>
#include <cmath>
#include <numbers>

namespace
{
    // One sample through the ladder; arg 0 holds the level steady (the antiderivative forms), arg 1 swings it so
    // that the drive moves at every sample.
    void LadderPerSample (benchmark::State& state)
    {
        SamplerLadderFilter filter (48000.0f);
        filter.SetCutoff (2000.0f);
        const float amplitude = state.range (0) == 0 ? 1e-4f : 0.8f;
        std::vector<float> input (4096);
        for (size_t i = 0; i < input.size(); ++i)
            input[i] = amplitude * (float) std::sin (2.0 * std::numbers::pi * 110.0 * (double) i / 48000.0);
        size_t i = 0;
        for (auto _ : state)
        {
            benchmark::DoNotOptimize (filter.Process (input[i]));
            i = (i + 1) & 4095;
        }
        state.SetItemsProcessed (state.iterations());
    }
    BENCHMARK (LadderPerSample)->Arg (0)->Arg (1);

    std::shared_ptr<SamplerLibraryGroup> StereoTones()
    {
        auto group = std::make_shared<SamplerLibraryGroup>();
        for (int key = 40; key <= 88; key += 4)
        {
            SamplerLibraryEntry region;
            region.rootKey = key;
            region.lowVelocity = 1;
            region.highVelocity = 127;
            region.endFrame = 96000;
            region.loopStart = 48000;
            region.loopEnd = 95000;
            region.sampleRate = 48000.0f;
            region.level = 40.0f;
            region.leftSamples.resize (96300);
            region.rightSamples.resize (96300);
            const double f = 440.0 * std::pow (2.0, (key - 69) / 12.0);
            for (int i = 0; i < 96000; ++i)
            {
                region.leftSamples[(size_t) i] = (float) (0.3 * std::sin (2.0 * std::numbers::pi * f * i / 48000.0));
                region.rightSamples[(size_t) i] = (float) (0.3 * std::cos (2.0 * std::numbers::pi * f * i / 48000.0));
            }
            group->regions.push_back (std::move (region));
        }
        return group;
    }

    // One 128-sample block. Arg 0: 16 held notes each playing two stereo players (a struck and a legato layer, the
    // crossfade in the middle). Arg 1: 8 notes starting in one block.
    void SamplerBlock (benchmark::State& state)
    {
        SamplerVoiceEngine engine;
        engine.Prepare (48000.0);
        const auto group = StereoTones();
        engine.SetLayer (0, group);
        engine.SetLayer (2, group);
        ModulationSource sources[20] {};
        for (int i = 0; i < 20; ++i)
            StoreModulationValue (sources[i], 0.7f);
        StoreModulationValue (sources[SamplerVoiceEngine::crossfadeSlider], 0.5f);

        const bool starts = state.range (0) == 1;
        SkelmorFrame frame;
        frame.count = starts ? 8 : 16;
        for (int32_t v = 0; v < frame.count; ++v)
            InitVoice (frame.voices[v], 1000 + v, 40 + 3 * v, v % 2 == 1, 0, 40.0f + 3.0f * (float) v, 0.7f, 0.5f);
        StereoBuffer out;
        HopTimer timer;
        for (auto _ : state)
        {
            // Starts: every block begins with an empty engine.
            if (starts)
                engine.Prepare (48000.0);
            for (int32_t v = 0; v < frame.count; ++v)
                frame.voices[v].age = starts ? 1 : frame.voices[v].age + 1;
            timer.Time ([&] { engine.Process (out, 128, frame, sources, 0.0f); });
            benchmark::DoNotOptimize (out.left[0]);
        }
        timer.Report (state);
    }
    BENCHMARK (SamplerBlock)->Arg (0)->Arg (1);

    // A group of three stereo tones at keys 48, 60 and 72, followed by more regions (without audio) at the same keys:
    // an earlier region wins a tie, so the three are the only ones a note plays, whatever follows them.
    std::shared_ptr<SamplerLibraryGroup> ThreeTonesAmong (int32_t regions)
    {
        auto group = std::make_shared<SamplerLibraryGroup>();
        group->regions.reserve ((size_t) regions);
        for (int32_t r = 0; r < regions; ++r)
        {
            SamplerLibraryEntry region;
            region.rootKey = 48 + 12 * (r % 3);
            region.lowVelocity = 1;
            region.highVelocity = 127;
            region.endFrame = 4800;
            region.sampleRate = 48000.0f;
            region.level = 40.0f;
            if (r < 3)
                for (auto* channel : { &region.leftSamples, &region.rightSamples })
                {
                    channel->resize (5100);
                    for (int i = 0; i < 4800; ++i)
                        (*channel)[(size_t) i] = (float) (0.3 * std::sin (2.0 * std::numbers::pi * 110.0 * (r + 1) * i / 48000.0));
                }
            group->regions.push_back (std::move (region));
        }
        return group;
    }

    // A block in which eight notes start (keys 40 to 75, struck and legato, both layers playing the group): arg the
    // regions of the group. Note starts cost the same whatever the group holds, and play the same.
    void SamplerNoteStarts (benchmark::State& state)
    {
        ModulationSource sources[20] {};
        for (int i = 0; i < 20; ++i)
            StoreModulationValue (sources[i], 0.7f);
        StoreModulationValue (sources[SamplerVoiceEngine::crossfadeSlider], 0.5f);
        SkelmorFrame frame;
        frame.count = 8;
        for (int32_t v = 0; v < frame.count; ++v)
            InitVoice (frame.voices[v], 1000 + v, 40 + 5 * v, v % 2 == 1, 0, 40.0f + 5.0f * (float) v, 0.7f, 0.5f);
        const auto play = [&] (SamplerVoiceEngine& engine, StereoBuffer& out)
        {
            engine.Prepare (48000.0);
            engine.Process (out, 128, frame, sources, 0.0f);
        };
        const auto layered = [] (SamplerVoiceEngine& engine, const std::shared_ptr<SamplerLibraryGroup>& group)
        {
            engine.SetLayer (0, group);
            engine.SetLayer (2, group);
            engine.Prepare (48000.0);
        };

        SamplerVoiceEngine three, engine;
        layered (three, ThreeTonesAmong (3));
        layered (engine, ThreeTonesAmong ((int32_t) state.range (0)));
        StereoBuffer expected, out;
        play (three, expected);
        play (engine, out);
        if (! std::equal (std::begin (out.left), std::end (out.left), std::begin (expected.left))
            || ! std::equal (std::begin (out.right), std::end (out.right), std::begin (expected.right)))
            state.SkipWithError ("the notes play otherwise than with the three regions alone");

        HopTimer timer;
        for (auto _ : state)
        {
            engine.Prepare (48000.0);
            timer.Time ([&] { engine.Process (out, 128, frame, sources, 0.0f); });
            benchmark::DoNotOptimize (out.left[0]);
        }
        timer.Report (state);
    }
    BENCHMARK (SamplerNoteStarts)->Arg (3)->Arg (300003);

    // A group of count regions, region r rooted at key firstKey + r and playing a 16-bit WAV file of its own in the
    // folder: a sine per channel at firstFrequency + r × frequencyStep, its phase moved by the channel number.
    SamplerLibraryGroup SineRegions (const juce::File& folder, int count, double rate, int channels, int frames,
                                     int firstKey, double firstFrequency, double frequencyStep)
    {
        SamplerLibraryGroup group;
        for (int r = 0; r < count; ++r)
        {
            const juce::File file = folder.getChildFile ("r" + juce::String (r) + ".wav");
            juce::WavAudioFormat wav;
            std::unique_ptr<juce::AudioFormatWriter> writer (
                wav.createWriterFor (new juce::FileOutputStream (file), rate, (unsigned) channels, 16, {}, 0));
            juce::AudioBuffer<float> buffer (channels, frames);
            const double frequency = firstFrequency + r * frequencyStep;
            for (int c = 0; c < channels; ++c)
                for (int i = 0; i < frames; ++i)
                    buffer.setSample (c, i, (float) (0.4 * std::sin (2.0 * std::numbers::pi * frequency * i / rate + c)));
            writer->writeFromAudioSampleBuffer (buffer, 0, frames);
            SamplerLibraryEntry region;
            region.samplePath = file.getFullPathName().toStdString();
            region.rootKey = firstKey + r;
            group.regions.push_back (region);
        }
        return group;
    }

    // Building a layer of 30 stereo 5-second regions recorded at 44.1 kHz for a 48 kHz engine.
    void BuildLayer (benchmark::State& state)
    {
        const juce::File folder = juce::File::createTempFile ("sampler-bench");
        folder.createDirectory();
        juce::AudioFormatManager formats;
        formats.registerBasicFormats();
        const auto group = SineRegions (folder, 30, 44100.0, 2, 5 * 44100, 40, 110.0, 20.0);
        for (auto _ : state)
            benchmark::DoNotOptimize (BuildSamplerLayerGroup (group, 48000.0, formats));
        folder.deleteRecursively();
    }
    BENCHMARK (BuildLayer)->Unit (benchmark::kMillisecond)->Iterations (5);

    // Building a layer of 100 regions, each claiming a hundred times the 0.4-second file it names (end and loop end
    // at 1,919,999 frames): held to their files, what the build costs and how many frames the layer holds.
    void BuildClaimingLayer (benchmark::State& state)
    {
        const juce::File folder = juce::File::createTempFile ("sampler-bench-claims");
        folder.createDirectory();
        juce::AudioFormatManager formats;
        formats.registerBasicFormats();
        auto group = SineRegions (folder, 100, 48000.0, 1, 19200, 30, 110.0, 5.0);
        for (auto& region : group.regions)
            region.endFrame = region.loopEnd = 1919999;
        int64_t frames = 0;
        for (auto _ : state)
        {
            const auto built = BuildSamplerLayerGroup (group, 48000.0, formats);
            frames = 0;
            for (const auto& region : built->regions)
                frames += (int64_t) region.leftSamples.size();
        }
        state.counters["frames"] = (double) frames;
        folder.deleteRecursively();
    }
    BENCHMARK (BuildClaimingLayer)->Unit (benchmark::kMillisecond)->Iterations (5);
}
