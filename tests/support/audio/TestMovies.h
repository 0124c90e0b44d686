#pragma once

#include <juce_core/juce_core.h>

#include <cstdint>
#include <initializer_list>
#include <string>

// Short movies that Debian's ffmpeg writes at test time: a test picture and, in every channel, a sine of known
// frequency and peak, in the container the file's extension names (.mp4, .m4v, .mov, .avi).
namespace TestMovies
{
    struct Sound
    {
        double frequency = 440.0;
        double peak = 0.25;
        int channels = 2;
        int rate = 48000;
        // ffmpeg's name of the sound's encoder.
        std::string encoder = "aac";
        // An ISO media file with its index (the "moov" box) before the sound instead of after it.
        bool indexFirst = false;
        // An ISO media file whose sound comes in fragments, each with its own index ("moof" boxes).
        bool fragmented = false;
    };

    // Debian's ffmpeg with those arguments (after "-loglevel error -y"), writing the file named last; false when it
    // could not.
    inline bool Run (const juce::StringArray& arguments)
    {
        juce::StringArray command { "ffmpeg", "-loglevel", "error", "-y" };
        command.addArray (arguments);
        juce::ChildProcess ffmpeg;
        return ffmpeg.start (command, juce::ChildProcess::wantStdErr) && ffmpeg.waitForProcessToFinish (120000)
            && ffmpeg.getExitCode() == 0 && juce::File (arguments[arguments.size() - 1]).existsAsFile();
    }

    // False when ffmpeg could not write the movie.
    inline bool Write (const juce::File& movie, double seconds, const Sound& sound = {})
    {
        const juce::String length (seconds, 3);
        juce::StringArray channels;
        for (int c = 0; c < sound.channels; ++c)
            channels.add (juce::String (sound.peak, 6) + "*sin(2*PI*" + juce::String (sound.frequency, 6) + "*t)");
        const bool avi = movie.hasFileExtension ("avi");
        juce::StringArray command { "-f", "lavfi", "-i", "testsrc=s=160x90:r=10:d=" + length,
                                    "-f", "lavfi", "-i", "aevalsrc=" + channels.joinIntoString ("|") + ":s="
                                                             + juce::String (sound.rate) + ":d=" + length,
                                    "-c:v", avi ? "mpeg4" : "libx264", "-pix_fmt", "yuv420p",
                                    "-c:a", juce::String (sound.encoder), "-shortest" };
        if (sound.encoder != "pcm_s16le")
            command.addArray ({ "-b:a", juce::String (64 * sound.channels) + "k" });
        if (sound.indexFirst)
            command.addArray ({ "-movflags", "+faststart" });
        if (sound.fragmented)
            command.addArray ({ "-movflags", "frag_keyframe+empty_moov", "-frag_duration", "200000" });
        command.add (movie.getFullPathName());
        return Run (command);
    }

    // An ISO media box of that type around the body.
    inline juce::MemoryBlock Box (const char* type, const juce::MemoryBlock& body)
    {
        juce::MemoryOutputStream box;
        box.writeIntBigEndian ((int) (8 + body.getSize()));
        box.write (type, 4);
        box.write (body.getData(), body.getSize());
        return box.getMemoryBlock();
    }

    // The boxes one after another.
    inline juce::MemoryBlock Boxes (std::initializer_list<juce::MemoryBlock> boxes)
    {
        juce::MemoryBlock joined;
        for (const auto& box : boxes)
            joined.append (box.getData(), box.getSize());
        return joined;
    }

    // The body of a full box: version and flags 0, then the numbers, 32 bits each.
    inline juce::MemoryBlock Numbers (std::initializer_list<uint32_t> values)
    {
        juce::MemoryOutputStream body;
        body.writeIntBigEndian (0);
        for (const uint32_t value : values)
            body.writeIntBigEndian ((int) value);
        return body.getMemoryBlock();
    }
}
