// kvr: the device server service. Started by the platform's service control,
// one process per instance; run by hand it returns at once.
#include "platform/service_control.h"
#include "service/service_main.h"

int main() {
  kvr::platform::RunServiceDispatcher(kvr::service::ServiceMain);
  return 0;
}
