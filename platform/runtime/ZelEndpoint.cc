// Endpoint addresses that can never be reached. ZeroMQ connects in the background and retries for ever,
// so a folder that does not exist, a host that is no address or an endpoint inside this process would
// otherwise give a run that listens to nobody; a peer that is merely not there yet is ZeroMQ's normal
// reconnecting and passes.

#include "platform/runtime/ZelEndpointAddress.h"
#include "platform/runtime/ZelRuntimeInternal.h"

namespace zel::runtime {

void checkEndpoint(const char *what, const std::string &url) {
  std::string problem = endpointProblem(url, EndpointUse::connect);
  if (!problem.empty()) throw ZelException(std::string("Error: The ") + what + " URL '" + url + "' can't be used: " + problem + ".");
}

}  // namespace zel::runtime
