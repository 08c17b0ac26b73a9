// @vitest-environment happy-dom
// The pointer pipeline: hub → handler chain → recognisers → pan and zoom, on fake timers.
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { pointerStateController, type PointerHub } from '../../../src/lib/canvas/pointerHub';
import { clickOrDragMiddleware } from '../../../src/lib/canvas/recogniser';
import { HandlerChain, panZoomHandler } from '../../../src/lib/canvas/handlerChain';
import { PanZoomGesture } from '../../../src/lib/mapview/gestures';

let el: HTMLDivElement;
let clock = 0;
let hub: PointerHub;

function fire(
  type: string,
  id: number,
  x: number,
  y: number,
  target: EventTarget = el,
  extra = {}
) {
  const e = new PointerEvent(type, {
    pointerId: id,
    clientX: x,
    clientY: y,
    bubbles: true,
    cancelable: true,
    pointerType: 'touch',
    ...extra
  });
  (type === 'pointerdown' ? target : window).dispatchEvent(e);
  return e;
}

beforeEach(() => {
  clock = 0;
  document.body.innerHTML =
    '<div id="c"><span id="inner"></span><div data-map-pointer-ignore><button id="b"></button></div></div>';
  el = document.getElementById('c') as HTMLDivElement;
  hub = pointerStateController(el, { now: () => clock, hostname: 'app.localhost' });
});
afterEach(() => hub.destroy());

function recorder() {
  const log: string[] = [];
  const r = clickOrDragMiddleware({
    threshold: 5,
    singlePointerOnly: true,
    filter: (e) => !e.ctrlKey,
    onDown: () => log.push('down'),
    onDragStart: () => log.push('start'),
    onDragMove: (e) => log.push(`move ${e.x}`),
    onDragSuccess: () => log.push('success'),
    onDragAbort: () => log.push('abort'),
    onDragDone: () => log.push('done'),
    onClick: () => log.push('click')
  });
  return { r, log };
}

describe('recogniser sequences', () => {
  const table: [string, (r: ReturnType<typeof recorder>['r']) => void, string[]][] = [
    [
      'a press without movement is a click',
      () => {
        fire('pointerdown', 1, 10, 10);
        fire('pointerup', 1, 11, 10);
      },
      ['down', 'click']
    ],
    [
      'a drag passes the threshold, moves and ends',
      () => {
        fire('pointerdown', 1, 10, 10);
        fire('pointermove', 1, 12, 10);
        fire('pointermove', 1, 20, 10);
        fire('pointermove', 1, 30, 10);
        fire('pointerup', 1, 31, 10);
      },
      ['down', 'start', 'move 20', 'move 30', 'move 31', 'success', 'done']
    ],
    [
      'a cancel during a drag aborts it',
      () => {
        fire('pointerdown', 1, 10, 10);
        fire('pointermove', 1, 30, 10);
        fire('pointercancel', 1, 30, 10);
      },
      ['down', 'start', 'move 30', 'abort', 'done']
    ],
    [
      'a second pointer aborts the drag and stops tracking',
      () => {
        fire('pointerdown', 1, 10, 10);
        fire('pointermove', 1, 30, 10);
        fire('pointerdown', 2, 100, 10);
        fire('pointermove', 1, 40, 10);
        fire('pointerup', 1, 40, 10);
      },
      ['down', 'start', 'move 30', 'abort', 'done']
    ],
    [
      'deactivate mid-drag aborts by the same path',
      (r) => {
        fire('pointerdown', 1, 10, 10);
        fire('pointermove', 1, 30, 10);
        r.deactivate();
        fire('pointermove', 1, 40, 10);
      },
      ['down', 'start', 'move 30', 'abort', 'done']
    ],
    [
      'the filter refuses a press with Control',
      () => {
        fire('pointerdown', 1, 10, 10, el, { ctrlKey: true });
        fire('pointermove', 1, 30, 10);
        fire('pointerup', 1, 30, 10);
      },
      []
    ],
    [
      'window blur cancels the tracked pointer',
      () => {
        fire('pointerdown', 1, 10, 10);
        fire('pointermove', 1, 30, 10);
        window.dispatchEvent(new Event('blur'));
        fire('pointerup', 1, 30, 10);
      },
      ['down', 'start', 'move 30', 'abort', 'done']
    ],
    [
      'a press on an ignored overlay is not tracked',
      () => {
        fire('pointerdown', 1, 10, 10, document.getElementById('b')!);
        fire('pointerup', 1, 10, 10);
      },
      []
    ]
  ];
  it.each(table)('%s', (_name, act, expected) => {
    const { r, log } = recorder();
    r.activate();
    hub.observe(r);
    act(r);
    expect(log).toEqual(expected);
  });

  it('a stale pointer is cancelled at the next press', () => {
    const cancels: number[] = [];
    hub.observe({ onPointerCancel: (e) => cancels.push(e.pointerId) });
    fire('pointerdown', 1, 10, 10);
    clock = 15001;
    fire('pointerdown', 2, 10, 10);
    expect(cancels).toEqual([1]);
    expect(hub.getState().size).toBe(1);
  });

  it('a pointer whose element left the page is cancelled at the next press', () => {
    const cancels: number[] = [];
    hub.observe({ onPointerCancel: (e) => cancels.push(e.pointerId) });
    const inner = document.getElementById('inner')!;
    fire('pointerdown', 1, 10, 10, inner);
    inner.remove();
    clock = 100;
    fire('pointerdown', 2, 10, 10);
    expect(cancels).toEqual([1]);
  });

  it('an idle pointer younger than the time-out stays', () => {
    const cancels: number[] = [];
    hub.observe({ onPointerCancel: (e) => cancels.push(e.pointerId) });
    fire('pointerdown', 1, 10, 10);
    clock = 15000;
    fire('pointerdown', 2, 10, 10);
    expect(cancels).toEqual([]);
  });
});

it('a hub on an overlay takes the presses inside it', () => {
  const overlay = document.querySelector('[data-map-pointer-ignore]') as HTMLElement;
  const inner = pointerStateController(overlay, { hostname: 'app.localhost' });
  const downs: number[] = [];
  inner.observe({ onPointerDown: (e) => downs.push(e.pointerId) });
  fire('pointerdown', 7, 1, 1, document.getElementById('b')!);
  expect(downs).toEqual([7]);
  expect(hub.getState().size).toBe(0); // the canvas hub left it alone
  inner.destroy();
});

describe('context menu by host', () => {
  it.each([
    ['localhost', false],
    ['app.localhost', true],
    ['web.localhost', true],
    ['127.0.0.1', true]
  ])('%s: default prevented %s', (hostname, prevented) => {
    hub.destroy();
    hub = pointerStateController(el, { hostname });
    const e = new MouseEvent('contextmenu', { bubbles: true, cancelable: true });
    el.dispatchEvent(e);
    expect(e.defaultPrevented).toBe(prevented);
  });
});

describe('handler chain', () => {
  it('the tool sees the pointer first; navigation gets the second finger and pinches', () => {
    const pans: number[][] = [];
    const gesture = new PanZoomGesture((dx, dy, scale) => pans.push([dx, dy, scale]));
    const { r, log } = recorder();
    const chain = new HandlerChain(hub, [r, panZoomHandler(gesture, (x, y) => ({ x, y }))]);
    chain.add();
    fire('pointerdown', 1, 10, 10);
    fire('pointermove', 1, 40, 10);
    expect(pans).toEqual([]); // the recogniser stopped the move
    fire('pointerdown', 2, 100, 10);
    fire('pointermove', 2, 140, 10);
    expect(log.slice(-2)).toEqual(['abort', 'done']);
    expect(pans.length).toBe(1);
    expect(pans[0]![2]).toBeGreaterThan(1);
    chain.remove();
    fire('pointermove', 2, 180, 10);
    expect(pans.length).toBe(1);
  });

  it('a recogniser whose up an earlier one kept takes the next press as a fresh one', () => {
    // the first takes presses at x 10 only (as the symbol tool takes presses on the selected symbol)
    const first = clickOrDragMiddleware({
      threshold: 2,
      singlePointerOnly: true,
      filter: (e) => e.x === 10
    });
    const { r, log } = recorder();
    const chain = new HandlerChain(hub, [first, r]);
    chain.add();
    fire('pointerdown', 1, 10, 10);
    fire('pointerup', 1, 10, 10); // kept by the first
    fire('pointerdown', 1, 50, 10);
    fire('pointerup', 1, 50, 10);
    expect(log).toEqual(['down', 'down', 'click']);
    chain.remove();
  });

  it('remove deactivates: a drag in progress is aborted', () => {
    const { r, log } = recorder();
    const chain = new HandlerChain(hub, [r]);
    chain.add();
    fire('pointerdown', 1, 10, 10);
    fire('pointermove', 1, 40, 10);
    chain.remove();
    expect(log.slice(-2)).toEqual(['abort', 'done']);
  });

  it('destroy cancels every pointer and drops the observers', () => {
    const seen: string[] = [];
    hub.observe({
      onPointerCancel: () => seen.push('cancel'),
      onPointerMove: () => seen.push('move')
    });
    fire('pointerdown', 1, 10, 10);
    hub.destroy();
    fire('pointermove', 1, 20, 10);
    expect(seen).toEqual(['cancel']);
  });
});

describe('fake timers', () => {
  beforeEach(() => vi.useFakeTimers());
  afterEach(() => vi.useRealTimers());
  it('a hidden page cancels every tracked pointer', () => {
    const cancels: number[] = [];
    hub.observe({ onPointerCancel: (e) => cancels.push(e.pointerId) });
    fire('pointerdown', 1, 10, 10);
    fire('pointerdown', 2, 10, 10);
    Object.defineProperty(document, 'visibilityState', { value: 'hidden', configurable: true });
    document.dispatchEvent(new Event('visibilitychange'));
    Object.defineProperty(document, 'visibilityState', { value: 'visible', configurable: true });
    expect(cancels.sort()).toEqual([1, 2]);
  });
});
