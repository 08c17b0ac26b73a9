// @vitest-environment happy-dom
// Symbol details: the bubble ↔ real-size lock, halos, tracking dots, the card's
// "truncated" items and the "/demo-draw" report.
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { CanvasEditor } from '../../../src/lib/canvas/canvasEditor';
import { PictogramBitmaps } from '../../../src/lib/canvas/pictogramBitmaps';
import { pictogramGeometry } from '../../../src/lib/drawing/symbolMetrics';
import { SizeSwitch } from '../../../src/lib/canvas/sizeSwitch';
import { SymbolLayer } from '../../../src/lib/canvas/symbolLayer';
import { symbolRecords, type RecordInput } from '../../../src/lib/canvas/symbolRecords';
import { checkTruncated, markTruncated } from '../../../src/lib/canvas/truncation';
import { browserTimers } from '../../../src/lib/canvas/tools/tool';
import { PanZoomGesture } from '../../../src/lib/mapview/gestures';
import type { SymbolObject } from '../../../src/lib/mission/model/drawingModel';
import { paletteEntryById } from '../../../src/lib/mission/catalogue/palette';
import { projectionAt60N, recordingModel } from '../drawing/recordingModel';

let clock = 0;
beforeEach(() => {
  vi.useFakeTimers();
  clock = 0;
  document.body.innerHTML = '<div id="c"></div>';
});
afterEach(() => vi.useRealTimers());

describe('bubble ↔ real-size lock', () => {
  it('holds a fresh switch for 200 ms, renders again after 220 ms, then follows the zoom', () => {
    let renders = 0;
    const lock = new SizeSwitch(
      browserTimers,
      () => clock,
      () => renders++
    );
    const T = 0.149;
    // [time, natural bubble state, shown state, transition]
    const rows: [number, boolean, boolean, string | undefined][] = [
      [0, true, true, undefined],
      [10, false, false, 'zooming-in'], // flips: held
      [100, true, false, 'zooming-in'], // back over the threshold within 200 ms: still held
      [209, true, false, 'zooming-in'],
      [210, true, true, 'zooming-out'], // the lock is over: the natural state, held again
      [450, true, true, undefined]
    ];
    for (const [t, natural, bubble, transition] of rows) {
      vi.advanceTimersByTime(t - clock);
      clock = t;
      expect(lock.state(T, natural), `at ${t} ms`).toEqual(
        transition ? { bubble, transition } : { bubble }
      );
    }
    // the second switch (at 210 ms) came before the first one's follow-up and replaced it
    expect(renders).toBe(1);
    lock.state(T, false);
    vi.advanceTimersByTime(219);
    expect(renders).toBe(1);
    vi.advanceTimersByTime(1);
    expect(renders).toBe(2);
    lock.destroy();
  });

  it('thresholds switch apart (vehicles and persons)', () => {
    const lock = new SizeSwitch(
      browserTimers,
      () => clock,
      () => {}
    );
    lock.state(0.149, true);
    lock.state(0.026, true);
    expect(lock.state(0.149, false).transition).toBe('zooming-in');
    expect(lock.state(0.026, true)).toEqual({ bubble: true });
  });
});

const truck = (id: string, extra: Record<string, unknown> = {}): SymbolObject =>
  ({
    id,
    type: 'mapobject',
    properties: { type: 'firetruck', caption: 'A-1', position: { x: 0, y: 0 }, ...extra }
  }) as unknown as SymbolObject;

function records(resolution: number, symbols: SymbolObject[], extra: Partial<RecordInput> = {}) {
  const p = projectionAt60N(resolution);
  const c = p.fromScreenToDrawing(400, 300)!;
  return symbolRecords({
    symbols: symbols.map((s) => ({
      ...s,
      properties: { ...(s.properties as object), position: c }
    })) as SymbolObject[],
    projection: p,
    markerSize: 45,
    selectedId: undefined,
    draggedId: undefined,
    draggedPosition: undefined,
    pictogram: () => undefined,
    vectorUrl: () => '/truck.svg',
    uncommitted: () => false,
    remote: false,
    typeLabel: (t) => t.id,
    ...extra
  });
}

describe('symbol records', () => {
  // at 60° N the ground metres per pixel are half the resolution; a fire engine's threshold is 0.149
  it.each([
    ['a selected bubble', 0.4, 't', 'hires', 'selected', 4],
    ['a selected real-size picture above 0.2 m/px', 0.42, 't', 'hires', 'selected', 4],
    ['a selected real-size picture at 0.1 m/px', 0.2, 't', 'real', 'selected', 3],
    ['an unselected real-size picture: the quiet halo', 0.2, undefined, 'real', 'quiet', 3],
    ['an unselected bubble: none', 0.4, undefined, 'hires', undefined, 4]
  ])('%s', (_n, resolution, selectedId, form, halo, width) => {
    const [r] = records(resolution, [truck('t')], { selectedId });
    expect(r!.form).toBe(form);
    expect(r!.halo).toBe(halo);
    expect(r!.haloWidth).toBe(width);
  });

  it('a real-size picture shown above 0.2 m/px (held by the lock) gets the thin 2.5 px halo', () => {
    const [r] = records(0.5, [truck('t')], {
      selectedId: 't',
      sizeState: () => ({ bubble: false, transition: 'zooming-in' })
    });
    expect(r!.form).toBe('real');
    expect(r!.haloWidth).toBe(2.5);
    expect(r!.classes).toContain('mode-transitioning zooming-in');
  });

  it('a short caption of a real-size vehicle stands 12 px outside its footprint’s front edge', () => {
    // a drawing from above: the footprint is the whole 840 × 250 picture, its front edge
    // the lower long side
    const geometry = pictogramGeometry({
      viewBox: '0 0 840 250',
      meta: { baseLines: 'M 0,0 0,250 840,250', heightLine: 'M 420,250 V 250' }
    });
    const [r] = records(0.1, [truck('t', { caption: 'E1' })], {
      pictogram: () => ({ ...geometry, bitmapUrl: 'blob:engine' })
    });
    expect(r!.form).toBe('real');
    const picture = r!.picture!;
    expect(r!.captionDx).toBeCloseTo(0);
    expect(r!.captionDy).toBeCloseTo(picture.dy + picture.height + 12, 0);
  });

  it('a selected hazard symbol glows instead of a halo', () => {
    const cbrne = { ...truck('h'), properties: { type: 'cbrne' } } as unknown as SymbolObject;
    expect(records(0.4, [cbrne], { selectedId: 'h' })[0]!.halo).toBe('glow');
  });

  it.each([
    ['tracking off', false, undefined, undefined],
    ['placed by hand', true, undefined, 'manual'],
    ['with a fix', true, { lat: 60, lng: 10, at: '2026-01-01T00:00:00Z' }, 'tracked']
  ])('tracking dot: %s', (_n, trackingOn, gpsFix, want) => {
    const s = { ...truck('t'), gpsFix } as SymbolObject;
    expect(records(0.4, [s], { trackingOn, selectedId: 't' })[0]!.tracked).toBe(want);
  });
});

describe('symbol layer', () => {
  const layer = () => new SymbolLayer(document.getElementById('c')!);

  it('the tracking dot stands before the caption text; the caption stays text', () => {
    const l = layer();
    const [r] = records(0.4, [truck('t', { caption: '<b>A-1</b>' })], {
      selectedId: 't',
      trackingOn: true
    });
    l.render([r!], 45);
    const plate = document.querySelector('.caption-plate')!;
    expect(plate.firstElementChild!.className).toBe('tracking-dot manual');
    expect(plate.textContent).toBe('<b>A-1</b>');
    expect(plate.querySelector('b')).toBeNull();
  });

  it.each([
    ['needle', 30.4, 43, 15.2, 1],
    ['flame', 25.6982825, 44.8826275, 12.84914125, 2]
  ])('the %s pin stands on its anchor at its size', (type, w, h, anchorX, paths) => {
    const l = layer();
    const [r] = records(0.4, [truck('p', { type })]);
    l.render([r!], 45);
    const pin = document.querySelector<HTMLElement>('.pin')!;
    const k = 1; // pin scale at the 45 px marker size
    const px = (v: string) => Number.parseFloat(v);
    expect(px(pin.style.width)).toBeCloseTo(w * k, 3);
    expect(px(pin.style.height)).toBeCloseTo(h * k, 3);
    // the anchor (anchorX from the left, at the bottom) is the symbol's centre
    expect(px(pin.style.left) + anchorX * k).toBeCloseTo(r!.box / 2, 3);
    expect(px(pin.style.top) + h * k).toBeCloseTo(r!.box / 2, 3);
    expect(pin.querySelectorAll('path')).toHaveLength(paths);
  });

  it.each([
    ['water', 20, 'icon'],
    ['water', 32, 'icon'],
    ['fieldhospital', 45, 'icon'],
    ['zone', 45, '7']
  ])('a %s bubble at marker size %i shows its %s', (type, size, shown) => {
    const l = layer();
    const [r] = records(0.4, [truck('w', { type, markerValue: '7' })], { markerSize: size });
    l.render([r!], size);
    const bubble = document.querySelector<HTMLElement>('.bubble.circle')!;
    const icon = document.querySelector<SVGSVGElement>('.post-icon');
    if (shown !== 'icon') {
      expect(bubble.textContent).toBe(shown);
      expect(icon).toBeNull();
      return;
    }
    // the icon instead of the value, 88 % of the bubble, on the bubble's centre
    expect(bubble.textContent).toBe('');
    const px = (v: string) => Number.parseFloat(v);
    const side = 0.88 * 1.3 * size;
    expect(px(icon!.style.width)).toBeCloseTo(side, 3);
    expect(px(icon!.style.height)).toBeCloseTo(side, 3);
    expect(px(icon!.style.left) + side / 2).toBeCloseTo(r!.box / 2, 3);
    expect(px(icon!.style.top) + side / 2).toBeCloseTo(r!.box / 2, 3);
  });

  it('quiet halo: 2 px white over 15 % black; the selected halo is blue', () => {
    const l = layer();
    l.render(records(0.2, [truck('t')]), 45);
    const quiet = document.querySelector<HTMLElement>('.selection-halo.quiet')!;
    expect(quiet.style.border).toBe('2px solid white');
    expect(quiet.style.background).toBe('rgba(0, 0, 0, 0.15)');
    l.render(records(0.4, [truck('t')], { selectedId: 't' }), 45);
    const halo = document.querySelector<HTMLElement>('.selection-halo')!;
    expect(halo.classList.contains('quiet')).toBe(false);
    expect(halo.style.border).toBe('4px solid #3e75ff');
  });

  it('while the switch is locked the picture container keeps its size', () => {
    const l = layer();
    const before = records(0.4, [truck('t')])[0]!;
    l.render([before], 45);
    const after = records(0.2, [truck('t')], {
      sizeState: () => ({ bubble: false, transition: 'zooming-in' })
    })[0]!;
    expect(after.box).not.toBe(before.box);
    l.render([after], 45);
    const e = l.elementOf('t')!;
    expect(parseFloat(e.style.width)).toBeCloseTo(before.box, 3);
    expect(e.className).toContain('zooming-in');
    l.render([{ ...after, transition: undefined }], 45);
    expect(parseFloat(e.style.width)).toBeCloseTo(after.box, 3);
  });

  it('a remote render glides the symbols that move and leaves the others as they are', () => {
    const l = layer();
    const [a, b] = records(0.4, [truck('a'), truck('b')]);
    // the first render of a remote change places the symbols without gliding them
    l.render(
      [
        { ...a!, glide: true },
        { ...b!, glide: true }
      ],
      45
    );
    const transition = (id: string) => l.elementOf(id)!.style.transition;
    expect([transition('a'), transition('b')]).toEqual(['', '']);
    l.render(
      [
        { ...a!, glide: true, x: a!.x + 40 },
        { ...b!, glide: true, zIndex: 1 }
      ],
      45
    );
    expect(transition('a')).toBe('left 500ms, top 500ms');
    expect(transition('b')).toBe('');
    // a local render ends any glide
    l.render([{ ...a!, x: a!.x + 40, glide: false }, b!], 45);
    expect(transition('a')).toBe('');
  });
});

describe('card items', () => {
  function card(heights: [number, number][]): HTMLElement {
    const root = document.createElement('div');
    for (const [scroll, client] of heights) {
      const item = document.createElement('div');
      item.className = 'item';
      Object.defineProperty(item, 'scrollHeight', { value: scroll });
      Object.defineProperty(item, 'clientHeight', { value: client });
      root.appendChild(item);
    }
    document.body.appendChild(root);
    return root;
  }

  it('an item whose content is taller than the item is "truncated"', () => {
    const root = card([
      [200, 120],
      [120, 120]
    ]);
    checkTruncated(root, '.item');
    expect([...root.children].map((c) => c.classList.contains('truncated'))).toEqual([true, false]);
  });

  it('is checked two frames after the change and again on a resize', () => {
    const root = card([[200, 120]]);
    const frames: (() => void)[] = [];
    const stop = markTruncated(root, '.item', {
      requestFrame: (f) => frames.push(f),
      cancelFrame: () => {}
    });
    frames.shift()!();
    expect(root.firstElementChild!.classList.contains('truncated')).toBe(false);
    frames.shift()!();
    expect(root.firstElementChild!.classList.contains('truncated')).toBe(true);
    root.firstElementChild!.classList.remove('truncated');
    window.dispatchEvent(new Event('resize'));
    frames.shift()!();
    frames.shift()!();
    expect(root.firstElementChild!.classList.contains('truncated')).toBe(true);
    stop();
  });
});

describe('"/demo-draw"', () => {
  it('is reported once, at the first switch to draw mode of an editor', () => {
    const seen: string[] = [];
    const editor = new CanvasEditor({
      mission: {
        isReadOnly: () => false,
        getPendingObjectIds: () => new Set(),
        onAllChange: () => () => {}
      },
      model: recordingModel().model,
      container: document.getElementById('c')!,
      projection: projectionAt60N(),
      makePanZoom: () => new PanZoomGesture(() => {}),
      hostname: 'app.localhost',
      bitmaps: new PictogramBitmaps(() => {
        throw new Error('none');
      }),
      now: () => clock,
      requestFrame: () => 0,
      cancelFrame: () => {},
      trackPageview: (p) => seen.push(p)
    });
    editor.setMode('view');
    expect(seen).toEqual([]);
    editor.setMode('draw', paletteEntryById('red'));
    editor.setMode('view');
    editor.setMode('draw', paletteEntryById('blue'));
    expect(seen).toEqual(['/demo-draw']);
    editor.destroy();
  });
});
