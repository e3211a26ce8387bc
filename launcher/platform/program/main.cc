// The Quarvel program.
#include "launcher/platform/app-host.h"
#include "launcher/platform/shell.h"
#include "launcher/web-assets.h"

int main(int argc, char** argv) {
  quarvel::platform::ShellInputs inputs;
  inputs.args.assign(argv, argv + argc);
  inputs.assets = quarvel::launcher::web_asset_table();
  inputs.icon_png = quarvel::launcher::default_window_icon_png();
  quarvel::platform::AppHost host(inputs.args);
  return quarvel::platform::run(host, std::move(inputs));
}
