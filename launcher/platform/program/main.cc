// The Quarvel program.
#include "launcher/config/web-assets.h"
#include "launcher/platform/app-host.h"
#include "launcher/platform/shell.h"

int main(int argc, char** argv) {
  quarvel::platform::ShellInputs inputs;
  inputs.args.assign(argv, argv + argc);
  inputs.assets = quarvel::launcher::web_asset_table();
  inputs.icon_png = quarvel::launcher::default_window_icon_png();
  // Never destroyed: run() ends the process without tearing anything down.
  auto* host = new quarvel::platform::AppHost(inputs.args);
  quarvel::platform::run(*host, std::move(inputs));
}
