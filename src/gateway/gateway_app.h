#pragma once
// veltor-gateway: the bus poller's records published to an MQTT broker, and commands from the
// broker when allowed. The entry point that main() calls.

namespace veltor {

// Parses the command line and runs the gateway until Ctrl+C or SIGTERM; returns the exit
// status.
int RunGatewayApp(int argc, char** argv);

}  // namespace veltor
