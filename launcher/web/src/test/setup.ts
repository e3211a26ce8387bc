// Loaded before every unit test file (vitest setupFiles).
import { configure } from "@testing-library/dom";
import { CONDITION_TIMEOUT_MS } from "./waits";

// waitFor and the find queries give up after one second by default.
configure({ asyncUtilTimeout: CONDITION_TIMEOUT_MS });
