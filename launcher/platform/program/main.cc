// The Quarvel program.
#include "launcher/platform/placeholder-host.h"
#include "launcher/platform/shell.h"
#include "launcher/web-assets.h"

int main(int argc, char** argv) {
  quarvel::platform::PlaceholderHost host;
  quarvel::platform::ShellInputs inputs;
  inputs.args.assign(argv, argv + argc);
  inputs.assets = quarvel::launcher::web_asset_table();
  inputs.icon_png = quarvel::launcher::default_window_icon_png();
  return quarvel::platform::run(host, std::move(inputs));
}
