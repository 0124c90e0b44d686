/*
 * Turns the regions of a bank group into audio the voice engine can play. BuildSamplerLayerGroup
 * copies the group and goes over the copy twice: the first pass fills the regions' buffers from an
 * audio file or a spectral archive and adds up their frames, the second converts them to the
 * engine rate and then measures their level. The region itself carries the results from step to
 * step, so each step relies on the positions, rate and buffers the one before it left. A region
 * without left samples passes through the second pass unchanged and makes no sound.
 */
#include "modules/media/SamplerLayerBuilding.h"

#include "common/Utf8Text.h"
#include "dsp/fft/FftAnyLength.h"
#include "modules/media/OpenAudioFileReader.h"
#include "state/ByteBuffer.h"
#include "state/FileLoading.h"
#include "state/FileTree.h"

#include <juce_audio_formats/juce_audio_formats.h>

#include <algorithm>
#include <cmath>
#include <complex>
#include <cstring>
#include <numbers>

// Harmonics 1 to 11 have a slot each; after that the spacing widens to 2, 4, 8 and, from 81 on,
// 16. RecordAmplitudes fills the gaps from their neighbours. The largest entry, 417, sets the size
// of its array: 418 amplitudes, with index 0 unused.
const std::array<int32_t, 47> HarmonicOfSlot { 1,   2,   3,   4,   5,   6,   7,   8,   9,   10,  11,  13,
                                               15,  17,  19,  21,  25,  29,  33,  37,  41,  49,  57,  65,
                                               73,  81,  97,  113, 129, 145, 161, 177, 193, 209, 225, 241,
                                               257, 273, 289, 305, 321, 337, 353, 369, 385, 401, 417 };

namespace
{
    constexpr int64_t fewestFrames = 101;
    constexpr int64_t mostFrames = 1919999;
    constexpr int32_t loopEndLimit = 1920000;
    constexpr int32_t fallbackLoopEnd = 48000;
    // Serves twice: as the silent frames appended to a decoded region, and as the distance from
    // the region's end that a loop start must exceed.
    constexpr int32_t tailFrames = 300;
    constexpr int32_t recordBytes = 96;
    constexpr int32_t slotsPerRecord = 47;

    // After a leading ~ everything up to the first slash is dropped, so ~/a.wav and ~name/a.wav
    // give the same file under the home folder. An empty path gives the null File, which the
    // caller reports as missing.
    juce::File ResolveSamplePath (const std::string& path)
    {
        if (path.empty())
            return {};
        const juce::String text = TextFromUtf8 (path);
        if (path[0] == '/')
            return juce::File ("/").getChildFile (text.substring (1));
        if (path[0] == '~')
            return juce::File::getSpecialLocation (juce::File::userHomeDirectory)
                .getChildFile (text.fromFirstOccurrenceOf ("/", false, false));
        return juce::File::getCurrentWorkingDirectory().getChildFile (text);
    }

    void Silence (SamplerLibraryEntry& region)
    {
        region.sampleRate = 0.0f;
        region.leftSamples = {};
        region.rightSamples = {};
    }

    bool ChannelTooLoud (const std::vector<float>& samples)
    {
        // The comparison is negated so that a NaN, which compares false with everything, counts as
        // too loud. An empty channel passes.
        return std::any_of (samples.begin(), samples.end(), [] (float x) { return ! (std::abs (x) <= 1.0f); });
    }

    // The frame of the smallest |left| + |right| in [begin, end) whose sum lies below 100; 0 when there is none.
    int32_t QuietestFrame (const SamplerLibraryEntry& region, int64_t begin, int64_t end)
    {
        int32_t found = 0;
        float smallest = 100.0f;
        for (int64_t i = std::max<int64_t> (begin, 0); i < end; ++i)
        {
            const float sum = std::abs (region.leftSamples[(size_t) i]) + std::abs (region.rightSamples[(size_t) i]);
            // The strict comparison keeps the earliest of equally quiet frames.
            if (sum < smallest)
            {
                smallest = sum;
                found = (int32_t) i;
            }
        }
        return found;
    }

    // Frame positions a bank gives are held to the file: the region reads no frame the file does not hold.
    void LoadRegionAudio (juce::AudioFormatReader& reader, SamplerLibraryEntry& region)
    {
        // Capping the length at the 32-bit range lets every clamped position fit an int32_t.
        const int64_t length = std::min<int64_t> (reader.lengthInSamples, INT32_MAX);
        const auto inFile = [length] (int32_t frame) { return (int32_t) std::clamp<int64_t> (frame, 0, length); };
        region.startFrame = inFile (region.startFrame);
        // An end of 0 stands for the end of the file.
        region.endFrame = region.endFrame == 0 ? (int32_t) length : inFile (region.endFrame);
        region.loopStart = inFile (region.loopStart);
        region.loopEnd = inFile (region.loopEnd);
        // A loop may end after the region's end, so the later of the two decides how much is read.
        // Positions in the wrong order can make n negative, which the lower bound below turns
        // away.
        const int64_t last = std::max (region.loopEnd, region.endFrame);
        const int64_t n = last - region.startFrame;
        const int channels = (int) std::min<unsigned int> (reader.numChannels, 2);
        if (n < fewestFrames || n > mostFrames || channels == 0)
        {
            Silence (region);
            return;
        }

        region.leftSamples.assign ((size_t) (n + tailFrames), 0.0f);
        if (channels == 2)
            region.rightSamples.assign ((size_t) (n + tailFrames), 0.0f);
        float* destinations[2] { region.leftSamples.data(), channels == 2 ? region.rightSamples.data() : nullptr };
        if (! reader.read (destinations, channels, region.startFrame, (int) n))
        {
            Silence (region);
            return;
        }
        region.sampleRate = (float) reader.sampleRate;
        // Each channel is judged alone. Without the right one the region plays as mono; without
        // the left one it is silent, because resampling, level and voices all start from the left
        // samples.
        if (ChannelTooLoud (region.rightSamples))
            region.rightSamples = {};
        if (ChannelTooLoud (region.leftSamples))
            region.leftSamples = {};

        if (region.loopStart != 0 || region.loopEnd != 0)
        {
            // File positions become buffer positions: with startFrame 1000, a loop from 5000 to
            // 9000 becomes 4000 to 8000. The test compares file positions, so it has to come
            // before loopEnd is moved. A loop start that fails it falls back to the first frame.
            const bool startInside = region.startFrame <= region.loopStart && region.loopStart < region.loopEnd;
            region.loopStart = startInside ? region.loopStart - region.startFrame : 0;
            if (region.startFrame < region.loopEnd)
                region.loopEnd -= region.startFrame;
            if (region.loopEnd >= loopEndLimit)
            {
                region.loopStart = 0;
                region.loopEnd = fallbackLoopEnd;
            }
        }
        region.endFrame -= region.startFrame;
        // Cleared last, because the positions above are still counted from it.
        region.startFrame = 0;

        // With n = 1000 a loop start of 699 stays, while 700 becomes 0 and the loop takes in the
        // whole region up to its end.
        if (region.loopStart + tailFrames >= n)
            region.loopStart = 0;
        region.loopEnd = (int32_t) std::min<int64_t> (region.loopEnd, n);

        if (region.loopStart == 0 && region.loopEnd == 0 && ! region.leftSamples.empty()
            && ! region.rightSamples.empty())
        {
            // With n = 96000 at 48 kHz the start is sought in frames 48000 to 63999. For a start
            // of 50000 the end is sought from 74000, half a second later, up to 76799. A start of
            // 60000 leaves that range empty: loopEnd stays 0 and the region plays once without
            // looping.
            region.loopStart = QuietestFrame (region, n / 2, 2 * n / 3);
            const int64_t half = (int64_t) region.sampleRate / 2;
            region.loopEnd = QuietestFrame (region, std::max<int64_t> (region.loopStart + half, 2 * n / 3), 4 * n / 5);
        }
    }

    // The frames a region will hold once converted to the engine rate; the silent frames after them are not counted.
    int64_t FramesAtEngineRate (const SamplerLibraryEntry& region, double engineRate)
    {
        if (region.leftSamples.empty() && region.rightSamples.empty())
            return 0;
        const auto frames = (int64_t) std::max (region.endFrame, region.loopEnd);
        // A source at or above the engine rate counts with its own frames, which is never fewer
        // than it will hold. A slower one grows: 22050 frames at 22050 Hz count as 48000 at 48
        // kHz.
        if (! (region.sampleRate > 0.0f) || engineRate <= region.sampleRate)
            return frames;
        return (int64_t) std::ceil ((double) frames * engineRate / region.sampleRate);
    }

    // The amplitudes of record k, following its links; all zero for a broken chain.
    void RecordAmplitudes (const uint8_t* entry, int64_t records, int64_t k, std::array<double, 418>& a)
    {
        a.fill (0.0);
        const auto read16 = [entry] (int64_t record, int32_t slot)
        {
            // Values are signed 16-bit numbers, low byte first, whatever the byte order of the
            // machine.
            const uint8_t* at = entry + record * recordBytes + slot * 2;
            return (int16_t) (uint16_t) (at[0] | at[1] << 8);
        };
        int64_t record = k;
        for (int64_t steps = 0;; ++steps)
        {
            // Slot 0 links to the record that holds the amplitudes; zero or less means this record
            // holds its own. Record 0 can therefore not be the target of a link.
            const int16_t link = read16 (record, 0);
            if (link <= 0)
                break;
            // The step count ends a chain that runs in a circle: more hops than there are records
            // must have visited one twice. The array was cleared first, so returning here leaves
            // silence.
            if (link >= records || link == record || steps >= records)
                return;
            record = link;
        }
        for (int32_t j = 1; j <= slotsPerRecord; ++j)
            a[(size_t) HarmonicOfSlot[(size_t) j - 1]] = read16 (record, j) / 50000.0;

        // A missing fundamental borrows the second harmonic, before the gaps are filled, so that
        // harmonic 2 can in turn borrow from it.
        if (a[1] == 0.0 && a[2] > 0.0)
            a[1] = a[2];
        // Each empty harmonic from 2 to 254 takes the next one if positive, else the one before.
        // Going upwards, a filled value is passed on: between slots 21 and 25, harmonics 22 and 23
        // take the value of 21, and 24 takes that of 25.
        for (size_t i = 3; i <= 255; ++i)
            if (a[i - 1] == 0.0)
                a[i - 1] = a[i] > 0.0 ? a[i] : (a[i - 2] > 0.0 ? a[i - 2] : a[i - 1]);
    }

    // Second-order Butterworth low-pass in place, fc as a fraction of the rate.
    void LowPass (std::vector<float>& samples, double fc)
    {
        // The lower bound on fc keeps the tangent away from zero, by which it would divide. The
        // coefficients give a gain of 1 at zero frequency: 1 + b1 + b2 equals 4 × a0.
        const double k = 1.0 / std::tan (std::numbers::pi * std::max (fc, 0.001));
        const double a0 = 1.0 / (1.0 + std::numbers::sqrt2 * k + k * k);
        const double b1 = 2.0 * a0 * (1.0 - k * k);
        const double b2 = a0 * (1.0 - std::numbers::sqrt2 * k + k * k);
        double x1 = 0.0, x2 = 0.0, y1 = 0.0, y2 = 0.0;
        for (float& sample : samples)
        {
            const double x = sample;
            double y = a0 * x + 2.0 * a0 * x1 + a0 * x2 - b1 * y1 - b2 * y2;
            // Tiny outputs are set to zero before they enter the feedback, so a silent tail does
            // not decay through ever smaller denormal numbers.
            if (std::abs (y) <= 1e-8)
                y = 0.0;
            x2 = x1;
            x1 = x;
            y2 = y1;
            y1 = y;
            sample = (float) y;
        }
    }

    // Reads the source every step frames. The window h holds five neighbouring source frames at
    // positions -2 to 2, and t is the place between h[2] and h[3]. Two frames beyond h[2] must be
    // read before its output is right, hence the delay: the first delay outputs are computed but
    // not kept. For step 0.5 and delay 4, r starts at 1 and reaches 3 at output 4, when frames 0
    // to 2 are read and h[2] is frame 0.
    std::vector<float> Lagrange (const std::vector<float>& source, double step, int64_t outputs, int64_t delay)
    {
        std::vector<float> rebuilt;
        rebuilt.reserve ((size_t) std::max<int64_t> (outputs - delay, 0));
        double h[5] {};
        size_t next = 0;
        // Output delay lands on source frame 0 exactly; starting at 1.0 would leave the fraction of 2 / step that the
        // whole delay leaves out as a constant offset.
        double r = 3.0 - (double) delay * step;
        for (int64_t j = 0; j < outputs; ++j)
        {
            while (r >= 1.0)
            {
                std::memmove (h, h + 1, 4 * sizeof (double));
                // Past the end of the source the window fills with zeros.
                h[4] = next < source.size() ? source[next] : 0.0f;
                ++next;
                r -= 1.0;
            }
            const double t = r;
            const double y = h[0] * t * (t + 1) * (t - 1) * (t - 2) / 24 - h[1] * (t + 2) * t * (t - 1) * (t - 2) / 6
                             + h[2] * (t + 2) * (t + 1) * (t - 1) * (t - 2) / 4
                             - h[3] * (t + 2) * (t + 1) * t * (t - 2) / 6 + h[4] * (t + 2) * (t + 1) * t * (t - 1) / 24;
            if (j >= delay)
                rebuilt.push_back ((float) y);
            r += step;
        }
        return rebuilt;
    }

    void MeasureLevel (SamplerLibraryEntry& region)
    {
        // The level comes from the left channel alone; a region without one keeps the level it
        // had.
        if (region.leftSamples.empty())
            return;
        const auto available = (int64_t) region.leftSamples.size();
        const auto measure = [&region, available] (int64_t begin, int64_t frames)
        {
            double sum = 0.0;
            for (int64_t i = begin; i < begin + frames && i < available; ++i)
                sum += (double) region.leftSamples[(size_t) i] * region.leftSamples[(size_t) i];
            const double meanSquare = sum / (double) frames;
            // The loudest window wins, and the level the region came with is a lower bound. An RMS
            // of 0.25 gives 50.
            if (meanSquare > 0.0)
                region.level = std::max (region.level, (float) (200.0 * std::sqrt (meanSquare)));
        };
        // Windows of a twentieth of a second, half overlapping: 2400 frames every 1200 at 48 kHz.
        // At most 100 of them are measured, about the first 2.5 seconds.
        int64_t w = (int64_t) (region.sampleRate / 20.0f);
        if (w == 0)
            w = 2048;
        const int64_t hop = w / 2;
        for (int64_t k = 0; k < 100 && k * hop + 2 * w < region.endFrame; ++k)
            measure (k * hop, w);
        // A region too short for a window (a click, a ghost note, a short one-shot) is measured over its whole length,
        // so that it plays at its own level too.
        if (2 * w >= region.endFrame)
            if (const int64_t played = std::min<int64_t> (std::max (region.endFrame, region.loopEnd), available); played > 0)
                measure (0, played);
        // Render divides by the level, so the lower limit keeps a silent region from giving an
        // infinite gain.
        region.level = std::clamp (region.level, 0.1f, 100.0f);
    }
}

double SamplerKeyFrequency (double key)
{
    // 6.875 Hz is 440 / 64: key 69 gives 2 to the power 72 / 12, which is 64, and so 440 Hz.
    return 6.875 * std::pow (2.0, (key + 3.0) / 12.0);
}

void SynthesiseArchiveRegion (const uint8_t* entry, int64_t size, SamplerLibraryEntry& region)
{
    // One period is a whole number of frames, so the pitch is rounded: key 69 at 48 kHz asks for
    // 109.09 frames and gets 109.
    const int64_t period = (int64_t) std::floor (region.sampleRate / SamplerKeyFrequency (region.rootKey) + 0.5);
    const int64_t records = size / recordBytes;
    // Too low a rate or too long a result leaves the region as it was.
    if (period < 1 || records * period > mostFrames)
        return;
    region.leftSamples.assign ((size_t) (records * period), 0.0f);
    region.rightSamples = {};
    region.endFrame = region.loopEnd = (int32_t) (records * period);
    if (size <= 1)
        return;

    // Harmonics stop two short of half the period, which keeps them below the Nyquist frequency,
    // and at 255 at most. A period of 109 gives 54 and so harmonics 1 to 52.
    const int64_t top = std::min<int64_t> (period / 2, 257);
    std::array<double, 418> a {};
    std::vector<std::complex<double>> spectrum ((size_t) period);
    float* buffer = region.leftSamples.data();
    for (int64_t k = 0, pos = 0; k < records; ++k, pos += period)
    {
        RecordAmplitudes (entry, records, k, a);
        std::fill (spectrum.begin(), spectrum.end(), std::complex<double>());
        for (int64_t m = 1; m <= top - 2; ++m)
            spectrum[(size_t) m] = a[(size_t) m];
        // The inverse transform's imaginary part: conjugate, transform forward, conjugate again.
        FftOfAnyLength (spectrum);
        const auto sample = [&] (int64_t i) { return (float) -spectrum[(size_t) i].imag(); };
        if (pos > 0)
        {
            // Softens the step between two periods. The second line uses the value the first has
            // just changed: a last sample of 0.3 followed by a first of 0 becomes 0.201, and the
            // new first sample 0.1005.
            buffer[pos - 1] = 0.67f * buffer[pos - 1] + 0.33f * sample (0);
            buffer[pos] = 0.5f * (sample (0) + buffer[pos - 1]);
        }
        else
        {
            buffer[0] = sample (0);
        }
        for (int64_t i = 1; i < period; ++i)
            buffer[pos + i] = sample (i);
    }
}

void ResampleRegion (SamplerLibraryEntry& region, double engineRate)
{
    if (region.leftSamples.empty() || ! (region.sampleRate > 0.0f))
        return;
    if (std::floor (region.sampleRate + 0.5) == std::floor (engineRate + 0.5) || engineRate < 10000.0)
        return;
    const double step = region.sampleRate / engineRate;
    // Source positions become output positions: going from 44.1 to 48 kHz, frame 44100 moves to
    // 48000.
    const auto moved = [step] (int32_t value) { return (int32_t) std::floor (value / step + 0.5); };
    region.endFrame = moved (region.endFrame);
    region.loopStart = moved (region.loopStart);
    region.loopEnd = moved (region.loopEnd);
    region.startFrame = moved (region.startFrame);

    const int64_t delay = (int64_t) std::floor (2.0 / step + 0.5);
    // Taken after the positions have moved, as Lagrange counts output frames. It keeps last + 1 of
    // them, and both channels share step and delay, so they stay aligned.
    const int64_t last = std::max (region.endFrame, region.loopEnd);
    for (std::vector<float>* samples : { &region.leftSamples, &region.rightSamples })
    {
        if (samples->empty())
            continue;
        *samples = Lagrange (*samples, step, last + delay + 1, delay);
        // 24 kHz to 48 kHz gives step 0.5 and a cutoff of 0.25, which is 12 kHz. Rates closer than
        // this, such as 44.1 to 48 kHz with 0.919, go unfiltered.
        if (step < 0.9)
            LowPass (*samples, 0.5 * step);
    }
    // Render's playing speed and MeasureLevel's window both depend on this being the rate of the
    // new buffers.
    region.sampleRate = (float) engineRate;
}

std::shared_ptr<SamplerLibraryGroup> BuildSamplerLayerGroup (const SamplerLibraryGroup& group, double engineRate,
                                                            juce::AudioFormatManager& formats, std::string* reason)
{
    const auto fail = [reason] (std::string text)
    {
        // A failure replaces whatever reason an unplayable file left earlier.
        if (reason != nullptr)
            *reason = std::move (text);
        return nullptr;
    };
    auto built = std::make_shared<SamplerLibraryGroup> (group);
    std::unique_ptr<FileTree> archive;
    juce::File archiveFile;
    // Regions of one file follow each other in most banks: its bytes are read once for all of them.
    std::unique_ptr<GuardedAudioReader> reader;
    juce::File readerFile;
    int64_t frames = 0;
    for (SamplerLibraryEntry& region : built->regions)
    {
        const juce::File file = ResolveSamplePath (region.samplePath);
        if (file == juce::File() || ! file.existsAsFile())
            return fail ("the sample " + region.samplePath + " is missing");

        if (file.hasFileExtension ("specarchive"))
        {
            if (archiveFile != file)
            {
                // Remembered before opening, as is readerFile below, so that a file that fails to
                // open is not tried again for the regions that follow it.
                archiveFile = file;
                archive.reset (OpenFileTree (file.getFullPathName().toRawUTF8(), true, false));
            }
            ByteBuffer entry;
            // An archive names its entries by root key. ReadFile answers with an error text, so
            // empty means success; otherwise the region keeps no new audio.
            if (archive != nullptr && archive->ReadFile (std::to_string (region.rootKey), entry).empty())
                SynthesiseArchiveRegion (entry.data, entry.size, region);
        }
        else
        {
            if (readerFile != file)
            {
                readerFile = file;
                std::string refusal;
                reader = OpenAudioFileReader (formats, file.getFullPathName().toStdString(), &refusal);
                // Only an empty reason is written, so the first unplayable file is the one
                // reported.
                if (reader == nullptr && reason != nullptr && reason->empty())
                    *reason = "the sample " + region.samplePath + " cannot be played: " + refusal;
            }
            if (reader != nullptr)
                LoadRegionAudio (*reader, region);
            if (reader != nullptr && reader->Damaged() && reason != nullptr && reason->empty())
                *reason = "the sample " + region.samplePath + " cannot be played: its decoded samples are no sound";
        }
        frames += FramesAtEngineRate (region, engineRate);
        if (frames > mostGroupFrames)
            return fail ("the group " + group.name + " needs more than " + std::to_string (mostGroupFrames)
                         + " sample frames, more than a layer holds");
    }
    // Starts only once the whole group is within the limit, so no region is converted for a group
    // that is refused. The level is measured last because it uses the converted rate and
    // positions.
    for (SamplerLibraryEntry& region : built->regions)
    {
        ResampleRegion (region, engineRate);
        MeasureLevel (region);
    }
    return built;
}
