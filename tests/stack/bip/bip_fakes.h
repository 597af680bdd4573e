// Fakes of the service records and discovery the imaging layer uses.
#pragma once

namespace bipfake {
// The referenced-objects service record cannot be registered.
extern bool goep_fails_for_ref;
}  // namespace bipfake
