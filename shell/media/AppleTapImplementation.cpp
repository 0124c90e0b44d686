/*
 * Records the sound server's default output through PulseAudio and passes it to a receiver as two
 * float channels at the requested rate. Start blocks until the stream is ready, has failed or has
 * timed out. From then on the mainloop thread does the work: ReadMonitor cuts the data into
 * slices, and DeliverTapInput splits, resamples and hands them on. The mainloop lock keeps that
 * thread apart from Start and Disconnect, and both a failed Start and Stop tear down through
 * Disconnect.
 */
#include "shell/media/AppleTapImplementation.h"

#include <pulse/pulseaudio.h>

#include <algorithm>
#include <cstdio>

namespace
{
    constexpr const char* noServerText = "No sound server was found: system sound cannot be recorded";
    // The monitor's reads are handed on in slices whose resampled frames always fit the output arrays.
    constexpr int sliceFrames = 4096;
    // Covers connecting to the server and opening the stream together, not each of them.
    constexpr pa_usec_t connectTimeout = 5 * PA_USEC_PER_SEC;
    constexpr pa_usec_t readInterval = 20 * PA_USEC_PER_MSEC;

    // What Start waits on while the server's thread reports: every state change and the deadline wake it.
    struct Wait
    {
        pa_threaded_mainloop* mainloop;
        bool expired = false;
    };

    // Runs on the mainloop thread with its lock held; the 0 means that it does not wait for Start
    // to take note.
    void WakeOnContext (pa_context*, void* wait) { pa_threaded_mainloop_signal (static_cast<Wait*> (wait)->mainloop, 0); }
    void WakeOnStream (pa_stream*, void* wait) { pa_threaded_mainloop_signal (static_cast<Wait*> (wait)->mainloop, 0); }
    void Expire (pa_mainloop_api*, pa_time_event*, const struct timeval*, void* wait)
    {
        static_cast<Wait*> (wait)->expired = true;
        pa_threaded_mainloop_signal (static_cast<Wait*> (wait)->mainloop, 0);
    }
}

AppleTapImplementation::AppleTapImplementation (void* ownerToUse) : owner (ownerToUse) {}

// Stopping here keeps the mainloop thread from delivering into a destroyed object.
AppleTapImplementation::~AppleTapImplementation()
{
    if (running.load() != 0 || mainloop != nullptr)
        Stop();
}

std::unique_ptr<AppleTap> AppleTapImplementation::Make (void* owner)
{
    return std::make_unique<AppleTapImplementation> (owner);
}

// Returns 0 once audio can flow, or -1 with the reason kept in failure. A capture still running is
// stopped first.
int32_t AppleTapImplementation::Start (uint32_t rate, Callback receiver)
{
    if (mainloop != nullptr)
        Stop();
    failure.clear();
    // What the deliveries read is set before the mainloop thread exists, so no lock is needed yet.
    callback.store (receiver);
    running.exchange (1);
    targetRate = rate;
    readPosition = 0.0;
    // While rate and channels are 0, arriving audio is discarded, so nothing is resampled before
    // the monitor's format is known.
    tapRate = 0.0;
    tapChannels = 0;

    mainloop = pa_threaded_mainloop_new();
    if (mainloop == nullptr)
        return Fail (noServerText);
    context = pa_context_new (pa_threaded_mainloop_get_api (mainloop), "Tavrel 3");
    Wait wait { mainloop };
    if (context == nullptr)
        return Fail (noServerText);
    pa_context_set_state_callback (context, WakeOnContext, &wait);
    // Without a server nothing is started on the user's behalf: the failure is the answer.
    if (pa_context_connect (context, nullptr, PA_CONTEXT_NOAUTOSPAWN, nullptr) < 0 || pa_threaded_mainloop_start (mainloop) < 0)
        return Fail (noServerText);

    // The mainloop thread is running now, so context and stream may be touched only under this
    // lock.
    pa_threaded_mainloop_lock (mainloop);
    pa_time_event* deadline = pa_context_rttime_new (context, pa_rtclock_now() + connectTimeout, Expire, &wait);
    // Answers with the lock released and the deadline gone, so no callback reaches this frame after it returns.
    const auto giveUp = [&] (const std::string& text) {
        if (deadline != nullptr)
            pa_threaded_mainloop_get_api (mainloop)->time_free (deadline);
        pa_context_set_state_callback (context, nullptr, nullptr);
        if (stream != nullptr)
            pa_stream_set_state_callback (stream, nullptr, nullptr);
        pa_threaded_mainloop_unlock (mainloop);
        // Empty text is the way out on success: timer and state callbacks go, but the connection
        // stays. Fail must come after the unlock because it stops the mainloop, which PulseAudio
        // forbids while the lock is held.
        return text.empty() ? 0 : Fail (text);
    };

    // The wait gives up the lock while it sleeps and can return for any signal, so the state is
    // read again after each wake-up.
    for (pa_context_state_t state; (state = pa_context_get_state (context)) != PA_CONTEXT_READY;)
    {
        if (! PA_CONTEXT_IS_GOOD (state) || wait.expired)
            return giveUp (noServerText);
        pa_threaded_mainloop_wait (mainloop);
    }

    // The monitor's own rate and channels are kept; the rate is converted here, as on every platform.
    const pa_sample_spec requested { PA_SAMPLE_FLOAT32NE, 48000, 2 };
    stream = pa_stream_new (context, "System sound", &requested, nullptr);
    if (stream == nullptr)
        return giveUp (std::string ("The sound server's output cannot be recorded: ")
                       + pa_strerror (pa_context_errno (context)));
    pa_stream_set_state_callback (stream, WakeOnStream, &wait);
    pa_stream_set_read_callback (stream, ReadMonitor, this);
    const auto unset = (uint32_t) -1;
    // Only the last field, the size of a recorded fragment, is chosen; the others are left to the
    // server. At 48000 Hz with 2 channels of 4 bytes, 20 ms make 7680 bytes.
    const pa_buffer_attr attributes { unset, unset, unset, unset, (uint32_t) pa_usec_to_bytes (readInterval, &requested) };
    // The two fix flags let the server replace the requested rate and channel count with the
    // monitor's own, which is why the format is read back once the stream is ready.
    const auto flags = (pa_stream_flags_t) (PA_STREAM_FIX_RATE | PA_STREAM_FIX_CHANNELS | PA_STREAM_ADJUST_LATENCY);
    if (pa_stream_connect_record (stream, "@DEFAULT_MONITOR@", &attributes, flags) < 0)
        return giveUp (std::string ("The sound server's output cannot be recorded: ")
                       + pa_strerror (pa_context_errno (context)));
    for (pa_stream_state_t state; (state = pa_stream_get_state (stream)) != PA_STREAM_READY;)
    {
        if (! PA_STREAM_IS_GOOD (state) || wait.expired)
            return giveUp (std::string ("The sound server's output cannot be recorded: ")
                           + (wait.expired ? "it did not answer" : pa_strerror (pa_context_errno (context))));
        pa_threaded_mainloop_wait (mainloop);
    }
    const pa_sample_spec* format = pa_stream_get_sample_spec (stream);
    tapRate = format->rate;
    tapChannels = format->channels;
    std::printf ("Tap: %.0f Hz %dch -> resampling to %u Hz mono\n", tapRate, (int) tapChannels, targetRate);
    giveUp ({});

    std::fputs ("System audio capture started\n", stdout);
    std::fflush (stdout);
    return 0;
}

int32_t AppleTapImplementation::Fail (const std::string& text)
{
    std::fprintf (stderr, "%s\n", text.c_str());
    failure = text;
    Disconnect();
    return -1;
}

void AppleTapImplementation::Stop()
{
    // Cleared first so that deliveries not yet begun are dropped. The callback is cleared last,
    // after Disconnect has waited out one that may be using it.
    running.exchange (0);
    Disconnect();
    callback.store (nullptr);
}

// Must not be reached from within the receiver: that runs on the mainloop thread, which cannot
// stop and join itself. Calling it with nothing connected is harmless.
void AppleTapImplementation::Disconnect()
{
    if (mainloop == nullptr)
        return;
    // A read that is being delivered holds the lock: once it is taken, no callback runs again.
    pa_threaded_mainloop_lock (mainloop);
    if (stream != nullptr)
    {
        // Callbacks go before the disconnect, so the state changes it causes are not reported, and
        // the stream goes before the context it belongs to.
        pa_stream_set_read_callback (stream, nullptr, nullptr);
        pa_stream_set_state_callback (stream, nullptr, nullptr);
        pa_stream_disconnect (stream);
        pa_stream_unref (stream);
        stream = nullptr;
    }
    if (context != nullptr)
    {
        pa_context_set_state_callback (context, nullptr, nullptr);
        pa_context_disconnect (context);
        pa_context_unref (context);
        context = nullptr;
    }
    // Stopping joins the mainloop thread, which needs the lock to finish, so it is released first;
    // the mainloop is freed after its thread has ended.
    pa_threaded_mainloop_unlock (mainloop);
    pa_threaded_mainloop_stop (mainloop);
    pa_threaded_mainloop_free (mainloop);
    mainloop = nullptr;
}

void AppleTapImplementation::ReadMonitor (pa_stream* stream, size_t, void* tapPointer)
{
    auto& tap = *static_cast<AppleTapImplementation*> (tapPointer);
    // Empties the stream in one call, as several fragments may be waiting; (size_t) -1 is
    // PulseAudio's error value.
    for (size_t readable = pa_stream_readable_size (stream); readable > 0 && readable != (size_t) -1;
         readable = pa_stream_readable_size (stream))
    {
        const void* data = nullptr;
        size_t bytes = 0;
        // Zero bytes mean an empty buffer, and then there is nothing to drop either.
        if (pa_stream_peek (stream, &data, &bytes) < 0 || bytes == 0)
            return;
        // A hole in the stream carries no data: it is dropped like a read.
        if (data != nullptr && tap.tapChannels > 0)
        {
            const auto* samples = static_cast<const float*> (data);
            const size_t total = bytes / sizeof (float);
            // Counted in samples, a whole number of frames: for 2 channels it is 8192, so 20000
            // samples go out as 8192, 8192 and 3616.
            const size_t slice = (size_t) sliceFrames * tap.tapChannels;
            for (size_t start = 0; start < total; start += slice)
            {
                const InputBuffer buffer { samples + start, (int32_t) std::min (slice, total - start) };
                tap.DeliverTapInput (&buffer, 1);
            }
        }
        // Without the drop, the next peek would return the same fragment again.
        pa_stream_drop (stream);
    }
}

// Returns the number of frames written to a and b, or 0 for unusable input. Channels beyond the
// second are ignored, and a single channel is copied to both outputs.
int AppleTapImplementation::SplitChannels (const InputBuffer* buffers, int bufferCount, uint32_t channels,
                                           float* a, float* b, int maxCount)
{
    if (buffers == nullptr || bufferCount <= 0 || buffers[0].data == nullptr || buffers[0].sampleCount <= 0)
        return 0;

    const auto& first = buffers[0];

    if (channels >= 2 && bufferCount > 1)
    {
        const auto& second = buffers[1];
        if (second.data == nullptr)
            return 0;
        // Separate buffers may differ in length; the shorter one decides.
        const int n = std::min ({ first.sampleCount, second.sampleCount, maxCount });
        std::copy (first.data, first.data + n, a);
        std::copy (second.data, second.data + n, b);
        return n;
    }

    if (channels >= 2)
    {
        // Seven samples in 2 channels make 3 frames, and the odd sample is left out. With 6
        // channels, frame 2 is read from samples 12 and 13.
        const int n = std::min ((int) (first.sampleCount / (int64_t) channels), maxCount);
        for (int i = 0; i < n; ++i)
        {
            a[i] = first.data[(size_t) i * channels];
            b[i] = first.data[(size_t) i * channels + 1];
        }
        return n;
    }

    const int n = std::min (first.sampleCount, maxCount);
    std::copy (first.data, first.data + n, a);
    std::copy (first.data, first.data + n, b);
    return n;
}

// Interpolates linearly between neighbouring frames, moving step input frames for each output
// frame. The caller keeps readPosition between calls so that consecutive blocks join up.
int AppleTapImplementation::Resample (const float* a, const float* b, int n, double step, double& readPosition,
                                      float* outA, float* outB, int maxCount)
{
    int k = 0;
    double p = readPosition;

    while (p < n && k < maxCount)
    {
        const int i = (int) p;
        if (i + 1 < n)
        {
            const float f = (float) (p - i);
            outA[k] = a[i] * (1.0f - f) + a[i + 1] * f;
            outB[k] = b[i] * (1.0f - f) + b[i + 1] * f;
        }
        else
        {
            // The last frame has no successor in this block, so its value is used as it is.
            outA[k] = a[i];
            outB[k] = b[i];
        }
        ++k;
        p += step;
    }

    // The overshoot carries into the next block. With 10 frames and a step of 3, positions 0, 3, 6
    // and 9 are read, p ends at 12 and the next block starts at frame 2. If the output fills up
    // first, the position becomes 0 and the rest of the input is skipped.
    readPosition = std::max (0.0, p - n);
    return k;
}

void AppleTapImplementation::DeliverTapInput (const InputBuffer* buffers, int bufferCount)
{
    // Also guards the division below against a target rate of 0.
    if (running.load() == 0 || targetRate == 0 || tapRate <= 0.0)
        return;

    const int n = SplitChannels (buffers, bufferCount, tapChannels, splitFirst, splitSecond, maxFrames);
    if (n <= 0)
        return;

    // The step is input frames per output frame: from 48000 to 44100 Hz it is about 1.088.
    const int k = Resample (splitFirst, splitSecond, n, tapRate / targetRate, readPosition,
                            outFirst, outSecond, maxFrames);

    // Loaded once, so the null test and the call use the same pointer. The output arrays are
    // reused by the next delivery, so the receiver must take what it needs before returning.
    if (auto* receiver = callback.load(); receiver != nullptr && k > 0)
        receiver (owner, outFirst, outSecond, k);
}
