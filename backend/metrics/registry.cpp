/*
 * Keeps a list of metric families, each with its writer functions, and turns them into the text of
 * a scrape. The Add methods wrap an instrument or a callback in a writer and append it to the
 * family that family() finds or makes. Text() then runs the writers in order, and Samples appends
 * their lines to one string. A single mutex guards the list and stays held while writers run, so a
 * writer must not call back into the same Registry.
 */
#include "backend/metrics/registry.h"

#include <charconv>
#include <cmath>
#include <stdexcept>

namespace metrics {
namespace {

// Shortest text that reads back as the same double; the format's spellings
// of the infinities and NaN.
std::string number(double value) {
  if (std::isnan(value)) return "NaN";
  if (std::isinf(value)) return value > 0 ? "+Inf" : "-Inf";
  // The shortest form of a double takes at most 24 characters, so the buffer is large enough for
  // any value and ec needs no check.
  char buffer[32];
  auto [end, ec] = std::to_chars(buffer, buffer + sizeof buffer, value);
  return std::string(buffer, end);
}

// Label values escape backslash, double quote and line feed; help texts
// escape backslash and line feed.
std::string escaped(const std::string& text, bool quotes) {
  std::string out;
  out.reserve(text.size());
  for (char c : text) {
    if (c == '\\') {
      out += "\\\\";
    } else if (c == '\n') {
      out += "\\n";
    } else if (c == '"' && quotes) {
      out += "\\\"";
    } else {
      out += c;
    }
  }
  return out;
}

const char* typeName(Type type) {
  switch (type) {
    case Type::Counter:
      return "counter";
    case Type::Gauge:
      return "gauge";
    case Type::Histogram:
      return "histogram";
  }
  return "untyped";
}

}  // namespace

// Without labels and extra the braces are left out. extra comes after the labels: a bucket of
// family "t" with label route "/a" and bound 0.5 becomes t_bucket{route="/a",le="0.5"} 3.
void Samples::line(const char* suffix, const Labels& labels, const std::string& value,
                   const std::pair<std::string, std::string>* extra) {
  out_ += name_;
  out_ += suffix;
  if (!labels.empty() || extra) {
    out_ += '{';
    bool first = true;
    auto add = [&](const std::pair<std::string, std::string>& label) {
      if (!first) out_ += ',';
      first = false;
      out_ += label.first + "=\"" + escaped(label.second, true) + '"';
    };
    for (const auto& label : labels) add(label);
    if (extra) add(*extra);
    out_ += '}';
  }
  out_ += ' ' + value + '\n';
}

void Samples::Value(const Labels& labels, double value) { line("", labels, number(value)); }
// Integers keep all their digits here; passing through a double would round some counts above
// 2^53.
void Samples::Value(const Labels& labels, uint64_t value) {
  line("", labels, std::to_string(value));
}
void Samples::Value(const Labels& labels, int64_t value) {
  line("", labels, std::to_string(value));
}

void Samples::Observations(const Labels& labels, const Histogram& histogram) {
  // All lines come from this one Reading, so the +Inf bucket and _count show the same number even
  // while other threads go on observing.
  Histogram::Reading reading = histogram.Read();
  const std::vector<double>& bounds = histogram.Bounds();
  // cumulative has one entry more than bounds; that last one gets the +Inf label.
  for (size_t i = 0; i < reading.cumulative.size(); ++i) {
    std::pair<std::string, std::string> le{
        "le", i < bounds.size() ? number(bounds[i]) : std::string("+Inf")};
    line("_bucket", labels, std::to_string(reading.cumulative[i]), &le);
  }
  line("_sum", labels, number(reading.sumSeconds));
  line("_count", labels, std::to_string(reading.count));
}

// Callers hold mu_ and use the returned reference at once, because a later push_back on families_
// may move every Family.
Registry::Family& Registry::family(const std::string& name, const std::string& help, Type type) {
  for (Family& f : families_) {
    if (f.name != name) continue;
    // Type and help are written once per family, so a series that disagrees on either can't join
    // it.
    if (f.type != type || f.help != help) {
      throw std::logic_error("metric " + name + " registered again with another type or help");
    }
    return f;
  }
  families_.push_back(Family{name, help, type, {}});
  return families_.back();
}

void Registry::Add(const std::string& name, const std::string& help, Labels labels,
                   const Counter& counter, std::shared_ptr<const void> owner) {
  std::lock_guard lock(mu_);
  // The writer captures a reference to the counter, so each scrape shows the current count. With a
  // null owner, the caller itself must keep the counter alive as long as the registry.
  family(name, help, Type::Counter)
      .series.push_back([labels = std::move(labels), &counter, owner = std::move(owner)](
                            Samples& out) { out.Value(labels, counter.Value()); });
}

void Registry::Add(const std::string& name, const std::string& help, Labels labels,
                   const Gauge& gauge, std::shared_ptr<const void> owner) {
  std::lock_guard lock(mu_);
  family(name, help, Type::Gauge)
      .series.push_back([labels = std::move(labels), &gauge, owner = std::move(owner)](
                            Samples& out) { out.Value(labels, gauge.Value()); });
}

void Registry::Add(const std::string& name, const std::string& help, Labels labels,
                   const Histogram& histogram, std::shared_ptr<const void> owner) {
  std::lock_guard lock(mu_);
  family(name, help, Type::Histogram)
      .series.push_back([labels = std::move(labels), &histogram, owner = std::move(owner)](
                            Samples& out) { out.Observations(labels, histogram); });
}

// read runs on the scraping thread with mu_ held, so a slow one delays the scrape and any
// registration. Its result is written as a double, also for a Counter.
void Registry::AddRead(const std::string& name, const std::string& help, Type type, Labels labels,
                       std::function<double()> read) {
  std::lock_guard lock(mu_);
  family(name, help, type)
      .series.push_back([labels = std::move(labels), read = std::move(read)](Samples& out) {
        out.Value(labels, read());
      });
}

void Registry::AddFamily(const std::string& name, const std::string& help, Type type,
                         std::function<void(Samples&)> write) {
  std::lock_guard lock(mu_);
  // This writer may emit any number of lines; when it emits none, the family still shows its HELP
  // and TYPE lines.
  family(name, help, type).series.push_back(std::move(write));
}

std::string Registry::Text() const {
  std::lock_guard lock(mu_);
  std::string out;
  for (const Family& f : families_) {
    out += "# HELP " + f.name + ' ' + escaped(f.help, false) + '\n';
    out += "# TYPE " + f.name + ' ' + typeName(f.type) + '\n';
    // Holds references to out and f.name, so it is made afresh for each family and lives only
    // while that family's writers run.
    Samples samples(out, f.name);
    for (const auto& write : f.series) write(samples);
  }
  return out;
}

}  // namespace metrics
