#include "backend/http/server.h"

#include <signal.h>

#include "backend/http/listener.h"

namespace http {

Server::Server(const Router& router, ServerOptions options)
    : impl_(std::make_unique<Impl>(router, std::move(options))) {}

Server::~Server() { Shutdown(); }

void Server::Start() { impl_->start(); }

unsigned short Server::Port() const { return impl_->acceptor.local_endpoint().port(); }

void Server::Shutdown() {
  if (impl_->workers) impl_->shutdown();
}

namespace {

sigset_t terminationSignals() {
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, SIGTERM);
  sigaddset(&set, SIGINT);
  return set;
}

}  // namespace

void BlockTerminationSignals() {
  sigset_t set = terminationSignals();
  pthread_sigmask(SIG_BLOCK, &set, nullptr);
}

void WaitForTerminationSignal() {
  sigset_t set = terminationSignals();
  int signal = 0;
  sigwait(&set, &signal);
}

}  // namespace http
