/*
 * Forwards the public Server calls to Impl, which holds the working state.
 */
#include "backend/http/server.h"

#include "backend/http/listener.h"

namespace http {

Server::Server(const Router& router, ServerOptions options)
    : impl_(std::make_unique<Impl>(router, std::move(options))) {}

Server::~Server() { Shutdown(); }

void Server::Start() { impl_->start(); }

unsigned short Server::Port() const { return impl_->acceptor.local_endpoint().port(); }

void Server::Shutdown() {
  // The destructor comes through here as well, so this must cope with a server that has no
  // workers.
  if (impl_->workers) impl_->shutdown();
}

}  // namespace http
