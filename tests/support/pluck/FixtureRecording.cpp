#include "tests/support/pluck/FixtureRecording.h"

#include <juce_audio_formats/juce_audio_formats.h>

bool WriteFixtureRecording (const juce::File& folder, const std::string& name, const std::vector<float>& samples, int rate,
                            const std::vector<TruthNote>& truth)
{
    const auto wavFile = folder.getChildFile (name + ".wav");
    wavFile.deleteFile();
    std::unique_ptr<juce::OutputStream> stream (wavFile.createOutputStream());
    juce::WavAudioFormat wav;
    std::unique_ptr<juce::AudioFormatWriter> writer (
        stream == nullptr ? nullptr : wav.createWriterFor (stream.get(), rate, 1, 32, {}, 0));
    if (writer == nullptr)
        return false;
    stream.release();
    const float* channels[] { samples.data() };
    if (! writer->writeFromFloatArrays (channels, 1, static_cast<int> (samples.size())))
        return false;
    writer.reset();
    return folder.getChildFile (name + ".tsv").replaceWithText (FormatNoteList (truth));
}
