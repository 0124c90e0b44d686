#include "tests/support/tracker_engine/ScriptedScorer.h"

#include <algorithm>
#include <cmath>

namespace
{
    // Equal temperament from A4: pitch 69 gives 440 Hz, pitch 57 gives 220 Hz.
    float FrequencyOf (float pitch) { return static_cast<float> (440.0 * std::pow (2.0, (pitch - 69.0) / 12.0)); }
}

ScriptedScorer::ScriptedScorer (std::vector<ScriptedScorerHop> hops) : script (std::move (hops))
{
}

void ScriptedScorer::Attach (LearnedAdmissionScorer& scorer)
{
    scorer.hopStep = { &ScriptedScorer::Pass, this };
}

void ScriptedScorer::Pass (void* self, LearnedAdmissionScorer& scorer)
{
    auto& scripted = *static_cast<ScriptedScorer*> (self);
    // Past the script's end the scorer's frame and tables are left untouched.
    if (scripted.hop >= scripted.script.size())
        return;
    const auto& entry = scripted.script[scripted.hop++];
    auto& frame = scorer.frame;
    frame.count = static_cast<int32_t> (std::min<size_t> (entry.notes.size(), CoreFrame::kMaximumNotes));
    std::copy_n (entry.notes.begin(), frame.count, frame.notes);
    for (const auto& s : entry.scores)
        scorer.noteScores.at (static_cast<size_t> (s.note)) = s.score;
    // A strike is the current frame's time; at() throws for a note outside the table.
    for (const auto note : entry.struck)
        scorer.noteStrikeTimes.at (static_cast<size_t> (note)) = frame.time;
}

OracleScorer::OracleScorer (std::vector<TruthNote> notes)
    : truth (std::move (notes)), keys (truth.size(), 0), starts (truth.size(), 0)
{
}

void OracleScorer::Attach (LearnedAdmissionScorer& scorer)
{
    scorer.hopStep = { &OracleScorer::Pass, this };
}

void OracleScorer::Pass (void* self, LearnedAdmissionScorer& scorer)
{
    auto& oracle = *static_cast<OracleScorer*> (self);
    auto& frame = scorer.frame;
    const auto& config = scorer.configuration;
    const double seconds = static_cast<double> (frame.time) / config.sampleRate;

    std::vector<size_t> sounding;
    for (size_t i = 0; i < oracle.truth.size(); ++i)
        if (oracle.truth[i].onset <= seconds && seconds < oracle.truth[i].offset)
            sounding.push_back (i);
    // Sorting comes before the cut, so the highest keys are the ones dropped; stable order keeps
    // equal keys in the order of the truth list.
    std::stable_sort (sounding.begin(), sounding.end(),
                      [&] (size_t a, size_t b) { return oracle.truth[a].key < oracle.truth[b].key; });
    if (sounding.size() > static_cast<size_t> (config.maxNotes))
        sounding.resize (static_cast<size_t> (config.maxNotes));

    frame.count = 0;
    for (const auto i : sounding)
    {
        const auto& played = oracle.truth[i];
        if (played.key < 0 || played.key >= LearnedAdmissionScorer::kTableNotes)
            continue;
        const auto slot = static_cast<size_t> (played.key);
        // Key 0 marks a note not reported yet, which is why nextKey starts at 1.
        if (oracle.keys[i] == 0)
        {
            oracle.keys[i] = oracle.nextKey++;
            // The frame's time is the hop's end, so the start lies one hop earlier: 1152 for a
            // 128-sample hop ending at 1280.
            oracle.starts[i] = frame.time - static_cast<uint64_t> (config.hopSize);
            scorer.noteStrikeTimes[slot] = frame.time;
        }
        const auto pitch = static_cast<float> (played.SteadyPitch());
        frame.notes[frame.count++] = { oracle.keys[i], played.key, pitch, FrequencyOf (pitch), frame.hopLevel, 1.0f,
                                       oracle.starts[i] };
        scorer.noteScores[slot].score = 1.0f;
    }
}
