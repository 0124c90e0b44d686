#pragma once

#include <cstdint>
#include <string>
#include <string_view>

// "Preferences/devices.txt": the dedicated input device that runs and its channel set (bit i is channel i + 1). The
// audio devices view writes it after every Apply; the interface reads it at start-up and mounts the device again.
class DevicesFile
{
public:
    static constexpr const char* path = "Preferences/devices.txt";
    static constexpr const char* name = "devices.txt";

    struct Device
    {
        std::string name;
        // The lowest 31 bits of the channel set.
        int32_t channels = 0;
    };

    // The file's text: the "Devices" block, with the device's name and channels inside only when a name is given.
    static std::string Format (const std::string& deviceName, uint32_t channels);
    // The device a file's bytes name; an empty name when there is none, the file does not parse, or its channel
    // value is below 1.
    static Device Parse (std::string_view bytes);
    // Replaces the file in the data folder; the error text, empty on success.
    static std::string Write (const std::string& deviceName, uint32_t channels);
};
