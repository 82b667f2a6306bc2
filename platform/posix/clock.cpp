/*
 * Reads the current time once and splits it into local calendar fields, with months counted from
 * 1.
 */
#include "platform/clock.h"

#include <time.h>

namespace kvr::platform {

LocalTime CurrentLocalTime() {
  time_t now = time(nullptr);
  tm parts{};
  localtime_r(&now, &parts);
  return {parts.tm_year + 1900, parts.tm_mon + 1, parts.tm_mday, parts.tm_hour, parts.tm_min, parts.tm_sec};
}

}  // namespace kvr::platform
