// Test builds only: drives the page for the GUI tests. The harness puts
// `const SCENARIO = "...";` and `const ARGS = {...};` in front. Runs at
// document start in the app's top frame, after the program's own scripts and
// before the page's.
(() => {
  // ARGS is optional: older harnesses put only SCENARIO in front.
  const args = typeof ARGS === 'undefined' ? {} : ARGS;
  // The backend double's origin, as an end-to-end run injects it.
  if (args.origin) window.__QUORBEL_API_ORIGIN__ = args.origin;
  // The tour's bot check is the double's stand-in of the vendor's script, as
  // the browser tests map the vendor's host to the double; it runs in the
  // bot-check frame, which gets nothing else of the driver.
  const botCheckFrame = location.host === 'botcheck.localhost';
  // So is the web map API's script in the maps frame.
  const mapsFrame = location.host === 'maps.localhost';
  if (SCENARIO === 'tour' || SCENARIO === 'feuer' || SCENARIO === 'maps') {
    const src = Object.getOwnPropertyDescriptor(HTMLScriptElement.prototype, 'src');
    const standIn = (url) =>
      url.pathname.startsWith('/turnstile/') || (url.host === 'maps.googleapis.com' && url.pathname === '/maps/api/js');
    Object.defineProperty(HTMLScriptElement.prototype, 'src', {
      ...src,
      set(value) {
        const url = new URL(value, location.href);
        src.set.call(this, standIn(url) ? args.origin + url.pathname + url.search : value);
      }
    });
  }
  // From a frame of its own origin: the window's document sent to an app
  // route, an outside address and about:blank, as a script there could; then
  // the app's document, if it is still there a moment later, reports where it
  // is.
  const steerTheWindow = () => {
    const tries = {};
    const targets = {
      app: 'quorbel://app.localhost/join/FRAMETOKEN0123',
      outside: `${args.outside}/open/outside/from-${location.host}`,
      blank: 'about:blank'
    };
    for (const [name, to] of Object.entries(targets)) {
      try {
        top.location.href = to;
        tries[name] = 'sent';
      } catch (e) {
        tries[name] = e?.name ?? String(e);
      }
    }
    parent.postMessage({ kind: 'frame-steered', tries }, 'quorbel://app.localhost');
  };
  // A frame's own code sending its frame to the address its page's fragment
  // names ("#steer=<address>"), once the app's window has it.
  if ((botCheckFrame || mapsFrame) && SCENARIO === 'boundary') {
    const to = new URLSearchParams(location.hash.slice(1)).get('steer');
    if (to) setTimeout(() => (location.href = to), 300);
    return;
  }
  if (botCheckFrame) {
    if (SCENARIO === 'tour' && args.outside) steerTheWindow();
    return;
  }
  if (mapsFrame) {
    // What the frame holds once its satellite map is up: the stand-in's map, no bridge.
    if (SCENARIO !== 'maps') return;
    const post = window.webkit?.messageHandlers?.quorbelTest;
    let first;
    const poll = setInterval(() => {
      const maps = window.__fakeMaps?.maps ?? [];
      if (!maps.length || !document.querySelector('[data-testid="fake-satellite"] div')) return;
      // Then once when the app has moved its camera (a drag on the page above).
      if (first) {
        const { lng } = maps[0].getCenter().toJSON();
        if (lng === first) return;
        clearInterval(poll);
        post?.postMessage(JSON.stringify({ kind: 'maps-moved', from: first, to: lng }));
        if (args.outside) steerTheWindow();
        return;
      }
      first = maps[0].getCenter().lng();
      post?.postMessage(
        JSON.stringify({
          kind: 'maps-frame',
          origin: location.origin,
          maps: maps.length,
          gestures: maps[0].options.gestureHandling,
          zoom: maps[0].getZoom(),
          bridge: typeof window.__QUORBEL_IPC__,
        })
      );
    }, 100);
    return;
  }
  if (SCENARIO === 'maps') window.__QUORBEL_E2E__ ??= {};
  // What the window's content security policy refused in this document.
  const refused = [];
  addEventListener('securitypolicyviolation', (e) =>
    refused.push({ directive: e.effectiveDirective, blocked: e.blockedURI, sample: e.sample })
  );
  const post = window.webkit.messageHandlers.quorbelTest;
  const report = (kind, data = {}) => post.postMessage(JSON.stringify({ kind, ...data }));
  // A frame that tried to move this document: it is still here.
  addEventListener('message', (e) => {
    if (e.data?.kind !== 'frame-steered') return;
    const { origin, data } = e;
    setTimeout(() => report('frame-steered', { from: origin, tries: data.tries, at: location.href }), 1500);
  });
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
      const login = {
        kind: 'personal',
        key_name: l.personal_key,
        credential_id: l.credential_id,
        origin: l.api_origin
      };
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
    // The window's boundary: a link the user clicks and a button whose handler
    // opens another origin (the harness clicks both); loads of other origins
    // by script, markup and redirect; a frame of another origin, a new window
    // and injected inline script; share-link tokens in the log. The window
    // stays on the app (ARGS.outside: a server of another origin; ARGS.origin:
    // the double, whose ARGS.redirects answer 302 elsewhere; ARGS.tls: an https
    // address that fails; ARGS.failing: an address of a frame's origin, which
    // the window lets load, that cannot be reached).
    async outside() {
      await hooks();
      // Addresses the double logs when a request reaches it.
      const foreign = (via) => `${args.outside}/open/outside/${via}`;
      const page = (via) => `${args.outside}/_test/foreign-page?via=${via}`;
      const fixed = (element, top) => {
        element.style.cssText = `position:fixed;left:40px;top:${top}px;z-index:99999;padding:20px;background:#fff;font-size:30px`;
        document.body.append(element);
        const box = element.getBoundingClientRect();
        return { x: Math.round(box.left + box.width / 2), y: Math.round(box.top + box.height / 2) };
      };
      const link = document.createElement('a');
      link.href = page('link');
      link.textContent = 'outside';
      const button = document.createElement('button');
      button.textContent = 'open';
      button.addEventListener('click', () => window.open(page('clicked-window')));
      const clicked = Promise.all(
        [link, button].map((e) => new Promise((r) => e.addEventListener('click', r, { once: true })))
      );
      report('click', { at: fixed(link, 40), then: fixed(button, 160) });
      await clicked;
      await new Promise((r) => setTimeout(r, 1000));
      link.remove();
      button.remove();
      // By script, without the user: nothing leaves, nothing moves.
      const scripted = [...args.redirects.map((path) => `${args.origin}${path}`), args.tls, args.failing, foreign('script')];
      for (const to of scripted) {
        location.href = to;
        await new Promise((r) => setTimeout(r, 700));
      }
      const frame = document.createElement('iframe');
      frame.src = foreign('frame');
      document.body.append(frame);
      await new Promise((r) => setTimeout(r, 1500));
      // A refused frame stays an empty document of the app's own origin.
      let frameAddress;
      try {
        frameAddress = frame.contentDocument?.location.href ?? 'no document';
      } catch (e) {
        frameAddress = `cross-origin: ${e}`;
      }
      const opened = window.open(foreign('window'));
      const markup = document.createElement('div');
      markup.innerHTML =
        '<img src="data:," onerror="window.__injected = (window.__injected || 0) + 1">' +
        '<img src="nowhere:" onerror="window.__injected = (window.__injected || 0) + 1">';
      document.body.append(markup);
      const script = document.createElement('script');
      script.textContent = 'window.__injected = (window.__injected || 0) + 1';
      document.body.append(script);
      // Injected markup that would load from elsewhere, post elsewhere or move
      // the window.
      const loads = document.createElement('div');
      loads.innerHTML =
        `<style>#injected-style { background-image: url("${foreign('style')}") }` +
        `@font-face { font-family: injected; src: url("${foreign('font')}") }` +
        `#injected-font { font-family: injected }</style>` +
        `<style>@import url("${foreign('import')}");</style>` +
        `<link rel="stylesheet" href="${foreign('sheet')}">` +
        '<div id="injected-style">style</div><div id="injected-font">font</div>' +
        `<img src="${foreign('img')}">` +
        `<video src="${foreign('video')}" preload="auto"></video>` +
        `<iframe src="${foreign('markup-frame')}"></iframe>` +
        `<form action="${foreign('form')}" method="post"><input name="secret" value="s"></form>` +
        `<meta http-equiv="refresh" content="0;url=${foreign('meta')}">`;
      document.body.append(loads);
      // A field's value read out by an attribute selector, as an image's
      // address at the backend, which serves no images.
      const field = document.createElement('div');
      field.innerHTML =
        '<input id="injected-field" value="s3cret">' +
        `<style>#injected-field[value^="s3"] { background-image: url("${args.backend}/leak?s3") }</style>`;
      document.body.append(field);
      loads.querySelector('form').submit();
      await new Promise((r) => setTimeout(r, 2000));
      // Console lines of share links in every form: no token reaches the log.
      history.replaceState(history.state, '', '/join/SHARETOKEN0123');
      console.log(`[driver] at ${location.href}`);
      for (const line of [
        '/JOIN/SHARETOKEN1',
        encodeURIComponent('/join/SHARETOKEN2'),
        JSON.stringify({ to: '/join/x' }).replace('x', 'SHARETOKEN3').replaceAll('/', '\\/'),
        '/claim?token=SHARETOKEN4',
        '/claim?a=1&link_token=SHARETOKEN5',
        '/join//SHARETOKEN6',
        '/claim#token=SHARETOKEN7',
        JSON.stringify({ link_token: 'SHARETOKEN8' }),
        JSON.stringify({ token: 'SHARETOKEN9' }),
        encodeURIComponent(encodeURIComponent('/join/SHARETOKEN10')),
        '"\\u002fjoin\\u002fSHARETOKEN11"',
        '<a href="/claim?a=1&amp;token=SHARETOKEN12">',
        '/claim;token=SHARETOKEN13',
        '/claim?link%5Ftoken=SHARETOKEN14'
      ])
        console.log(`[driver] token ${line}`);
      report('outside', {
        refused,
        path: location.pathname,
        origin: location.origin,
        frameAddress,
        opened: opened === null ? null : 'window',
        injected: window.__injected ?? 0,
        bridge: await ipc.invoke('plugin:app|version', {})
      });
    },
    // The window's boundary with an enrolled window (ARGS: origin, code): the
    // bot-check and the maps frame (as the app makes them) each send their own
    // frame to an app page or about:blank; markup and script would put another
    // document in place of the app's; a PDF is saved and previewed; then the
    // harness drops text on a field and addresses on the page. Reports where
    // the window is and the page's databases.
    async boundary() {
      const pause = (ms) => new Promise((r) => setTimeout(r, ms));
      const databases = async () => (await indexedDB.databases()).map((d) => d.name).sort();
      if (!sessionStorage.getItem('boundary-enrolled')) {
        const test = await hooks();
        await test.inviteLogin(args.code);
        sessionStorage.setItem('boundary-enrolled', '1');
        location.href = '/missions';
        return;
      }
      // The mission list has its data: both databases are there.
      for (let i = 0; i < 300 && !(await databases()).includes('quorbel-data'); i++) await pause(100);
      // The missions page may reload into the organisation's language first.
      await pause(1500);
      if (leaving) return;
      report('boundary-begin', { at: location.href });
      const before = await databases();
      const origins = {
        botcheck: 'quorbel://botcheck.localhost/bot-check.html',
        maps: 'quorbel://maps.localhost/maps.html'
      };
      const frames = [];
      for (const [name, page] of Object.entries(origins))
        for (const to of args.steer) {
          const frame = document.createElement('iframe');
          frame.setAttribute('sandbox', 'allow-scripts allow-same-origin');
          frame.src = `${page}#steer=${encodeURIComponent(to)}`;
          document.body.append(frame);
          frames.push({ name, to, frame });
        }
      await pause(3000);
      const framed = frames.map(({ name, to, frame }) => {
        let shows;
        try {
          shows = frame.contentWindow.location.href;
        } catch {
          shows = 'its own origin';
        }
        return { name, to, shows };
      });
      for (const { frame } of frames) frame.remove();
      // Each in turn, this document still here after each.
      const pdf = URL.createObjectURL(new Blob([args.pdf], { type: 'application/pdf' }));
      const page = URL.createObjectURL(
        new Blob([`<meta http-equiv="refresh" content="0;url=/join/BLOBJOIN0123">`], { type: 'text/html' })
      );
      const refresh = (to) => {
        const meta = document.createElement('meta');
        meta.httpEquiv = 'refresh';
        meta.content = `0;url=${to}`;
        document.head.append(meta);
        return meta;
      };
      const replacing = {
        blank: () => refresh('about:blank'),
        srcdoc: () => refresh('about:srcdoc'),
        blob: () => refresh(page),
        pdf: () => (location.href = pdf)
      };
      const stayed = [];
      for (const [name, replace] of Object.entries(replacing)) {
        report('replacing', { name });
        const meta = replace();
        await pause(1500);
        if (meta instanceof HTMLElement) meta.remove();
        stayed.push({ name, at: location.href });
      }
      // The agreement's PDF: saved by a download link, shown in a frame.
      const link = document.createElement('a');
      link.href = pdf;
      link.download = 'agreement.pdf';
      document.body.append(link);
      link.click();
      link.remove();
      const preview = document.createElement('iframe');
      preview.src = pdf;
      preview.style.cssText = 'position:fixed;right:0;bottom:0;width:400px;height:300px;z-index:99999';
      document.body.append(preview);
      await pause(2000);
      // The web view puts its viewer, a page of another origin, in the frame.
      const viewer = preview.contentDocument?.querySelector('iframe[src^="webkit-pdfjs-viewer:"]');
      const previewed = viewer ? (viewer.contentDocument === null ? 'the viewer' : 'no viewer') : 'no PDF';
      report('previewed');
      await pause(1000);
      preview.remove();
      // Drops: text on a field, addresses on the page beside it.
      const field = document.createElement('input');
      field.style.cssText = 'position:fixed;left:400px;top:300px;width:400px;height:60px;z-index:99999;font-size:24px';
      document.body.append(field);
      const box = field.getBoundingClientRect();
      report('drops', {
        field: { x: Math.round(box.left + box.width / 2), y: Math.round(box.top + box.height / 2) },
        page: { x: 900, y: 650 }
      });
      for (;;) {
        const answer = await fetch(`${args.origin}/open/tour/go/drops`).catch(() => null);
        if (answer?.status === 204) break;
        await pause(100);
      }
      report('boundary', {
        at: location.href,
        before,
        after: await databases(),
        framed,
        stayed,
        previewed,
        field: field.value
      });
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
        ['plugin:virtual-keyboard|show', {}],
        ['plugin:sign-in|open', { url: 'quorbel://app.localhost/enrollment/sign-in?state=s' }]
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
      // A child frame of the same origin (on its first, empty document: no
      // frame is sent to another) has no bridge; posting directly carries no
      // secret it could know.
      const frame = document.createElement('iframe');
      document.body.appendChild(frame);
      const child = frame.contentWindow;
      const childBridge = typeof child.__QUORBEL_IPC__;
      const childHandler = child.webkit?.messageHandlers?.quorbelInvoke;
      const inFrame = childHandler
        ? await settle(
            childHandler.postMessage(
              JSON.stringify({
                secret: 'x',
                cmd: 'plugin:window|set_fullscreen',
                args: { label: 'main', value: false }
              })
            ),
            1500
          )
        : { outcome: 'no handler' };
      await new Promise((r) => setTimeout(r, 500));
      const fullscreen = await ipc.invoke('plugin:window|is_fullscreen', { label: 'main' });
      report('foreign', { top, childBridge, inFrame, fullscreen });
    },
    // A few screens as a user reaches them (ARGS: origin, code, mission and
    // what it holds: loops, hoses, symbols). At each the page settles, runs
    // axe-core (AXE_SOURCE, put in front by the harness) and reports a
    // "screen", then waits for the harness to shoot the window and let it go
    // on; clicks and typing are asked of the harness, which makes them on the
    // display. The steps done are kept for the next document of the run.
    async tour() {
      const until = async (what, test, ms = 30000) => {
        const end = performance.now() + ms;
        while (!test()) {
          if (performance.now() > end) throw new Error(`timed out waiting for ${what} at ${location.pathname}`);
          await new Promise((r) => setTimeout(r, 50));
        }
      };
      const settle = async (ms) => {
        await document.fonts?.ready;
        await new Promise((r) => setTimeout(r, ms));
        await new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(r)));
      };
      const axe = async () => {
        if (!window.axe) AXE_SOURCE();
        // axe's full standard rule set, as the browser tour runs it.
        const result = await window.axe.run(document, { resultTypes: ['violations', 'incomplete'] });
        const finding = (v) => (n) => ({ rule: v.id, impact: v.impact ?? 'minor', target: n.target.flat().join(' ') });
        // Text in its background's own colour axe leaves for review, as it may
        // be hidden on purpose; on these screens it is text no one can read.
        const unreadable = result.incomplete
          .filter((v) => v.id === 'color-contrast')
          .flatMap((v) =>
            v.nodes.filter((n) => n.any.some((c) => c.data?.messageKey === 'equalRatio')).map(finding(v))
          );
        return [...result.violations.flatMap((v) => v.nodes.map(finding(v))), ...unreadable];
      };
      const shown = async (name) => {
        const findings = await axe();
        if (leaving) return;
        report('screen', { name, path: location.pathname, findings });
        for (;;) {
          const answer = await fetch(`${args.origin}/open/tour/go/${name}`).catch(() => null);
          if (answer?.status === 204) return;
          await new Promise((r) => setTimeout(r, 100));
        }
      };
      const found = (selector) => document.querySelector(selector);
      const drawn = (selector) => document.querySelectorAll(selector).length;
      const click = (selector) => {
        const box = found(selector).getBoundingClientRect();
        report('click', { at: { x: Math.round(box.left + box.width / 2), y: Math.round(box.top + box.height / 2) } });
      };
      const at = (path) => location.pathname === path;

      const code = '.code[aria-label]';
      const steps = [
        {
          // The welcome page of a program without a login, unless it forwards
          // to the sign-in page itself; its first choice is to log in.
          name: 'sign-in',
          ready: () => at('/enrollment/sign-in') && found('[data-option="tenant"] .option-button'),
          before: async () => {
            const welcome = '.welcome .options button';
            await until('the welcome page', () => found(welcome) || steps[0].ready());
            if (steps[0].ready()) return;
            await settle(800);
            await shown('welcome');
            click(welcome);
          },
          then: () => click('[data-option="tenant"] .option-button')
        },
        {
          name: 'code',
          ready: () => at('/enrollment/code-input') && document.activeElement === found(code),
          // The bot check that let the sign-in on ran in its own frame: no
          // outside script reached the app's document.
          before: async () =>
            report('botcheck', {
              outsideScripts: [...document.scripts]
                .filter((s) => s.src && new URL(s.src).origin !== location.origin)
                .map((s) => s.src),
              vendorGlobal: typeof window.turnstile
            }),
          then: () => report('type', { text: args.code })
        },
        {
          name: 'invite',
          ready: () => at('/enrollment/invite-confirm') && found('.actions .button.primary'),
          then: () => click('.actions .button.primary')
        },
        {
          name: 'missions',
          ready: () => found(`[data-document-id="${args.mission}"] a.open`),
          then: () => click(`[data-document-id="${args.mission}"] a.open`)
        },
        {
          // The loops among the strokes, the hose lines in a group of their
          // own; the workspace slides in and the map fits the mission's area.
          name: 'mission',
          ready: () =>
            drawn('.strokes > path') >= args.loops &&
            drawn('.firehose > *') >= args.hoses &&
            drawn('.symbol-layer [data-object-id]') >= args.symbols &&
            found('[data-testid="wind-indicator"]'),
          settle: 2000,
          then: () => click('[data-testid="wind-indicator"]')
        },
        { name: 'wind', ready: () => found('[role="dialog"]'), then: () => report('toured', { refused }) }
      ];
      for (let i = Number(sessionStorage.getItem('tour-step') ?? '0'); i < steps.length; i++) {
        const step = steps[i];
        await step.before?.();
        await until(`the ${step.name} screen`, step.ready);
        await settle(step.settle ?? 800);
        await shown(step.name);
        sessionStorage.setItem('tour-step', String(i + 1));
        step.then();
      }
    },
    // The FeuerSoftware sign-in from the chooser. The harness clicks what the
    // page asks (the FeuerSoftware card on each visit of the chooser, "Try
    // again" on the error view) and drives the shell's sign-in window; the
    // page reports each place it shows with its alert's text.
    async feuer() {
      const center = (element) => {
        const box = element.getBoundingClientRect();
        return { x: Math.round(box.left + box.width / 2), y: Math.round(box.top + box.height / 2) };
      };
      let last;
      for (;;) {
        const card = document.querySelector('[data-option="feuer"] .option-button');
        const alert = document.querySelector('section [role="alert"]');
        const retry = document.querySelector('section .button.primary');
        const chooser = location.pathname === '/enrollment/sign-in' && card && !document.querySelector('.dimmed');
        const welcome = document.querySelector('.welcome .options button');
        const now = JSON.stringify({
          href: location.href,
          text: alert?.textContent ?? null,
          chooser: Boolean(chooser),
          welcome: Boolean(welcome)
        });
        if (now !== last) {
          last = now;
          // The page's size and fonts settle before the harness clicks.
          await new Promise((r) => setTimeout(r, 500));
          report('at', {
            origin: location.origin,
            path: location.pathname,
            text: alert?.textContent ?? null,
            chooser: chooser ? center(card) : null,
            welcome: welcome ? center(welcome) : null,
            retry: alert && retry ? center(retry) : null
          });
        }
        await new Promise((r) => setTimeout(r, 100));
      }
    },
    // The web map API's features in the maps frame, as a user reaches them (ARGS:
    // origin, code, mission): the new mission's place name under the crosshair, the
    // area editor's place search (typing, the list, a choice), the satellite page.
    // Each screen waits for the harness to shoot it (ARGS.origin's "/open/tour/go/").
    async maps() {
      const until = async (what, test, ms = 30000) => {
        const end = performance.now() + ms;
        while (!test()) {
          if (performance.now() > end) throw new Error(`timed out waiting for ${what} at ${location.pathname}`);
          await new Promise((r) => setTimeout(r, 50));
        }
      };
      const shown = async (name, data = {}) => {
        await new Promise((r) => setTimeout(r, 500));
        report('screen', { name, path: location.pathname, ...data });
        for (;;) {
          const answer = await fetch(`${args.origin}/open/tour/go/${name}`).catch(() => null);
          if (answer?.status === 204) return;
          await new Promise((r) => setTimeout(r, 100));
        }
      };
      const found = (selector) => document.querySelector(selector);
      const centre = (selector) => {
        const box = found(selector).getBoundingClientRect();
        return { x: Math.round(box.left + box.width / 2), y: Math.round(box.top + box.height / 2) };
      };
      const outsideScripts = () =>
        [...document.scripts].filter((s) => s.src && new URL(s.src).origin !== location.origin).map((s) => s.src);
      const step = Number(sessionStorage.getItem('maps-step') ?? '0');
      if (step === 0) {
        const test = await hooks();
        await test.inviteLogin(args.code);
        // With the API failing, straight to the satellite page.
        sessionStorage.setItem('maps-step', args.failApi ? '2' : '1');
        location.href = args.failApi ? '/missions' : '/missions/new';
        return;
      }
      if (step === 1) {
        await until('the place name', () => found('.address')?.textContent.trim());
        report('place-name', { text: found('.address').textContent.trim() });
        await until('the place search', () => found('[data-testid="place-search"]'));
        report('click', { at: centre('[data-testid="place-search"]') });
        await until('the focused search', () => document.activeElement === found('[data-testid="place-search"]'));
        report('type', { text: 'hus' });
        await until('the suggestions', () => document.querySelectorAll('[role="option"]').length > 0);
        const options = [...document.querySelectorAll('[role="option"]')].map((o) => o.textContent.trim());
        await shown('area-editor', { options });
        const before = window.__QUORBEL_E2E__.editorUnproject?.(0, 0);
        report('click', { at: centre('[role="option"]') });
        await until('the chosen place', () => {
          const now = window.__QUORBEL_E2E__.editorUnproject?.(0, 0);
          return now && before && (now.lat !== before.lat || now.lng !== before.lng);
        });
        const box = found('[data-testid="edit-map-bounds"] .map').getBoundingClientRect();
        const middle = window.__QUORBEL_E2E__.editorUnproject(box.width / 2, box.height / 2);
        // Zoomed in on the square, the place name is the street's.
        await until('the street name', () => /\d/.test(found('.address')?.textContent ?? ''));
        report('chosen', {
          field: found('[data-testid="place-search"]').value,
          middle,
          name: found('.address').textContent.trim(),
          outsideScripts: outsideScripts()
        });
        sessionStorage.setItem('maps-step', '2');
        location.href = '/missions';
        return;
      }
      await until('the mission list', () => found(`[data-document-id="${args.mission}"] a.open`));
      // The cards slide in: the click waits for them to stand still.
      await new Promise((r) => setTimeout(r, 1000));
      report('click', { at: centre(`[data-document-id="${args.mission}"] a.open`) });
      const pageButton = () => [...document.querySelectorAll('button')].find((b) => b.textContent.trim() === args.satellite);
      await until('the satellite page button', pageButton);
      await new Promise((r) => setTimeout(r, 1000));
      const button = pageButton().getBoundingClientRect();
      report('click', { at: { x: Math.round(button.left + button.width / 2), y: Math.round(button.top + button.height / 2) } });
      if (args.failApi) {
        // The page's alert, and after it the page the user came from.
        await until('the load-failure alert', () => found('[role="alertdialog"] button'));
        const alert = found('[role="alertdialog"]').textContent.trim();
        report('click', { at: centre('[role="alertdialog"] button') });
        await until('the page before', () => location.pathname.endsWith('/outline') && !found('[role="alertdialog"]'));
        report('fell-back', { alert, path: location.pathname, frames: document.querySelectorAll('iframe.maps-frame').length });
        return;
      }
      await until('the satellite frame', () => found('iframe.maps-frame'));
      await until('the satellite page', () => location.pathname.endsWith('/satellite'));
      await new Promise((r) => setTimeout(r, 1500));
      await shown('satellite', {
        frames: [...document.querySelectorAll('iframe')].map((f) => f.src),
        outsideScripts: outsideScripts(),
        // Our loader's options may stand in the page; the API itself never loads there.
        mapsApi: typeof window.google?.maps?.Map,
        alert: document.querySelector('[role="alertdialog"]')?.textContent ?? null,
        refused
      });
      // A drag across the page moves the frame's map with it.
      const box = found('[data-testid="map-editor"]').getBoundingClientRect();
      report('drag', {
        from: { x: Math.round(box.left + box.width / 2), y: Math.round(box.top + box.height / 2) },
        by: 200
      });
    },
    // A route left for another and gone back to: a new document each time (the page
    // cache would restore the left one, with whatever it had left unfinished).
    async pagecache() {
      const step = Number(sessionStorage.getItem('step') ?? '0');
      sessionStorage.setItem('step', String(step + 1));
      addEventListener('pagehide', (e) => report('left', { persisted: e.persisted, path: location.pathname }));
      addEventListener('pageshow', (e) => {
        if (e.persisted) report('restored', { path: location.pathname });
      });
      report('page', { step, path: location.pathname });
      if (step === 0) location.href = '/enrollment/unsupported-browser';
      else if (step === 1) history.back();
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
