#pragma once

#include <juce_core/juce_core.h>

#include <atomic>
#include <map>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

// A small HTTP/1.1 server on 127.0.0.1 for download tests: each path answers with a canned response, one connection
// at a time, and the server closes every connection after its answer.
class LoopbackHttpServer : private juce::Thread
{
public:
    struct Response
    {
        Response (int statusCode = 200, std::string text = {},
                  std::vector<std::pair<std::string, std::string>> extraHeaders = {})
            : status (statusCode), body (std::move (text)), headers (std::move (extraHeaders)) {}

        int status = 200;
        std::string body;
        std::vector<std::pair<std::string, std::string>> headers;
        // The Content-Length sent; -1 for the body's size, -2 for none.
        int64_t declaredLength = -1;
        // Pause after every byte of the body past the first dripAfterBytes, which go at once.
        int dripDelayMs = 0;
        size_t dripAfterBytes = 0;
    };

    LoopbackHttpServer();
    ~LoopbackHttpServer() override;

    void Serve (const std::string& path, Response response);
    // "http://127.0.0.1:<port>" followed by the path.
    juce::String Address (const std::string& path) const;
    // Paths requested so far, in order.
    std::vector<std::string> Requests() const;

private:
    void run() override;
    void Answer (juce::StreamingSocket& connection);

    juce::StreamingSocket listener;
    int port = 0;
    mutable std::mutex mutex;
    std::map<std::string, Response> responses;
    std::vector<std::string> requests;
};
