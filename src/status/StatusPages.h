#pragma once

#include <string>

#include "platform/HttpServer.h"
#include "publication/ServiceStatus.h"

namespace sarvonite {

// What the status server answers at APath, from the last snapshot (none before the first), at
// ANow on the worker's clock: "/" the page, "/status.json", "/metrics", "/health"; 404 elsewhere.
THttpResponse StatusResponse(const std::string& APath, const TServiceStatus* AStatus, TSteadyTime ANow);

// Whether the service does its work at ANow; if not, why, on one line in Italian. Failing or
// closed archives alone do not make it unhealthy: the worker goes on with the others.
struct THealth {
    bool Ok = true;
    std::string Reason;
};
THealth HealthOf(const TServiceStatus& AStatus, TSteadyTime ANow);

// The page for a person (HTML, Italian), the same facts for scripts (JSON) and for Prometheus
// (its text exposition format), at ANow.
std::string StatusPage(const TServiceStatus& AStatus, TSteadyTime ANow);
std::string StatusJson(const TServiceStatus& AStatus, TSteadyTime ANow);
std::string StatusMetrics(const TServiceStatus& AStatus, TSteadyTime ANow);

}  // namespace sarvonite
