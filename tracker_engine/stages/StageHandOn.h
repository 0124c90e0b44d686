#pragma once

#include "tracker_engine/stages/StageRate.h"

#include <array>
#include <cstdint>
#include <optional>

namespace stages
{
    // How the factory of an outer stage answers a profile and rate: it hands some profiles, and every rate other
    // than exactly 44100 or 48000 Hz, to the factory of the stage before it in the fall-back chain, and builds a
    // stream of its own for the rest.
    struct HandOnRule
    {
        struct Mapping
        {
            int32_t profile = 0;
            int32_t handedOn = 0;
        };

        std::array<Mapping, 5> mappings {};
        int32_t mappingCount = 0;
        // Asked of the previous factory at any other rate.
        int32_t rateProfile = 1;
        // Asked of the inner factory when the stage builds its stream.
        int32_t innerProfile = 1;
        // A mapped profile that is handed on only at an exact rate; -1 for none.
        int32_t mappedOnlyAtExactRate = -1;
    };

    // The profile the previous factory is asked for, or none when the stage builds its own stream.
    constexpr std::optional<int32_t> HandedOnProfile (const HandOnRule& rule, int profile, double rate) noexcept
    {
        const bool exactRate = IsExactStageRate (rate);
        for (int32_t i = 0; i < rule.mappingCount; ++i)
        {
            const auto& mapping = rule.mappings[static_cast<size_t> (i)];
            if (mapping.profile == profile && (exactRate || profile != rule.mappedOnlyAtExactRate))
                return mapping.handedOn;
        }
        if (! exactRate)
            return rule.rateProfile;
        return std::nullopt;
    }

    // The fall-back chain from the outside in: lowerrange, jointpick, corroborate, rivalpitch, confirmupper,
    // phasetrack, uppermotion, stringorder, pluckmotion, stringtime, then the odd-partial stage.
    namespace handon
    {
        inline constexpr HandOnRule stringtime { { { { 0, 0 }, { 1, 1 }, { 2, 5 }, { 3, 4 }, { 4, 3 } } }, 5, 5, 1 };
        inline constexpr HandOnRule pluckmotion { { { { 0, 0 }, { 1, 1 }, { 2, 2 }, { 3, 5 }, { 4, 3 } } }, 5, 2, 1 };
        inline constexpr HandOnRule stringorder { { { { 0, 0 }, { 1, 1 }, { 2, 2 }, { 3, 3 }, { 4, 5 } } }, 5, 2, 1 };
        inline constexpr HandOnRule uppermotion { { { { 0, 0 }, { 1, 2 }, { 2, 5 } } }, 3, 2, 2 };
        inline constexpr HandOnRule phasetrack { { { { 0, 0 }, { 1, 1 }, { 2, 3 } } }, 3, 1, 1 };
        inline constexpr HandOnRule confirmupper { { { { 0, 0 }, { 1, 1 }, { 2, 3 } } }, 3, 1, 1 };
        inline constexpr HandOnRule rivalpitch { { { { 0, 0 }, { 1, 1 }, { 2, 2 }, { 3, 3 } } }, 4, 1, 1 };
        inline constexpr HandOnRule corroborate { { { { 0, 0 } } }, 1, 1, 1 };
        inline constexpr HandOnRule jointpick { { { { 0, 0 }, { 1, 1 } } }, 2, 1, 1 };
        inline constexpr HandOnRule lowerrange { { { { 0, 0 }, { 1, 1 }, { 2, 2 } } }, 3, 1, 1, 2 };
    }
}
