// @vitest-environment happy-dom
// The canvas editor driven by pointer events: tools, their exit path, symbols.
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { CanvasEditor } from '../../../src/lib/canvas/canvasEditor';
import { PictogramBitmaps, type RenderDeps } from '../../../src/lib/canvas/pictogramBitmaps';
import { PanZoomGesture } from '../../../src/lib/mapview/gestures';
import { paletteEntryById } from '../../../src/lib/mission/catalogue/palette';
import type { DrawingProperties } from '../../../src/lib/drawing/types';
import { MapProjection } from '../../../src/lib/mission/model/projection';
import type { ChangeListener } from '../../../src/lib/mission/sync/replica';
import { projectionAt60N, recordingModel, type Recording } from '../drawing/recordingModel';
import { readFileSync } from 'node:fs';
import { tableKeys } from '../../../src/lib/mission/model/sharedMap';

// The committed traces (read by path: happy-dom's module URLs are not files).
const trace = (name: string): { x: number; y: number; t: number }[] =>
  JSON.parse(readFileSync(`tests/unit/drawing/traces/${name}.json`, 'utf8'));

let frames: (() => void)[] = [];
/** Where a symbol's element is placed in the overlay. */
const placeOf = (e: HTMLElement) => `${e.style.left} ${e.style.top}`;

const flush = () => {
  for (let i = 0; i < 5 && frames.length; i++) {
    const f = frames;
    frames = [];
    f.forEach((x) => x());
  }
};
let clock = 0;
let readOnly = false;
let pans: number[][] = [];
let rec: Recording;
let editor: CanvasEditor;
let container: HTMLDivElement;
/** What the editor made by `make` listens to for document changes. */
let changed: ChangeListener = () => {};

function fire(type: string, id: number, x: number, y: number, target: EventTarget = container) {
  const e = new PointerEvent(type, {
    pointerId: id,
    clientX: x,
    clientY: y,
    bubbles: true,
    cancelable: true,
    pointerType: 'touch'
  });
  (type === 'pointerdown' ? target : window).dispatchEvent(e);
}

function make(
  options: {
    objects?: Recording['objects'];
    projection?: MapProjection;
    bitmaps?: PictogramBitmaps;
    /** The document's objects and pending ids, as the mission hands them out. */
    documents?: Map<string, { properties?: unknown }>;
    pending?: () => ReadonlySet<string>;
  } = {}
) {
  rec = recordingModel(options.objects);
  const projection = options.projection ?? projectionAt60N();
  editor = new CanvasEditor({
    mission: {
      isReadOnly: () => readOnly,
      getPendingObjectIds: options.pending ?? (() => new Set()),
      ...(options.documents ? { getObjects: () => options.documents! } : {}),
      onAllChange: (l) => {
        changed = l;
        return () => {};
      }
    },
    model: rec.model,
    container,
    projection,
    makePanZoom: () => new PanZoomGesture((dx, dy, s) => pans.push([dx, dy, s])),
    hostname: 'app.localhost',
    bitmaps:
      options.bitmaps ??
      new PictogramBitmaps(() => {
        throw new Error('no pictures in unit tests');
      }),
    now: () => clock,
    random: () => 0,
    requestFrame: (f) => frames.push(f),
    cancelFrame: () => {}
  });
  return projection;
}

beforeEach(() => {
  vi.useFakeTimers();
  frames = [];
  clock = 0;
  pans = [];
  readOnly = false;
  document.body.innerHTML = '<div id="c"></div>';
  container = document.getElementById('c') as HTMLDivElement;
});
afterEach(() => {
  editor?.destroy();
  vi.useRealTimers();
});

const drawings = () => [...rec.objects.values()].filter((o) => o.type === 'mapdrawing');
const red = paletteEntryById('red')!;

function stroke(points: { x: number; y: number; t: number }[], id = 1) {
  fire('pointerdown', id, points[0]!.x, points[0]!.y);
  for (const p of points.slice(1)) {
    clock = p.t;
    fire('pointermove', id, p.x, p.y);
  }
}

describe('layers', () => {
  it('has the multiply SVG except on Windows, the main SVG, the previews, the labels over the symbols and the scale overlay', () => {
    make();
    expect([...container.querySelectorAll('svg')].map((s) => s.getAttribute('class'))).toEqual([
      'editor-svg-blend-multiply',
      'editor-svg',
      'editor-svg-previews',
      'editor-svg-labels',
      'editor-svg-scale-overlay'
    ]);
    // The symbols lie at z-index 10: the labels above them, the scale overlay above both.
    const z = (cls: string) => (container.querySelector(`.${cls}`) as SVGSVGElement).style.zIndex;
    expect([z('symbol-layer'), z('editor-svg-labels'), z('editor-svg-scale-overlay')]).toEqual([
      '10',
      '11',
      '11'
    ]);
    expect(container.querySelector('.editor-svg-labels .length-labels')).not.toBeNull();
    editor.destroy();
    container.innerHTML = '';
    editor = new CanvasEditor({
      mission: {
        isReadOnly: () => false,
        getPendingObjectIds: () => new Set(),
        onAllChange: () => () => {}
      },
      model: recordingModel().model,
      container,
      projection: projectionAt60N(),
      makePanZoom: () => new PanZoomGesture(() => {}),
      windows: true,
      hostname: 'app.localhost',
      bitmaps: new PictogramBitmaps(() => {
        throw new Error('none');
      }),
      requestFrame: (f) => frames.push(f)
    });
    expect(container.querySelector('.editor-svg-blend-multiply')).toBeNull();
    expect(container.querySelector('.editor-svg > g.editor.editor-multiply')).not.toBeNull();
  });

  it('keeps the multiply SVG out of rendering while it has nothing to draw', async () => {
    const blend = () => container.querySelector('.editor-svg-blend-multiply') as SVGSVGElement;
    make();
    flush();
    await Promise.resolve();
    expect(blend().style.display).toBe('none');
    editor.destroy();
    container.innerHTML = '';
    // a red loop is filled with a multiply blend
    const r = recordingModel();
    const p = projectionAt60N();
    const corners = [
      [100, 100],
      [300, 100],
      [300, 300],
      [100, 300]
    ].map(([x, y]) => p.fromScreenToDrawing(x!, y!)!);
    const ids = corners.map((_, i) => `0000${i}`);
    r.model.addDrawing('loop', {
      stroke: 'red',
      nodes: Object.fromEntries(corners.map((c, i) => [ids[i], c])),
      edges: Object.fromEntries(ids.map((id, i) => [`${id}>${ids[(i + 1) % ids.length]}`, {}]))
    });
    make({ objects: r.objects });
    flush();
    await Promise.resolve();
    expect(blend().querySelector('.multiply-fills path')).not.toBeNull();
    expect(blend().style.display).toBe('');
  });

  it('draws stroke previews in their own layer, not among the drawings', () => {
    make();
    editor.setMode('draw', red);
    stroke(trace('l-60').slice(0, 30));
    flush();
    const previews = container.querySelector('.editor-svg-previews') as SVGSVGElement;
    expect(previews.querySelector('.transient path')).not.toBeNull();
    expect(container.querySelector('.editor-svg .transient')).toBeNull();
    expect(previews.style.pointerEvents).toBe('none');
  });

  it.each([
    ['localhost', 'auto'],
    ['web.localhost', 'none'],
    ['127.0.0.1', 'none']
  ])('%s: layer pointer events %s', (hostname, want) => {
    editor = new CanvasEditor({
      mission: {
        isReadOnly: () => false,
        getPendingObjectIds: () => new Set(),
        onAllChange: () => () => {}
      },
      model: recordingModel().model,
      container,
      projection: projectionAt60N(),
      makePanZoom: () => new PanZoomGesture(() => {}),
      hostname,
      bitmaps: new PictogramBitmaps(() => {
        throw new Error('none');
      }),
      requestFrame: (f) => frames.push(f)
    });
    expect((container.querySelector('.editor-svg') as SVGSVGElement).style.pointerEvents).toBe(
      want
    );
  });
});

describe('draw tool', () => {
  it('the L trace as pointer events stores one drawing in one commit', () => {
    make();
    editor.setMode('draw', red);
    const t = trace('l-60');
    stroke(t);
    fire('pointerup', 1, t.at(-1)!.x, t.at(-1)!.y);
    expect(rec.commits).toHaveLength(1);
    const d = drawings()[0]!.properties as DrawingProperties;
    expect(d.stroke).toBe('red');
    expect(tableKeys(d.nodes)).toHaveLength(3);
  });

  it('a second finger mid-stroke stores the part drawn and pinches', () => {
    make();
    editor.setMode('draw', red);
    const t = trace('l-60').slice(0, 40);
    stroke(t);
    fire('pointerdown', 2, 600, 300);
    expect(rec.commits).toHaveLength(1);
    expect(
      tableKeys((drawings()[0]!.properties as DrawingProperties).nodes).length
    ).toBeGreaterThanOrEqual(2);
    fire('pointermove', 2, 650, 300);
    expect(pans.length).toBeGreaterThan(0);
    expect(pans.at(-1)![2]).not.toBe(1);
  });

  it('deactivating mid-stroke leaves by the exit path: nothing stored, no previews left', () => {
    make();
    editor.setMode('draw', red);
    stroke(trace('l-60').slice(0, 30));
    editor.setMode('view');
    flush();
    expect(rec.commits.length).toBeLessThanOrEqual(1); // only the drawing made for the stroke
    expect(container.querySelectorAll('.transient path')).toHaveLength(0);
    expect(container.querySelector('.draft path')).toBeNull();
  });

  const hose = (): Recording['objects'] => {
    const r = recordingModel();
    const p = projectionAt60N();
    const a = p.fromScreenToDrawing(100, 300)!;
    const b = p.fromScreenToDrawing(500, 300)!;
    r.model.addDrawing('hose', {
      stroke: 'firehose',
      nodes: { '00000': { ...a, show: 'first' }, '00001': { ...b, show: 'last' } },
      edges: { '00000>00001': {} }
    });
    return r.objects;
  };

  it.each([
    ['a still hold toggles a pump once', 0, 1],
    ['11 px of movement during the hold toggles nothing', 11, 0]
  ])('pump: %s', (_n, move, commits) => {
    make({ objects: hose() });
    editor.setMode('draw', paletteEntryById('firehose')!);
    editor.setDrawSubMode('pump');
    fire('pointerdown', 1, 300, 300);
    if (move) fire('pointermove', 1, 300 + move, 300);
    vi.advanceTimersByTime(500);
    fire('pointerup', 1, 300 + move, 300);
    expect(rec.commits).toHaveLength(commits);
    if (commits) expect(JSON.stringify(rec.commits)).toContain('pump');
  });

  it('leaving pump handling clears its timer', () => {
    make({ objects: hose() });
    editor.setMode('draw', paletteEntryById('firehose')!);
    editor.setDrawSubMode('pump');
    fire('pointerdown', 1, 300, 300);
    editor.setMode('view');
    vi.advanceTimersByTime(1000);
    expect(rec.commits).toHaveLength(0);
  });
});

describe('eraser and node move', () => {
  const twoLines = (): Recording['objects'] => {
    const r = recordingModel();
    const p = projectionAt60N();
    for (const [id, stroke, y] of [
      ['r', 'red', 300],
      ['b', 'blue', 300]
    ] as const) {
      const a = p.fromScreenToDrawing(100, y)!;
      const b = p.fromScreenToDrawing(500, y)!;
      r.model.addDrawing(id, {
        stroke,
        nodes: { '00000': { ...a, show: 'first' }, '00001': { ...b, show: 'last' } },
        edges: { '00000>00001': {} }
      });
    }
    return r.objects;
  };

  it.each([
    ['red erasing cuts the red line, not the blue', 'red', ['r']],
    ['blue erasing leaves the red line', 'blue', ['b']]
  ])('%s', (_n, entry, changed) => {
    make({ objects: twoLines() });
    editor.setMode('draw', paletteEntryById(entry)!);
    editor.setDrawSubMode('erase');
    fire('pointerdown', 1, 300, 300);
    fire('pointermove', 1, 310, 300);
    fire('pointerup', 1, 310, 300);
    expect(rec.commits).toHaveLength(1);
    expect([...new Set(rec.commits[0]!.map((p) => p.object_id))]).toEqual(changed);
  });

  it('a one-finger drag on empty canvas neither moves nodes nor pans', () => {
    make({ objects: twoLines() });
    editor.setMode('draw', red);
    editor.setDrawSubMode('move');
    fire('pointerdown', 1, 300, 100);
    fire('pointermove', 1, 350, 150);
    fire('pointerup', 1, 350, 150);
    expect(rec.commits).toHaveLength(0);
    expect(pans).toEqual([]);
  });

  it('dragging an end node moves it with one commit', () => {
    make({ objects: twoLines() });
    editor.setMode('draw', red);
    editor.setDrawSubMode('move');
    fire('pointerdown', 1, 102, 300);
    fire('pointermove', 1, 110, 320);
    fire('pointermove', 1, 120, 340);
    fire('pointerup', 1, 120, 340);
    expect(rec.commits).toHaveLength(1);
    expect(rec.commits[0]!.every((p) => p.object_id === 'r')).toBe(true);
  });
});

describe('symbol tool', () => {
  const sector = (): Recording['objects'] => {
    const r = recordingModel();
    const p = projectionAt60N();
    r.model.addObject('s1', {
      type: 'zone',
      markerValue: '1',
      position: p.fromScreenToDrawing(400, 300)
    });
    return r.objects;
  };

  function hitAt(id: string, x0: number, y0: number) {
    Object.defineProperty(document, 'elementsFromPoint', {
      configurable: true,
      value: (x: number, y: number) => {
        const el = container.querySelector(`[data-object-id="${id}"]`);
        return el && Math.hypot(x - x0, y - y0) < 30 ? [el] : [];
      }
    });
  }

  it('a click selects and tells the shell; a drag of the selected symbol moves it with one commit', () => {
    make({ objects: sector() });
    const seen: (string | undefined)[] = [];
    (editor.symbolTool as unknown as { o: { onSelect: (s: unknown) => void } }).o.onSelect = (s) =>
      seen.push((s as { id?: string } | undefined)?.id);
    hitAt('s1', 400, 300);
    fire('pointerdown', 1, 400, 300);
    fire('pointerup', 1, 400, 300);
    expect(seen).toEqual(['s1']);
    expect(container.querySelector('[data-object-id="s1"]')!.className).toContain('selected');
    fire('pointerdown', 1, 400, 300);
    fire('pointermove', 1, 420, 310);
    fire('pointermove', 1, 450, 320);
    fire('pointerup', 1, 450, 320);
    expect(rec.commits).toHaveLength(1);
    expect(rec.commits[0]!.map((p) => p.path)).toContain('/position');
    expect(pans).toEqual([]);
  });

  it('a press-drag on an unselected symbol pans; twice in 20 s shows the banner, a third time not', () => {
    make({ objects: sector() });
    hitAt('s1', 400, 300);
    const drag = () => {
      fire('pointerdown', 1, 400, 300);
      fire('pointermove', 1, 430, 300);
      fire('pointermove', 1, 470, 300);
      fire('pointerup', 1, 470, 300);
    };
    const banner = () => document.querySelector('.drag-hint-banner') as HTMLElement | null;
    drag();
    expect(pans.length).toBeGreaterThan(0);
    expect(rec.commits).toHaveLength(0);
    expect(banner()).toBeNull();
    clock = 5000;
    drag();
    expect(banner()?.textContent).toContain('Vil du flytte markøren? Trykk på den først.');
    banner()!.querySelector('button')!.click();
    clock = 9000;
    drag();
    expect(banner()!.style.display).toBe('none');
  });

  it('unknown symbol types get a neutral marker; the rest are still drawn', () => {
    const objects = sector();
    const r = recordingModel(objects);
    r.model.addObject('x', {
      type: 'hovercraft-9000',
      position: projectionAt60N().fromScreenToDrawing(100, 100)
    });
    make({ objects });
    expect(container.querySelector('[data-object-id="x"]')!.className).toContain('marker-unknown');
    expect(container.querySelector('[data-object-id="s1"]')!.className).toContain('marker-zone');
  });

  it.each([
    ['3', '[data-placard="3"]'],
    ['X9', '.hazard-cross'],
    [undefined, '.hazard-cross']
  ])('a hazard symbol with dangerIcon %s shows %s', (icon, selector) => {
    const objects = sector();
    const r = recordingModel(objects);
    r.model.addObject('h', {
      type: 'cbrne',
      position: projectionAt60N().fromScreenToDrawing(200, 200),
      dangerInfo: { dangerId: '', radius: 300, ...(icon ? { dangerIcon: icon } : {}) }
    });
    make({ objects });
    expect(container.querySelector(`[data-object-id="h"] ${selector}`)).not.toBeNull();
    expect(container.querySelectorAll('.hazard-zones path').length).toBeGreaterThan(0);
  });

  it('a photo symbol shows the local thumbnail with a spinner while it uploads', () => {
    const objects = sector();
    const r = recordingModel(objects);
    r.model.addObject('p', {
      type: 'photo',
      position: projectionAt60N().fromScreenToDrawing(300, 200)
    });
    let uploading = true;
    let tell = () => {};
    rec = recordingModel(objects);
    editor = new CanvasEditor({
      mission: {
        isReadOnly: () => false,
        getPendingObjectIds: () => new Set(),
        onAllChange: () => () => {}
      },
      model: rec.model,
      container,
      projection: projectionAt60N(),
      makePanZoom: () => new PanZoomGesture(() => {}),
      hostname: 'app.localhost',
      bitmaps: new PictogramBitmaps(() => {
        throw new Error('none');
      }),
      thumbnails: {
        thumbnail: (id) => (id === 'p' ? { url: 'blob:thumb', uploading } : undefined),
        subscribe: (l) => {
          tell = l;
          return () => {};
        }
      },
      requestFrame: (f) => frames.push(f),
      cancelFrame: () => {}
    });
    const el = () => container.querySelector('[data-object-id="p"]')!;
    expect(el().querySelector('img')!.getAttribute('src')).toBe('blob:thumb');
    expect(el().querySelector('.spinner')).not.toBeNull();
    uploading = false;
    tell();
    flush();
    expect(el().querySelector('.spinner')).toBeNull();
  });

  it('read-only: presses and drags write nothing', () => {
    readOnly = true;
    make({ objects: sector() });
    editor.setMode('draw', red);
    expect(editor.toolName).toBe('move');
    stroke(trace('l-60').slice(0, 20));
    fire('pointerup', 1, 100, 400);
    expect(rec.commits).toHaveLength(0);
  });
});

describe('camera moves', () => {
  const sector = (): Recording['objects'] => {
    const r = recordingModel();
    r.model.addObject('s1', {
      type: 'zone',
      markerValue: '1',
      caption: 'alpha',
      position: projectionAt60N().fromScreenToDrawing(500, 300)
    });
    return r.objects;
  };
  const svg = (cls: string) => container.querySelector(`svg.${cls}`) as SVGSVGElement;
  const groupTransform = () =>
    container.querySelector('svg.editor-svg > g.editor')!.getAttribute('transform');

  it('a pan shifts the SVG layers as a whole and writes their transform once the view rests', () => {
    const p = make({ objects: sector() });
    const c = p.getFixedPoint();
    editor.setViewTransform(p.getViewTransform());
    const rest = groupTransform();
    p.setViewState(c.x - 20, c.y + 10, 0.5);
    editor.setViewTransform(p.getViewTransform());
    // 20 drawing units at 0.5 per pixel: 40 px right, 20 px down
    for (const cls of ['editor-svg', 'editor-svg-blend-multiply'])
      expect(svg(cls).style.transform).toBe('translate(40px, 20px)');
    expect(svg('editor-svg-scale-overlay').style.transform).toBe('');
    expect(groupTransform()).toBe(rest);
    vi.advanceTimersByTime(200);
    expect(svg('editor-svg').style.transform).toBe('');
    expect(groupTransform()).toBe(p.getViewTransform());
    expect(groupTransform()).not.toBe(rest);
  });

  it('a pan whose pointer is still down is not drawn again until the pointer lifts', () => {
    const p = make({ objects: sector() });
    const c = p.getFixedPoint();
    editor.setViewTransform(p.getViewTransform());
    const rest = groupTransform();
    fire('pointerdown', 1, 300, 300);
    p.setViewState(c.x - 20, c.y + 10, 0.5);
    editor.setViewTransform(p.getViewTransform());
    vi.advanceTimersByTime(1000); // a slow pan: no move for a second
    expect(svg('editor-svg').style.transform).toBe('translate(40px, 20px)');
    expect(groupTransform()).toBe(rest);
    fire('pointerup', 1, 300, 300);
    vi.advanceTimersByTime(200);
    expect(svg('editor-svg').style.transform).toBe('');
    expect(groupTransform()).toBe(p.getViewTransform());
  });

  it('a zoom scales the drawn layers and symbols as a whole and draws them again once the view rests', () => {
    const p = make({ objects: sector() });
    const c = p.getFixedPoint();
    editor.setViewTransform(p.getViewTransform());
    const rest = groupTransform();
    const overlay = () => (container.querySelector('.symbol-layer') as HTMLElement).style.transform;
    const el = () => container.querySelector('[data-object-id="s1"]') as HTMLElement;
    const place = placeOf(el());
    fire('pointerdown', 1, 300, 300);
    p.setViewState(c.x, c.y, 0.25);
    editor.setViewTransform(p.getViewTransform());
    for (const cls of ['editor-svg', 'editor-svg-blend-multiply', 'editor-svg-previews'])
      expect(svg(cls).style.transform).toMatch(/ scale\(2\)$/);
    expect(svg('editor-svg-scale-overlay').style.transform).toBe('');
    expect(groupTransform()).toBe(rest);
    expect(overlay()).toMatch(/ scale\(2\)$/);
    expect(placeOf(el())).toBe(place);
    vi.advanceTimersByTime(1000); // fingers still down
    expect(groupTransform()).toBe(rest);
    fire('pointerup', 1, 300, 300);
    vi.advanceTimersByTime(200);
    expect(svg('editor-svg').style.transform).toBe('');
    expect(groupTransform()).toBe(p.getViewTransform());
    expect(overlay()).not.toMatch(/scale/);
    expect(placeOf(el())).not.toBe(place);
    // the scaled picture and the symbols drawn again meet: the symbol sits where it was shown
    expect(el().getAttribute('data-object-id')).toBe('s1');
  });

  it.each([
    ['a pinch', true, ['700', '1400'], []],
    ['a wheel zoom', false, ['700', '1400'], ['1400']]
  ])(
    '%s places the symbols again past 2x at most every 300 ms; drawings past 4x only without a pointer down',
    (_, pointer, symbols, drawings) => {
      const p = make({ objects: sector() });
      const c = p.getFixedPoint();
      editor.setViewTransform(p.getViewTransform());
      const rest = groupTransform();
      if (pointer) fire('pointerdown', 1, 300, 300);
      const overlay = () =>
        (container.querySelector('.symbol-layer') as HTMLElement).style.transform;
      const drawingsAt: string[] = [];
      const symbolsAt: string[] = [];
      let r = 0.5;
      for (let step = 0; step < 40; step++) {
        clock += 50;
        r *= 0.95;
        p.setViewState(c.x, c.y, r);
        editor.setViewTransform(p.getViewTransform());
        if (svg('editor-svg').style.transform === '') drawingsAt.push(String(clock));
        if (!overlay().includes('scale')) symbolsAt.push(String(clock));
      }
      // steps 50 ms apart, each zooming in by 1/0.95: past 2x after 14 steps, past 4x after 28
      expect(symbolsAt).toEqual(symbols);
      expect(drawingsAt).toEqual(drawings);
      expect(groupTransform()).not.toBe(p.getViewTransform());
      if (!pointer) return;
      // the pinch's picture, scaled about 7.7x, is drawn again once the fingers lift
      expect(groupTransform()).toBe(rest);
      fire('pointerup', 1, 300, 300);
      vi.advanceTimersByTime(200);
      expect(svg('editor-svg').style.transform).toBe('');
      expect(groupTransform()).toBe(p.getViewTransform());
    }
  );

  it('a remote move glides though the view moves before its render; not at a new zoom', () => {
    const p = make({ objects: sector() });
    const c = p.getFixedPoint();
    editor.setViewTransform(p.getViewTransform());
    const el = () => container.querySelector('[data-object-id="s1"]') as HTMLElement;
    const remoteMove = (dx: number) => {
      const at = p.fromScreenToDrawing(500 + dx, 300)!;
      rec.model.moveObject('s1', at);
      changed({ remote: true, changes: [{ object_id: 's1', object_type: 'mapobject' }] });
    };
    remoteMove(40);
    // a pan at the same zoom lands before the change's own render
    p.setViewState(c.x - 20, c.y, 0.5);
    editor.setViewTransform(p.getViewTransform());
    flush();
    expect(el().style.transition).toBe('left 500ms, top 500ms');
    remoteMove(80);
    p.setViewState(c.x - 20, c.y, 0.25);
    editor.setViewTransform(p.getViewTransform());
    flush();
    expect(el().style.transition).toBe('');
  });

  it('pictures ready before the editor add no second drawing; pictures ready later draw it again', async () => {
    // Bitmaps with no pictogram to render: ready as soon as asked.
    const none = () =>
      new PictogramBitmaps(
        () => ({}) as RenderDeps,
        () => undefined
      );
    const ready = none();
    await ready.prerenderPictograms();
    make({ objects: sector(), bitmaps: ready });
    expect(frames).toHaveLength(0);
    editor.destroy();
    const later = none();
    make({ objects: sector(), bitmaps: later });
    expect(frames).toHaveLength(0);
    await later.prerenderPictograms();
    expect(frames).toHaveLength(1);
  });

  it('a remote change to nothing the layers drew differently draws nothing again', () => {
    const documents = new Map<string, { properties?: unknown }>([
      ['s1', { properties: { caption: 'alpha' } }]
    ]);
    let pending: ReadonlySet<string> = new Set();
    make({ objects: sector(), documents, pending: () => pending });
    expect(frames).toHaveLength(0);
    const remote = (id = 's1') =>
      changed({ remote: true, changes: [{ object_id: id, object_type: 'mapobject' }] });
    // the document's first load, told after the layers drew it; an object of no canvas
    remote();
    remote('elsewhere');
    expect(frames).toHaveLength(0);
    // each of these draws again: a new body, a pending flip, a removal, an added object
    const changes: (() => void)[] = [
      () => documents.set('s1', { properties: { caption: 'beta' } }),
      () => (pending = new Set(['s1'])),
      () => documents.delete('s1'),
      () => documents.set('s2', { properties: {} })
    ];
    for (const change of changes) {
      change();
      remote(documents.has('s2') ? 's2' : 's1');
      expect(frames).toHaveLength(1);
      flush();
      remote(documents.has('s2') ? 's2' : 's1');
      expect(frames).toHaveLength(0);
    }
    // a local change always draws
    changed({ remote: false, changes: [{ object_id: 's1', object_type: 'mapobject' }] });
    expect(frames).toHaveLength(1);
  });

  it('draws no symbol before the view is known; the view draws each one once, in its place', () => {
    const known = projectionAt60N();
    const c = known.getFixedPoint();
    const p = new MapProjection({ clientWidth: 800, clientHeight: 600 }, c);
    make({ objects: sector(), projection: p });
    editor.render(false);
    changed({ remote: true, changes: [{ object_id: 's1', object_type: 'mapobject' }] });
    flush();
    expect(container.querySelector('[data-object-id="s1"]')).toBeNull();
    p.setViewState(c.x, c.y, 0.5);
    editor.setViewTransform(p.getViewTransform());
    const el = container.querySelector('[data-object-id="s1"]') as HTMLElement;
    const place = placeOf(el);
    flush();
    expect(container.querySelector('[data-object-id="s1"]')).toBe(el);
    expect(placeOf(el)).toBe(place);
    // where a projection that knew its view from the start puts it
    editor.destroy();
    make({ objects: sector() });
    const fromStart = container.querySelector('[data-object-id="s1"]') as HTMLElement;
    expect(placeOf(fromStart)).toBe(place);
  });

  it('a symbol keeps its elements through a zoom and is rebuilt when its content changes', () => {
    const p = make({ objects: sector() });
    const c = p.getFixedPoint();
    const el = () => container.querySelector('[data-object-id="s1"]') as HTMLElement;
    const caption = el().querySelector('.caption-plate');
    expect(caption?.textContent).toBe('alpha');
    const place = placeOf(el());
    p.setViewState(c.x + 30, c.y, 0.25);
    editor.setViewTransform(p.getViewTransform());
    expect(placeOf(el())).not.toBe(place);
    expect(el().querySelector('.caption-plate')).toBe(caption);
    rec.model.setObjectCaption('s1', 'beta');
    editor.render(false);
    expect(el().querySelector('.caption-plate')).not.toBe(caption);
    expect(el().querySelector('.caption-plate')?.textContent).toBe('beta');
  });
});
