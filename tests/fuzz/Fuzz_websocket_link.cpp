// Compiled as C++17, as websocketpp needs.
#include "common/TextRing.h"
#include "modules/scripting/WebSocketEndpointSetup.h"

#include <websocketpp/config/core.hpp>

#include <cstddef>
#include <cstdint>
#include <sstream>

// Bytes from a client as the browser link's endpoint reads them: the upgrade request (the seeds ask with the token
// "fuzz"), then frames. The first byte sets the size of the pieces they arrive in; every text the endpoint admits is
// queued and taken as the audio thread takes them.
extern "C" int LLVMFuzzerTestOneInput (const uint8_t* data, size_t size)
{
    using Endpoint = websocketpp::server<websocketpp::config::core>;
    if (size == 0)
        return 0;
    const size_t piece = (size_t) data[0] + 1;
    ++data;
    --size;

    TextRing incoming (16, WebSocketServer::maxMessageBytes, WebSocketServer::incomingBytes);
    Endpoint endpoint;
    SetUpWebSocketEndpoint (
        endpoint, "fuzz", [] (const std::string&) {}, [] (websocketpp::connection_hdl, bool) {},
        [&incoming] (const std::string& payload) {
            if (payload.size() > WebSocketServer::maxMessageBytes)
                __builtin_trap();
            incoming.PushDropOldest (payload);
        });
    std::ostringstream replies;
    endpoint.register_ostream (&replies);
    Endpoint::connection_ptr connection = endpoint.get_connection();
    connection->start();
    for (size_t at = 0; at < size; at += piece)
        connection->read_some (reinterpret_cast<const char*> (data + at), std::min (piece, size - at));
    connection->eof();

    std::string text;
    while (incoming.Pop (text))
        if (text.size() > WebSocketServer::maxMessageBytes)
            __builtin_trap();
    return 0;
}
