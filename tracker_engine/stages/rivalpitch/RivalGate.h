#pragma once

#include "tracker_engine/stages/confirmupper/UpperGate.h"

#include <cstdint>

namespace rivalpitch
{
    // Runs the profile-3 gate for a hop. When overrules (note) holds for a candidate that this run confirmed, the run
    // is undone and redone with settings that reject every candidate due in the hop; candidates confirmed in earlier
    // hops keep their keys.
    template <typename Overrules>
    TrackerFrame GateOrOverrule (confirmupper::UpperGateState& state, const TrackerFrame& inner,
                                 const TrackerFrame& proposed, int32_t rate, confirmupper::UpperGateAnalyser& analyser,
                                 Overrules&& overrules) noexcept
    {
        using confirmupper::GateReport;
        const confirmupper::UpperGateState saved = state;
        GateReport report;
        const TrackerFrame first = confirmupper::GateUpperNotes (state, inner, proposed,
                                                                 confirmupper::GateSettingsForProfile (3, rate),
                                                                 analyser, &report);
        for (int32_t i = 0; i < report.count; ++i)
        {
            const auto& event = report.events[static_cast<size_t> (i)];
            if (event.kind == GateReport::confirmed && overrules (event.note))
            {
                state = saved;
                return confirmupper::GateUpperNotes (state, inner, proposed, { 2, 2.0f }, analyser, nullptr);
            }
        }
        return first;
    }
}
