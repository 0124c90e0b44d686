#include "modules/synths/keyboards/TonewheelEngine.h"

#include "bench/support/HopTimer.h"

#include <array>
#include <memory>
#include <vector>

namespace
{
    // One 128-frame block at 48 kHz of the tonewheel engine with ten held keys, every drawbar out, percussion on,
    // the scanner at C3 and the rotary cabinet FAST; a key of the ten is struck again every block.
    void TonewheelBlock (benchmark::State& state)
    {
        auto engine = std::make_unique<TonewheelEngine>();
        engine->Create (48000);
        TonewheelRegistration registration;
        registration.drawbars.fill (1.0f);
        registration.percussion = 1;
        registration.scanner = TonewheelChain::c3;
        registration.rotary = TonewheelChain::fast;
        std::vector<KeyboardKeyTracker::Voice> voices;
        for (int32_t n = 0; n < 10; ++n)
            voices.push_back ({ 2001 + n, 1, 40.0 + 4.0 * n, 0.6f, 0, 1.0f });
        std::array<float, 128> input {}, left {}, right {};
        for (size_t i = 0; i < input.size(); ++i)
            input[i] = 0.05f * (float) ((i * 37) % 17) / 17.0f;
        int32_t block = 0;
        HopTimer timer;
        for (auto _ : state)
        {
            timer.Time ([&] {
                engine->SetRegistration (registration);
                engine->ProcessBlock (voices.data(), (int32_t) voices.size(), nullptr, input.data(), left.data(),
                                      right.data(), 128);
            });
            for (auto& voice : voices)
                ++voice.age;
            auto& restruck = voices[(size_t) (block++ % 10)];
            restruck.noteId += 100;
            restruck.age = 1;
        }
        benchmark::DoNotOptimize (left);
        timer.Report (state);
    }
}

BENCHMARK (TonewheelBlock);
