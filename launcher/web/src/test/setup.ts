// Loaded before every unit test file (vitest setupFiles).
import { configure } from "@testing-library/dom";
import { afterEach } from "vitest";
import { keepComputedStylesUntilTheDocumentChanges } from "./computed-styles";
import { CONDITION_TIMEOUT_MS } from "./waits";

// waitFor and the find queries give up after one second by default.
configure({ asyncUtilTimeout: CONDITION_TIMEOUT_MS });

// Files that run without a document (environment "node") have no window.
if (typeof window !== "undefined") {
  keepComputedStylesUntilTheDocumentChanges(window);
  // Unmounts whatever a test rendered, also when it failed or ran out of
  // time, so that nothing it left can act in the next test.
  const { cleanup } = await import("@testing-library/react");
  afterEach(cleanup);
}
