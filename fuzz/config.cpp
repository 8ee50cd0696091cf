// The configuration file agent.conf, loaded from a file as at start-up (UTF-8 check, TOML,
// the checks of the settings), and its debug form with every effective value.

#include "config/config.h"
#include "harness.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace vekagent;
  static const dirs::Dirs folders{.cache = "/var/lib/tolv/cache",
                                  .conf = "/var/lib/tolv/conf",
                                  .scripts = "/var/lib/tolv/scripts",
                                  .log = "/var/lib/tolv/log",
                                  .init = "/var/lib/tolv/init",
                                  .autorun = "/var/lib/tolv/autorun",
                                  .autorun_mapping = "/var/lib/tolv/autorun-mapping",
                                  .vek_cli = "/opt/tolv/vek/server/bin/vek"};
  static const std::filesystem::path file = fuzz::write_scratch_file("agent.conf", "");
  fuzz::write_scratch_file("agent.conf", fuzz::as_text(data, size));
  const auto loaded = config::load_config(file.string(), folders);
  if (const auto* config = fuzz::accepted<config::Config>(loaded)) {
    (void)config->debug();
  } else {
    (void)loaded.error().debug();
  }
  return 0;
}
