#include "app/update_source.h"

namespace emberslate::app {

// A Mac build never takes its update server or release key from the environment.
base::Result<UpdateSource> HostUpdateSource() { return UpdateSource{}; }

}  // namespace emberslate::app
