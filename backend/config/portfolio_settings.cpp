/*
 * Fills one program's settings, starting with the shared serving and database readers and adding
 * its own. Two parts are optional and hang on one variable each: DB_READ_HOST for a second
 * database, S3_ENDPOINT for the object store. The primary's endpoint must be read before the
 * second one, which starts as a copy of it.
 */
#include "backend/config/portfolio_settings.h"

#include <limits>

namespace config {
namespace {

std::optional<db::Endpoint> readDatabase(Reader& reader, const db::Endpoint& primary) {
  std::string host = reader.Text("DB_READ_HOST");
  if (host.empty()) return std::nullopt;
  db::Endpoint standby = primary;
  standby.host = host;
  // The port falls back to an Endpoint's own default, not to the primary's: a changed
  // POSTGRES_PORT does not carry over to the standby.
  standby.port = reader.Text("DB_READ_PORT", db::Endpoint().port);
  return standby;
}

db::ShareOptions readPublicShare(Reader& reader) {
  db::ShareOptions options;
  options.fraction = reader.Fraction("PUBLIC_POOL_SHARE", options.fraction);
  options.statementTimeout = reader.Millis("PUBLIC_STATEMENT_TIMEOUT_MS", options.statementTimeout);
  return options;
}

}  // namespace

std::optional<s3::Config> ReadObjectStore(Reader& reader) {
  s3::Config store;
  store.endpoint = reader.Text("S3_ENDPOINT");
  // Without an endpoint the other S3_* variables are not read, so a malformed timeout among them
  // records no fault.
  if (store.endpoint.empty()) return std::nullopt;
  store.region = reader.Text("S3_REGION", store.region);
  store.accessKeyId = reader.Text("S3_ACCESS_KEY_ID");
  store.secretAccessKey = reader.Text("S3_SECRET_ACCESS_KEY");
  store.publicURL = reader.Text("S3_PUBLIC_URL");
  store.connectTimeout = reader.Millis("S3_CONNECT_TIMEOUT_MS", store.connectTimeout);
  store.requestTimeout = reader.Millis("S3_REQUEST_TIMEOUT_MS", store.requestTimeout);
  return store;
}

PortfolioSettings ReadPortfolioSettings(Reader& reader, const CommandLine& commandLine) {
  PortfolioSettings settings;
  settings.serving = ReadServing(reader, kPortfolioPort);
  settings.database = ReadDatabase(reader, commandLine);
  settings.readDatabase = readDatabase(reader, settings.database.primary);
  settings.publicShare = readPublicShare(reader);
  settings.objectStore = ReadObjectStore(reader);
  settings.tokenSecret = ReadTokenSecret(reader);
  constexpr long kMost = std::numeric_limits<long>::max();
  settings.uploadMaxBytes = static_cast<size_t>(
      reader.Whole("UPLOAD_MAX_BYTES", static_cast<long>(settings.uploadMaxBytes), 1, kMost));
  settings.maxImagePixels = reader.Whole("IMAGE_MAX_PIXELS", settings.maxImagePixels, 1, kMost);
  return settings;
}

}  // namespace config
