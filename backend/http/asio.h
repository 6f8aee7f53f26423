#pragma once
// Boost.Asio for the server's pieces. Its awaitable.hpp uses std::exchange
// without including <utility>, so that comes first.
#include <utility>

#include <boost/asio.hpp>

namespace http {

// The executor of an event loop, named by its own type rather than the
// type-erased any_io_executor: every copy, comparison and destruction of the
// erased type is a call through a table, which a cheap request pays many times.
using LoopExecutor = boost::asio::io_context::executor_type;

}  // namespace http
