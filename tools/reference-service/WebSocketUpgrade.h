#pragma once
// Internal to the service: hands an HTTP upgrade request over to the WebSocket endpoint.
#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/http/message.hpp>
#include <boost/beast/http/string_body.hpp>

namespace refservice {

class WebSocketEndpoint;

void runWebSocket(WebSocketEndpoint& endpoint, boost::asio::ip::tcp::socket socket,
                  boost::beast::http::request<boost::beast::http::string_body> request);
// Closes every WebSocket connection (the service is stopping); runs on the service thread.
void closeWebSockets(WebSocketEndpoint& endpoint);

}  // namespace refservice
