#pragma once

#include "common/TripleBuffer.h"
#include "modules/framework/FileBasedSkelmorModule.h"
#include "rack_api/SkelmorFrame.h"
#include "modules/scripting/WebSocketServer.h"

#include <juce_core/juce_core.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>


// The base of script modules that talk to a page in a web browser: when the script has an HTML page beside it
// ("name.lua" and "name.html") and runs, a WebSocket server runs on the module's own thread; the page's texts wait in
// the server's queue for the script, and every tenth block the page is sent the block's input and output notes. The
// page is opened with the session's token in its address, which the server asks of every client.
class WebSocketModule : public FileBasedSkelmorModule, private juce::Thread
{
public:
    // Blocks between two texts to the page.
    static constexpr int32_t sendPeriod = 10;
    // The longest text: the header and two frames of 16 voices of seven numbers.
    static constexpr size_t maxTextBytes = 2 * (12 + SkelmorFrame::voiceCapacity * 7 * 13) + 48;

    WebSocketModule (ModuleAPI& moduleApi, const std::string& filePattern, const std::string& prompt,
                     int32_t reelRows, int32_t port = WebSocketServer::defaultPort);
    ~WebSocketModule() override;

    void ObserveFrame (SkelmorFrame* output) override;
    void DrawParameter (int32_t index, Texture* texture, bool highlight) override;
    void Shutdown() override;
    PanelSize GetPanelSize (int32_t slot, int32_t columns) override;

    // Runs the server's loop on the calling thread; shows "Websocket could not be started." when it fails.
    void RunServer();

    // The text the page is sent: the counter and the position as whole quarter notes and thousandths, then the
    // input and the output notes, one line each (id, age, string, key, cents, pressure, brightness in hundredths).
    // Returns the length written; 0 when it does not fit.
    static size_t WriteBrowserText (char* out, size_t capacity, int32_t counter, double position,
                                    const SkelmorFrame& input, const SkelmorFrame& output);

    const std::string& GetHtmlPath() const { return htmlPath; }
    // The page's address, carrying the token.
    juce::URL GetPageAddress() const;
    WebSocketServer* GetServer() { return server.get(); }

protected:
    // The page is "script path with the extension html", when that file exists.
    void FindPage (const std::string& scriptPath);
    // Starts the server for the page, if there is one; for a script that runs.
    void StartServer();
    // Audio thread: the script failed; its page is let go.
    void StopServerSoon();
    // Audio thread, every block: counts the block and every tenth one hands the text to the server.
    void SendBrowserText (const SkelmorFrame& input, const SkelmorFrame& output);

    // Audio thread: the latest text the page sent, as much of it as the status line shows.
    void KeepLastMessage (std::string_view message)
    {
        auto& slot = lastMessage.Back();
        const size_t length = std::min (message.size(), slot.size() - 1);
        std::copy_n (message.data(), length, slot.data());
        slot[length] = 0;
        lastMessage.Publish();
    }
    // Drawing side.
    std::string ReadLastMessage() { return lastMessage.Read().data(); }

private:
    void run() override;

    TripleBuffer<std::array<char, 256>> lastMessage;
    const int32_t port;
    std::unique_ptr<WebSocketServer> server;
    std::string htmlPath;
    int32_t sendCounter = 0;
    double songPosition = 0.0;
    std::array<char, maxTextBytes> text {};
};
