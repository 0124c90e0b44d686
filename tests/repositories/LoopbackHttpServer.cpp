/*
 * Waits for connections on its own thread, reads each request up to its blank line, logs the path
 * and writes back the response stored for it. Tests add responses and read the log from other
 * threads, so both are touched only under the mutex, which is never held during socket work.
 */
#include "tests/repositories/LoopbackHttpServer.h"

#include <csignal>

#include <algorithm>
#include <memory>
#include <string_view>

LoopbackHttpServer::LoopbackHttpServer() : juce::Thread ("loopback http")
{
    // A client that stops a download closes its end while the server still writes: that write must fail, not end
    // the test program by SIGPIPE.
    std::signal (SIGPIPE, SIG_IGN);
    // Port 0 lets the system pick a free one, so the number is known only after binding. The
    // thread starts last, when both are set.
    listener.createListener (0, "127.0.0.1");
    port = listener.getBoundPort();
    startThread();
}

LoopbackHttpServer::~LoopbackHttpServer()
{
    // The flag is set before the close: closing ends the wait for a connection, and the loop must
    // then find that it should stop.
    signalThreadShouldExit();
    listener.close();
    stopThread (10000);
}

void LoopbackHttpServer::Serve (const std::string& path, Response response)
{
    const std::lock_guard<std::mutex> lock (mutex);
    responses[path] = std::move (response);
}

juce::String LoopbackHttpServer::Address (const std::string& path) const
{
    return "http://127.0.0.1:" + juce::String (port) + juce::String (path);
}

std::vector<std::string> LoopbackHttpServer::Requests() const
{
    const std::lock_guard<std::mutex> lock (mutex);
    return requests;
}

void LoopbackHttpServer::run()
{
    while (! threadShouldExit())
    {
        std::unique_ptr<juce::StreamingSocket> connection (listener.waitForNextConnection());
        if (connection == nullptr)
            continue;
        Answer (*connection);
        connection->close();
    }
}

void LoopbackHttpServer::Answer (juce::StreamingSocket& connection)
{
    std::string head;
    char c = 0;
    while (head.find ("\r\n\r\n") == std::string::npos && head.size() < 16384)
    {
        // A client that sends nothing for 5 seconds is dropped without an answer or a log entry,
        // so it cannot block the next one for good.
        if (connection.waitUntilReady (true, 5000) != 1 || connection.read (&c, 1, true) != 1)
            return;
        head += c;
    }
    // "GET /kit.zip HTTP/1.1" has spaces at 3 and 12, which gives the 8 characters "/kit.zip". A
    // query would stay part of the path.
    const auto firstSpace = head.find (' ');
    const auto secondSpace = head.find (' ', firstSpace + 1);
    const auto path = head.substr (firstSpace + 1, secondSpace - firstSpace - 1);

    // Copied under the lock, so a slow answer does not hold up Serve or Requests.
    Response response;
    {
        const std::lock_guard<std::mutex> lock (mutex);
        requests.push_back (path);
        const auto found = responses.find (path);
        if (found != responses.end())
            response = found->second;
        else
            response.status = 404;
    }

    std::string text = "HTTP/1.1 " + std::to_string (response.status) + " Canned\r\nConnection: close\r\n";
    if (response.declaredLength != -2)
        text += "Content-Length: "
              + std::to_string (response.declaredLength == -1 ? (int64_t) response.body.size() : response.declaredLength)
              + "\r\n";
    for (const auto& [name, value] : response.headers)
        text += name + ": " + value + "\r\n";
    text += "\r\n";
    if (connection.write (text.data(), (int) text.size()) != (int) text.size())
        return;

    // Limited to the body's size, since substr throws when it starts past the end.
    const size_t atOnce = response.dripDelayMs <= 0 ? response.body.size()
                                                    : std::min (response.dripAfterBytes, response.body.size());
    if (connection.write (response.body.data(), (int) atOnce) != (int) atOnce)
        return;
    for (const char byte : std::string_view (response.body).substr (atOnce))
    {
        // Checked for each byte, so that destroying the server does not have to wait for a long
        // drip to finish.
        if (threadShouldExit() || connection.write (&byte, 1) != 1)
            return;
        wait (response.dripDelayMs);
    }
}
