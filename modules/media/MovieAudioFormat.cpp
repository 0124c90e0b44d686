#include "modules/media/MovieAudioFormat.h"

#include "state/BoundedAudioReader.h"

extern "C"
{
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/channel_layout.h>
#include <libavutil/mem.h>
#include <libswresample/swresample.h>
}

#include <algorithm>
#include <array>
#include <cstring>
#include <memory>
#include <vector>

namespace
{
    constexpr const char* movieFormatName = "Movie file";
    constexpr int ioBufferBytes = 1 << 15;

    // The demuxer of the container the bytes begin as; none for bytes of any other kind. An ISO media file (MP4, M4V,
    // QuickTime) begins with one of its top-level boxes, an AVI file with the RIFF header of form "AVI ".
    const AVInputFormat* ContainerOf (const uint8_t* bytes, int count)
    {
        if (count >= 12 && std::memcmp (bytes, "RIFF", 4) == 0 && std::memcmp (bytes + 8, "AVI ", 4) == 0)
            return av_find_input_format ("avi");
        if (count < 8)
            return nullptr;
        const uint32_t boxSize = (uint32_t) bytes[0] << 24 | (uint32_t) bytes[1] << 16 | (uint32_t) bytes[2] << 8 | bytes[3];
        if (boxSize != 1 && boxSize < 8)
            return nullptr;
        for (const char* box : { "ftyp", "moov", "mdat", "wide", "free", "skip" })
            if (std::memcmp (bytes + 4, box, 4) == 0)
                return av_find_input_format ("mov");
        return nullptr;
    }

    int ReadStream (void* opaque, uint8_t* buffer, int size)
    {
        const int got = static_cast<juce::InputStream*> (opaque)->read (buffer, size);
        return got > 0 ? got : AVERROR_EOF;
    }

    int64_t SeekStream (void* opaque, int64_t offset, int whence)
    {
        auto* stream = static_cast<juce::InputStream*> (opaque);
        const int64_t total = stream->getTotalLength();
        if ((whence & AVSEEK_SIZE) != 0)
            return total;
        whence &= ~AVSEEK_FORCE;
        const int64_t base = whence == SEEK_CUR ? stream->getPosition() : whence == SEEK_END ? total : 0;
        if (whence != SEEK_SET && whence != SEEK_CUR && whence != SEEK_END)
            return AVERROR (EINVAL);
        const int64_t target = base + offset;
        if (target < 0 || target > total || ! stream->setPosition (target))
            return AVERROR (EIO);
        return target;
    }

    struct FreeIo
    {
        void operator() (AVIOContext* io) const
        {
            av_freep (&io->buffer);
            avio_context_free (&io);
        }
    };
    struct CloseInput
    {
        void operator() (AVFormatContext* format) const { avformat_close_input (&format); }
    };
    struct FreeCodec
    {
        void operator() (AVCodecContext* codec) const { avcodec_free_context (&codec); }
    };
    struct FreePacket
    {
        void operator() (AVPacket* packet) const { av_packet_free (&packet); }
    };
    struct FreeFrame
    {
        void operator() (AVFrame* frame) const { av_frame_free (&frame); }
    };
    struct FreeResampler
    {
        void operator() (SwrContext* resampler) const { swr_free (&resampler); }
    };

    bool ChannelsFit (int channels) { return channels >= 1 && channels <= (int) AudioFileBounds {}.maxChannels; }
    bool RateFits (int rate) { return rate >= kLowestAudioFileRate && rate <= kHighestAudioFileRate; }

    // The decoded sound: one or two channels of 16-bit samples at one rate, the first frames of the stream up to the
    // ceiling. Each decoded frame is converted to that layout and rate, whatever its own.
    class DecodedSound
    {
    public:
        explicit DecodedSound (int64_t mostFrames) : ceiling (mostFrames) {}
        ~DecodedSound() { av_channel_layout_uninit (&inLayout); }

        int Rate() const { return rate; }
        int64_t Frames() const { return samples.empty() ? 0 : (int64_t) samples[0].size(); }
        bool Full() const { return Frames() >= ceiling; }
        std::vector<std::vector<int16_t>> Take() { return std::move (samples); }

        // False when the frame cannot be converted. A frame of no sound an audio file may have (no channels, a rate
        // beyond any) is left out.
        bool Add (const AVFrame& frame)
        {
            if (! ChannelsFit (frame.ch_layout.nb_channels) || ! RateFits (frame.sample_rate) || frame.nb_samples <= 0)
                return true;
            return Configure (frame) && Convert (frame.extended_data, frame.nb_samples);
        }

        // What the conversion still holds back.
        void Finish()
        {
            if (resampler != nullptr)
                Convert (nullptr, 0);
        }

    private:
        bool Configure (const AVFrame& frame)
        {
            if (samples.empty())
            {
                rate = frame.sample_rate;
                samples.resize (frame.ch_layout.nb_channels == 1 ? 1 : 2);
            }
            if (resampler != nullptr && frame.format == inFormat && frame.sample_rate == inRate
                && av_channel_layout_compare (&frame.ch_layout, &inLayout) == 0)
                return true;
            resampler.reset();
            av_channel_layout_uninit (&inLayout);
            // A layout the decoder did not name (only its channel count) is taken in the usual order of that count.
            if (frame.ch_layout.order == AV_CHANNEL_ORDER_UNSPEC)
                av_channel_layout_default (&inLayout, frame.ch_layout.nb_channels);
            else if (av_channel_layout_copy (&inLayout, &frame.ch_layout) < 0)
                return false;
            AVChannelLayout out {};
            av_channel_layout_default (&out, (int) samples.size());
            SwrContext* made = nullptr;
            const bool ready = swr_alloc_set_opts2 (&made, &out, AV_SAMPLE_FMT_S16P, rate, &inLayout,
                                                    (AVSampleFormat) frame.format, frame.sample_rate, 0, nullptr) == 0
                            && swr_init (made) == 0;
            av_channel_layout_uninit (&out);
            resampler.reset (made);
            if (! ready)
            {
                resampler.reset();
                return false;
            }
            inFormat = frame.format;
            inRate = frame.sample_rate;
            return true;
        }

        bool Convert (uint8_t* const* in, int count)
        {
            const int room = swr_get_out_samples (resampler.get(), count);
            if (room <= 0)
                return true;
            for (auto& channel : converted)
                channel.resize ((size_t) room);
            std::array<uint8_t*, 2> out { reinterpret_cast<uint8_t*> (converted[0].data()),
                                          reinterpret_cast<uint8_t*> (converted[1].data()) };
            const int made = swr_convert (resampler.get(), out.data(), room, const_cast<const uint8_t**> (in), count);
            if (made < 0)
                return false;
            const auto kept = (std::ptrdiff_t) std::min<int64_t> (made, ceiling - Frames());
            for (size_t c = 0; c < samples.size(); ++c)
                samples[c].insert (samples[c].end(), converted[c].begin(), converted[c].begin() + kept);
            return true;
        }

        const int64_t ceiling;
        int rate = 0;
        std::vector<std::vector<int16_t>> samples;
        std::unique_ptr<SwrContext, FreeResampler> resampler;
        int inFormat = -1;
        int inRate = 0;
        AVChannelLayout inLayout {};
        std::array<std::vector<int16_t>, 2> converted;
    };

    // A movie's decoded sound; no channels when none decodes.
    class MovieReader final : public juce::AudioFormatReader
    {
    public:
        explicit MovieReader (juce::InputStream* source) : juce::AudioFormatReader (source, movieFormatName)
        {
            bitsPerSample = 32;
            usesFloatingPointData = true;
        }

        void Hold (std::vector<std::vector<int16_t>> decoded, int rate)
        {
            sound = std::move (decoded);
            numChannels = (unsigned int) sound.size();
            sampleRate = rate;
            lengthInSamples = sound.empty() ? 0 : (juce::int64) sound[0].size();
        }

        // What the file claims, held without its sound.
        void Claim (int channels, int rate)
        {
            numChannels = (unsigned int) std::max (channels, 0);
            sampleRate = rate;
        }

        bool readSamples (int* const* destinations, int destinationCount, int startOffset, juce::int64 startFrame,
                          int frames) override
        {
            for (int c = 0; c < destinationCount; ++c)
            {
                if (destinations[c] == nullptr)
                    continue;
                auto* out = reinterpret_cast<float*> (destinations[c]) + startOffset;
                if (c >= (int) sound.size())
                {
                    std::fill (out, out + frames, 0.0f);
                    continue;
                }
                const auto& channel = sound[(size_t) c];
                for (int i = 0; i < frames; ++i)
                {
                    const juce::int64 at = startFrame + i;
                    out[i] = at >= 0 && at < lengthInSamples ? channel[(size_t) at] * (1.0f / 32768.0f) : 0.0f;
                }
            }
            return true;
        }

    private:
        std::vector<std::vector<int16_t>> sound;
    };

    // The stream's first sound track decoded into the reader, up to the ceiling; decoding ends at the first packet the
    // container cannot give (the end, or damage).
    void Decode (AVFormatContext& format, int track, const AVCodec& decoder, DecodedSound& sound)
    {
        std::unique_ptr<AVCodecContext, FreeCodec> codec (avcodec_alloc_context3 (&decoder));
        if (codec == nullptr || avcodec_parameters_to_context (codec.get(), format.streams[track]->codecpar) < 0)
            return;
        codec->thread_count = 1;
        if (avcodec_open2 (codec.get(), &decoder, nullptr) < 0)
            return;
        std::unique_ptr<AVPacket, FreePacket> packet (av_packet_alloc());
        std::unique_ptr<AVFrame, FreeFrame> frame (av_frame_alloc());
        if (packet == nullptr || frame == nullptr)
            return;
        const auto takeFrames = [&] {
            while (! sound.Full() && avcodec_receive_frame (codec.get(), frame.get()) == 0)
            {
                const bool converted = sound.Add (*frame);
                av_frame_unref (frame.get());
                if (! converted)
                    return false;
            }
            return true;
        };
        while (! sound.Full() && av_read_frame (&format, packet.get()) >= 0)
        {
            // A packet the decoder refuses is left out, as a player skips it.
            const bool taken = packet->stream_index != track || avcodec_send_packet (codec.get(), packet.get()) < 0
                            || takeFrames();
            av_packet_unref (packet.get());
            if (! taken)
                return;
        }
        if (! sound.Full() && avcodec_send_packet (codec.get(), nullptr) == 0)
            takeFrames();
        sound.Finish();
    }
}

MovieAudioFormat::MovieAudioFormat (int64_t mostFramesToHold)
    : ReadOnlyAudioFormat (movieFormatName, ".mp4 .m4v .mov .avi"), mostFrames (mostFramesToHold)
{
}

juce::AudioFormatReader* MovieAudioFormat::createReaderFor (juce::InputStream* source, bool deleteStreamIfOpeningFails)
{
    const auto refuse = [&] () -> juce::AudioFormatReader* {
        if (deleteStreamIfOpeningFails)
            delete source;
        return nullptr;
    };
    if (source == nullptr)
        return nullptr;
    const juce::int64 start = source->getPosition();
    std::array<uint8_t, 12> head {};
    const int got = source->read (head.data(), (int) head.size());
    const AVInputFormat* container = ContainerOf (head.data(), got);
    if (container == nullptr || ! source->setPosition (start))
        return refuse();

    // From here on the reader takes the movie, whatever it holds: one that gives no sound has no channels and is
    // refused for that, never offered to the formats after this one.
    auto reader = std::make_unique<MovieReader> (source);
    auto* buffer = static_cast<uint8_t*> (av_malloc (ioBufferBytes));
    std::unique_ptr<AVIOContext, FreeIo> io (
        buffer != nullptr ? avio_alloc_context (buffer, ioBufferBytes, 0, source, ReadStream, nullptr, SeekStream) : nullptr);
    if (io == nullptr)
    {
        av_free (buffer);
        return reader.release();
    }
    AVFormatContext* opened = avformat_alloc_context();
    if (opened == nullptr)
        return reader.release();
    opened->pb = io.get();
    // Only the one container's reader looks at the bytes.
    if (avformat_open_input (&opened, "", container, nullptr) < 0)
        return reader.release();
    std::unique_ptr<AVFormatContext, CloseInput> format (opened);

    const AVCodec* decoder = nullptr;
    const int track = av_find_best_stream (format.get(), AVMEDIA_TYPE_AUDIO, -1, -1, &decoder, 0);
    if (track < 0 || decoder == nullptr)
        return reader.release();
    for (unsigned int s = 0; s < format->nb_streams; ++s)
        format->streams[s]->discard = (int) s == track ? AVDISCARD_DEFAULT : AVDISCARD_ALL;
    const AVCodecParameters& claimed = *format->streams[track]->codecpar;
    if (! ChannelsFit (claimed.ch_layout.nb_channels) || (claimed.sample_rate != 0 && ! RateFits (claimed.sample_rate)))
    {
        reader->Claim (claimed.ch_layout.nb_channels, claimed.sample_rate);
        return reader.release();
    }
    DecodedSound sound (mostFrames);
    Decode (*format, track, *decoder, sound);
    reader->Hold (sound.Take(), sound.Rate());
    return reader.release();
}
