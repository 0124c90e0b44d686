#pragma once

#include "modules/framework/DedicatedAudioInput.h"
#include "tests/tracker_modules/TavrelTestAPI.h"

#include <array>
#include <atomic>
#include <map>
#include <string>
#include <vector>

// The services the hexaphonic tracker reads, on a host of its own: standard tuning with each string on its own
// channel, the interface's input settings, button textures, the loads and plug-in scans it asks for, and its log.
// Tunings and channels may be changed while hops run.
class HexTestAPI : public TavrelTestAPI
{
public:
    static constexpr int host = 7;

    HexTestAPI()
    {
        const int standard[] = { 40, 45, 50, 55, 59, 64 };
        for (int s = 0; s < 6; ++s)
        {
            tunings[(size_t) s].store (standard[s]);
            channels[(size_t) s].store (s);
        }
    }

    PluginHostID GetHostId() override { return host; }
    int32_t GetStringTuning (int string) override { return std::clamp (tunings[(size_t) string].load(), 23, 88); }
    void SetStringTuning (int string, int note) override { tunings[(size_t) string].store (note); }
    int32_t GetStringChannel (int string) override { return channels[(size_t) string].load(); }
    void SetStringChannel (int string, int channel) override { channels[(size_t) string].store (channel); }
    void SetInputDynamics (float value) override { inputDynamics = value; }
    float GetInputDynamics() override { return inputDynamics; }
    Texture* CreateButtonTexture (const std::string& text, int) override
    {
        buttonTexts.push_back (text);
        buttons[text] = CreateTexture (1);
        return buttons[text];
    }

    struct Load
    {
        int chain;
        int slot;
        int kind;
        std::string description;
    };
    void LoadPluginAt (int32_t chain, int32_t slot, int kind, const std::string& description) override
    {
        loads.push_back ({ chain, slot, kind, description });
    }
    bool GetPluginScanStatus (std::string& text, int32_t& count) override
    {
        text.clear();
        count = pluginCount;
        return scanning;
    }
    void ScanForPlugins (const std::string&, bool) override { ++scans; }
    void Log (const std::string& text, bool force) override { lines.push_back ({ text, force }); }

    std::array<std::atomic<int>, 6> tunings;
    std::array<std::atomic<int>, 6> channels;
    float inputDynamics = 0.33f;
    std::vector<std::string> buttonTexts;
    std::map<std::string, Texture*> buttons;
    std::vector<Load> loads;
    int pluginCount = 0;
    bool scanning = false;
    int scans = 0;
    std::vector<std::pair<std::string, bool>> lines;
};

// An engine without a dedicated input device.
class NoDedicatedInput final : public DedicatedInputSource
{
public:
    void SetDedicatedInputListener (DedicatedAudioInput* listener) override { listener->DedicatedDeviceRateChanged (0); }
    void RemoveDedicatedInputListener (DedicatedAudioInput*) override {}
    bool IsNonRealtime() const override { return false; }
};
