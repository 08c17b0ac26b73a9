import { describe, expect, it } from 'vitest';
import { Splash } from '../../src/lib/ui/splash';
import { DelayedVisibility, type SpinnerClock } from '../../src/lib/ui/spinnerPolicy';

/** A manual clock with its own timer queue. */
class Clock implements SpinnerClock {
  t = 0;
  timers: { at: number; f: () => void; id: number }[] = [];
  #next = 1;
  now = () => this.t;
  setTimeout = (f: () => void, ms: number) => {
    const id = this.#next++;
    this.timers.push({ at: this.t + ms, f, id });
    return id;
  };
  clearTimeout = (id: unknown) => {
    this.timers = this.timers.filter((t) => t.id !== id);
  };
  advance(ms: number) {
    const end = this.t + ms;
    for (;;) {
      this.timers.sort((a, b) => a.at - b.at);
      const due = this.timers[0];
      if (!due || due.at > end) break;
      this.timers.shift();
      this.t = due.at;
      due.f();
    }
    this.t = end;
  }
}

function splashAt(clock: Clock, shownAt: number | undefined = 0) {
  const el = {
    removed: false,
    remove() {
      this.removed = true;
    }
  };
  const splash = new Splash({
    element: () => (el.removed ? null : el),
    shownAt: () => shownAt,
    now: clock.now,
    setTimeout: (f, ms) => void clock.setTimeout(f, ms)
  });
  return { el, splash };
}

describe('splash', () => {
  it('ready at 1500 ms removes it at once', () => {
    const clock = new Clock();
    const { el, splash } = splashAt(clock);
    clock.advance(1500);
    splash.ready();
    expect(el.removed).toBe(true);
  });

  it('ready at 2100 ms keeps it until 2600 ms', () => {
    const clock = new Clock();
    const { el, splash } = splashAt(clock);
    clock.advance(2100);
    splash.ready();
    expect(el.removed).toBe(false);
    clock.advance(499);
    expect(el.removed).toBe(false);
    clock.advance(1);
    expect(el.removed).toBe(true);
  });

  it('stays while a hold is open, and a page can take over a hold without a gap', () => {
    const clock = new Clock();
    const { el, splash } = splashAt(clock, undefined);
    const release = splash.hold();
    splash.ready();
    expect(el.removed).toBe(false);
    release();
    const next = splash.hold(); // the next page holds in the same turn
    clock.advance(0);
    expect(el.removed).toBe(false);
    release(); // a second release of the same hold does nothing
    expect(splash.holds).toBe(1);
    next();
    clock.advance(0);
    expect(el.removed).toBe(true);
  });

  it('never goes before the page is marked ready', () => {
    const clock = new Clock();
    const { el, splash } = splashAt(clock);
    splash.hold()();
    clock.advance(10000);
    expect(el.removed).toBe(false);
  });
});

describe('delayed spinner', () => {
  function spinner() {
    const clock = new Clock();
    const shown: [number, boolean][] = [];
    const v = new DelayedVisibility((on) => shown.push([clock.t, on]), clock);
    return { clock, shown, v };
  }

  it('a wait of 1 s shows nothing', () => {
    const { clock, shown, v } = spinner();
    v.setLoading(true);
    clock.advance(1000);
    v.setLoading(false);
    clock.advance(5000);
    expect(shown).toEqual([]);
  });

  it('a wait of 3 s shows from 2 s for at least 600 ms', () => {
    const { clock, shown, v } = spinner();
    v.setLoading(true);
    clock.advance(2200);
    v.setLoading(false);
    clock.advance(1000);
    expect(shown).toEqual([
      [2000, true],
      [2600, false]
    ]);
  });

  it('a second wait 400 ms after the ring began to show shows it at once', () => {
    const { clock, shown, v } = spinner();
    v.setLoading(true);
    clock.advance(2000);
    v.setLoading(false, true);
    clock.advance(400);
    v.setLoading(true);
    expect(shown).toEqual([
      [2000, true],
      [2000, false],
      [2400, true]
    ]);
  });
});
