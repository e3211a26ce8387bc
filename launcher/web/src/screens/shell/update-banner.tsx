import { Button, ServiceText } from "../../ui/kit";
import type { LauncherUpdateOffer } from "./use-launcher-update";

// Offers the newer launcher; the banner stays until the restart.
export function UpdateBanner({ offer }: { offer: LauncherUpdateOffer }) {
  return (
    <div className="update-banner row between">
      <div>
        Доступна новая версия лаунчера{" "}
        <b>
          <ServiceText text={offer.version} />
        </b>
      </div>
      <Button size="sm" variant="cyan" loading={offer.installing} onClick={offer.install}>
        Обновить и перезапустить
      </Button>
    </div>
  );
}
