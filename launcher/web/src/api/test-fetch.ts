// A fetch that records each request and answers from a script, for tests
// of the client without a service.

export interface Recorded {
  url: string;
  method: string;
  headers: Headers;
  body: BodyInit | null | undefined;
  credentials: RequestCredentials | undefined;
  redirect: RequestRedirect | undefined;
}

export type Answer = Response | Error | ((request: Recorded) => Response | Promise<Response>);

export function json(status: number, value: unknown): Response {
  return new Response(JSON.stringify(value), { status, headers: { "content-type": "application/json" } });
}

export function recordingFetch(answer: Answer | Answer[] = json(200, {})) {
  const calls: Recorded[] = [];
  const queue = Array.isArray(answer) ? [...answer] : undefined;
  const fetch = async (input: RequestInfo | URL, init: RequestInit = {}): Promise<Response> => {
    const request: Recorded = {
      url: input instanceof Request ? input.url : String(input),
      method: init.method ?? "GET",
      headers: new Headers(init.headers),
      body: init.body,
      credentials: init.credentials,
      redirect: init.redirect,
    };
    calls.push(request);
    const next = queue ? (queue.length > 1 ? queue.shift()! : queue[0]) : (answer as Answer);
    if (next instanceof Error) throw next;
    if (typeof next === "function") return next(request);
    return next.clone();
  };
  return { fetch, calls };
}
