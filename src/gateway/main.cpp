/*
 * Passes the command line on and returns the gateway's exit status.
 */
#include "gateway/gateway_app.h"

int main(int argc, char** argv) { return veltor::RunGatewayApp(argc, argv); }
