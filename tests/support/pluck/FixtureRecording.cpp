/*
 * A WAV and its note list are written as a pair, the list only after the audio; the form for one
 * channel wraps its samples as a single channel pointer and calls the other.
 */
#include "tests/support/pluck/FixtureRecording.h"

#include <juce_audio_formats/juce_audio_formats.h>

bool WriteFixtureRecording (const juce::File& folder, const std::string& name, const std::vector<float>& samples, int rate,
                            const std::vector<TruthNote>& truth)
{
    return WriteFixtureRecording (folder, name, std::vector<const float*> { samples.data() }, (int) samples.size(), rate,
                                  truth);
}

bool WriteFixtureRecording (const juce::File& folder, const std::string& name, const std::vector<const float*>& channels,
                            int frames, int rate, const std::vector<TruthNote>& truth)
{
    const auto wavFile = folder.getChildFile (name + ".wav");
    // An output stream on an existing file appends, which would leave the old WAV in front.
    wavFile.deleteFile();
    std::unique_ptr<juce::OutputStream> stream (wavFile.createOutputStream());
    juce::WavAudioFormat wav;
    std::unique_ptr<juce::AudioFormatWriter> writer (
        stream == nullptr ? nullptr : wav.createWriterFor (stream.get(), rate, (unsigned int) channels.size(), 32, {}, 0));
    if (writer == nullptr)
        return false;
    // The writer owns the stream from here; without the release both would delete it.
    stream.release();
    if (! writer->writeFromFloatArrays (channels.data(), (int) channels.size(), frames))
        return false;
    // Completes the WAV header and closes the file before success is reported.
    writer.reset();
    return folder.getChildFile (name + ".tsv").replaceWithText (FormatNoteList (truth));
}
