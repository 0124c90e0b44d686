#include "instruments/bow/BowInstrument.h"

#include <Eigen/Dense>
#include <unsupported/Eigen/MatrixFunctions>
#include <gtest/gtest.h>

#include <cmath>

namespace
{
    // One exact step of the oscillator x'' + 2ζW·x' + W²·x = g0·F held over a sample, as the matrix exponential of
    // the system augmented by its input. The state is (x, v/W), which keeps the matrix well scaled.
    struct OscillatorStep
    {
        Eigen::Matrix2d transition; // in (x, v)
        Eigen::Vector2d input;
    };

    OscillatorStep ExactStep (double w, double zeta, double g0, double dt)
    {
        Eigen::Matrix3d system = Eigen::Matrix3d::Zero();
        system (0, 1) = w;
        system (1, 0) = -w;
        system (1, 1) = -2 * zeta * w;
        system (1, 2) = g0 / w;
        const Eigen::Matrix3d step = (system * dt).exp();
        OscillatorStep result;
        result.transition << step (0, 0), step (0, 1) / w, step (1, 0) * w, step (1, 1);
        result.input << step (0, 2), step (1, 2) * w;
        return result;
    }
}

TEST (BowModalBank, ModesStepLikeDampedOscillators)
{
    for (uint32_t family : { 0u, 2u, 3u })
        for (double rate : { 22050.0, 48000.0, 192000.0 })
        {
            const BowInstrument instrument (family, rate, 0.48, 1.0, 0.0);
            for (const auto& bank : instrument.cello.torsionBanks)
            {
                SCOPED_TRACE (testing::Message() << "family " << family << " at " << rate << ", " << bank.waveSpeed << " m/s");
                const double fundamental = bank.waveSpeed / (2 * bank.length);
                const double g0 = 4 * fundamental / bank.torsionRatio;
                ASSERT_GT (bank.activeModes, 0u);
                for (uint64_t i = 1; i <= bank.activeModes; ++i)
                {
                    const auto& modes = bank.modes;
                    const auto k = static_cast<std::size_t> (i - 1);
                    const double w = 2 * M_PI * fundamental * i;
                    const auto exact = ExactStep (w, bank.damping, g0, 1 / rate);
                    const double velocityScale = w;
                    EXPECT_NEAR (modes.displacementStep[k] + 1, exact.transition (0, 0), 1e-11) << i;
                    EXPECT_NEAR (modes.velocityToDisplacement[k] * velocityScale, exact.transition (0, 1) * velocityScale, 1e-11) << i;
                    EXPECT_NEAR (modes.displacementToVelocity[k] / velocityScale, exact.transition (1, 0) / velocityScale, 1e-11) << i;
                    EXPECT_NEAR (modes.velocityStep[k], exact.transition (1, 1), 1e-11) << i;
                    EXPECT_NEAR (modes.forceToDisplacement[k] * w * w / g0, exact.input (0) * w * w / g0, 1e-11) << i;
                    EXPECT_NEAR (modes.forceToVelocity[k] * w / g0, exact.input (1) * w / g0, 1e-11) << i;

                    // Full weight up to 80 % of the cutoff, then a smoothstep down to nothing at it.
                    const double fraction = i * fundamental / bank.cutoff;
                    if (fraction <= 0.8)
                        EXPECT_EQ (modes.weight[k], 1.0) << i;
                    else if (fraction >= 1.0)
                        EXPECT_EQ (modes.weight[k], 0.0) << i;
                    else
                    {
                        const double a = 5 * (1 - fraction);
                        EXPECT_NEAR (modes.weight[k], a * a * (3 - 2 * a), 1e-12) << i;
                    }
                }
                // Modes up to the first at or above the cutoff are active, as far as there is room for them.
                const double wanted = std::floor (bank.cutoff / fundamental) + 1;
                EXPECT_EQ (static_cast<double> (bank.activeModes), std::min (wanted, static_cast<double> (bank.modes.size())));
            }
        }
}

TEST (BowModalBank, HoldingModesKeepsTheirCount)
{
    const BowInstrument instrument (0, 48000, 0.48, 1.0, 0.0);
    auto bank = instrument.cello.torsionBanks[0];
    bank.length = bank.targetLength * 2;
    DesignModalBank (bank);
    const auto longCount = bank.activeModes;
    ASSERT_EQ (longCount, bank.modes.size());

    bank.length = bank.targetLength * 0.5;
    bank.holdModes = 1;
    DesignModalBank (bank);
    EXPECT_EQ (bank.activeModes, longCount);
    EXPECT_EQ (bank.modes.weight[longCount - 1], 0.0);

    bank.holdModes = 0;
    DesignModalBank (bank);
    EXPECT_LT (bank.activeModes, longCount / 2);

    // A bank without room for modes computes none.
    auto empty = bank;
    empty.modes.Assign (0);
    empty.activeModes = 5;
    DesignModalBank (empty);
    EXPECT_EQ (empty.activeModes, 0u);
}

TEST (BowModalBank, BanksAreSizedForTheLongestString)
{
    const BowInstrument cello (0, 48000, 0.48, 1.0, 0.0);
    const BowInstrument bass (3, 48000, 0.48, 1.0, 0.0);
    for (int s = 0; s < 4; ++s)
    {
        for (const auto* instrument : { &cello, &bass })
        {
            const auto& data = *instrument->data;
            const auto& bank = instrument->cello.torsionBanks[s];
            const double extension = s == 0 ? std::exp2 (data.lowStringExtension / 12.0) : 1.0;
            EXPECT_EQ (static_cast<double> (bank.modes.size()),
                       std::trunc (2 * data.stringLength * extension * 16000 / data.torsion[s].waveSpeed));
            // At rest the bank has the open string's length.
            EXPECT_DOUBLE_EQ (bank.length, data.stringLength);
            EXPECT_EQ (bank.damping, 0.5 / 45);
            EXPECT_EQ (bank.pointPositions[11], -1.0);
        }
    }
}

TEST (BowModalBank, BandPointsCarryTheModeShapes)
{
    const BowInstrument instrument (3, 48000, 0.48, 1.0, 0.0);
    auto bank = instrument.cello.torsionBanks[0];
    std::array<double, BowModalBank::pointSlotCount> weights {};
    ModalBandPoints (bank, weights, 4, 0.3, 0.02, 6.0);
    const double r = std::sqrt (3.0 / 28.0);
    const double expected[] = { (0.3 - 0.02 * r) / bank.length, 0.3 / bank.length, (0.3 + 0.02 * r) / bank.length };
    // Only the active modes are read, and only they are shaped; the low string's bank has room for its extension.
    ASSERT_LT (bank.activeModes, bank.modes.size());
    for (int i = 0; i < 3; ++i)
    {
        EXPECT_NEAR (bank.pointPositions[4 + i], expected[i], 1e-15) << i;
        for (std::size_t k = 0; k < bank.activeModes; ++k)
            EXPECT_NEAR (bank.modes.shapes[4 + i][k], std::sin ((k + 1) * M_PI * expected[i]), 1e-9) << i << " mode " << k;
    }

    // Modes that join as the string lengthens are shaped at the points where they stand.
    const auto shortModes = bank.activeModes;
    auto longer = bank;
    longer.length = longer.targetLength * 2;
    DesignModalBank (longer);
    ASSERT_GT (longer.activeModes, shortModes);
    EXPECT_EQ (longer.shapesStale, 1);
    RefreshModalShapes (longer);
    for (int i = 0; i < 3; ++i)
        for (std::size_t k = 0; k < longer.activeModes; ++k)
            EXPECT_NEAR (longer.modes.shapes[4 + i][k], std::sin ((k + 1) * M_PI * expected[i]), 1e-9) << i << " mode " << k;
    EXPECT_DOUBLE_EQ (weights[4] + weights[5] + weights[6], 6.0);
    EXPECT_DOUBLE_EQ (weights[5], 6.0 * 8 / 15);
    EXPECT_EQ (bank.pointPositions[3], -1.0);

    // A band at the end of the string is cut there; a point that has not moved keeps its shapes.
    bank.modes.shapes[4][2] = 7.0;
    ModalBandPoints (bank, weights, 4, 0.3, 0.02, 1.0);
    EXPECT_EQ (bank.modes.shapes[4][2], 7.0);
    ModalBandPoints (bank, weights, 0, -0.5, 0.02, 1.0);
    EXPECT_NEAR (bank.pointPositions[0], (0.005 - 0.01 * r) / bank.length, 1e-15);
    EXPECT_NEAR (bank.modes.shapes[2][0], std::sin (M_PI * (0.005 + 0.01 * r) / bank.length), 1e-12);

    // While the shapes are stale only the positions move.
    bank.shapesStale = 1;
    ModalBandPoints (bank, weights, 4, 0.5, 0.0, 1.0);
    EXPECT_NEAR (bank.pointPositions[5], 0.5 / bank.length, 1e-15);
    EXPECT_NEAR (bank.modes.shapes[5][2], std::sin (3 * M_PI * expected[1]), 1e-12);
}
