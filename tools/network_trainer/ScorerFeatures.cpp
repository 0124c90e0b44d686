// scorer-features render FIRST COUNT SECONDS FOLDER [held-out]
//     writes COUNT of the learned scorer's corpus performances from seed FIRST as NAME.wav and NAME.tsv for
//     track-offline; with held-out, only those of the programs that never train the networks.
// scorer-features dump FIRST COUNT SECONDS OUT_FILE|- [HOP_FRACTION [BLOB]]
//     runs the core tracker in its stock guided configuration (with the networks of BLOB, else the compiled-in ones)
//     over the performances of seeds FIRST to FIRST + COUNT - 1 but those of the held-out programs, and writes the
//     rows its scorer's networks read, as little-endian float32 rows of 994 values: the network's inputs (zero past
//     their count, up to 986), the target, the fine-pitch target, the pitch, the row's weight (1 over the chance that
//     such a row was kept), the row's kind (ScorerFeatureKind), the seconds since the youngest note sounding at the
//     pitch became audible, those since the youngest sounding note of which the pitch is a harmonic (2nd to 6th)
//     or a sub-harmonic (1/2 to 1/4) became audible, and those since the hop's second youngest sounding note became
//     audible (-1 for none).
//     Candidate records (986 values) of a HOP_FRACTION (default 0.5; 0 for none) of the hops, chosen by the seed:
//     target 1 when the pitch sounds; fine-pitch target clamp(true pitch - p + 0.5, 0, 1), -1 unless a note lies
//     within a semitone of p. Every sounding pitch of a kept hop is written; other pitches are sampled, those a
//     semitone, fifth, octave, twelfth or double octave from a sounding note more often.
//     Confirm rows of every hop: target 1 when a note at p began at most 40 ms ago. Attack, repeat and
//     learned-repeat rows (the held note's; both repeat kinds feed the repeat network): target 1 when the note at p
//     was plucked again at most 30 ms ago while an earlier one at p still rang. Their negatives are sampled.
// scorer-features check BLOB CHECK_FILE
//     evaluates the networks of a weight blob on the rows of a check file that trainer.py writes beside it and exits
//     with 1 unless every logit matches the trainer's to 1e-4.
#include "tests/support/pluck/FixtureRecording.h"
#include "tools/network_trainer/ScorerCorpus.h"
#include "tracker_engine/core_tracker/GuitarTracker.h"
#include "tracker_engine/scorer/DenseNetwork.h"
#include "tracker_engine/scorer/ScorerWeights.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iostream>
#include <memory>
#include <random>
#include <stdexcept>
#include <string>

namespace
{
    constexpr int32_t kRecordValues = 986;
    constexpr int32_t kFinePitchValues = 684;
    constexpr int32_t kRowValues = kRecordValues + 8;
    constexpr double kRelatedFraction = 0.5;
    constexpr double kOtherFraction = 0.05;
    // Share of the negative confirm, attack and repeat rows kept: nearly every hop holds one or more.
    constexpr double kNegativeFraction = 0.25;
    constexpr double kConfirmSeconds = 0.040;
    constexpr double kRepluckSeconds = 0.030;

    struct Dump
    {
        const ScorerCorpus::Performance* performance = nullptr;
        std::ostream* out = nullptr;
        std::mt19937 random;
        // Its own stream, so that the candidate rows drawn by random stay those of a dump without these kinds.
        std::mt19937 negativeRandom;
        double hopFraction = 0.5;
        uint64_t hopTime = ~uint64_t {};
        bool keepHop = false;
        // Per MIDI pitch in the hop: sounds, may be heard without sounding (an attack or a tail), related to a
        // sounding note, fine-pitch target, a note began there lately, a ringing note there was plucked again lately,
        // seconds since the youngest note there became audible, and since the youngest note with a harmonic or
        // sub-harmonic there did; and, over all pitches, since the second youngest note did (a young note sounds
        // alone while that is old).
        std::array<bool, 128> sounding {};
        std::array<bool, 128> unclear {};
        std::array<bool, 128> related {};
        std::array<float, 128> fine {};
        std::array<bool, 128> began {};
        std::array<bool, 128> plucked {};
        std::array<float, 128> age {};
        std::array<float, 128> harmonicAge {};
        std::array<float, 2> youngestAges {};
        // The hop's candidate records up to the fine-pitch network's inputs, to check that network's rows against.
        std::vector<float> hopRecords = std::vector<float> (128 * kFinePitchValues);
        size_t rows = 0;
        bool finePitchRowsMatch = true;

        double Chance() { return std::uniform_real_distribution<double> (0.0, 1.0) (random); }

        static int RoundedPitch (double pitch) { return std::clamp (static_cast<int> (std::lround (pitch)), -1, 128); }

        void StartHop (uint64_t time)
        {
            hopTime = time;
            keepHop = Chance() < hopFraction;
            sounding.fill (false);
            unclear.fill (false);
            related.fill (false);
            fine.fill (-1.0f);
            began.fill (false);
            plucked.fill (false);
            age.fill (-1.0f);
            harmonicAge.fill (-1.0f);
            youngestAges.fill (-1.0f);
            std::array<float, 128> distance;
            distance.fill (1.0f);
            const double t = static_cast<double> (time) / performance->rate;
            for (const auto& voice : performance->voices)
            {
                if (t < voice.note.onset || t >= voice.offset + voice.tail)
                    continue;
                const int heardAt = RoundedPitch (voice.PitchAt (std::min (t, voice.offset)));
                if (t < voice.heard || t >= voice.offset)
                {
                    if (heardAt >= 0 && heardAt < 128)
                        unclear[static_cast<size_t> (heardAt)] = true;
                    continue;
                }
                const double pitch = voice.PitchAt (t);
                const int p = RoundedPitch (pitch);
                for (int q = p - 1; q <= p + 1; ++q)
                {
                    const auto d = static_cast<float> (std::abs (pitch - q));
                    if (q < 0 || q >= 128 || d >= distance[static_cast<size_t> (q)])
                        continue;
                    distance[static_cast<size_t> (q)] = d;
                    fine[static_cast<size_t> (q)] = static_cast<float> (std::clamp (pitch - q + 0.5, 0.0, 1.0));
                }
                if (p < 0 || p >= 128)
                    continue;
                sounding[static_cast<size_t> (p)] = true;
                for (const int interval : { 1, 7, 12, 19, 24 })
                    for (const int q : { p - interval, p + interval })
                        if (q >= 0 && q < 128)
                            related[static_cast<size_t> (q)] = true;
                const double heardFor = t - voice.heard;
                auto& youngest = age[static_cast<size_t> (p)];
                if (youngest < 0.0f || heardFor < youngest)
                    youngest = static_cast<float> (heardFor);
                if (youngestAges[0] < 0.0f || heardFor < youngestAges[0])
                {
                    youngestAges[1] = youngestAges[0];
                    youngestAges[0] = static_cast<float> (heardFor);
                }
                else if (youngestAges[1] < 0.0f || heardFor < youngestAges[1])
                    youngestAges[1] = static_cast<float> (heardFor);
                // The harmonics 2 to 6 and the sub-harmonics 1/2 to 1/4, in semitones from the note.
                for (const int interval : { 12, 19, 24, 28, 31, -12, -19, -24 })
                    if (const int q = p + interval; q >= 0 && q < 128)
                    {
                        auto& since = harmonicAge[static_cast<size_t> (q)];
                        if (since < 0.0f || heardFor < since)
                            since = static_cast<float> (heardFor);
                    }
                began[static_cast<size_t> (p)] = began[static_cast<size_t> (p)] || heardFor <= kConfirmSeconds;
                if (heardFor > kRepluckSeconds)
                    continue;
                for (const auto& earlier : performance->voices)
                    if (earlier.heard < voice.heard - kRepluckSeconds && voice.heard < earlier.offset + earlier.tail
                        && RoundedPitch (earlier.PitchAt (voice.heard)) == p)
                        plucked[static_cast<size_t> (p)] = true;
            }
        }

        void Write (const ScorerFeatureRow& row, float target, float fineTarget, double chance)
        {
            static const std::array<float, kRecordValues> zeros {};
            const auto count = std::min (row.count, kRecordValues);
            const auto p = static_cast<size_t> (row.pitch);
            const float extra[8] { target, fineTarget, static_cast<float> (row.pitch), static_cast<float> (1.0 / chance),
                                   static_cast<float> (row.kind), age[p], harmonicAge[p], youngestAges[1] };
            out->write (reinterpret_cast<const char*> (row.values), static_cast<std::streamsize> (sizeof (float) * static_cast<size_t> (count)));
            out->write (reinterpret_cast<const char*> (zeros.data()), static_cast<std::streamsize> (sizeof (float) * static_cast<size_t> (kRecordValues - count)));
            out->write (reinterpret_cast<const char*> (extra), sizeof (extra));
            ++rows;
        }

        void Candidate (const ScorerFeatureRow& row)
        {
            const auto p = static_cast<size_t> (row.pitch);
            std::copy (row.values, row.values + kFinePitchValues, hopRecords.begin() + static_cast<std::ptrdiff_t> (p * kFinePitchValues));
            if (! keepHop || (! sounding[p] && unclear[p]))
                return;
            const double chance = sounding[p] ? 1.0 : related[p] ? kRelatedFraction : kOtherFraction;
            if (chance < 1.0 && Chance() >= chance)
                return;
            Write (row, sounding[p] ? 1.0f : 0.0f, fine[p], chance);
        }

        void Judged (const ScorerFeatureRow& row, bool target)
        {
            if (! target && std::uniform_real_distribution<double> (0.0, 1.0) (negativeRandom) >= kNegativeFraction)
                return;
            Write (row, target ? 1.0f : 0.0f, -1.0f, target ? 1.0 : kNegativeFraction);
        }

        static void OnRow (void* context, const ScorerFeatureRow& row)
        {
            auto& dump = *static_cast<Dump*> (context);
            if (row.pitch < 0 || row.pitch >= 128)
                return;
            const auto p = static_cast<size_t> (row.pitch);
            if (row.time != dump.hopTime)
                dump.StartHop (row.time);
            switch (row.kind)
            {
                case ScorerFeatureKind::candidate:
                    if (row.count == kRecordValues)
                        dump.Candidate (row);
                    break;
                case ScorerFeatureKind::finePitch:
                {
                    // The fine-pitch network reads the head of the pitch's candidate record, so its rows come from there.
                    const auto* head = dump.hopRecords.data() + p * kFinePitchValues;
                    dump.finePitchRowsMatch = dump.finePitchRowsMatch && row.count == kFinePitchValues
                                              && std::equal (row.values, row.values + kFinePitchValues, head);
                    break;
                }
                case ScorerFeatureKind::confirm:
                    dump.Judged (row, dump.began[p]);
                    break;
                case ScorerFeatureKind::attack:
                case ScorerFeatureKind::repeat:
                case ScorerFeatureKind::learnedRepeat:
                    dump.Judged (row, dump.plucked[p]);
                    break;
            }
        }
    };

    int Usage()
    {
        std::cerr << "usage: scorer-features render FIRST COUNT SECONDS FOLDER [held-out]\n"
                     "       scorer-features dump FIRST COUNT SECONDS OUT_FILE|- [HOP_FRACTION [BLOB]]\n"
                     "       scorer-features check BLOB CHECK_FILE\n";
        return 2;
    }

    std::vector<float> ReadFloats (const char* path)
    {
        std::ifstream in (path, std::ios::binary | std::ios::ate);
        if (! in)
            return {};
        std::vector<float> values (static_cast<size_t> (in.tellg()) / sizeof (float));
        in.seekg (0);
        in.read (reinterpret_cast<char*> (values.data()), static_cast<std::streamsize> (values.size() * sizeof (float)));
        return in ? values : std::vector<float> {};
    }

    // The networks of the blob at path, whose floats blob keeps; false, with the reason told, when it is none.
    bool LoadBlob (const char* path, std::vector<float>& blob, ScorerWeights& weights)
    {
        blob = ReadFloats (path);
        try
        {
            weights = ScorerWeights::FromBlob (blob.data(), blob.size() * sizeof (float));
            return true;
        }
        catch (const std::invalid_argument& error)
        {
            std::cerr << "scorer-features: " << path << ": " << error.what() << "\n";
            return false;
        }
    }

    // Check records: the block's index in blob order, the trainer's logit, then the inputs, zero past the block's.
    int Check (const char* blobPath, const char* checkPath)
    {
        constexpr size_t kCheckValues = 2 + kRecordValues;
        constexpr double kTolerance = 1e-4;
        std::vector<float> blob;
        ScorerWeights weights;
        const auto records = ReadFloats (checkPath);
        if (! LoadBlob (blobPath, blob, weights))
            return 1;
        if (records.empty() || records.size() % kCheckValues != 0)
        {
            std::cerr << "scorer-features: cannot read " << checkPath << "\n";
            return 1;
        }
        std::array<double, 6> worst {};
        std::array<int, 6> counts {};
        for (size_t first = 0; first < records.size(); first += kCheckValues)
        {
            const auto block = static_cast<size_t> (records[first]);
            const float* x = records.data() + first + 2;
            float score = 0.0f;
            switch (block)
            {
                case 0: score = FastNetwork::Evaluate (weights.fast, x); break;
                case 1: score = ConfirmNetwork::Evaluate (weights.confirm, x); break;
                case 2: score = PresenceNetwork::Evaluate (weights.presence, x); break;
                case 3: score = AttackNetwork::Evaluate (weights.attack, x); break;
                case 4: score = RepeatNetwork::Evaluate (weights.repeat, x); break;
                case 5: score = FinePitchNetwork::Evaluate (weights.finePitch, x); break;
                default: std::cerr << "scorer-features: no block " << records[first] << "\n"; return 1;
            }
            const double logit = std::log (static_cast<double> (score)) - std::log1p (-static_cast<double> (score));
            const double error = std::isfinite (logit) ? std::abs (logit - records[first + 1]) : 1.0;
            worst[block] = std::max (worst[block], error);
            ++counts[block];
        }
        bool matches = true;
        for (size_t block = 0; block < 6; ++block)
            if (counts[block] > 0)
            {
                std::cout << "block " << block << ": " << counts[block] << " rows, largest logit difference " << worst[block] << "\n";
                matches = matches && worst[block] <= kTolerance;
            }
        return matches ? 0 : 1;
    }
}

int main (int argc, char** argv)
{
    if (argc == 4 && std::string (argv[1]) == "check")
        return Check (argv[2], argv[3]);
    if (argc < 6 || argc > 8)
        return Usage();
    const std::string command = argv[1];
    const auto first = static_cast<uint32_t> (std::strtoul (argv[2], nullptr, 10));
    const auto count = static_cast<uint32_t> (std::strtoul (argv[3], nullptr, 10));
    const double seconds = std::strtod (argv[4], nullptr);
    const bool render = command == "render";
    const bool heldOutOnly = render && argc == 7 && std::string (argv[6]) == "held-out";
    const double hopFraction = ! render && argc >= 7 ? std::strtod (argv[6], nullptr) : 0.5;
    if ((! render && command != "dump") || (render && argc != 6 && ! heldOutOnly) || ! (seconds >= 2.0 && seconds <= 600.0)
        || ! (hopFraction >= 0.0 && hopFraction <= 1.0))
        return Usage();
    std::vector<float> blob;
    ScorerWeights weights = CompiledScorerWeights();
    if (argc == 8 && ! LoadBlob (argv[7], blob, weights))
        return 1;

    // Rows go to the file, or to the standard output for "-".
    std::ofstream file;
    std::ostream* out = &std::cout;
    juce::File folder;
    if (command == "dump" && std::string (argv[5]) != "-")
    {
        file.open (argv[5], std::ios::binary);
        out = &file;
        if (! file)
        {
            std::cerr << "scorer-features: cannot write " << argv[5] << "\n";
            return 1;
        }
    }
    else if (command == "render")
    {
        folder = juce::File::getCurrentWorkingDirectory().getChildFile (argv[5]);
        if (! folder.createDirectory())
        {
            std::cerr << "scorer-features: cannot create " << argv[5] << "\n";
            return 1;
        }
    }

    size_t rows = 0;
    uint32_t made = 0;
    for (uint32_t seed = first; heldOutOnly ? made < count && seed >= first : seed - first < count; ++seed)
    {
        // The held-out programs' performances are rendered on their own, and never dumped.
        const bool heldOut = ScorerCorpus::HeldOut (seed);
        if ((heldOutOnly && ! heldOut) || (! render && heldOut))
            continue;
        ++made;
        std::string error;
        const auto performance = ScorerCorpus::Make (seed, seconds, error);
        if (performance.mono.empty())
        {
            std::cerr << "scorer-features: " << performance.name << ": " << error << "\n";
            return 1;
        }
        if (render)
        {
            if (! WriteFixtureRecording (folder, performance.name, performance.mono, performance.rate, performance.truth))
            {
                std::cerr << "scorer-features: cannot write " << performance.name << "\n";
                return 1;
            }
            continue;
        }

        const GuitarTrackerConfig stock { static_cast<double> (performance.rate), 40, 88, 6, 128, 0, -60.0f, 0.9f, 24.0f, 0 };
        auto tracker = std::make_unique<GuitarTracker> (stock, 2, 0.9f, 1.1f, weights);
        Dump dump;
        dump.performance = &performance;
        dump.out = out;
        dump.random.seed (seed * 69069u + 1u);
        dump.negativeRandom.seed (seed * 1103515245u + 12345u);
        dump.hopFraction = hopFraction;
        tracker->scorer.featureSink = { &Dump::OnRow, &dump };
        for (size_t start = 0; start < performance.mono.size(); start += 512)
            tracker->Process (performance.mono.data() + start, std::min<size_t> (512, performance.mono.size() - start), nullptr, nullptr);
        if (! dump.finePitchRowsMatch)
        {
            std::cerr << "scorer-features: " << performance.name << ": a fine-pitch row differs from its candidate record\n";
            return 1;
        }
        rows += dump.rows;
    }
    if (command == "dump")
    {
        out->flush();
        std::cerr << rows << " rows of " << kRowValues << " values\n";
    }
    return out->good() ? 0 : 1;
}
