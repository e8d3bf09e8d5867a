#pragma once

#include <string>

namespace tun_helper {

// Leaves this process only what the UDP relay needs once its first socket
// is open: the user "nobody" (where this system maps it), no supplementary
// groups, not traceable, and of root's rights only CAP_NET_ADMIN (transparent
// sockets, socket marks) and CAP_NET_BIND_SERVICE (answering from a far end's
// port below 1024). Also ends this process with its parent. False with
// `error` set when a step fails.
bool keepOnlyRelayRights(std::string &error);

} // namespace tun_helper
