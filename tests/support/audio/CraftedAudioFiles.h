#pragma once

#include <juce_audio_formats/juce_audio_formats.h>

#include <cmath>
#include <cstdint>
#include <initializer_list>
#include <vector>

// Audio files written byte by byte, so that a header can claim what its data does not.
namespace CraftedAudio
{
    inline void PutLittleEndian (juce::MemoryOutputStream& stream, uint64_t value, int bytes)
    {
        for (int i = 0; i < bytes; ++i)
            stream.writeByte ((char) ((value >> (8 * i)) & 0xff));
    }

    inline void PutBigEndian (juce::MemoryOutputStream& stream, uint64_t value, int bytes)
    {
        for (int i = bytes - 1; i >= 0; --i)
            stream.writeByte ((char) ((value >> (8 * i)) & 0xff));
    }

    // A WAV file of the format (1 integer, 3 float, 0xfffe extensible) whose data chunk claims claimedDataBytes and
    // holds data.
    inline juce::MemoryBlock Wav (uint32_t format, uint32_t channels, uint32_t rate, uint32_t bits,
                                  uint32_t claimedDataBytes, const juce::MemoryBlock& data)
    {
        juce::MemoryOutputStream stream;
        stream.write ("RIFF", 4);
        PutLittleEndian (stream, (uint32_t) (36 + data.getSize()), 4);
        stream.write ("WAVEfmt ", 8);
        PutLittleEndian (stream, 16, 4);
        PutLittleEndian (stream, format, 2);
        PutLittleEndian (stream, channels, 2);
        PutLittleEndian (stream, rate, 4);
        PutLittleEndian (stream, (uint32_t) ((uint64_t) rate * channels * bits / 8), 4);
        PutLittleEndian (stream, channels * bits / 8, 2);
        PutLittleEndian (stream, bits, 2);
        stream.write ("data", 4);
        PutLittleEndian (stream, claimedDataBytes, 4);
        stream.write (data.getData(), data.getSize());
        return stream.getMemoryBlock();
    }

    // count 32-bit floats, 0.25 but for the leading ones.
    inline juce::MemoryBlock FloatSamples (std::initializer_list<float> leading, int count)
    {
        std::vector<float> samples ((size_t) count, 0.25f);
        std::copy (leading.begin(), leading.end(), samples.begin());
        return juce::MemoryBlock (samples.data(), samples.size() * sizeof (float));
    }

    // An AIFF file of 16-bit samples whose COMM and SSND chunks claim the rate (an 80-bit extended number) and the
    // frames.
    inline juce::MemoryBlock Aiff (uint32_t channels, double rate, uint32_t claimedFrames, const juce::MemoryBlock& data)
    {
        juce::MemoryOutputStream stream;
        stream.write ("FORM", 4);
        PutBigEndian (stream, (uint32_t) (4 + 26 + 16 + data.getSize()), 4);
        stream.write ("AIFFCOMM", 8);
        PutBigEndian (stream, 18, 4);
        PutBigEndian (stream, channels, 2);
        PutBigEndian (stream, claimedFrames, 4);
        PutBigEndian (stream, 16, 2);
        const int exponent = (int) std::floor (std::log2 (rate));
        PutBigEndian (stream, (uint64_t) (16383 + exponent), 2);
        PutBigEndian (stream, (uint64_t) std::ldexp (rate, 63 - exponent), 8);
        stream.write ("SSND", 4);
        PutBigEndian (stream, (uint32_t) (8 + (uint64_t) claimedFrames * channels * 2), 4);
        PutBigEndian (stream, 0, 8);
        stream.write (data.getData(), data.getSize());
        return stream.getMemoryBlock();
    }

    // A mono 16-bit FLAC file of frames of a quiet tone, written by JUCE, whose STREAMINFO then claims the rate (at
    // most 2^20 - 1) and the total frames (at most 2^36 - 1).
    inline juce::MemoryBlock Flac (int frames, uint32_t claimedRate, uint64_t claimedFrames)
    {
        juce::MemoryBlock file;
        {
            juce::FlacAudioFormat flac;
            std::unique_ptr<juce::AudioFormatWriter> writer (
                flac.createWriterFor (new juce::MemoryOutputStream (file, false), 48000.0, 1, 16, {}, 0));
            juce::AudioBuffer<float> tone (1, frames);
            for (int i = 0; i < frames; ++i)
                tone.setSample (0, i, 0.3f * (float) std::sin (0.05 * i));
            writer->writeFromAudioSampleBuffer (tone, 0, frames);
        }
        // STREAMINFO's packed rate, channels, bits and total frames: 20, 3, 5 and 36 bits from byte 18.
        auto* bytes = static_cast<uint8_t*> (file.getData());
        uint64_t packed = 0;
        for (int i = 18; i < 26; ++i)
            packed = packed << 8 | bytes[i];
        packed = (uint64_t) claimedRate << 44 | (packed & (uint64_t { 0xff } << 36)) | (claimedFrames & 0xfffffffffull);
        for (int i = 25; i >= 18; --i, packed >>= 8)
            bytes[i] = (uint8_t) (packed & 0xff);
        return file;
    }
}
