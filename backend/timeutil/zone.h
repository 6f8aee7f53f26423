#pragma once
// The process's local zone, the studio's wall clock.
#include <date/tz.h>

namespace timeutil {

// As the C library takes it, which writes the log's time stamps: TZ names the
// zone when set, set but empty means UTC, unset means /etc/localtime; a zone
// that can't be loaded is UTC. Looked up once.
const date::time_zone* LocalZone();

}  // namespace timeutil
