import type { ApiClient } from "../../api/client";
import { openExternal } from "../../bridge/bridge";
import { markProviderSignInStarted } from "../../stores/sign-in-link";
import { Button } from "../../ui/kit";
import { DiscordLogo, GoogleLogo } from "./provider-logos";

// Opens the provider's sign-in in the system browser; the service answers
// with a link of the launcher's scheme, which completes the sign-in.
function startProvider(api: ApiClient, provider: "google" | "discord") {
  markProviderSignInStarted();
  void openExternal(api.auth.oauthStartUrl(provider)).catch(() => {});
}

export function ProviderButtons({ api, providers }: { api: ApiClient; providers: readonly string[] }) {
  return (
    <>
      <div className="oauth-row">
        {providers.includes("google") && (
          <Button type="button" icon={<GoogleLogo />} onClick={() => startProvider(api, "google")}>
            Google
          </Button>
        )}
        {providers.includes("discord") && (
          <Button type="button" icon={<DiscordLogo />} onClick={() => startProvider(api, "discord")}>
            Discord
          </Button>
        )}
      </div>
      <div className="or">или по почте</div>
    </>
  );
}

// Holds the place of the buttons and the divider while the list is on its
// way (or is asked for again), so the card does not move when they come.
export function ProviderSpace() {
  return (
    <div className="provider-space" aria-hidden="true">
      <span className="btn" />
      <div className="or">{"\u00a0"}</div>
    </div>
  );
}
