/*
 * Answers the liveness and readiness routes and builds the checks behind readiness. /healthz runs
 * no check, while /readyz asks SharedChecks for the latest round and combines it with the draining
 * flag. The probes made here report failure by a text other than "ok" or by an exception, which
 * SharedChecks turns into a short reason.
 */
#include "backend/ops/health.h"

#include "backend/http/json.h"
#include "backend/http/response.h"
#include "backend/ops/shared_checks.h"

namespace ops {
namespace {

class Readiness final {
 public:
  Readiness(std::shared_ptr<SharedChecks> checks, std::shared_ptr<const std::atomic<bool>> draining)
      : checks_(std::move(checks)), draining_(std::move(draining)) {}

  void operator()(http::ResponseWriter& w, http::Request&) const {
    http::JsonWriter json;
    // Read once, so the status and the "server" entry below agree. A null draining means the
    // program never counts as stopping.
    const bool stopping = draining_ && draining_->load();
    bool ready = !stopping;
    json.BeginObject();
    // The stop is read afresh on every call: shared results never hide it.
    SharedChecks::Results results = checks_->Get();
    // One result other than "ok" is enough for 503. While stopping, a passing database check still
    // shows "ok", next to "server": "stopping".
    for (const auto& [name, result] : results) ready = ready && result == "ok";
    if (stopping) results.emplace_back("server", "stopping");
    json.Member("status", ready ? "ok" : "unavailable").Key("checks").BeginObject();
    for (const auto& [name, result] : results) json.Member(name, result);
    json.EndObject().EndObject();
    http::WriteJSON(w, json, ready ? 200 : 503);
  }

 private:
  std::shared_ptr<SharedChecks> checks_;
  std::shared_ptr<const std::atomic<bool>> draining_;
};

}  // namespace

Check DatabaseCheck(std::shared_ptr<db::ConnectionPool> pool, std::string name) {
  return Check{std::move(name), [pool](const context::Context& ctx) {
                 // An exception from Ping leaves the probe and becomes the check's reason, so
                 // reaching the next line means "ok".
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
                    std::shared_ptr<const std::atomic<bool>> draining,
                    std::chrono::milliseconds shareResultsFor) {
  // Does no waiting work, so it can run on the I/O thread; /readyz may block on a round of checks
  // and is mounted without that option.
  router.Handle("GET", "/healthz",
                [](http::ResponseWriter& w, http::Request&) {
                  http::JsonWriter json;
                  json.BeginObject().Member("status", "ok").EndObject();
                  http::WriteJSON(w, json);
                },
                {.runsOnIoThread = true});
  router.Handle("GET", "/readyz",
                Readiness(std::make_shared<SharedChecks>(std::move(checks), shareResultsFor),
                          std::move(draining)));
}

}  // namespace ops
