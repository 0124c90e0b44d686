/*
 * Connects a script module to its browser page: it finds the page, owns the server and its thread,
 * and turns note frames into text. FindPage has to come before StartServer, which does nothing
 * without a page. ObserveFrame keeps the song position that SendBrowserText later writes into the
 * text. Ending goes in two steps, first the server's loop and then the thread that runs it.
 */
#include "modules/scripting/WebSocketModule.h"

#include "rack_api/EngineTimingRecord.h"
#include "rack_api/ModuleAPI.h"
#include "rack_api/NetworkingSetting.h"

#include <algorithm>
#include <charconv>
#include <climits>
#include <cmath>

namespace
{
    // Appends values as decimal integers separated by ", " and a line feed; false when out of room.
    class LineWriter
    {
    public:
        LineWriter (char* begin, size_t capacity) : at (begin), end (begin + capacity) {}

        // Line ({ 1, 2, 3 }) gives "1, 2, 3" and a line feed. On false a part of the line may
        // already be written, so the caller has to discard the text.
        bool Line (std::initializer_list<int64_t> values)
        {
            bool first = true;
            for (const int64_t value : values)
            {
                if (! first && ! Append (", "))
                    return false;
                first = false;
                const auto [next, error] = std::to_chars (at, end, value);
                if (error != std::errc())
                    return false;
                at = next;
            }
            return Append ("\n");
        }

        // Writes the number of voices on a line, then a line for each voice. The count is clamped,
        // so a wrong one cannot lead past the voices array.
        bool Voices (const SkelmorFrame& frame)
        {
            const int32_t count = std::clamp (frame.count, 0, SkelmorFrame::voiceCapacity);
            if (! Line ({ count }))
                return false;
            for (int32_t i = 0; i < count; ++i)
            {
                const SkelmorFrame::Voice& voice = frame.voices[i];
                // Rounds halves up and clamps before the cast, as casting a double outside the
                // integer's range is undefined. NaN would pass through the clamp, so
                // WriteBrowserText tests the frames with Finite first.
                const auto rounded = [] (double value) {
                    return (int64_t) std::clamp (std::floor (value + 0.5), (double) INT32_MIN, (double) INT32_MAX);
                };
                // Cents are the distance from the key: pitch 60.25 on key 60 gives 25. Pressure is
                // sent as at least 1, and brightness 0.5 becomes 50.
                if (! Line ({ voice.nid, voice.age, voice.string, voice.key,
                              rounded (((double) voice.NewestPitch() - voice.key) * 100.0),
                              rounded (std::max ((double) voice.NewestPressure(), 1.0)),
                              rounded ((double) voice.NewestBrightness() * 100.0) }))
                    return false;
            }
            return true;
        }

        // Public because the distance from the buffer's start is the length of the text.
        char* at;

    private:
        bool Append (std::string_view piece)
        {
            if ((size_t) (end - at) < piece.size())
                return false;
            at = std::copy (piece.begin(), piece.end(), at);
            return true;
        }

        char* end;
    };

    bool Finite (const SkelmorFrame& frame)
    {
        for (int32_t i = 0; i < std::clamp (frame.count, 0, SkelmorFrame::voiceCapacity); ++i)
        {
            const auto& voice = frame.voices[i];
            if (! std::isfinite (voice.NewestPitch()) || ! std::isfinite (voice.NewestPressure())
                || ! std::isfinite (voice.NewestBrightness()))
                return false;
        }
        return true;
    }
}

WebSocketModule::WebSocketModule (ModuleAPI& moduleApi, const std::string& filePattern, const std::string& prompt,
                                  int32_t reelRows, int32_t serverPort)
    : FileBasedSkelmorModule (moduleApi, filePattern, prompt, reelRows), juce::Thread ("Websocket server"),
      port (serverPort)
{
    for (int32_t parameter = 1; parameter <= 4; ++parameter)
    {
        api->SetParameterValue (0, parameter, 0.5f);
        api->SetParameterState (0, parameter, 2);
    }
}

WebSocketModule::~WebSocketModule()
{
    // A rack that never shut the module down still may not leave the loop running on a destroyed server.
    if (server != nullptr)
        server->Stop();
    stopThread (5000);
}

void WebSocketModule::FindPage (const std::string& scriptPath)
{
    // For "song.lua" this is "song.html" in the same folder. When it does not exist, htmlPath
    // stays as it was.
    const juce::File page = juce::File (juce::String (scriptPath)).withFileExtension ("html");
    if (! scriptPath.empty() && page.existsAsFile())
        htmlPath = page.getFullPathName().toStdString();
}

juce::URL WebSocketModule::GetPageAddress() const
{
    return juce::URL (juce::File (juce::String::fromUTF8 (htmlPath.c_str())))
        .withParameter ("token", juce::String (WebSocketServer::SessionToken()));
}

void WebSocketModule::StartServer()
{
    // A second call leaves the running server alone.
    if (htmlPath.empty() || server != nullptr)
        return;
    // The log function captures the api pointer and not the module.
    ModuleAPI* moduleApi = api;
    server = std::make_unique<WebSocketServer> (port, NetworkingEnabled (*api), WebSocketServer::SessionToken(),
                                                [moduleApi] (const std::string& line) { moduleApi->Log (line, false); });
    if (server->HasEndpoint())
        api->Log ("Websocket established at port: " + std::to_string (port), true);
    // Started even without an endpoint: Run then returns false at once and RunServer shows the
    // message.
    startThread();
}

void WebSocketModule::StopServerSoon()
{
    if (server != nullptr)
        server->StopSoon();
}

void WebSocketModule::run()
{
    RunServer();
}

void WebSocketModule::RunServer()
{
    if (server == nullptr || ! server->Run())
        api->ShowMessage ("Websocket could not be started.");
}

void WebSocketModule::Shutdown()
{
    // Shutdown may be called again; the exchange lets the count of dropped texts be logged once.
    const bool first = ! stopped.exchange (true);
    if (server != nullptr)
    {
        server->Stop();
        if (const uint64_t dropped = server->incoming.Dropped(); first && dropped > 0)
            api->Log ("Websocket: " + std::to_string (dropped) + " texts from the page were dropped unread", false);
    }
    stopThread (5000);
}

void WebSocketModule::ObserveFrame (SkelmorFrame*)
{
    songPosition = PublishedBeatClock (api->GetBlockCounterAddress());
}

size_t WebSocketModule::WriteBrowserText (char* out, size_t capacity, int32_t counter, double position,
                                          const SkelmorFrame& input, const SkelmorFrame& output)
{
    // Below 1e15 the whole part fits an int64_t and a double still holds the thousandths.
    if (! std::isfinite (position) || std::abs (position) > 1.0e15 || ! Finite (input) || ! Finite (output))
        return 0;
    // Position 12.345 is written as 12 and 345. Truncation goes towards zero, so -1.25 gives -1
    // and -250, both with the sign.
    const double whole = std::trunc (position);
    LineWriter writer (out, capacity);
    if (! writer.Line ({ counter, (int64_t) whole, (int64_t) std::floor ((position - whole) * 1000.0 + 0.5) })
        || ! writer.Voices (input) || ! writer.Voices (output))
        return 0;
    return (size_t) (writer.at - out);
}

void WebSocketModule::SendBrowserText (const SkelmorFrame& input, const SkelmorFrame& output)
{
    if (htmlPath.empty())
        return;
    // Counts blocks even while there is no server, so the counters the page sees are multiples of
    // sendPeriod: 10, 20, 30.
    ++sendCounter;
    if (server == nullptr || sendCounter % sendPeriod != 0)
        return;
    // Length 0 means the text did not fit or a value was not finite; this block's text is then
    // left out.
    if (const size_t length = WriteBrowserText (text.data(), text.size(), sendCounter, songPosition, input, output))
        server->SendToAll (std::string_view (text.data(), length));
}

void WebSocketModule::DrawParameter (int32_t index, Texture* texture, bool highlight)
{
    const std::string label = "WEB CC " + std::to_string (index);
    DrawParameterKnob (index, texture, highlight, label.c_str(), false);
}

PanelSize WebSocketModule::GetPanelSize (int32_t, int32_t)
{
    return { 2.0f, 0, 0xff000000, 0 };
}
