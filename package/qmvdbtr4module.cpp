// The package module's load-time start-up: when the shared library is loaded
// (linked by a host or opened by the designer) the package starts, once per
// process, before the host's own code runs. This object is one of the shared
// library's own sources, so the link always keeps it. The components still
// start their units themselves, which then does nothing, so a host linking
// the static libraries gets the same work done by its first component.
#include "package/packagestartup.h"

namespace {

struct ModuleLoad
{
    ModuleLoad() { qmv::package::Startup(); }
};

const ModuleLoad moduleLoad;

} // namespace
