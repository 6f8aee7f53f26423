#pragma once
// Boost.Asio for the server's pieces. Its awaitable.hpp uses std::exchange
// without including <utility>, so that comes first.
#include <utility>

#include <boost/asio.hpp>
