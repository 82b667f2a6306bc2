// The service's spine: start-up, the serve loop with DTR/RTS around each
// session, the max-connect timer, and the shutdown sequence.
#pragma once

#include <string>

#include "service/service_settings.h"

namespace kvr::service {

// The service main routine: runs the whole life of the service.
void ServiceMain(const std::string& serviceName);

// Gives the control handler the service it controls (nullptr: none, so
// that a late control finds nothing).
void AttachControlHandler(ServiceRuntime* rt);

// Receives the service's controls on the dispatcher thread.
void ServiceControlHandler(uint32_t control);

// Serves clients one after another until a result other than a finished
// session ends it; gives that result.
Result ServeLoop(ServiceRuntime& rt);


// Closes what is open and reports stopped, with the shutdown banner; a
// failure (a service-specific code, 0 for none) goes with the stopped report.
void Shutdown(ServiceRuntime& rt, uint32_t failure = 0);

}  // namespace kvr::service
