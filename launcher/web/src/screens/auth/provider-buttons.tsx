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
