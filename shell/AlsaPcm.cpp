/*
 * Moves one ALSA stream, capture or playback, a period at a time between the device's sample
 * format and JUCE's float buffers. The constructor opens it non-blocking, and Configure() must
 * succeed before Read(), Write() or KeepMargin(), since it picks the converter and sizes the
 * transfer memory; WaitForPeriod() paces them. Negative codes from reading and writing go to
 * Recover(), which mends the stream or leaves a text in error. channelPeriods tells the layout
 * throughout: empty means interleaved frames in transfer, otherwise it points at each channel's
 * part of it.
 */
#include "shell/AlsaPcm.h"

#include <alsa/asoundlib.h>

#include <algorithm>
#include <cstring>
#include <thread>

namespace
{
    using Data = juce::AudioData;

    // The device's samples to and from the callback's float channels: interleaved frames of all the device's
    // channels, or one channel's samples.
    template <typename Sample, typename Endian>
    std::unique_ptr<Data::Converter> MakeConverter (bool forInput, bool interleaved, int channels)
    {
        using Floats = Data::Pointer<Data::Float32, Data::NativeEndian, Data::NonInterleaved, Data::NonConst>;
        using ConstFloats = Data::Pointer<Data::Float32, Data::NativeEndian, Data::NonInterleaved, Data::Const>;
        if (forInput)
        {
            // The two numbers are the channels of source and destination: the interleaved side
            // steps over all the device's channels, the float side over one.
            if (interleaved)
                return std::make_unique<Data::ConverterInstance<Data::Pointer<Sample, Endian, Data::Interleaved, Data::Const>, Floats>> (channels, 1);
            return std::make_unique<Data::ConverterInstance<Data::Pointer<Sample, Endian, Data::NonInterleaved, Data::Const>, Floats>>();
        }
        if (interleaved)
            return std::make_unique<Data::ConverterInstance<ConstFloats, Data::Pointer<Sample, Endian, Data::Interleaved, Data::NonConst>>> (1, channels);
        return std::make_unique<Data::ConverterInstance<ConstFloats, Data::Pointer<Sample, Endian, Data::NonInterleaved, Data::NonConst>>>();
    }

    // Pairs an ALSA format with the JUCE sample type that reads the same bytes. bytes is the room
    // a sample takes, which can exceed its depth: S24_LE keeps 24 bits in 4 bytes.
    struct SampleFormat
    {
        snd_pcm_format_t format;
        int bitDepth;
        int bytes;
        std::unique_ptr<Data::Converter> (*make) (bool forInput, bool interleaved, int channels);
    };

    // In the order they are tried: floats first, then the widest integers.
    const SampleFormat sampleFormats[] {
        { SND_PCM_FORMAT_FLOAT_LE, 32, 4, &MakeConverter<Data::Float32, Data::LittleEndian> },
        { SND_PCM_FORMAT_FLOAT_BE, 32, 4, &MakeConverter<Data::Float32, Data::BigEndian> },
        { SND_PCM_FORMAT_S32_LE, 32, 4, &MakeConverter<Data::Int32, Data::LittleEndian> },
        { SND_PCM_FORMAT_S32_BE, 32, 4, &MakeConverter<Data::Int32, Data::BigEndian> },
        { SND_PCM_FORMAT_S24_3LE, 24, 3, &MakeConverter<Data::Int24, Data::LittleEndian> },
        { SND_PCM_FORMAT_S24_3BE, 24, 3, &MakeConverter<Data::Int24, Data::BigEndian> },
        { SND_PCM_FORMAT_S24_LE, 24, 4, &MakeConverter<Data::Int24in32, Data::LittleEndian> },
        { SND_PCM_FORMAT_S16_LE, 16, 2, &MakeConverter<Data::Int16, Data::LittleEndian> },
        { SND_PCM_FORMAT_S16_BE, 16, 2, &MakeConverter<Data::Int16, Data::BigEndian> },
    };

    // The rates Probe() tests, and so all that a device can offer. They ascend because
    // AlsaAudioDevice::open() takes the first of at least 44100 as its default.
    constexpr double commonRates[] { 8000, 11025, 12000, 16000, 22050, 24000, 32000, 44100, 48000, 88200, 96000,
                                     176400, 192000, 352800, 384000, 705600, 768000 };

    // The system's configuration, with every stream of the sound server's plug-in told not to report under-runs
    // unless its own definition says otherwise.
    snd_config_t* ConfigurationWithoutUnderrunReports()
    {
        snd_config_t* top = nullptr;
        if (snd_config_update_ref (&top) < 0)
            return nullptr;
        // The tree is shared by the whole process, so the reference is held just long enough to
        // copy it and the change is made to the copy. The caller has to delete the copy.
        snd_config_t* copy = nullptr;
        const int copied = snd_config_copy (&copy, top);
        snd_config_unref (top);
        if (copied < 0)
            return nullptr;
        snd_config_t* definitions = nullptr;
        // Without definitions there is nothing to change, but the copy still serves for opening.
        if (snd_config_search (copy, "pcm", &definitions) < 0)
            return copy;
        snd_config_iterator_t i, next;
        snd_config_for_each (i, next, definitions)
        {
            snd_config_t* definition = snd_config_iterator_entry (i);
            snd_config_t* type = nullptr;
            snd_config_t* reports = nullptr;
            const char* typeName = nullptr;
            // Passed over are plain values, which have no fields, definitions of another type than
            // "pulse", and those that set handle_underrun themselves.
            if (snd_config_get_type (definition) != SND_CONFIG_TYPE_COMPOUND
                || snd_config_search (definition, "type", &type) < 0 || snd_config_get_string (type, &typeName) < 0
                || std::strcmp (typeName, "pulse") != 0 || snd_config_search (definition, "handle_underrun", &reports) >= 0)
                continue;
            snd_config_t* off = nullptr;
            // Once added, the node belongs to the definition; only when adding fails is it still
            // ours to delete.
            if (snd_config_imake_integer (&off, "handle_underrun", 0) >= 0 && snd_config_add (definition, off) < 0)
                snd_config_delete (off);
        }
        return copy;
    }

    int OpenStream (snd_pcm_t** handle, const juce::String& deviceId, bool forInput, int mode)
    {
        const auto stream = forInput ? SND_PCM_STREAM_CAPTURE : SND_PCM_STREAM_PLAYBACK;
        snd_config_t* configuration = ConfigurationWithoutUnderrunReports();
        // Without a copy the stream is opened from the system's configuration as it stands, rather
        // than not at all.
        if (configuration == nullptr)
            return snd_pcm_open (handle, deviceId.toRawUTF8(), stream, mode);
        // The stream keeps nothing of the configuration it was opened from.
        const int result = snd_pcm_open_lconf (handle, deviceId.toRawUTF8(), stream, mode, configuration);
        snd_config_delete (configuration);
        return result;
    }
}

AlsaPcm::AlsaPcm (const juce::String& deviceId, bool forInput) : isInput (forInput)
{
    const int result = OpenStream (&handle, deviceId, forInput, SND_PCM_NONBLOCK);
    if (result >= 0)
        return;
    // A null handle marks a stream that did not open. Configure(), Start(), WaitForPeriod() and
    // the queue methods test for it; Read() and Write() do not, and rely on a Configure() that
    // returned true.
    handle = nullptr;
    if (result == -EBUSY)
        error << "The device \"" << deviceId << "\" is busy (another application is using it).";
    else if (result == -ENOENT)
        error << "The device \"" << deviceId << "\" is not available.";
    else
        error << "Could not open " << (forInput ? "input" : "output") << " device \"" << deviceId
              << "\": " << snd_strerror (result) << " (" << result << ")";
}

AlsaPcm::~AlsaPcm()
{
    if (handle != nullptr)
        snd_pcm_close (handle);
}

// Made for chaining with ||: the first negative code stores its text and ends the chain, while
// zero and positive codes count as success.
bool AlsaPcm::Failed (int code, const char* what)
{
    if (code >= 0)
        return false;
    error = juce::String (what) + ": " + snd_strerror (code);
    return true;
}

bool AlsaPcm::Configure (unsigned int sampleRate, int channelCount, int frames)
{
    if (handle == nullptr)
        return false;
    snd_pcm_hw_params_t* hardware = nullptr;
    snd_pcm_hw_params_alloca (&hardware);
    // Begins with everything the device can do; each setter below narrows it, so what is set
    // earlier limits what is left for later ones.
    if (snd_pcm_hw_params_any (handle, hardware) < 0)
    {
        error = "Broken configuration for this PCM: no configurations available";
        return false;
    }
    bool interleaved = true;
    // Interleaved access is preferred; a device that refuses it gets one block of memory per
    // channel instead.
    if (snd_pcm_hw_params_set_access (handle, hardware, SND_PCM_ACCESS_RW_INTERLEAVED) < 0)
    {
        interleaved = false;
        if (Failed (snd_pcm_hw_params_set_access (handle, hardware, SND_PCM_ACCESS_RW_NONINTERLEAVED), "access"))
            return false;
    }
    const SampleFormat* chosen = nullptr;
    for (const auto& candidate : sampleFormats)
        if (snd_pcm_hw_params_set_format (handle, hardware, candidate.format) >= 0)
        {
            chosen = &candidate;
            break;
        }
    if (chosen == nullptr)
    {
        error = "device doesn't support a compatible PCM format";
        return false;
    }

    int direction = 0;
    unsigned int periods = 4;
    snd_pcm_uframes_t period = (snd_pcm_uframes_t) frames;
    // The near setters write back what the device took: 44100 asked of a card fixed at 48000
    // leaves 48000 in sampleRate, which the times below then use. The channel count has no such
    // leeway and fails if it is refused.
    if (Failed (snd_pcm_hw_params_set_rate_near (handle, hardware, &sampleRate, nullptr), "rate")
        || Failed (snd_pcm_hw_params_set_channels (handle, hardware, (unsigned int) channelCount), "channels")
        || Failed (snd_pcm_hw_params_set_periods_near (handle, hardware, &periods, &direction), "periods")
        || Failed (snd_pcm_hw_params_set_period_size_near (handle, hardware, &period, &direction), "period size")
        || Failed (snd_pcm_hw_params (handle, hardware), "hardware parameters"))
        return false;
    snd_pcm_uframes_t buffer = 0;
    if (snd_pcm_hw_params_get_period_size (hardware, &period, &direction) >= 0
        && snd_pcm_hw_params_get_periods (hardware, &periods, &direction) >= 0
        && snd_pcm_hw_params_get_buffer_size (hardware, &buffer) >= 0)
    {
        // The buffer less one period: four periods of 128 give 384 frames. KeepMargin() takes this
        // as the queue it has to keep up.
        latency = (int) period * ((int) periods - 1);
        bufferFrames = (int) buffer;
    }

    snd_pcm_sw_params_t* software = nullptr;
    snd_pcm_sw_params_alloca (&software);
    // The boundary is where ALSA's frame counters wrap. As the stop threshold it is a count an
    // under-run does not reach, so the stream goes on; as the silence size, with a threshold of 0,
    // it has ALSA overwrite what was played with silence.
    snd_pcm_uframes_t boundary = 0;
    // A late period plays silence and the stream runs on; playback starts with its first period.
    if (Failed (snd_pcm_sw_params_current (handle, software), "software parameters")
        || Failed (snd_pcm_sw_params_get_boundary (software, &boundary), "boundary")
        || Failed (snd_pcm_sw_params_set_silence_threshold (handle, software, 0), "silence threshold")
        || Failed (snd_pcm_sw_params_set_silence_size (handle, software, boundary), "silence size")
        || Failed (snd_pcm_sw_params_set_start_threshold (handle, software, (snd_pcm_uframes_t) frames), "start")
        || Failed (snd_pcm_sw_params_set_stop_threshold (handle, software, boundary), "stop")
        || Failed (snd_pcm_sw_params (handle, software), "software parameters")
        || Failed (snd_pcm_prepare (handle), "prepare"))
        return false;

    rate = sampleRate;
    channels = channelCount;
    // Transfers go by the block asked for, even where the device settled on another period.
    periodFrames = frames;
    // Two periods in whole milliseconds, at least 2: 128 frames at 48000 give 5. The quarter
    // period is then about 0.67 ms. The max around the rate keeps a rate of 0 from dividing.
    lookMilliseconds = std::max (2, (int) (2000 * (long) frames / (long) std::max (1u, sampleRate)));
    quarterPeriod = std::chrono::duration_cast<std::chrono::steady_clock::duration> (
        std::chrono::duration<double> (0.25 * frames / std::max (1u, sampleRate)));
    bitDepth = chosen->bitDepth;
    bytesPerSample = chosen->bytes;
    converter = chosen->make (isInput, interleaved, channelCount);
    const auto periodBytes = (size_t) (bytesPerSample * channelCount * frames);
    transfer.allocate (periodBytes, true);
    // Zeroed here and not written again; zero bytes are silence in every format of the table, as
    // all are signed or float.
    silentTransfer.allocate (periodBytes, true);
    silence.assign ((size_t) frames, 0.0f);
    channelPeriods.clear();
    silentChannelPeriods.clear();
    // The channels lie one after another in the same memory: with 4 bytes a sample and 128 frames,
    // channel 1 begins at byte 512. Filling these lists is also what marks the stream as
    // non-interleaved.
    if (! interleaved)
        for (int c = 0; c < channelCount; ++c)
        {
            channelPeriods.push_back (transfer.get() + c * bytesPerSample * frames);
            silentChannelPeriods.push_back (silentTransfer.get() + c * bytesPerSample * frames);
        }
    return true;
}

// Linked, ALSA starts and stops the two together. A pair that cannot be linked stays two separate
// streams, and that is no error.
void AlsaPcm::LinkTo (AlsaPcm& capture)
{
    if (handle != nullptr && capture.handle != nullptr)
        snd_pcm_link (handle, capture.handle);
}

// A linked stream may already run through its partner, so only a prepared one is started, and any
// other state counts as success.
bool AlsaPcm::Start()
{
    return handle != nullptr
           && (snd_pcm_state (handle) != SND_PCM_STATE_PREPARED || ! Failed (snd_pcm_start (handle), "start"));
}

bool AlsaPcm::Recover (long code)
{
    // Only -EPIPE, an under-run or over-run, is counted; other codes are mended without it.
    if (code == -EPIPE)
        ++xruns;
    // The 1 keeps ALSA from printing. A code it cannot mend comes back unchanged, so it ends up in
    // error.
    if (Failed (snd_pcm_recover (handle, (int) code, 1), "recover"))
        return false;
    // A capture stream prepared again waits to be started; a playback stream starts with its next period.
    return ! isInput || Start();
}

// True when a whole period can be moved. False when there is no handle, the stream cannot be
// mended or the limit has passed; the last leaves error as it was.
bool AlsaPcm::WaitForPeriod (std::chrono::milliseconds limit)
{
    if (handle == nullptr)
        return false;
    const auto deadline = std::chrono::steady_clock::now() + limit;
    for (;;)
    {
        const auto available = snd_pcm_avail_update (handle);
        // After mending, available is still negative: a playback stream passes the next test by
        // being prepared, a capture stream goes on waiting.
        if (available < 0 && ! Recover (available))
            return false;
        // A prepared playback stream is not running, so waiting would free nothing; it takes its
        // first period at once.
        if (available >= periodFrames || (! isInput && snd_pcm_state (handle) == SND_PCM_STATE_PREPARED))
            return true;
        const auto now = std::chrono::steady_clock::now();
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds> (deadline - now);
        if (left.count() <= 0)
            return false;
        // Cut into short waits so that the count is looked at again even if ALSA signals nothing.
        // The result is not needed, as the next avail_update shows any error.
        snd_pcm_wait (handle, (int) std::min<long> (lookMilliseconds, left.count()));
        // The sound server's plug-in says a stream is ready once the server has a fragment for it, though less than
        // a period may be there (a fragment was read in part): the next look comes a quarter period on, where one at
        // once would spin and, at real-time priority, keep the very threads that bring the audio from the processor.
        std::this_thread::sleep_until (now + quarterPeriod);
    }
}

// Fills the whole buffer in every case that returns true. Each channel needs room for at least
// periodFrames samples.
bool AlsaPcm::Read (juce::AudioBuffer<float>& buffer)
{
    const long frames = channelPeriods.empty()
                            ? (long) snd_pcm_readi (handle, transfer.get(), (snd_pcm_uframes_t) periodFrames)
                            : (long) snd_pcm_readn (handle, channelPeriods.data(), (snd_pcm_uframes_t) periodFrames);
    if (frames < 0 && frames != -EAGAIN && ! Recover (frames))
        return false;
    // Nothing there yet (-EAGAIN) or a stream just mended gives 0, and the block becomes silence
    // instead of a failure.
    const int got = (int) std::max (0L, frames);
    for (int c = 0; c < buffer.getNumChannels(); ++c)
    {
        auto* samples = buffer.getWritePointer (c);
        if (c < channels && got > 0)
        {
            if (channelPeriods.empty())
                converter->convertSamples (samples, 0, transfer.get(), c, got);
            else
                converter->convertSamples (samples, channelPeriods[(size_t) c], got);
        }
        // Clears what the read left open: with 100 of 128 frames read, the last 28, and the whole
        // of a channel the device does not have.
        std::fill (samples + (c < channels ? got : 0), samples + buffer.getNumSamples(), 0.0f);
    }
    return true;
}

void AlsaPcm::Convert (const juce::AudioBuffer<float>& buffer)
{
    // Goes by the device's channels, so extra ones in the buffer are ignored. Each channel given
    // must hold periodFrames samples.
    for (int c = 0; c < channels; ++c)
    {
        // A channel the callback has not plays silence.
        const float* samples = c < buffer.getNumChannels() ? buffer.getReadPointer (c) : silence.data();
        if (channelPeriods.empty())
            converter->convertSamples (transfer.get(), c, samples, 0, periodFrames);
        else
            converter->convertSamples (channelPeriods[(size_t) c], samples, periodFrames);
    }
}

bool AlsaPcm::Write (const juce::AudioBuffer<float>& buffer)
{
    Convert (buffer);
    return WriteTransfer (transfer.get(), channelPeriods.data());
}

bool AlsaPcm::WriteTransfer (char* data, void** channelData)
{
    // The first try may meet an under-run, which is mended before the second sends the same
    // period. Should that fail and be mended too, the period is dropped and the stream still
    // counts as working.
    for (int attempt = 0; attempt < 2; ++attempt)
    {
        const long frames = channelPeriods.empty()
                                ? (long) snd_pcm_writei (handle, data, (snd_pcm_uframes_t) periodFrames)
                                : (long) snd_pcm_writen (handle, channelData, (snd_pcm_uframes_t) periodFrames);
        // A full queue (-EAGAIN) drops the period rather than hold up the thread.
        if (frames >= 0 || frames == -EAGAIN)
            return true;
        // Mended, the stream takes the period again and starts with it.
        if (! Recover (frames))
            return false;
    }
    return true;
}

int AlsaPcm::GetQueuedFrames() const
{
    if (handle == nullptr)
        return 0;
    const auto available = snd_pcm_avail_update (handle);
    if (available < 0)
        return 0;
    // For capture, the frames waiting to be read; for playback, those still to be heard: a buffer
    // of 512 with 128 free gives 384. A stream that ran dry can report more free than the buffer
    // holds, hence the max.
    return isInput ? (int) available : std::max (0, bufferFrames - (int) available);
}

// Puts periods back into a playback queue that has become shorter than latency, and returns how
// many it wrote. Capture streams and unopened ones are left alone.
int AlsaPcm::KeepMargin (const juce::AudioBuffer<float>& next)
{
    if (handle == nullptr || isInput || periodFrames <= 0)
        return 0;
    auto available = snd_pcm_avail_update (handle);
    if (available < 0)
        return 0;
    // A card's stream that ran dry plays on past what it was given (it never stops): what it played meanwhile is
    // skipped, so that what is written next is heard next.
    if (available > bufferFrames && snd_pcm_forward (handle, (snd_pcm_uframes_t) (available - bufferFrames)) >= 0)
        available = bufferFrames;
    // Still 0 for a dry stream, whether or not the skip above worked.
    const int queued = std::max (0, bufferFrames - (int) available);
    // A sound server takes a stream's periods in bunches of two or so, which leave its queue short a moment: the
    // queue lost a period only where it stayed short over several looks. One that ran dry is filled at once.
    if (queued > 0)
    {
        // The fullest moment over marginLooks looks is what counts, so one short reading among
        // full ones does not add a period.
        highestQueued = std::max (highestQueued, queued);
        if (++looks < marginLooks)
            return 0;
    }
    // Whole periods only: with a latency of 384, a period of 128 and a highest queue of 256, one
    // is missing; at 300 none is. A dry queue gets all three.
    const int missing = (latency - (queued > 0 ? highestQueued : 0)) / periodFrames;
    // A new round of looks begins, also when nothing is missing.
    highestQueued = 0;
    looks = 0;
    if (missing <= 0)
        return 0;
    // Within the sound a period played twice is one step in it, where silence would be two; a queue that ran dry
    // plays silence already.
    char* const data = queued > 0 ? transfer.get() : silentTransfer.get();
    void** const channelData = queued > 0 ? channelPeriods.data() : silentChannelPeriods.data();
    // The filler is next itself, brought into transfer first; silence is ready as it is.
    if (queued > 0)
        Convert (next);
    int written = 0;
    // Ends at the first write that cannot be mended, and what was written until then is still
    // returned.
    while (written < missing && WriteTransfer (data, channelData))
        ++written;
    return written;
}

bool AlsaPcm::ThroughSoundServer() const
{
    // ALSA's external I/O plug-ins, the "pulse" one among them, report this type; a card opened
    // directly does not.
    return handle != nullptr && snd_pcm_type (handle) == SND_PCM_TYPE_IOPLUG;
}

// An empty id, a busy device and a missing one all give the same default Capabilities, so the
// reason shows only when the device is really opened.
AlsaPcm::Capabilities AlsaPcm::Probe (const juce::String& deviceId, bool forInput)
{
    Capabilities capabilities;
    snd_pcm_t* probe = nullptr;
    if (deviceId.isEmpty()
        || snd_pcm_open (&probe, deviceId.toRawUTF8(), forInput ? SND_PCM_STREAM_CAPTURE : SND_PCM_STREAM_PLAYBACK,
                         SND_PCM_NONBLOCK) < 0)
        return capabilities;
    snd_pcm_hw_params_t* hardware = nullptr;
    snd_pcm_hw_params_alloca (&hardware);
    if (snd_pcm_hw_params_any (probe, hardware) >= 0)
    {
        unsigned int least = 0, most = 0;
        snd_pcm_hw_params_get_channels_min (hardware, &least);
        snd_pcm_hw_params_get_channels_max (hardware, &most);
        // Mixing plug-ins claim thousands.
        capabilities.maxChannels = (int) std::min (most, 256u);
        // Held to the capped most, so that the least cannot exceed it.
        capabilities.minChannels = (int) std::min (least, (unsigned int) capabilities.maxChannels);
        // The range is reset before each test, so every rate is judged against all the device can
        // do; the 0 asks for exactly that rate.
        for (const double rate : commonRates)
            if (snd_pcm_hw_params_any (probe, hardware) >= 0
                && snd_pcm_hw_params_test_rate (probe, hardware, (unsigned int) rate, 0) == 0)
                capabilities.rates.add (rate);
    }
    // Closed at once, as a handle left open could keep a card busy for the stream that is to play.
    snd_pcm_close (probe);
    return capabilities;
}
