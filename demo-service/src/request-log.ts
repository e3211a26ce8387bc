// One request of the log that test mode keeps and that the test-control
// route /__test/requests answers with. Types only, without imports, so that
// the launcher's own tests can read the log with this same shape.
export interface LoggedRequest {
  method: string;
  path: string;
  query: Record<string, string>;
  headers: Record<string, string>;
  body: unknown;
  at: string;
}
