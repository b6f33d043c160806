#pragma once

namespace sarvonite {

// Days since 1899-12-30, the time of day as the fraction; 0 means no value.
using TDateTime = double;

}  // namespace sarvonite
