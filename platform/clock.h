// Wall-clock time in the machine's own time zone.
#pragma once

namespace kvr::platform {

struct LocalTime {
  int year = 0;
  int month = 1;  // 1 to 12
  int day = 1;
  int hour = 0;
  int minute = 0;
  int second = 0;
};

LocalTime CurrentLocalTime();

}  // namespace kvr::platform
