// The model-based test of the sync engine: random command lists (edits, reloads,
// scripted failures of the change routes, silences, clock jumps, other devices'
// commits) run against a World; afterwards every tab must show the plain model of the
// backend's committed log, and every commit the store accepted must be in that log
// once, in its tab's order, unless a refused upload discarded it.
import fc from 'fast-check';
import type { ObjectPatch } from '../../src/lib/mission/model/objects';
import { canonical, replay } from './oracle';
import { World, type Environment, type Outcome, type Route } from './world';

export const BROWSERS = 2;
const MAX_TABS = 3;
const OBJECTS = ['aaaaaaaa-0000-4000-8000-00000000000a', 'aaaaaaaa-0000-4000-8000-00000000000b'];
const TYPES = ['mapobject', 'note'];
const KEYS = ['a', 'b', 'c'];
/** How long the world may take to agree once the faults are over. */
const DRAIN_MS = 240_000;

type Real = { world: World };
type Cmd = fc.AsyncCommand<object, Real>;

const tabOf = (world: World, n: number) => world.live[n % world.live.length]!;

const patchArb: fc.Arbitrary<ObjectPatch> = fc
  .record({
    object: fc.integer({ min: 0, max: OBJECTS.length - 1 }),
    type: fc.oneof(
      { weight: 6, arbitrary: fc.constant(TYPES[0]!) },
      { weight: 1, arbitrary: fc.constant(TYPES[1]!) }
    ),
    op: fc.constantFrom('create', 'add', 'add', 'replace', 'remove'),
    key: fc.constantFrom(...KEYS),
    value: fc.integer({ min: 0, max: 9 })
  })
  .map(({ object, type, op, key, value }) => ({
    object_id: OBJECTS[object]!,
    object_type: type,
    op: op === 'create' ? 'add' : (op as ObjectPatch['op']),
    path: op === 'create' ? '' : `/${key}`,
    value: op === 'create' ? { [key]: value } : op === 'remove' ? null : value
  }));

const show = (patches: ObjectPatch[]) =>
  patches
    .map(
      (p) => `${p.object_id.slice(-1)}:${p.object_type}:${p.op}${p.path}=${JSON.stringify(p.value)}`
    )
    .join(',');

class Edit implements Cmd {
  constructor(
    readonly tab: number,
    readonly patches: ObjectPatch[],
    readonly commit: boolean
  ) {}
  check = () => true;
  async run(_model: object, { world }: Real) {
    const doc = tabOf(world, this.tab).doc!;
    try {
      doc.schedulePatches(structuredClone(this.patches));
    } catch {
      // does not apply to the tab's view: refused, nothing buffered
    }
    if (this.commit) doc.commit();
    await world.settle();
  }
  toString = () =>
    `edit(${this.tab}, [${show(this.patches)}]${this.commit ? '' : ', uncommitted'})`;
}

class Reload implements Cmd {
  constructor(readonly tab: number) {}
  check = () => true;
  async run(_model: object, { world }: Real) {
    await world.reload(tabOf(world, this.tab));
  }
  toString = () => `reload(${this.tab})`;
}

class Open implements Cmd {
  constructor(readonly browser: number) {}
  check = () => true;
  async run(_model: object, { world }: Real) {
    if (world.live.filter((t) => t.browser.index === this.browser).length < MAX_TABS)
      await world.open(this.browser);
  }
  toString = () => `open(browser ${this.browser})`;
}

class Close implements Cmd {
  constructor(readonly tab: number) {}
  check = () => true;
  async run(_model: object, { world }: Real) {
    const tab = tabOf(world, this.tab);
    if (world.live.filter((t) => t.browser === tab.browser).length > 1) await world.close(tab);
  }
  toString = () => `close(${this.tab})`;
}

class Fault implements Cmd {
  constructor(
    readonly browser: number,
    readonly route: Route,
    readonly outcome: Outcome,
    readonly times: number
  ) {}
  check = () => true;
  async run(_model: object, { world }: Real) {
    const plan = world.browsers[this.browser]!.plans[this.route];
    for (let i = 0; i < this.times; i++) plan.push(this.outcome);
  }
  toString = () =>
    `fault(browser ${this.browser}, ${this.route}, ${JSON.stringify(this.outcome)} x${this.times})`;
}

class Advance implements Cmd {
  constructor(readonly ms: number) {}
  check = () => true;
  async run(_model: object, { world }: Real) {
    await world.advance(this.ms);
  }
  toString = () => `advance(${this.ms})`;
}

class ClockJump implements Cmd {
  constructor(
    readonly browser: number,
    readonly ms: number
  ) {}
  check = () => true;
  async run(_model: object, { world }: Real) {
    world.browsers[this.browser]!.offset += this.ms;
    await world.settle();
  }
  toString = () => `clockJump(browser ${this.browser}, ${this.ms})`;
}

class Outside implements Cmd {
  constructor(readonly changes: ObjectPatch[][]) {}
  check = () => true;
  async run(_model: object, { world }: Real) {
    await world.commitOutside(this.changes);
  }
  toString = () =>
    this.changes.length > 3
      ? `outside(${this.changes.length} changes)`
      : `outside(${this.changes.map((c) => `[${show(c)}]`).join(' ')})`;
}

const outcomeArb: fc.Arbitrary<Outcome> = fc.oneof(
  fc.constantFrom(500, 503, 413, 403).map((status) => ({ kind: 'status' as const, status })),
  fc.constant({ kind: 'drop' as const }),
  fc.constant({ kind: 'commitThenDrop' as const }),
  fc.integer({ min: 100, max: 9000 }).map((ms) => ({ kind: 'slow' as const, ms })),
  fc.integer({ min: 1000, max: 40000 }).map((ms) => ({ kind: 'stall' as const, ms })),
  fc.double({ min: 0, max: 0.99, noNaN: true }).map((share) => ({ kind: 'cut' as const, share }))
);

export const commandArbs: fc.Arbitrary<Cmd>[] = [
  fc
    .tuple(fc.nat(9), fc.array(patchArb, { minLength: 1, maxLength: 3 }), fc.boolean())
    .map(([t, p, c]) => new Edit(t, p, c || p.length > 2)),
  fc
    .tuple(fc.nat(9), fc.array(patchArb, { minLength: 1, maxLength: 3 }))
    .map(([t, p]) => new Edit(t, p, true)),
  fc.nat(9).map((t) => new Reload(t)),
  fc.nat(BROWSERS - 1).map((b) => new Open(b)),
  fc.nat(9).map((t) => new Close(t)),
  fc
    .tuple(
      fc.nat(BROWSERS - 1),
      fc.constantFrom<Route>('GET', 'POST'),
      outcomeArb,
      fc.integer({ min: 1, max: 3 })
    )
    .map(([b, r, o, n]) => new Fault(b, r, o, n)),
  fc.integer({ min: 1, max: 8000 }).map((ms) => new Advance(ms)),
  fc.integer({ min: 1, max: 8000 }).map((ms) => new Advance(ms)),
  fc
    .tuple(
      fc.nat(BROWSERS - 1),
      fc.constantFrom(-86_400_000, -30_000, -6000, 6000, 30_000, 86_400_000)
    )
    .map(([b, ms]) => new ClockJump(b, ms)),
  fc
    .array(fc.array(patchArb, { minLength: 1, maxLength: 2 }), { minLength: 1, maxLength: 2 })
    .map((c) => new Outside(c)),
  fc.integer({ min: 95, max: 130 }).map(
    (n) =>
      new Outside(
        Array.from({ length: n }, (_, i) => [
          {
            object_id: OBJECTS[0]!,
            object_type: 'mapobject',
            op: 'add' as const,
            path: '/burst',
            value: i
          }
        ])
      )
  )
];

/** Weights of the arbitraries above: edits and time most often, a burst rarely. */
const WEIGHTS = [4, 3, 1, 1, 1, 3, 3, 2, 1, 1, 0.2];

/** After the run: no faults, every revoked tab reloaded, time on until the world agrees. */
export async function drain(world: World): Promise<void> {
  for (const browser of world.browsers) {
    browser.plans.GET.length = 0;
    browser.plans.POST.length = 0;
  }
  for (const tab of world.live) tab.doc!.commit();
  for (let waited = 0; ; waited += 1000) {
    for (const tab of world.live)
      if (tab.controller.revocations.isRevoked(world.docId)) await world.reload(tab);
    const disagreement = await disagrees(world);
    if (!disagreement) return;
    if (waited >= DRAIN_MS) throw new Error(`the tabs never agreed with the log: ${disagreement}`);
    await world.advance(1000);
  }
}

/** Why the world does not yet agree with its log, or undefined when it does. */
async function disagrees(world: World): Promise<string | undefined> {
  const log = await world.log();
  const model = canonical(replay(log));
  for (const tab of world.live) {
    const store = tab.controller.store;
    const pending = await store.queryPendingPatches(world.docId, -1);
    if (pending.length > 0) return `${tab.id} has ${pending.length} pending rows`;
    const state = await store.getState(world.docId);
    // A document nobody has written to is unknown to the backend, and never synced.
    if ((log.length > 0 && !state.isSynced) || state.lastSeq !== log.length)
      return `${tab.id} is at seq ${state.lastSeq} (synced ${state.isSynced}) of ${log.length}`;
    const view = canonical(tab.doc!.getObjects());
    if (view !== model) return `${tab.id} shows ${view}, the log gives ${model}`;
  }
  return undefined;
}

/** What must hold of the accepted commits once the world agrees. */
export async function checkCommits(world: World): Promise<void> {
  const log = await world.log();
  const seqOf = new Map<string, number>();
  for (const change of log) {
    if (seqOf.has(change.request_id)) throw new Error(`${change.request_id} is in the log twice`);
    seqOf.set(change.request_id, change.seq);
  }
  const known = new Set([...world.outside, ...world.accepted.map((a) => a.requestId)]);
  for (const change of log)
    if (!known.has(change.request_id))
      throw new Error(`the log holds ${change.request_id}, which nobody committed`);
  const lastSeqOfTab = new Map<string, number>();
  for (const commit of world.accepted) {
    const seq = seqOf.get(commit.requestId);
    if (seq === undefined) {
      const discarded = world.browsers[commit.browser]!.discards.some((d) => d > commit.at);
      if (!discarded)
        throw new Error(
          `the accepted commit ${commit.requestId} of ${commit.tab} never reached the log`
        );
      continue;
    }
    const stored = log.find((c) => c.request_id === commit.requestId)!;
    if (JSON.stringify(stored.patches) !== JSON.stringify(commit.patches))
      throw new Error(`the log holds other patches for ${commit.requestId}`);
    const before = lastSeqOfTab.get(commit.tab) ?? 0;
    if (seq <= before) throw new Error(`the commits of ${commit.tab} reached the log out of order`);
    lastSeqOfTab.set(commit.tab, seq);
  }
}

/** Checked after every command: no revocation without a 403 that may cause one. */
function checkRevocations(world: World): void {
  const wrong = world.unexplainedRevocations();
  if (wrong.length > 0) throw new Error(`revoked without cause: ${wrong.join(', ')}`);
  if (world.faults.length > 0) throw new Error(world.faults.join('; '));
}

class Checked implements Cmd {
  constructor(readonly inner: Cmd) {}
  check = () => true;
  async run(model: object, real: Real) {
    await this.inner.run(model, real);
    checkRevocations(real.world);
  }
  toString = () => this.inner.toString();
}

const set = (key: string, value: number): ObjectPatch => ({
  object_id: OBJECTS[0]!,
  object_type: 'mapobject',
  op: 'add',
  path: `/${key}`,
  value
});

/**
 * Command lists tried before the random ones. A download asked before the document
 * exists, whose refusal arrives after another tab of the browser finished the first sync.
 */
export const KEPT_CASES: Cmd[][] = [
  [
    new Fault(0, 'GET', { kind: 'slow', ms: 8000 }, 1),
    new Advance(1500),
    new Edit(1, [set('a', 1)], true),
    new Advance(7000),
    new Advance(3000),
    new Edit(0, [set('b', 2)], true),
    new Edit(1, [set('c', 3)], true),
    new Advance(5000)
  ]
];

export interface ModelRunOptions {
  runs: number;
  seed?: number;
  /** How many tabs each browser opens at first. */
  tabs?: number[];
  maxCommands?: number;
  /** Before each run (the double's request log is emptied there). */
  beforeRun?: (n: number) => Promise<void>;
}

/** Runs the property; a failure throws fast-check's report (seed, path, shrunk commands). */
export async function runSyncModel(env: Environment, options: ModelRunOptions): Promise<void> {
  const tabs = options.tabs ?? [2, 1];
  let n = 0;
  const arb = fc.commands(
    commandArbs.flatMap((a, i) => Array(Math.max(1, Math.round(WEIGHTS[i]! * 5))).fill(a)),
    { maxCommands: options.maxCommands ?? 40, size: 'max' }
  );
  await fc.assert(
    fc.asyncProperty(arb, async (commands) => {
      await options.beforeRun?.(++n);
      const world = new World(env, crypto.randomUUID(), BROWSERS);
      try {
        for (const [b, count] of tabs.entries())
          for (let i = 0; i < count; i++) await world.open(b);
        await fc.asyncModelRun(
          () => ({ model: {}, real: { world } }),
          [...commands].map((c) => new Checked(c))
        );
        await drain(world);
        checkRevocations(world);
        await checkCommits(world);
      } finally {
        await world.dispose();
      }
    }),
    {
      numRuns: options.runs,
      seed: options.seed,
      examples: KEPT_CASES.map((commands) => [commands] as [Iterable<Cmd>])
    }
  );
}
