/*
 * Reads the Windows local time, keeping year through second and dropping milliseconds.
 */
#include "platform/clock.h"

#include <windows.h>

namespace kvr::platform {

LocalTime CurrentLocalTime() {
  SYSTEMTIME t{};
  GetLocalTime(&t);
  return {t.wYear, t.wMonth, t.wDay, t.wHour, t.wMinute, t.wSecond};
}

}  // namespace kvr::platform
