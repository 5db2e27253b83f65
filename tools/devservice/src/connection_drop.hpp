// Dropping a connection from inside a request handler. The HTTP library
// hands handlers the request but not its socket, so the socket is found
// among the process's descriptors by the two ports of the connection.
#pragma once

namespace praxilune::devservice {

// Shuts down, in both directions, the TCP socket of this process whose local
// port is `localPort` and whose peer port is `remotePort`, so the peer sees
// the connection end without an answer. False when no such socket exists.
// The process must ignore SIGPIPE: the library's later write then fails
// quietly.
bool dropConnection(int localPort, int remotePort);

}  // namespace praxilune::devservice
