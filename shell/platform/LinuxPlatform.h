#pragma once

#include "common/Platform.h"

class LinuxPlatform final : public Platform
{
public:
    LinuxPlatform();

    std::string GetName() const override { return "Linux"; }
    bool IsMessageThread() const override;
    int64_t GetMilliseconds() const override;
    std::string GetMachineText() const override { return machineText; }

    // Linux asks nobody for the microphone: recording is always allowed.
    bool HasRecordPermission() const override { return true; }

private:
    std::string machineText;
};
