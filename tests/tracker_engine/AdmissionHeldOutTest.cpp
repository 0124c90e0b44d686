#include "tests/support/pluck/SampledGuitar.h"
#include "tools/network_trainer/AdmissionCorpus.h"

#include <gtest/gtest.h>

#include <cmath>
#include <iostream>

namespace
{
    struct Tally
    {
        int hops = 0;
        int learned = 0;
        int stock = 0;

        double Learned() const { return hops > 0 ? static_cast<double> (learned) / hops : 0.0; }
        double Stock() const { return hops > 0 ? static_cast<double> (stock) / hops : 0.0; }
    };
}

// Performances the trainer never saw (it takes seeds from 1 up): at every hop with a monophonic decision note, does the
// learned path want the note (score at the 0.5 floor, with its own clarity, pitch and support checks) and does the stock
// rule want it (the decision note sure and the scorer's score at the fast floor)? New notes are those heard at most
// 50 ms before; every other hop holds a note that is already sounding or none that is played.
TEST (AdmissionHeldOutTest, TheLearnedPathAdmitsNewNotesAndRefusesTheRestBetterThanTheStockRule)
{
    std::vector<AdmissionCorpus::Performance> performances;
    for (uint32_t seed = 1001; seed <= 1006; ++seed)
        performances.push_back (AdmissionCorpus::Plucked (seed));
    if (SampledGuitar::Installed())
        for (uint32_t seed = 1001; seed <= 1002; ++seed)
        {
            std::string error;
            performances.push_back (AdmissionCorpus::Sampled (seed, error));
            ASSERT_FALSE (performances.back().mono.empty()) << error;
        }

    Tally fresh, other, partial;
    for (const auto& performance : performances)
        for (const auto& s : AdmissionCorpus::Record (performance))
        {
            const float Pm = s.mono.pitch;
            const float Pd = s.decided.pitch;
            const bool learned = s.learnedScore >= 0.5f && s.mono.clarity > 0.88f && std::abs (Pm - Pd) < 0.35f
                                 && s.decidedScore > 0.02f;
            const bool stock = s.decided.confidence > 0.94f && s.decidedScore >= 0.9f && s.mono.voiced
                               && std::abs (Pm - Pd) < 0.35f;
            for (Tally* t : { s.newNote ? &fresh : &other, s.partial ? &partial : nullptr })
                if (t != nullptr)
                {
                    ++t->hops;
                    t->learned += learned ? 1 : 0;
                    t->stock += stock ? 1 : 0;
                }
        }

    std::cout << "new-note hops " << fresh.hops << ": admitted learned " << fresh.Learned() << ", stock " << fresh.Stock()
              << "\nother hops " << other.hops << ": refused learned " << 1.0 - other.Learned() << ", stock "
              << 1.0 - other.Stock() << "\npartial hops " << partial.hops << ": refused learned "
              << 1.0 - partial.Learned() << ", stock " << 1.0 - partial.Stock() << "\n";

    // Enough new notes that a score of 0.5 would be a few standard errors from what is asked below.
    ASSERT_GE (fresh.hops, 100);
    ASSERT_GE (other.hops, 1000);
    EXPECT_GE (fresh.Learned(), fresh.Stock());
    EXPECT_GE (1.0 - other.Learned(), 1.0 - other.Stock());
    // Balanced accuracy: chance is 0.5, and with over 100 new-note hops its standard error is below 0.05.
    EXPECT_GE (0.5 * (fresh.Learned() + 1.0 - other.Learned()), 0.8);
    if (partial.hops > 0)
    {
        EXPECT_GE (1.0 - partial.Learned(), 1.0 - partial.Stock());
    }
}
