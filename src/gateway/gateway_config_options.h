#pragma once
// veltor-gateway's config file on its command line: --config FILE (the file's keys under the
// command line's options) and --check-config FILE (every problem of the file, exit status 2),
// and the same command line parsed again for a reload.

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "bus/record_format.h"
#include "config/gateway_config.h"
#include "gateway/gateway_program.h"

namespace CLI {
class App;
}  // namespace CLI

namespace veltor {

class GatewayConfigOptions {
 public:
  // Adds --config and --check-config to `app`, once its other options are there.
  explicit GatewayConfigOptions(CLI::App& app);
  // After a parse: the names and locations of the file's units (none without --config).
  std::map<std::int32_t, UnitLabel> Labels() const;
  // What the options' own validators do not check: broker addresses, topic names, the number
  // list.
  static ConfigValueChecks Checks();

 private:
  std::shared_ptr<GatewayConfigReader> reader_;
};

// What a parsed command line still needs: the number list read, a client certificate with its
// key, Home Assistant's own prefix for --ha-discovery without one. Returns the numbers; throws
// CLI::ValidationError.
std::vector<std::int32_t> FinishGatewayOptions(CLI::App& app, GatewayOptions& options);

// The command line parsed again, its config file read anew (SIGHUP). `options` is the struct
// the parser writes into; on success it holds the new options, `numbers` their units, with the
// file's names and locations in options->Labels.
bool ReparseGatewayCommandLine(CLI::App& app, int argc, char** argv, const GatewayConfigOptions& config,
                               GatewayOptions* options, std::vector<std::int32_t>* numbers, std::string* problem);

}  // namespace veltor
