#pragma once
// The process figures that Prometheus clients usually export, read from
// /proc and the C library at each scrape.
#include "backend/metrics/registry.h"

namespace metrics {

// process_cpu_seconds_total, process_resident_memory_bytes,
// process_virtual_memory_bytes, process_open_fds, process_max_fds and
// process_start_time_seconds.
void AddProcessMetrics(Registry& registry);

}  // namespace metrics
