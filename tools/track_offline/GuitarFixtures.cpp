// guitar-fixtures OUT_FOLDER [--rate HZ]: writes the guitar fixtures of the tracking tests as recordings with the
// notes played, NAME.wav and NAME.tsv, for track-offline: the plucked-string phrases and the noise bed at the rate
// (48000 Hz unless given), and the sound-font phrases at the rates their baselines use when fluidsynth is installed.
// guitar-fixtures OUT_FOLDER --corpus: writes the wider measuring corpus instead, each recording also through a room
// ("-room") and a chorus ("-chorus").
// guitar-fixtures OUT_FOLDER --trackers: writes the recordings the example tracker patches are rendered over.
#include "tests/support/pluck/FixtureRecording.h"
#include "tests/support/pluck/GuitarPhrases.h"
#include "tests/support/pluck/PlayerEffects.h"
#include "tests/support/pluck/TrackerExampleFixtures.h"
#include "tools/track_offline/TruthNotes.h"

#include <charconv>
#include <iostream>

namespace
{
    // The name is printed before the files are written, so the last name on the output is the one
    // that failed if writing stops.
    bool Write (const juce::File& folder, const std::string& name, const std::vector<float>& samples, int rate,
                const std::vector<TruthNote>& truth)
    {
        std::cout << name << "\n";
        return WriteFixtureRecording (folder, name, samples, rate, truth);
    }

    bool WriteCorpus (const juce::File& folder)
    {
        // Turns false at the first failed write and stays false; the && chains below then skip
        // each later write.
        bool written = true;
        // Takes one dry recording and writes three under the same truth, for example NAME,
        // NAME-room and NAME-chorus.
        const auto dryRoomChorus = [&] (const std::string& name, const std::vector<float>& dry, int rate,
                                        const std::vector<TruthNote>& truth) {
            // Each effect starts from its own copy of the dry signal, so the chorus version has no
            // room in it.
            auto room = dry;
            PlayerEffects::Room (room, rate);
            auto chorus = dry;
            PlayerEffects::Chorus (chorus, rate);
            written = written && Write (folder, name, dry, rate, truth) && Write (folder, name + "-room", room, rate, truth)
                      && Write (folder, name + "-chorus", chorus, rate, truth);
        };
        // The plucked recordings carry their rate only in their name: an ending of 44100 selects
        // that rate, and any other name is taken as 48000. The rate goes into both the effects and
        // the written file, so a new recording at another rate needs a case here.
        for (const auto& recording : GuitarPhrases::PluckedCorpus())
            dryRoomChorus (recording.name, recording.mono, recording.name.ends_with ("44100") ? 44100 : 48000,
                           recording.truth);
        for (const auto& phrase : GuitarPhrases::SampledCorpus())
        {
            std::string error;
            const auto recording = SampledGuitar::Render (phrase.phrase, phrase.program, phrase.rate, error);
            // A phrase that cannot be rendered ends the sampled part with a message but leaves
            // written as it was. The plucked recordings are then still a complete success for the
            // caller.
            if (! recording)
            {
                std::cerr << "guitar-fixtures: sampled recordings left out: " << error << std::endl;
                break;
            }
            dryRoomChorus (phrase.name, recording->mono, phrase.rate, recording->truth);
        }
        return written;
    }
}

// Returns 0 on success, 1 when the folder or a file cannot be written and 2 for wrong arguments.
int main (int argc, char** argv)
{
    int rate = 48000;
    const bool corpus = argc == 3 && std::string (argv[2]) == "--corpus";
    const bool trackers = argc == 3 && std::string (argv[2]) == "--trackers";
    if (argc == 4 && std::string (argv[2]) == "--rate")
    {
        const std::string text = argv[3];
        const auto result = std::from_chars (text.data(), text.data() + text.size(), rate);
        // The whole text must be a number: 48000Hz stops the parser at the H and is refused, as is
        // an empty text. Setting argc to 0 leads into the usage message below.
        if (result.ec != std::errc() || result.ptr != text.data() + text.size() || rate < 22050 || rate > 192000)
            argc = 0;
    }
    if (argc != 2 && argc != 4 && ! corpus && ! trackers)
    {
        std::cerr << "usage: guitar-fixtures OUT_FOLDER [--rate 22050..192000 | --corpus | --trackers]" << std::endl;
        return 2;
    }
    // A relative path is taken from the working directory; an absolute one is used as it stands.
    const auto folder = juce::File::getCurrentWorkingDirectory().getChildFile (argv[1]);
    // A folder that exists already counts as success.
    if (! folder.createDirectory())
    {
        std::cerr << "guitar-fixtures: cannot create " << folder.getFullPathName() << std::endl;
        return 1;
    }
    if (trackers)
        return TrackerExampleFixtures::WriteAll (folder) ? 0 : 1;
    if (corpus)
    {
        if (WriteCorpus (folder))
            return 0;
        std::cerr << "guitar-fixtures: cannot write into " << folder.getFullPathName() << std::endl;
        return 1;
    }

    // Added to the names of the bends, vibrato and slides, as in pluck-bends-48000. The chord and
    // noise fixtures keep the names they come with.
    const auto suffix = "-" + std::to_string (rate);
    bool written = true;
    const auto plucked = [&] (const std::string& name, const PluckedRecording& recording) {
        written = written && Write (folder, name + suffix, recording.mono, rate, recording.truth);
    };
    for (const auto& fixture : GuitarPhrases::PluckedChordFixtures (rate))
        written = written && Write (folder, fixture.name, fixture.mono, rate, fixture.truth);
    plucked ("pluck-bends", GuitarPhrases::Bends (rate).recording);
    plucked ("pluck-vibrato", GuitarPhrases::Vibrato (rate).recording);
    plucked ("pluck-slides", GuitarPhrases::Slides (rate).recording);

    const auto background = GuitarPhrases::NoiseAndHum (rate);
    // Nothing is played in the noise bed, so its truth is empty and every note heard in it is a
    // false one.
    written = written && Write (folder, background.name, background.mono, rate, {});

    // The name is a bare pointer, so it must refer to text that outlives the list, as a string
    // literal does.
    struct Sampled
    {
        const char* name;
        std::vector<SampledGuitar::PhraseNote> phrase;
        int program;
        int rate;
    };
    // These bring their own rates, so --rate has no effect on them.
    std::vector<Sampled> sampled;
    for (const auto& fixture : GuitarPhrases::SampledChordFixtures())
        sampled.push_back ({ fixture.name, GuitarPhrases::SampledChords(), fixture.program, fixture.rate });
    sampled.push_back ({ "gm-steel-bends-44100", GuitarPhrases::SampledBends(), SampledGuitar::kSteelGuitar, 44100 });
    sampled.push_back ({ "gm-clean-bends-48000", GuitarPhrases::SampledBends(), SampledGuitar::kCleanGuitar, 48000 });
    for (const auto& fixture : sampled)
    {
        std::string error;
        const auto recording = SampledGuitar::Render (fixture.phrase, fixture.program, fixture.rate, error);
        if (! recording)
        {
            // The remaining sampled fixtures are dropped with this one, yet the exit code still
            // depends only on the writes.
            std::cerr << "guitar-fixtures: sampled fixtures left out: " << error << std::endl;
            break;
        }
        written = written && Write (folder, fixture.name, recording->mono, fixture.rate, recording->truth);
    }

    if (! written)
    {
        std::cerr << "guitar-fixtures: cannot write into " << folder.getFullPathName() << std::endl;
        return 1;
    }
    return 0;
}
