// Runs in the page ahead of the front end (hostile-pages.mjs puts it into
// index.html, with the case in BENCH_CASE): a timer set to fire every 50 ms
// notes its worst lateness; the driver signs in as the demo user, opens the
// case's page, waits until it shows and the timer has run ten more times,
// and posts what it found to the bench.
/* global BENCH_CASE, BENCH_SETTINGS */
(() => {
  const CASE = BENCH_CASE;
  // The browser preview's settings, pointed at the bench server
  // (benchSettings in hostile-cases.mjs).
  localStorage.setItem("qv-settings", JSON.stringify(BENCH_SETTINGS));

  // Every lateness is noted with the time it ended, so that the time spent
  // reading the service's answers can be told from the time spent drawing.
  const probe = { worst: 0, ticks: 0, last: performance.now(), late: [] };
  setInterval(() => {
    const now = performance.now();
    const late = now - probe.last - 50;
    probe.worst = Math.max(probe.worst, late);
    probe.late.push([now, late]);
    probe.last = now;
    probe.ticks++;
  }, 50);
  // When the last of the case's answers (any answer, when the case has
  // none of its own) was read.
  let answered = 0;
  const json = Response.prototype.json;
  Response.prototype.json = function () {
    const path = new URL(this.url).pathname;
    return json.call(this).then((value) => {
      if (CASE.paths.length === 0 || CASE.paths.includes(path)) answered = performance.now();
      return value;
    });
  };

  const report = (result) =>
    fetch("/__bench/result", { method: "POST", body: JSON.stringify({ case: CASE.name, ...result }) });
  let question = null;
  window.confirm = (message) => {
    question = String(message).length;
    return false;
  };

  const until = (found) =>
    new Promise((resolve) => {
      const check = () => {
        const value = found();
        if (value) resolve(value);
        else setTimeout(check, 20);
      };
      check();
    });
  const ticks = (count) => {
    const target = probe.ticks + count;
    return until(() => probe.ticks >= target);
  };
  const type = (input, value) => {
    Object.getOwnPropertyDescriptor(HTMLInputElement.prototype, "value").set.call(input, value);
    input.dispatchEvent(new Event("input", { bubbles: true }));
  };

  async function run() {
    const login = await until(() => document.querySelector('input[autocomplete="username"]'));
    type(login, "demo");
    type(document.querySelector('input[type="password"]'), "quarvel-demo");
    login.form.requestSubmit();
    await until(() => document.querySelector(".shell"));
    await ticks(20);

    probe.worst = 0;
    probe.late = [];
    probe.last = performance.now();
    location.hash = CASE.hash;
    await until(() => document.querySelector(CASE.shown));
    await ticks(10);
    const worst = Math.round(probe.worst);
    // A task that ended by the time the last answer was ready read it;
    // later ones drew the page.
    const drawing = Math.round(Math.max(0, ...probe.late.filter(([end]) => end > answered + 5).map(([, late]) => late)));
    const drawn = [...document.querySelectorAll(CASE.count)];
    const result = {
      worst,
      drawing,
      items: drawn.length,
      characters: drawn.reduce((n, e) => n + (e.textContent ?? "").length,0),
    };
    if (CASE.remove) {
      document.querySelector(".friend-row button[aria-label='Удалить из друзей']").click();
      await until(() => question !== null);
      result.question = question;
    }
    await report(result);
  }
  run().catch((failure) => report({ error: String(failure) }));
})();
