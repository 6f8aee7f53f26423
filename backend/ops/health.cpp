#include "backend/ops/health.h"

#include "backend/http/json.h"
#include "backend/http/response.h"

namespace ops {
namespace {

// A reason for the reply: what kind of failure, never its message, which may
// name a host, a user or a key.
std::string reasonFor(const std::exception_ptr& failure) {
  try {
    std::rethrow_exception(failure);
  } catch (const context::Ended&) {
    return "timed out";
  } catch (const db::PoolExhausted&) {
    return "timed out";
  } catch (const s3::Error& e) {
    bool late = e.status == 0 && (e.code == "Timeout" || e.code == "DeadlineExceeded");
    return late ? "timed out" : "unavailable";
  } catch (...) {
    return "unavailable";
  }
}

class Readiness final {
 public:
  Readiness(std::vector<Check> checks, std::shared_ptr<const std::atomic<bool>> draining)
      : checks_(std::move(checks)), draining_(std::move(draining)) {}

  void operator()(http::ResponseWriter& w, http::Request& r) const {
    http::JsonWriter json;
    const bool stopping = draining_ && draining_->load();
    bool ready = !stopping;
    json.BeginObject();
    std::vector<std::pair<std::string, std::string>> results;
    for (const Check& check : checks_) {
      context::Context ctx = r.Ctx();
      auto bound = context::Clock::now() + kCheckTimeout;
      if (!ctx.deadline || bound < *ctx.deadline) ctx.deadline = bound;
      std::string result;
      try {
        result = check.probe(ctx);
      } catch (...) {
        result = reasonFor(std::current_exception());
      }
      ready = ready && result == "ok";
      results.emplace_back(check.name, result);
    }
    if (stopping) results.emplace_back("server", "stopping");
    json.Member("status", ready ? "ok" : "unavailable").Key("checks").BeginObject();
    for (const auto& [name, result] : results) json.Member(name, result);
    json.EndObject().EndObject();
    http::WriteJSON(w, json, ready ? 200 : 503);
  }

 private:
  std::vector<Check> checks_;
  std::shared_ptr<const std::atomic<bool>> draining_;
};

}  // namespace

Check DatabaseCheck(std::shared_ptr<db::ConnectionPool> pool, std::string name) {
  return Check{std::move(name), [pool](const context::Context& ctx) {
                 pool->Ping(ctx);
                 return std::string("ok");
               }};
}

Check ObjectStoreCheck(std::shared_ptr<s3::Uploader> store, std::string bucket) {
  return Check{"object_store", [store, bucket](const context::Context& ctx) {
                 // The bucket itself: an empty key addresses "/<bucket>/".
                 return store->HeadObject(ctx, bucket, "") ? std::string("ok")
                                                           : std::string("no bucket");
               }};
}

void RegisterHealth(http::Router& router, std::vector<Check> checks,
                    std::shared_ptr<const std::atomic<bool>> draining) {
  router.Handle("GET", "/healthz", [](http::ResponseWriter& w, http::Request&) {
    http::JsonWriter json;
    json.BeginObject().Member("status", "ok").EndObject();
    http::WriteJSON(w, json);
  });
  router.Handle("GET", "/readyz", Readiness(std::move(checks), std::move(draining)));
}

}  // namespace ops
