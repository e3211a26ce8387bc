// Sign-in links of the launcher's URL scheme. Any program can open such a
// link, so a link counts only while a provider sign-in that this launcher's
// sign-in screen started is pending: pressed within the last ten minutes,
// nobody signed in since. The first link taken ends the pending state, so a
// link delivered twice is taken once.

export const PENDING_SIGN_IN_MS = 10 * 60 * 1000;

let startedAt: number | null = null;

export function markProviderSignInStarted(now = Date.now()) {
  startedAt = now;
}

export function clearPendingSignIn() {
  startedAt = null;
}

export function signInPending(now = Date.now()): boolean {
  return startedAt !== null && now - startedAt <= PENDING_SIGN_IN_MS;
}

export type SignInLink =
  | { kind: "ignore" }
  | { kind: "error"; text: string }
  | { kind: "exchange"; code: string }
  | { kind: "invalid"; failure: unknown };

// What to do with one link. `signedIn`: someone is signed in right now.
// Takes the pending state when the link carries a code or an error.
export function takeSignInLink(link: string, signedIn: boolean, now = Date.now()): SignInLink {
  if (signedIn || !signInPending(now)) return { kind: "ignore" };
  let params: URLSearchParams;
  try {
    params = new URL(link).searchParams;
  } catch (failure) {
    return { kind: "invalid", failure };
  }
  const error = params.get("error") ?? "";
  const code = params.get("code") ?? "";
  if (error === "" && code === "") return { kind: "ignore" };
  clearPendingSignIn();
  if (error !== "") {
    return { kind: "error", text: error === "email_required" ? "Провайдер не передал почту" : "Попробуйте ещё раз" };
  }
  return { kind: "exchange", code };
}
