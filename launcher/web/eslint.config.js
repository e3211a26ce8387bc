// Lint for the front end, its unit tests, its browser tests and its tools.
// The rules kept are the ones that catch faults: promises nobody waits for,
// hooks that read stale values, tests that query the page the wrong way.
// Rules that only judge taste are switched off below, each with its reason.
import js from "@eslint/js";
import reactHooks from "eslint-plugin-react-hooks";
import testingLibrary from "eslint-plugin-testing-library";
import globals from "globals";
import tseslint from "typescript-eslint";

export default tseslint.config(
  { ignores: ["dist/", "node_modules/"] },
  js.configs.recommended,
  ...tseslint.configs.recommendedTypeChecked,
  {
    languageOptions: {
      parserOptions: { projectService: true, tsconfigRootDir: import.meta.dirname },
    },
    rules: {
      // A catch that ignores a failure on purpose (a process already gone).
      "no-empty": ["error", { allowEmptyCatch: true }],
      // `_name` marks an argument or a skipped element that a signature needs.
      "@typescript-eslint/no-unused-vars": [
        "error",
        { argsIgnorePattern: "^_", varsIgnorePattern: "^_", destructuredArrayIgnorePattern: "^_" },
      ],
      // react-router's navigate returns `void | Promise<void>` and never
      // rejects; it is handed to click handlers everywhere. A handler that
      // does real asynchronous work is wrapped in `void run()` with its own
      // catch, which the floating-promise rule still checks.
      "@typescript-eslint/no-misused-promises": ["error", { checksVoidReturn: { attributes: false, arguments: false } }],
      "@typescript-eslint/no-floating-promises": [
        "error",
        {
          allowForKnownSafeCalls: [
            { from: "package", name: "NavigateFunction", package: "react-router" },
            // act() with a synchronous callback has finished when it returns.
            { from: "package", name: "act", package: "react" },
          ],
        },
      ],
      // Values read from JSON, from the page (page.evaluate) and from test
      // doubles are `any` by nature; the reply checkers at those borders are
      // where their types are held. Flagging each later use is noise.
      "@typescript-eslint/no-unsafe-argument": "off",
      "@typescript-eslint/no-unsafe-assignment": "off",
      "@typescript-eslint/no-unsafe-call": "off",
      "@typescript-eslint/no-unsafe-member-access": "off",
      "@typescript-eslint/no-unsafe-return": "off",
      // Functions are async to fit a promise-returning interface (the host,
      // the service client) even when one implementation answers at once.
      "@typescript-eslint/require-await": "off",
      // The host answers a failed command with a plain `{ code, message }`
      // object, not an Error; the preview and the test doubles do the same.
      "@typescript-eslint/only-throw-error": "off",
      "@typescript-eslint/prefer-promise-reject-errors": "off",
      // An assertion that changes nothing is harmless.
      "@typescript-eslint/no-unnecessary-type-assertion": "off",
    },
  },
  {
    files: ["src/**/*.{ts,tsx}"],
    ...reactHooks.configs.flat.recommended,
  },
  {
    files: ["src/**/*.{ts,tsx}"],
    rules: {
      // Flags an effect that subscribes to an outside store and then reads
      // its current value once, so nothing raised in between is missed.
      "react-hooks/set-state-in-effect": "off",
    },
  },
  {
    files: ["src/**/*.test.{ts,tsx}", "src/test/**"],
    ...testingLibrary.configs["flat/react"],
  },
  {
    files: ["src/**/*.test.{ts,tsx}", "src/test/**"],
    rules: {
      // The tests check the rendered structure (classes, attributes) the
      // styles depend on, so they look at nodes on purpose.
      "testing-library/no-node-access": "off",
      "testing-library/no-container": "off",
      // Without vitest's globals the library cannot clean up by itself:
      // the tests call cleanup() in afterEach.
      "testing-library/no-manual-cleanup": "off",
      // The setup file sets the DOM library's own wait limit.
      "testing-library/no-dom-import": "off",
      "testing-library/render-result-naming-convention": "off",
      // Tests stringify request bodies they built as strings themselves.
      "@typescript-eslint/no-base-to-string": "off",
      "@typescript-eslint/restrict-template-expressions": "off",
    },
  },
  {
    files: ["e2e/**/*.ts"],
    // Playwright's fixtures take their dependencies as a destructured first
    // argument, `{}` when there are none.
    rules: { "no-empty-pattern": "off" },
  },
  {
    files: ["**/*.{js,mjs}"],
    ...tseslint.configs.disableTypeChecked,
  },
  {
    files: ["**/*.{js,mjs}", "e2e/**/*.ts", "vite.config.ts"],
    languageOptions: { globals: { ...globals.node, ...globals.browser } },
  },
);
