// The root: chooses between the start-up view, the sign-in screen and the
// signed-in shell by the session's status.
import { useEffect } from "react";
import { startFailure } from "./format/failure-text";
import { useAuthStore } from "./stores/auth";
import { useHostStore } from "./stores/host";
import { useDeepLinkLogin } from "./stores/use-deep-link-login";
import { AuthScreen } from "./screens/auth/auth-screen";
import { AppRoutes } from "./screens/routes";
import { AppShell } from "./screens/shell/app-shell";
import { TitleBar } from "./screens/shell/title-bar";
import { Button } from "./ui/button";
import { Starfield } from "./ui/starfield";
import { Toasts } from "./ui/toasts";

let started = false;

// What the start-up view shows when the host could not give the settings,
// the device identifier or the stored sign-in: with no service to sign in
// to, the way on is to try again. The host's own text follows the
// explanation as a detail. The way on takes the focus whenever the view
// appears (again after a failed try), so that Enter tries again and the
// keyboard does not start from the title bar's buttons.
function StartFailure({ text }: { text: string }) {
  const init = useAuthStore((s) => s.init);
  const failure = startFailure(text);
  return (
    <div className="col start-failure" role="alert">
      <h2>Не удалось запустить лаунчер</h2>
      <p className="muted">{failure.sentence}</p>
      {failure.detail !== null && <div className="small faint detail">Подробности: {failure.detail}</div>}
      <Button autoFocus variant="primary" onClick={() => void init()}>
        Повторить
      </Button>
    </div>
  );
}

export function App() {
  const status = useAuthStore((s) => s.status);
  // On while the settings are not loaded yet or lack the key.
  const starfield = useHostStore((s) => s.settings?.starfield);
  const startFailure = useAuthStore((s) => s.startFailure);

  useEffect(() => {
    // Once per load of the front end, also under StrictMode's second mount.
    if (started) return;
    started = true;
    void useAuthStore.getState().init();
  }, []);
  useDeepLinkLogin();

  return (
    <>
      <Starfield enabled={starfield !== false} />
      <div className="qv-app">
        {status === "loading" && (
          <>
            <TitleBar />
            <div className="center start-up">
              <div className="col">
                <img src="/logo.svg" alt="" width={72} height={72} />
                {startFailure === null ? (
                  <div className="spinner" />
                ) : (
                  <StartFailure text={startFailure} />
                )}
              </div>
            </div>
          </>
        )}
        {status === "anonymous" && (
          <>
            <TitleBar />
            <AuthScreen />
          </>
        )}
        {status === "authenticated" && (
          <AppShell>
            <AppRoutes />
          </AppShell>
        )}
      </div>
      <Toasts />
    </>
  );
}
