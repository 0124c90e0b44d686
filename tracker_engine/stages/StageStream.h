#pragma once

#include "tracker_engine/live/TrackerEngine.h"

#include <cstdint>
#include <memory>
#include <utility>

namespace stages
{
    // What a stage hands its inner engine as callback context: the way back to the stage, and where the stage's own
    // frame goes next.
    struct InnerFrameContext
    {
        void* stage = nullptr;
        TrackerFrameCallback outerCallback = nullptr;
        void* outerContext = nullptr;
    };

    // Cuts count samples into spans that never cross a hop boundary and calls span(samples, n) for each in order,
    // moving the grid on after each. Null samples (silence) stay null.
    template <typename Span>
    void ForEachSpan (live::HopGrid& grid, const float* samples, size_t count, Span&& span) noexcept
    {
        while (count > 0)
        {
            const size_t n = grid.NextPiece (count);
            span (samples, n);
            grid.Advance (n);
            if (samples != nullptr)
                samples += n;
            count -= n;
        }
    }

    // The body every stage around an inner engine shares. Stage derives from StageStream<Stage> and provides
    //   void AnalyseSample (float x) noexcept;        every input sample, 0 for silence, before the inner engine's
    //                                                  processing of the same span; or instead
    //   void AnalyseSpan (const float* samples, size_t n) noexcept;  each span whole (null for silence);
    //   void RefineFrame (TrackerFrame& frame) noexcept;  once per hop, on a copy of the inner engine's frame;
    //   void ResetStage() noexcept;                   after the inner engine's Reset.
    // The stage's members are destroyed before the inner engine, so a chain comes down from the outside in.
    template <typename Stage>
    class StageStream : public live::TrackerEngine
    {
    public:
        explicit StageStream (std::unique_ptr<live::TrackerEngine> innerEngine) : inner (std::move (innerEngine)) {}

        void Process (const float* samples, size_t count, TrackerFrameCallback callback, void* context) final
        {
            if (count == 0)
                return;

            InnerFrameContext frameContext { this, callback, context };
            auto& stage = static_cast<Stage&> (*this);
            ForEachSpan (grid, samples, count, [&] (const float* span, size_t n) {
                if constexpr (requires { stage.AnalyseSpan (span, n); })
                    stage.AnalyseSpan (span, n);
                else if (span == nullptr)
                    for (size_t i = 0; i < n; ++i)
                        stage.AnalyseSample (0.0f);
                else
                    for (size_t i = 0; i < n; ++i)
                        stage.AnalyseSample (span[i]);
                inner->Process (span, n, &StageStream::OnInnerFrame, &frameContext);
            });
        }

        void Reset() final
        {
            inner->Reset();
            static_cast<Stage&> (*this).ResetStage();
            grid.Reset();
        }

        static void OnInnerFrame (void* context, const TrackerFrame* innerFrame)
        {
            const auto& frameContext = *static_cast<const InnerFrameContext*> (context);
            auto& stage = static_cast<Stage&> (*static_cast<StageStream*> (frameContext.stage));
            TrackerFrame frame = *innerFrame;
            stage.RefineFrame (frame);
            if (frameContext.outerCallback != nullptr)
                frameContext.outerCallback (frameContext.outerContext, &frame);
        }

        uint32_t HopPosition() const noexcept { return grid.Position(); }

    private:
        std::unique_ptr<live::TrackerEngine> inner;
        live::HopGrid grid;
    };
}
