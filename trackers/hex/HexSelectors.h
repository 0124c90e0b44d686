#pragma once

#include "modules/framework/SkelmorModule.h"
#include "trackers/hex/HexInputRouting.h"
#include "ui/views/SlotMachineSelector.h"

#include <atomic>
#include <cstdint>
#include <string>

class ModuleAPI;

// The reels both hexaphonic trackers' faces show: the choice between the two trackers, and each string's input
// channel and open note, which the interface keeps.

// "Expressive" (item 0) or "Flash" (item 1): the item of the other tracker hands it the module's place, the rack's
// first, which it makes when the rack has none; switchRequested tells the face that it did.
class HexTrackingSelector : public SkelmorModule::SlotMachineSelector
{
public:
    HexTrackingSelector (ModuleAPI& moduleApi, int32_t rows, int32_t ownItem, const char* otherDescription)
        : SlotMachineSelector (rows), api (moduleApi), own (ownItem), other (otherDescription) {}
    int32_t Count() override { return 2; }
    std::string ItemText (int32_t item) override;
    void DoAction (int32_t item) override;
    int32_t Current() override { return own; }

    std::atomic<bool> switchRequested { false };

private:
    ModuleAPI& api;
    const int32_t own;
    const char* const other;
};

// Lights while its string sounds, when given the string's activity, else under the pointer.
class HexStringSelector : public SkelmorModule::SlotMachineSelector
{
public:
    HexStringSelector (ModuleAPI& moduleApi, int32_t stringIndex, const std::atomic<float>* stringActivity)
        : SlotMachineSelector (1), api (moduleApi), string (stringIndex), activity (stringActivity) {}
    float HitTest (const Sprite& area, const MouseState& mouse) override;

protected:
    ModuleAPI& api;
    const int32_t string;

private:
    const std::atomic<float>* const activity;
};

// "CH 1" to "CH 8": the channel the string arrives on, kept by the interface and, for the analysis, in channel.
class HexStringChannelSelector : public HexStringSelector
{
public:
    HexStringChannelSelector (ModuleAPI& moduleApi, int32_t stringIndex, std::atomic<int32_t>& stringChannel,
                              const std::atomic<float>* stringActivity = nullptr)
        : HexStringSelector (moduleApi, stringIndex, stringActivity), channel (stringChannel) {}
    int32_t Count() override { return 8; }
    std::string ItemText (int32_t item) override;
    void DoAction (int32_t item) override;
    int32_t Current() override { return HexInputRouting::ValidChannel (channel.load (std::memory_order_relaxed)); }

private:
    std::atomic<int32_t>& channel;
};

// B0 to B4: the string's open note, kept by the interface.
class HexStringTuningSelector : public HexStringSelector
{
public:
    static constexpr int32_t lowestNote = 23;

    using HexStringSelector::HexStringSelector;
    int32_t Count() override { return 49; }
    std::string ItemText (int32_t item) override;
    void DoAction (int32_t item) override;
    int32_t Current() override;
};
