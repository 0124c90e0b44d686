
// A monophonic pitch resting on the octave, twelfth or double octave of a note the scorer follows, with no support of
// its own, is refused by the trained score as by the stock rule; a fresh note the scorer backs is admitted.
TEST (AdmissionHistoryTest, TheTrainedScoreRefusesAGhostAboveARingingNote)
{
    const auto score = [] (float ringing, float heard, bool fresh) {
        HopHistory history (StockConfig (48000.0));
        std::array<NoteScore, LearnedAdmissionScorer::kTableNotes> scores {};
        scores[static_cast<size_t> (ringing)] = { 1.0f, 1.0f, 0 };
        if (fresh)
            scores[static_cast<size_t> (std::lround (heard))] = { 1.0f, 1.0f, 0 };
        const int32_t hops = 30;
        for (int32_t hop = 0; hop < hops; ++hop)
        {
            const bool sounding = ! fresh || hop >= hops - 3;
            std::vector<float> frame { ringing };
            if (fresh && sounding)
                frame.push_back (heard);
            const auto mono = sounding ? MonophonicPitchEstimate { 128u * (hop + 1), heard, 0.97f, 0.01f, 0.01f, 20.0f, 0.97f, 0.5f, true }
                                       : MonophonicPitchEstimate { 128u * (hop + 1), 0.0f, 0.0f, 0.002f, 0.01f, 0.0f, 0.0f, 0.0f, false };
            history.Append (mono, scores, FrameWith (128u * (hop + 1), frame));
        }
        AdmissionFeatures x;
        return EvaluateAdmissionNetwork (AdmissionNetwork::Trained(), history.BuildFeatures (x));
    };
    for (const float above : { 12.0f, 19.0f, 24.0f })
    {
        SCOPED_TRACE (above);
        EXPECT_LT (score (45.0f, 45.0f + above, false), 0.5f);
    }
    EXPECT_GE (score (45.0f, 57.0f, true), 0.5f);
    EXPECT_GE (score (45.0f, 64.0f, true), 0.5f);
}
