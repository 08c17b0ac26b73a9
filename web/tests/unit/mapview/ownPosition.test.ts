import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import {
  OutOfAreaWarning,
  OwnPositionFollower,
  OwnPositionStore,
  toggle_looks,
  type GeolocationLike,
  type OwnPositionState
} from '../../../src/lib/mapview/ownPosition';
import { latlng_to_xy, type MapRect } from '../../../src/lib/mission/model/projection';

class FakeGeo implements GeolocationLike {
  ok:
    | ((p: { coords: { latitude: number; longitude: number; accuracy: number } }) => void)
    | undefined;
  fail: ((e: { code: number }) => void) | undefined;
  cleared: number[] = [];
  options: PositionOptions | undefined;
  next = 1;
  watchPosition(ok: FakeGeo['ok'], fail: FakeGeo['fail'], options?: PositionOptions) {
    this.ok = ok;
    this.fail = fail;
    this.options = options;
    return this.next++;
  }
  clearWatch(id: number) {
    this.cleared.push(id);
  }
  send(lat: number, lng: number, accuracy = 5) {
    this.ok!({ coords: { latitude: lat, longitude: lng, accuracy } });
  }
}

function open() {
  const geo = new FakeGeo();
  const store = new OwnPositionStore(() => geo);
  const states: OwnPositionState[] = [];
  store.subscribe((s) => states.push(s));
  return { geo, store, states };
}

describe('OwnPositionStore', () => {
  it('searches, then grants fresh readings; switching on again shows the last one unfresh', () => {
    const { geo, store, states } = open();
    store.toggle();
    expect(states.at(-1)).toEqual({ status: 'searching', positionFresh: false });
    expect(geo.options).toEqual({ enableHighAccuracy: true, maximumAge: 60000 });
    geo.send(60, 10, 12);
    expect(states.at(-1)).toEqual({
      status: 'granted',
      position: { lat: 60, lng: 10, accuracy: 12 },
      positionFresh: true
    });
    store.toggle();
    expect(states.at(-1)).toEqual({ status: 'idle', positionFresh: false });
    expect(geo.cleared).toEqual([1]);
    store.toggle();
    expect(states.at(-1)).toEqual({
      status: 'granted',
      position: { lat: 60, lng: 10, accuracy: 12 },
      positionFresh: false
    });
  });

  it.each([
    [1, 'denied'],
    [2, 'unavailable'],
    [3, 'unavailable']
  ])('watch error %i: %s, and the watch is cleared', (code, status) => {
    const { geo, store, states } = open();
    store.toggle();
    geo.fail!({ code });
    expect(states.at(-1)).toEqual({ status, positionFresh: false });
    expect(store.isActive()).toBe(false);
    expect(geo.cleared).toEqual([1]);
    store.toggle(); // asks again
    expect(store.isActive()).toBe(true);
  });

  it('without geolocation: unavailable, no watch', () => {
    const store = new OwnPositionStore(() => undefined);
    store.toggle();
    expect(store.state.status).toBe('unavailable');
    expect(store.isActive()).toBe(false);
    expect(toggle_looks(store.state, false)).toEqual({ active: false, loading: false });
  });

  it('readings of a cleared watch are ignored', () => {
    const { geo, store, states } = open();
    store.toggle();
    const stale = geo.ok!;
    store.toggle();
    stale({ coords: { latitude: 1, longitude: 2, accuracy: 3 } });
    expect(states.at(-1)!.status).toBe('idle');
  });
});

describe('map reaction', () => {
  const centre = latlng_to_xy(60, 10);
  const limit: MapRect = {
    left: centre.x - 1000,
    right: centre.x + 1000,
    bottom: centre.y - 1000,
    top: centre.y + 1000
  };
  const at = (lat: number, lng: number, fresh: boolean): OwnPositionState => ({
    status: 'granted',
    position: { lat, lng, accuracy: 0 },
    positionFresh: fresh
  });

  it('centres once on the first fresh position inside; unfresh ones never', () => {
    const f = new OwnPositionFollower();
    expect(f.update(at(60, 10, false), limit).centreOn).toBeUndefined();
    const first = f.update(at(60, 10, true), limit);
    expect(first.centreOn!.x).toBeCloseTo(centre.x, 6);
    expect(first.outOfArea).toBe(false);
    expect(f.update(at(60, 10.001, true), limit).centreOn).toBeUndefined();
    f.update({ status: 'idle', positionFresh: false }, limit);
    expect(f.update(at(60, 10, true), limit).centreOn).toBeDefined();
  });

  it('outside: flagged, no move; the edge counts as inside', () => {
    const f = new OwnPositionFollower();
    const out = f.update(at(61, 10, true), limit);
    expect(out).toMatchObject({ outOfArea: true, centreOn: undefined });
    expect(f.update(at(61, 10, true), limit).centreOn).toBeUndefined();
    const edge = { ...limit, right: centre.x };
    expect(new OwnPositionFollower().update(at(60, 10, true), edge).outOfArea).toBe(false);
  });

  it('toggle looks', () => {
    expect(toggle_looks({ status: 'searching', positionFresh: false }, false)).toEqual({
      active: true,
      loading: true
    });
    expect(toggle_looks(at(60, 10, false), false)).toEqual({ active: true, loading: true });
    expect(toggle_looks(at(60, 10, true), false)).toEqual({ active: true, loading: false });
    expect(toggle_looks(at(60, 10, true), true)).toEqual({ active: false, loading: false });
    expect(toggle_looks({ status: 'denied', positionFresh: false }, false)).toEqual({
      active: false,
      loading: false
    });
  });
});

describe('out-of-area warning', () => {
  beforeEach(() => vi.useFakeTimers());
  afterEach(() => vi.useRealTimers());
  const fresh: OwnPositionState = {
    status: 'granted',
    position: { lat: 0, lng: 0, accuracy: 1 },
    positionFresh: true
  };

  it('shows once, hides after 10 s and switches the feature off', () => {
    const store = { isActive: vi.fn(() => true), toggle: vi.fn() };
    const shown: boolean[] = [];
    const w = new OutOfAreaWarning(store, (s) => shown.push(s));
    w.update(fresh, true);
    w.update(fresh, true);
    expect(shown).toEqual([true]);
    vi.advanceTimersByTime(9999);
    expect(store.toggle).not.toHaveBeenCalled();
    vi.advanceTimersByTime(1);
    expect(shown).toEqual([true, false]);
    expect(store.toggle).toHaveBeenCalledTimes(1);
  });

  it('switching off first cancels the timer', () => {
    const store = { isActive: vi.fn(() => false), toggle: vi.fn() };
    const shown: boolean[] = [];
    const w = new OutOfAreaWarning(store, (s) => shown.push(s));
    w.update(fresh, true);
    w.update({ status: 'idle', positionFresh: false }, false);
    vi.advanceTimersByTime(20000);
    expect(shown).toEqual([true, false]);
    expect(store.toggle).not.toHaveBeenCalled();
  });
});
