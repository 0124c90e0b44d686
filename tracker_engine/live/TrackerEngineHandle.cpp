/*
 * Puts a C interface around the tracker engines: creation checks the rate and kind, builds the
 * engine and wraps it in a heap-allocated handle that the caller must destroy. Processing passes
 * samples to the engine and routes each frame through a copying forwarder to the client's
 * callback. Builder exceptions are caught here and become a null handle, and a null handle is
 * accepted by the other calls.
 */
#include "tracker_engine/live/TrackerEngineHandle.h"

#include "tracker_engine/decision/DecisionTracker.h"
#include "tracker_engine/stages/neighbors/NeighborsStream.h"

// Kind 0: neighbors::Create (profile, text, rate). Kind 1: decision73::Tracker (rate, the front end's built-in
// configuration block, decision value) with the index of the decision frame it reports.
namespace
{
    struct ForwardingPair
    {
        TrackerFrameCallback callback;
        void* user;
    };

    void ForwardTrackerFrame (void* context, const TrackerFrame* frame)
    {
        const auto& pair = *static_cast<const ForwardingPair*> (context);
        TrackerFrame local;
        local.header = frame->header;
        local.count = frame->count;
        // Copying only the sounding notes into a fresh frame hides leftovers: with a count of 2,
        // slots 2 to 5 reach the client as zeros whatever the engine's frame holds there.
        const auto notes = frame->count < TrackerFrame::kMaximumNotes ? frame->count : TrackerFrame::kMaximumNotes;
        for (int32_t i = 0; i < notes; ++i)
            local.notes[i] = frame->notes[i];
        pair.callback (pair.user, &local);
    }

    std::unique_ptr<live::TrackerEngine> BuildLibraryEngine (int kind, double sampleRate)
    {
        if (kind == 0)
            return neighbors::Create (3, std::string(), sampleRate);
        if (kind == 1)
        {
            auto tracker = std::make_unique<decision73::Tracker> (static_cast<int> (sampleRate),
                                                                  agreement57::kBuiltInConfiguration, 8);
            tracker->SetReportedFrame (8);
            return tracker;
        }
        return nullptr;
    }
}

namespace live
{
    bool IsSupportedTrackerRate (double sampleRate) noexcept
    {
        // The comparison is exact on purpose of the later cast to int: an accepted rate loses
        // nothing there, while 44100.5 is refused.
        return sampleRate == 44100.0 || sampleRate == 48000.0;
    }

    TrackerEngineHandle* CreateTrackerEngineWith (int kind, double sampleRate, TrackerEngineBuilder builder)
    {
        if (! IsSupportedTrackerRate (sampleRate) || (kind != 0 && kind != 1))
            return nullptr;
        try
        {
            auto engine = builder (kind, sampleRate);
            if (engine == nullptr)
                return nullptr;
            // When the cell's allocation throws, the engine is destroyed on the way out.
            return new TrackerEngineHandle { std::move (engine) };
        }
        catch (...)
        {
            return nullptr;
        }
    }
}

extern "C"
{
    TrackerEngineHandle* CreateTrackerEngine (int kind, double sampleRate)
    {
        return live::CreateTrackerEngineWith (kind, sampleRate, BuildLibraryEngine);
    }

    void ProcessTrackerEngine (TrackerEngineHandle* handle, const float* samples, size_t count,
                               TrackerFrameCallback callback, void* user)
    {
        if (handle == nullptr || count == 0)
            return;
        // The null callback goes to the engine as it is, because the forwarder calls pair.callback
        // without testing it.
        if (callback == nullptr)
        {
            handle->engine->Process (samples, count, nullptr, nullptr);
            return;
        }
        // The pair can live on the stack because frames are delivered only inside the Process
        // call.
        ForwardingPair pair { callback, user };
        handle->engine->Process (samples, count, ForwardTrackerFrame, &pair);
    }

    void ResetTrackerEngine (TrackerEngineHandle* handle)
    {
        if (handle != nullptr)
            handle->engine->Reset();
    }

    void DestroyTrackerEngine (TrackerEngineHandle* handle)
    {
        if (handle == nullptr)
            return;
        // The engine is taken out and destroyed first, while the handle's own memory still exists;
        // only then is the handle freed.
        auto engine = std::move (handle->engine);
        engine.reset();
        delete handle;
    }
}
