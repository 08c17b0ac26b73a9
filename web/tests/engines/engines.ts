// The cross-engine smoke suite: the journeys of a new user in Firefox ESR and in
// WebKitGTK, one engine after the other, each against a double of its own, on the test
// build served by the front (tests/engines/front.ts), with every page's console watched:
// an unhandled rejection, an uncaught error or a console error fails the journey it
// came in, unless it is one that a journey without connection expects.
//
//   xvfb-run -a node tests/engines/engines.ts [--engine=firefox|webkit] [--only=NAME-PART]
//
// Run on an X display (xvfb-run): WebKitGTK needs one, and Firefox draws WebGL only with
// one. Screenshots of each journey's end go to QUORBEL_SCREENS when set.
import { mkdirSync } from 'node:fs';
import { join } from 'node:path';
import { type Backend, selfSignedTls, startBackend } from '../browser/double.ts';
import { WEB_ROOT } from '../browser/harness.ts';
import { startMapStandIns } from '../browser/mapStandIns.ts';
import { type Engine, startDriver } from './drivers.ts';
import { LEAVING_MARK, startFront } from './front.ts';
import { JOURNEYS, seed, type Trip } from './journeys.ts';

const BOT_CHECK_HOST = 'bot-check.quorbel-test.example';
/** What a page logs while the backend is away, and nothing else. */
const OFFLINE =
  /Failed to fetch|NetworkError|Load failed|network connection was lost|fetch failed/i;

const args = process.argv.slice(2);
const engineArg = args.find((a) => a.startsWith('--engine='))?.slice(9) as Engine | undefined;
const only = args.find((a) => a.startsWith('--only='))?.slice(7);
const screens = process.env.QUORBEL_SCREENS;

async function runEngine(engine: Engine): Promise<{ passed: number; failed: number }> {
  const tls = await selfSignedTls('127.0.0.1');
  const backend: Backend = await startBackend({ tls });
  const maps = await startMapStandIns();
  const hosts = new Map<string, number>([[BOT_CHECK_HOST, backend.port]]);
  for (const rule of maps.hostRules()) {
    const [, host, port] = /^MAP (\S+) 127\.0\.0\.1:(\d+)$/.exec(rule)!;
    hosts.set(host!, Number(port));
  }
  const front = await startFront({ root: WEB_ROOT, apiOrigin: backend.origin, hosts });
  let passed = 0;
  let failed = 0;
  const started = Date.now();
  const d = await startDriver(engine, front.port, {
    cert: tls.cert,
    hosts: ['127.0.0.1', BOT_CHECK_HOST]
  }).catch(async (error: unknown) => {
    await Promise.all([front.close(), maps.close(), backend.close()]);
    throw error;
  });
  const wanted = JOURNEYS.filter(
    (j) => (!only || j.name.includes(only)) && (!j.engines || j.engines.includes(engine))
  );
  try {
    const { doc } = await seed(backend);
    let offline = false;
    let leaving = false;
    let seen = 0;
    const fresh = () => {
      const lines = front.errors
        .slice(seen)
        .filter((l) => !(offline && OFFLINE.test(l)) && !(leaving && l.includes(LEAVING_MARK)));
      seen = front.errors.length;
      return lines;
    };
    const trip: Trip = {
      d,
      backend,
      app: front.url,
      doc,
      expectOffline: (on) => {
        fresh();
        offline = on;
      },
      expectLeaving: (on) => {
        fresh();
        leaving = on;
      }
    };
    for (const journey of wanted) {
      const t0 = Date.now();
      let problem: string | undefined;
      try {
        await journey.run(trip);
        // Reports of the journey's last moments arrive by beacon.
        await new Promise((r) => setTimeout(r, 300));
      } catch (error) {
        problem = (error as Error).message.split('\n')[0];
      }
      const errors = fresh();
      if (!problem && errors.length) problem = `console: ${errors.join(' | ')}`;
      else if (errors.length) problem += ` (console: ${errors.join(' | ')})`;
      if (screens) {
        mkdirSync(screens, { recursive: true });
        await d
          .screenshot(join(screens, `${engine}-${journey.name.replace(/\W+/g, '-')}.png`))
          .catch(() => {});
      }
      const ms = Date.now() - t0;
      if (problem) {
        failed += 1;
        process.stdout.write(`✗ ${engine} ${journey.name} (${ms} ms): ${problem}\n`);
        // Each journey goes on from where the one before left the mission.
        break;
      }
      passed += 1;
      process.stdout.write(`✔ ${engine} ${journey.name} (${ms} ms)\n`);
    }
  } finally {
    await d.close();
    await Promise.all([front.close(), maps.close(), backend.close()]);
  }
  const skipped = wanted.length - passed - failed;
  if (skipped) process.stdout.write(`- ${engine}: ${skipped} journeys not run after the failure\n`);
  process.stdout.write(
    `${engine}: ${passed} of ${wanted.length} journeys passed (${Date.now() - started} ms)\n`
  );
  return { passed, failed: failed + skipped };
}

const engines: Engine[] = engineArg ? [engineArg] : ['firefox', 'webkit'];
let passed = 0;
let failed = 0;
for (const engine of engines) {
  try {
    const r = await runEngine(engine);
    passed += r.passed;
    failed += r.failed;
  } catch (error) {
    failed += 1;
    process.stdout.write(`✗ ${engine} did not start: ${(error as Error).message}\n`);
  }
}
process.stdout.write(
  `engines: ${passed} journeys passed, ${failed} failed or not run (${engines.join(', ')})\n`
);
process.exit(failed ? 1 : 0);
