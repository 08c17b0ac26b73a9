// Test builds only: drives the page for the GUI tests. The harness puts
// `const SCENARIO = "...";` and `const ARGS = {...};` in front. Runs at
// document start in the app's top frame, after the program's own scripts and
// before the page's.
(() => {
  // ARGS is optional: older harnesses put only SCENARIO in front.
  const args = typeof ARGS === 'undefined' ? {} : ARGS;
  // The backend double's origin, as an end-to-end run injects it.
  if (args.origin) window.__QUORBEL_API_ORIGIN__ = args.origin;
  const post = window.webkit.messageHandlers.quorbelTest;
  const report = (kind, data = {}) => post.postMessage(JSON.stringify({ kind, ...data }));
  const ipc = window.__QUORBEL_IPC__;
  report('start', {
    locale: window.__QUORBEL_BUILD_LOCALE__,
    path: location.pathname,
    bridge: typeof ipc?.invoke === 'function',
    // Nothing of the page exists yet: no element, no script of its own.
    scripts: document.scripts.length
  });

  const settle = (promise, ms = 3000) =>
    new Promise((resolve) => {
      const timer = setTimeout(() => resolve({ outcome: 'none' }), ms);
      promise.then(
        (value) => {
          clearTimeout(timer);
          resolve({ outcome: value === undefined ? 'undefined' : 'value', value });
        },
        (failure) => {
          clearTimeout(timer);
          resolve({ outcome: 'failure', type: typeof failure, failure: String(failure) });
        }
      );
    });

  // The page's test-build hooks, once the page has installed them.
  const hooks = async () => {
    for (let i = 0; i < 600 && !window.__quorbelTest; i++) await new Promise((r) => setTimeout(r, 50));
    return window.__quorbelTest;
  };
  // A document on its way out (the page reloads itself, e.g. into the
  // organisation's language) has its requests cut: the next document runs the
  // scenario again and reports instead.
  let leaving = false;
  for (const event of ['beforeunload', 'pagehide']) addEventListener(event, () => (leaving = true));
  const step = async (name, work) => {
    let outcome;
    try {
      outcome = { result: await work() };
    } catch (e) {
      outcome = { error: String(e) };
    }
    if (!leaving) report(name, outcome);
  };

  const scenarios = {
    async ready() {},
    // Claims the invitation ARGS.code, then sends two signed GET "/api/tenant".
    async chain() {
      const test = await hooks();
      await step('claimed', () => test.inviteLogin(args.code));
      await step('tenant', () => test.request('GET', '/api/tenant'));
      await step('again', () => test.request('GET', '/api/tenant'));
      if (args.concurrent) {
        // Through the real service: three renewals of one refused delegation
        // at once, then twenty signs at once.
        await step('concurrent', async () => {
          const { login } = await test.status();
          const descriptor = { kind: 'machine', credential_id: login.credential_id };
          const sign = { login: descriptor, method: 'GET', url: `${args.origin}/api/tenant` };
          const first = (await ipc.invoke('native_auth_sign', sign)).delegation;
          const renewed = await Promise.all(
            [1, 2, 3].map(() => ipc.invoke('native_auth_renew_stale', { login: descriptor, delegation: first }))
          );
          const signed = await Promise.all(Array.from({ length: 20 }, () => ipc.invoke('native_auth_sign', sign)));
          return { first, renewed, delegations: [...new Set(signed.map((s) => s.delegation))] };
        });
      }
    },
    // A claim of ARGS.code at ARGS.origin, and status calls one after another
    // for as long as the claim runs.
    async overlap() {
      let claimSettled = false;
      const claim = settle(ipc.invoke('native_auth_claim_invite', { code: args.code, origin: args.origin }), 60000).then(
        (outcome) => {
          claimSettled = true;
          return outcome;
        }
      );
      const statuses = [];
      while (!claimSettled && statuses.length < 100) {
        statuses.push(await settle(ipc.invoke('native_auth_status', {}), 60000));
        await new Promise((r) => setTimeout(r, 100));
      }
      report('overlap', { claim: await claim, statuses });
    },
    // A signed GET "/api/tenant" with the login kept from an earlier run.
    async request() {
      const test = await hooks();
      await step('status', () => test.status());
      await step('tenant', () => test.request('GET', '/api/tenant'));
    },
    // Timings of native_auth_sign through the bridge with a cached
    // delegation, and of 8 signed page requests at once.
    async bench() {
      const test = await hooks();
      const claimed = await test.inviteLogin(args.code);
      const l = claimed.login;
      const login = { kind: 'personal', key_name: l.personal_key, credential_id: l.credential_id, origin: l.api_origin };
      const sign = { login, method: 'GET', url: `${l.api_origin}/api/tenant` };
      await ipc.invoke('native_auth_sign', sign);
      // The page's clock is coarse: the mean comes from the whole loop.
      const rounds = [];
      const loop = performance.now();
      for (let i = 0; i < args.rounds; i++) {
        const start = performance.now();
        await ipc.invoke('native_auth_sign', sign);
        rounds.push(performance.now() - start);
      }
      const mean = (performance.now() - loop) / args.rounds;
      const concurrent = [];
      for (let i = 0; i < 5; i++) {
        const start = performance.now();
        await Promise.all(Array.from({ length: 8 }, () => test.request('GET', '/api/tenant')));
        concurrent.push(performance.now() - start);
      }
      const signs8 = [];
      for (let i = 0; i < 20; i++) {
        const start = performance.now();
        await Promise.all(Array.from({ length: 8 }, () => ipc.invoke('native_auth_sign', sign)));
        signs8.push(performance.now() - start);
      }
      // The floor: a command the shell answers at once, with no task.
      const floorStart = performance.now();
      for (let i = 0; i < args.rounds; i++) await ipc.invoke('plugin:app|version', {});
      const floor = (performance.now() - floorStart) / args.rounds;
      report('bench', { rounds, mean, concurrent, signs8, floor });
    },
    // Loads a page of another origin into the window and hands it the real
    // secret, read off one call of the bridge: only the address check stops it.
    async leave() {
      await hooks();
      const handler = window.webkit.messageHandlers.quorbelInvoke;
      const post = handler.postMessage.bind(handler);
      let secret = '';
      handler.postMessage = (message) => {
        secret = JSON.parse(message).secret;
        return post(message);
      };
      const available = await ipc.invoke('native_auth_available', {});
      report('left', { available });
      location.href = `${args.origin}/_test/foreign-page?secret=${encodeURIComponent(secret)}`;
    },
    async commands() {
      const calls = [
        ['native_auth_sign', { login: { kind: 'machine', credential_id: 'c' }, method: 'GET', url: 'https://x/' }],
        ['native_auth_renew_stale', {}],
        ['native_auth_check_removed', {}],
        ['native_auth_claim_invite', { code: 'c', origin: 'https://x' }],
        ['native_auth_status', {}],
        ['native_auth_available', {}],
        ['native_hello_create', {}],
        ['native_hello_delete', {}],
        ['native_hello_available', {}],
        ['native_personal_create', {}],
        ['native_personal_delete', { keyName: 3 }],
        ['get_layout_metrics', {}],
        ['Native_auth_available', {}],
        ['no_such_command', {}],
        ['plugin:app|version', {}],
        ['plugin:window|is_fullscreen', { label: 'main' }],
        ['plugin:window|set_title', { label: 'main', title: 'x' }],
        ['plugin:window|close', { label: 'main' }],
        ['plugin:log|log', {}],
        ['plugin:virtual-keyboard|show', {}]
      ];
      // Each call counted as it settles: a second settling would show here.
      const results = await Promise.all(
        calls.map(async ([cmd, args]) => {
          let settled = 0;
          const result = await settle(
            ipc.invoke(cmd, args).finally(() => {
              settled++;
            })
          );
          await new Promise((r) => setTimeout(r, 50));
          return { cmd, settled, ...result };
        })
      );
      report('commands', { results });
    },
    async foreign() {
      const handler = window.webkit.messageHandlers.quorbelInvoke;
      const attempt = (secret) =>
        settle(
          handler.postMessage(
            JSON.stringify({ secret, cmd: 'plugin:window|set_fullscreen', args: { label: 'main', value: false } })
          ),
          1500
        );
      const top = [await attempt('guess'), await attempt(undefined)];
      // A child frame of the same origin has no bridge; posting directly
      // carries no secret it could know.
      const frame = document.createElement('iframe');
      frame.srcdoc = '<p>child</p>';
      document.body.appendChild(frame);
      await new Promise((r) => frame.addEventListener('load', r, { once: true }));
      const child = frame.contentWindow;
      const childBridge = typeof child.__QUORBEL_IPC__;
      const childHandler = child.webkit?.messageHandlers?.quorbelInvoke;
      const inFrame = childHandler
        ? await settle(
            childHandler.postMessage(
              JSON.stringify({ secret: 'x', cmd: 'plugin:window|set_fullscreen', args: { label: 'main', value: false } })
            ),
            1500
          )
        : { outcome: 'no handler' };
      await new Promise((r) => setTimeout(r, 500));
      const fullscreen = await ipc.invoke('plugin:window|is_fullscreen', { label: 'main' });
      report('foreign', { top, childBridge, inFrame, fullscreen });
    },
    async reload() {
      const step = Number(sessionStorage.getItem('step') ?? '0');
      sessionStorage.setItem('step', String(step + 1));
      report('page', { step, path: location.pathname });
      const next = ['/enrollment/login', null, '/enrollment/unsupported-browser', null][step];
      if (next) location.href = next;
      else if (step < 4) location.reload();
    }
  };

  const whenReady = () => {
    if (document.readyState !== 'loading' && !document.getElementById('initial-loader')) {
      report('ready', { at: performance.now(), path: location.pathname, lang: document.documentElement.lang });
      scenarios[SCENARIO]?.().catch((e) => report('error', { error: String(e) }));
      return;
    }
    setTimeout(whenReady, 20);
  };
  whenReady();
})();
