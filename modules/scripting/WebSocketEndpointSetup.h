#pragma once

// For C++17 sources only: websocketpp 0.8.2 does not compile as C++20.
#include "modules/scripting/WebSocketServer.h"

#include <websocketpp/server.hpp>

#include <functional>
#include <string>

// What every server endpoint of the browser link does, whatever its transport: no library logging, frames and
// requests capped, only clients that carry the session's token in their address and come from pages of this computer
// admitted, and the connection events handed on.
template <typename Endpoint>
void SetUpWebSocketEndpoint (Endpoint& endpoint, const std::string& token, std::function<void (const std::string&)> log,
                             std::function<void (websocketpp::connection_hdl, bool open)> connectionChanged,
                             std::function<void (const std::string& payload)> received)
{
    endpoint.clear_access_channels (websocketpp::log::alevel::all);
    endpoint.clear_error_channels (websocketpp::log::elevel::all);
    endpoint.set_max_message_size (WebSocketServer::maxMessageBytes);
    endpoint.set_max_http_body_size (WebSocketServer::maxMessageBytes);
    endpoint.set_validate_handler ([&endpoint, token, log] (websocketpp::connection_hdl handle) {
        websocketpp::lib::error_code error;
        const auto connection = endpoint.get_con_from_hdl (handle, error);
        if (error)
            return false;
        // Any page may name this computer, and a page opened from a file says "null" like every other such page:
        // only the token the module put in its own page's address tells that page apart.
        if (! WebSocketServer::CarriesToken (connection->get_resource(), token))
        {
            log ("Websocket refused a client without the session's token");
            return false;
        }
        const std::string origin = connection->get_request_header ("Origin");
        if (WebSocketServer::IsLocalOrigin (origin))
            return true;
        log ("Websocket refused origin: " + origin);
        return false;
    });
    endpoint.set_open_handler ([connectionChanged] (websocketpp::connection_hdl handle) { connectionChanged (handle, true); });
    endpoint.set_close_handler ([connectionChanged] (websocketpp::connection_hdl handle) { connectionChanged (handle, false); });
    endpoint.set_message_handler ([received] (websocketpp::connection_hdl, typename Endpoint::message_ptr message) {
        received (message->get_payload());
    });
}
