#include "modules/media/MovieAudioFormat.h"

#include "modules/media/MovieContainerClaims.h"
#include "modules/media/SoundReadAhead.h"
#include "state/BoundedAudioReader.h"

extern "C"
{
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/channel_layout.h>
#include <libavutil/error.h>
#include <libavutil/mem.h>
#include <libswresample/swresample.h>
}

#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>
#include <memory>
#include <vector>

namespace
{
    constexpr const char* movieFormatName = "Movie file";
    constexpr int ioBufferBytes = 1 << 15;

    // The demuxer of the container the bytes begin as; none for bytes of any other kind. An ISO media file (MP4, M4V,
    // QuickTime) begins with one of its top-level boxes, an AVI file with the RIFF header of form "AVI ".
    const AVInputFormat* ContainerOf (const uint8_t* bytes, size_t count)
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

    // The bytes the demuxer reads, from memory.
    struct HeldBytes
    {
        const uint8_t* bytes;
        int64_t size;
        int64_t position = 0;
    };

    int ReadBytes (void* opaque, uint8_t* buffer, int size)
    {
        auto& held = *static_cast<HeldBytes*> (opaque);
        const auto count = (int) std::min<int64_t> (size, held.size - held.position);
        if (count <= 0)
            return AVERROR_EOF;
        std::memcpy (buffer, held.bytes + held.position, (size_t) count);
        held.position += count;
        return count;
    }

    int64_t SeekBytes (void* opaque, int64_t offset, int whence)
    {
        auto& held = *static_cast<HeldBytes*> (opaque);
        if ((whence & AVSEEK_SIZE) != 0)
            return held.size;
        whence &= ~AVSEEK_FORCE;
        if (whence != SEEK_SET && whence != SEEK_CUR && whence != SEEK_END)
            return AVERROR (EINVAL);
        const int64_t base = whence == SEEK_CUR ? held.position : whence == SEEK_END ? held.size : 0;
        const int64_t target = base + offset;
        if (target < 0 || target > held.size)
            return AVERROR (EIO);
        held.position = target;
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

    std::string ErrorText (int error)
    {
        std::array<char, AV_ERROR_MAX_STRING_SIZE> text {};
        av_strerror (error, text.data(), text.size());
        return text.data();
    }

    // Decoded frames converted to one or two channels of 16-bit samples at one rate: the layout and rate of the first
    // frame, whatever those of the frames after it.
    class FrameConverter
    {
    public:
        ~FrameConverter() { av_channel_layout_uninit (&inLayout); }

        int Channels() const { return channels; }
        int Rate() const { return rate; }

        // False when the frame cannot be converted. A frame of no sound an audio file may have (no channels, a rate
        // beyond any) is left out.
        bool Add (const AVFrame& frame, SoundReadAhead::Channels& out)
        {
            if (! ChannelsFit (frame.ch_layout.nb_channels) || ! RateFits (frame.sample_rate) || frame.nb_samples <= 0)
                return true;
            return Configure (frame) && Convert (frame.extended_data, frame.nb_samples, out);
        }

        // What the conversion still holds back.
        void Finish (SoundReadAhead::Channels& out)
        {
            if (resampler != nullptr)
                Convert (nullptr, 0, out);
        }

    private:
        bool Configure (const AVFrame& frame)
        {
            if (channels == 0)
            {
                rate = frame.sample_rate;
                channels = frame.ch_layout.nb_channels == 1 ? 1 : 2;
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
            AVChannelLayout outLayout {};
            av_channel_layout_default (&outLayout, channels);
            SwrContext* made = nullptr;
            const bool ready = swr_alloc_set_opts2 (&made, &outLayout, AV_SAMPLE_FMT_S16P, rate, &inLayout,
                                                    (AVSampleFormat) frame.format, frame.sample_rate, 0, nullptr) == 0
                            && swr_init (made) == 0;
            av_channel_layout_uninit (&outLayout);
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

        bool Convert (uint8_t* const* in, int count, SoundReadAhead::Channels& out)
        {
            const int room = swr_get_out_samples (resampler.get(), count);
            if (room <= 0)
                return true;
            std::array<uint8_t*, 2> ends {};
            for (int c = 0; c < channels; ++c)
            {
                auto& channel = out[(size_t) c];
                channel.resize (channel.size() + (size_t) room);
                ends[(size_t) c] = reinterpret_cast<uint8_t*> (channel.data() + channel.size() - room);
            }
            const int made = swr_convert (resampler.get(), ends.data(), room, const_cast<const uint8_t**> (in), count);
            for (int c = 0; c < channels; ++c)
                out[(size_t) c].resize (out[(size_t) c].size() - (size_t) (room - std::max (made, 0)));
            return made >= 0;
        }

        int channels = 0;
        int rate = 0;
        std::unique_ptr<SwrContext, FreeResampler> resampler;
        int inFormat = -1;
        int inRate = 0;
        AVChannelLayout inLayout {};
    };

    // The first sound track of a movie, decoded in order from its start. Decoding ends at the first packet the
    // container cannot give (the end, or damage) or that the decoder cannot take in.
    class MovieDecoder final : public SoundReadAhead::Decoder
    {
    public:
        // layout: what the walk of an ISO media file found (nothing for another container).
        MovieDecoder (const uint8_t* bytes, size_t size, const AVInputFormat* movieContainer, IsoMediaClaims layout)
            : held { bytes, (int64_t) size }, container (movieContainer), claims (std::move (layout))
        {
            // Sound of one edit (an encoder's priming skipped, at most) is read by the demuxer's simple reading of
            // edit lists as by its full one, which lays the whole packet index out a second time to apply them.
            const auto& tracks = claims.tracks;
            simpleEdits = claims.movieTimeScale > 0
                       && std::any_of (tracks.begin(), tracks.end(), [] (const auto& t) { return t.sound && t.oneEdit; })
                       && std::none_of (tracks.begin(), tracks.end(), [] (const auto& t) { return t.sound && t.edits > 0 && ! t.oneEdit; });
        }

        // Opens the container and its sound track and decodes the sound's first frames: empty when they decoded, else
        // why not. A track claiming a channel count or a rate that no audio file has is left closed, its claim kept.
        std::string Open()
        {
            Close();
            held.position = 0;
            auto* buffer = static_cast<uint8_t*> (av_malloc (ioBufferBytes));
            io.reset (buffer != nullptr ? avio_alloc_context (buffer, ioBufferBytes, 0, &held, ReadBytes, nullptr, SeekBytes)
                                        : nullptr);
            if (io == nullptr)
            {
                av_free (buffer);
                return "there was no memory to read it";
            }
            AVFormatContext* opened = avformat_alloc_context();
            if (opened == nullptr)
                return "there was no memory to read it";
            opened->pb = io.get();
            // Only the one container's reader looks at the bytes.
            AVDictionary* options = nullptr;
            if (simpleEdits)
                av_dict_set (&options, "advanced_editlist", "0", 0);
            const int error = avformat_open_input (&opened, "", container, &options);
            av_dict_free (&options);
            if (error < 0)
                return "its container cannot be read (" + ErrorText (error) + ")";
            format.reset (opened);
            const AVCodec* decoder = nullptr;
            track = av_find_best_stream (format.get(), AVMEDIA_TYPE_AUDIO, -1, -1, &decoder, 0);
            if (track < 0 || decoder == nullptr)
                return track == AVERROR_DECODER_NOT_FOUND ? "its sound track is in an encoding this version cannot decode"
                                                          : "it holds no sound track";
            // The simple reading skips a start within the media only for AAC, as its priming.
            if (const auto* edit = OneEdit(); simpleEdits && edit != nullptr && edit->editMediaTime > 0
                                               && format->streams[track]->codecpar->codec_id != AV_CODEC_ID_AAC)
            {
                simpleEdits = false;
                return Open();
            }
            for (unsigned int s = 0; s < format->nb_streams; ++s)
                format->streams[s]->discard = (int) s == track ? AVDISCARD_DEFAULT : AVDISCARD_ALL;
            const AVStream& stream = *format->streams[track];
            claimedChannels = stream.codecpar->ch_layout.nb_channels;
            claimedRate = stream.codecpar->sample_rate;
            if (! ChannelsFit (claimedChannels) || (claimedRate != 0 && ! RateFits (claimedRate)))
                return {};
            codec.reset (avcodec_alloc_context3 (decoder));
            if (codec == nullptr || avcodec_parameters_to_context (codec.get(), stream.codecpar) < 0)
                return "there was no memory to read it";
            codec->thread_count = 1;
            packet.reset (av_packet_alloc());
            frame.reset (av_frame_alloc());
            if (packet == nullptr || frame == nullptr || avcodec_open2 (codec.get(), decoder, nullptr) < 0)
                return "its sound track cannot be decoded";
            converter = std::make_unique<FrameConverter>();
            draining = finished = false;
            first = {};
            while (first[0].empty() && Decode (first))
            {
            }
            return first[0].empty() ? "its sound track decodes to no sound" : std::string();
        }

        bool Claimed() const { return codec == nullptr && format != nullptr; }
        int ClaimedChannels() const { return claimedChannels; }
        int ClaimedRate() const { return claimedRate; }
        int Channels() const { return converter->Channels(); }
        int Rate() const { return converter->Rate(); }

        // The frames the sound track claims, at the decoded rate; 0 when its container says nothing of its length.
        int64_t ClaimedFrames() const
        {
            const AVStream& stream = *format->streams[track];
            const AVRational frames { 1, Rate() };
            // As the full reading of the edit makes the stream's length: the edit's, in the track's time scale.
            if (const auto* edit = OneEdit(); simpleEdits && edit != nullptr)
                return av_rescale_q (av_rescale (edit->editDuration, stream.time_base.den, claims.movieTimeScale),
                                     AVRational { 1, stream.time_base.den }, frames);
            if (stream.duration != AV_NOPTS_VALUE && stream.duration > 0)
                return av_rescale_q (stream.duration, stream.time_base, frames);
            if (format->duration != AV_NOPTS_VALUE && format->duration > 0)
                return av_rescale_q (format->duration, AV_TIME_BASE_Q, frames);
            return 0;
        }

        bool Decode (SoundReadAhead::Channels& frames) override
        {
            if (! first[0].empty())
            {
                for (int c = 0; c < Channels(); ++c)
                    frames[(size_t) c].insert (frames[(size_t) c].end(), first[(size_t) c].begin(), first[(size_t) c].end());
                first = {};
                return true;
            }
            if (finished || codec == nullptr)
                return false;
            const size_t before = frames[0].size();
            while (frames[0].size() == before && ! finished)
            {
                if (! TakeFrames (frames))
                    finished = true;
                else if (frames[0].size() != before)
                    break;
                else if (draining)
                {
                    converter->Finish (frames);
                    finished = true;
                }
                else if (av_read_frame (format.get(), packet.get()) < 0)
                {
                    // The end, or the first packet the container cannot give: what the decoder holds back comes next.
                    draining = avcodec_send_packet (codec.get(), nullptr) == 0;
                    finished = ! draining;
                    if (finished)
                        converter->Finish (frames);
                }
                else
                {
                    // A packet the decoder refuses is left out, as a player skips it.
                    if (packet->stream_index == track)
                        avcodec_send_packet (codec.get(), packet.get());
                    av_packet_unref (packet.get());
                }
            }
            return frames[0].size() > before;
        }

        // Opened again from the start: a decoder's first frames after a seek can differ from those it gave at the
        // start, and the ring must go on exactly where the kept frames end.
        bool Rewind() override { return Open().empty(); }

    private:
        // The frames the decoder holds; false when one cannot be converted.
        bool TakeFrames (SoundReadAhead::Channels& frames)
        {
            while (avcodec_receive_frame (codec.get(), frame.get()) == 0)
            {
                const bool converted = converter->Add (*frame, frames);
                av_frame_unref (frame.get());
                if (! converted)
                    return false;
            }
            return true;
        }

        // The sound track's one edit, if the walk found that it has one.
        const IsoMediaTrack* OneEdit() const
        {
            return track >= 0 && (size_t) track < claims.tracks.size() && claims.tracks[(size_t) track].oneEdit
                     ? &claims.tracks[(size_t) track] : nullptr;
        }

        void Close()
        {
            converter.reset();
            frame.reset();
            packet.reset();
            codec.reset();
            format.reset();
            io.reset();
        }

        HeldBytes held;
        const AVInputFormat* container;
        const IsoMediaClaims claims;
        bool simpleEdits = false;
        std::unique_ptr<AVIOContext, FreeIo> io;
        std::unique_ptr<AVFormatContext, CloseInput> format;
        int track = -1;
        int claimedChannels = 0;
        int claimedRate = 0;
        std::unique_ptr<AVCodecContext, FreeCodec> codec;
        std::unique_ptr<AVPacket, FreePacket> packet;
        std::unique_ptr<AVFrame, FreeFrame> frame;
        std::unique_ptr<FrameConverter> converter;
        SoundReadAhead::Channels first;
        bool draining = false;
        bool finished = false;
    };

    // A movie's sound, read ahead; or no channels, with the reason.
    class MovieReader final : public juce::AudioFormatReader, public ReadAheadReader, public ExplainedAudioReader
    {
    public:
        explicit MovieReader (juce::InputStream* source) : juce::AudioFormatReader (source, movieFormatName)
        {
            bitsPerSample = 32;
            usesFloatingPointData = true;
        }

        void Hold (std::unique_ptr<SoundReadAhead> decoded, int rate)
        {
            sound = std::move (decoded);
            numChannels = (unsigned int) sound->ChannelCount();
            sampleRate = rate;
            lengthInSamples = sound->Frames();
        }

        // What the file claims, held without its sound.
        void Claim (int channels, int rate)
        {
            numChannels = (unsigned int) std::max (channels, 0);
            sampleRate = rate;
        }

        void Explain (std::string why, bool refusal)
        {
            problem = std::move (why);
            refused = refusal;
        }

        std::string Problem() const override { return problem; }
        bool ProblemIsRefusal() const override { return refused; }
        SoundReadAhead* Sound() override { return sound.get(); }

        bool readSamples (int* const* destinations, int destinationCount, int startOffset, juce::int64 startFrame,
                          int frames) override
        {
            std::array<float*, 64> out {};
            const int count = std::min (destinationCount, (int) out.size());
            for (int c = 0; c < count; ++c)
                out[(size_t) c] = destinations[c] != nullptr ? reinterpret_cast<float*> (destinations[c]) + startOffset : nullptr;
            if (sound != nullptr)
                sound->Read (out.data(), count, startFrame, frames);
            else
                for (int c = 0; c < count; ++c)
                    if (out[(size_t) c] != nullptr)
                        std::fill (out[(size_t) c], out[(size_t) c] + frames, 0.0f);
            return true;
        }

    private:
        std::string problem;
        bool refused = false;
        // Last: its thread stops before anything it reads goes.
        std::unique_ptr<SoundReadAhead> sound;
    };
}

MovieAudioFormat::MovieAudioFormat() : ReadOnlyAudioFormat (movieFormatName, ".mp4 .m4v .mov .avi") {}

juce::AudioFormatReader* MovieAudioFormat::createReaderFor (juce::InputStream* source, bool deleteStreamIfOpeningFails)
{
    if (source == nullptr)
        return nullptr;
    const juce::int64 start = source->getPosition();
    std::array<uint8_t, 12> head {};
    const int got = source->read (head.data(), (int) head.size());
    const AVInputFormat* container = ContainerOf (head.data(), (size_t) std::max (got, 0));
    if (container == nullptr || ! source->setPosition (start))
    {
        if (deleteStreamIfOpeningFails)
            delete source;
        return nullptr;
    }

    // From here on the reader takes the movie, whatever it holds: one that gives no sound has no channels and is
    // refused for that, never offered to the formats after this one. Its bytes are read from memory.
    auto reader = std::make_unique<MovieReader> (source);
    auto* memory = dynamic_cast<juce::MemoryInputStream*> (source);
    juce::int64 first = start;
    if (memory == nullptr)
    {
        juce::MemoryBlock copied;
        source->readIntoMemoryBlock (copied);
        reader->input = memory = new juce::MemoryInputStream (std::move (copied));
        delete source;
        first = 0;
    }
    const auto* bytes = static_cast<const uint8_t*> (memory->getData()) + first;
    const auto size = (size_t) ((juce::int64) memory->getDataSize() - first);
    IsoMediaClaims claims;
    if (container == av_find_input_format ("mov"))
    {
        claims = ReadIsoMediaClaims (bytes, size);
        if (! claims.refusal.empty())
        {
            reader->Explain (std::move (claims.refusal), true);
            return reader.release();
        }
    }

    auto decoder = std::make_unique<MovieDecoder> (bytes, AviBytesHeld (bytes, size), container, std::move (claims));
    if (auto problem = decoder->Open(); ! problem.empty() || decoder->Claimed())
    {
        if (decoder->Claimed())
            reader->Claim (decoder->ClaimedChannels(), decoder->ClaimedRate());
        reader->Explain (std::move (problem), false);
        return reader.release();
    }
    const int channels = decoder->Channels(), rate = decoder->Rate();
    int64_t frames = decoder->ClaimedFrames();
    if (frames <= 0)
    {
        // A container that says nothing of its length: the sound is counted once.
        SoundReadAhead::Channels counted;
        while (decoder->Decode (counted))
        {
            frames += (int64_t) counted[0].size();
            counted = {};
        }
        if (! decoder->Rewind())
            return reader.release();
    }
    reader->Hold (std::make_unique<SoundReadAhead> (std::move (decoder), channels, frames, (int64_t) (keptSeconds * rate),
                                                    (int64_t) (aheadSeconds * rate)),
                  rate);
    return reader.release();
}
