/*
 * Turns the dedicated input device and its channel set into an indented text block and back, and
 * hands the text to WriteDataFile. Format and Parse must keep to the same two key names and the
 * same quoting of the device name.
 */
#include "ui/settings/DevicesFile.h"

#include "state/ByteBuffer.h"
#include "state/FileLoading.h"
#include "state/QuotedName.h"
#include "state/TextTree.h"

std::string DevicesFile::Format (const std::string& deviceName, uint32_t channels)
{
    ByteBuffer buffer;
    AppendText (buffer, "audio devices : Devices");
    AppendText (buffer, "\n");
    AppendText (buffer, "{");
    AppendText (buffer, "\n");
    if (! deviceName.empty())
    {
        AppendText (buffer, ("dedicated input device : " + QuoteName (deviceName)).c_str());
        AppendText (buffer, "\n");
        // Clearing bit 31 keeps the value from turning negative as a signed number; channels 1 and
        // 2 together are written as 3.
        AppendIntLine (buffer, "dedicated input channels : ", static_cast<int32_t> (channels & 0x7fffffffu), true);
    }
    AppendText (buffer, "}");
    AppendText (buffer, "\n");
    int32_t depth = 0;
    return FormatIndentedText (buffer, depth);
}

DevicesFile::Device DevicesFile::Parse (std::string_view bytes)
{
    TextTreePool pool;
    TextTreeParser parser (bytes.data(), static_cast<int32_t> (bytes.size()), &pool);
    const auto* root = parser.ParseNode (nullptr);
    if (root == nullptr)
        return {};
    Device device;
    device.channels = ReadIntSetting (root, "dedicated input channels", 0);
    // The name is filled in only after the channel check, so a device without a usable channel
    // stays unnamed.
    if (device.channels >= 1)
        device.name = UnquoteName (ReadStringSetting (root, "dedicated input device", true));
    return device;
}

std::string DevicesFile::Write (const std::string& deviceName, uint32_t channels)
{
    return WriteDataFile (path, Format (deviceName, channels));
}
