// @vitest-environment happy-dom
import { describe, expect, it } from 'vitest';
import { DrawingLayer } from '../../../src/lib/canvas/drawingLayer';
import { DrawingLayerState } from '../../../src/lib/canvas/drawingLayerState';
import { SVG_NS } from '../../../src/lib/canvas/keyed';
import type { Drawing } from '../../../src/lib/drawing/types';
import { drawingOf } from '../drawing/fixtures';
import { projectionAt60N } from '../drawing/recordingModel';
import { latlng_to_xy } from '../../../src/lib/mission/model/projection';

const projection = projectionAt60N();
const c = latlng_to_xy(60, 10);
const at = (lines: [number, number][][], stroke: string, id = stroke): Drawing => {
  const d = drawingOf(lines.map((l) => l.map(([x, y]) => [c.x + x, c.y + y] as [number, number])));
  return { id, properties: { ...d, stroke } };
};
const square = (x: number, y: number, s: number): [number, number][] => [
  [x, y],
  [x + s, y],
  [x + s, y + s],
  [x, y + s],
  [x, y]
];
const input = (drawings: Drawing[], extra = {}) => ({
  drawings,
  projection,
  locale: 'en' as const,
  photoMode: false,
  texturePatternId: (id: string) => `texture-t-${id}`,
  ...extra
});

describe('drawing layer state', () => {
  it('caches per drawing by the identity of its properties', () => {
    const state = new DrawingLayerState(projection);
    const red = at([square(0, 0, 100)], 'red');
    const blue = at([square(50, 50, 100)], 'blue');
    const a = state.compute(input([red, blue]));
    const b = state.compute(input([red, blue]));
    expect(b.fills.map((f) => f.d)).toEqual(a.fills.map((f) => f.d));
    // a changed body is recomputed, the untouched one is the same string object
    const moved = {
      ...red,
      properties: {
        ...red.properties,
        nodes: { ...red.properties.nodes, '00000': { x: c.x - 10, y: c.y } }
      }
    };
    const m = state.compute(input([moved, blue]));
    expect(m.fills[0]!.d).not.toBe(a.fills[0]!.d);
    expect(m.fills[1]!.d).toBe(a.fills[1]!.d);
  });

  it('colour fills: multiply for red and blue, screen for white, even-odd in one path', () => {
    const state = new DrawingLayerState(projection);
    const s = state.compute(
      input([at([square(0, 0, 100), square(20, 20, 40)], 'red'), at([square(0, 0, 50)], 'white')])
    );
    expect(s.fills.map((f) => [f.key, f.blend, f.fill, f.opacity])).toEqual([
      ['red', 'multiply', '#E6002E', 0.2],
      ['white', 'screen', '#FFFFFF', 0.5]
    ]);
    expect(s.fills[0]!.d.match(/M/g)).toHaveLength(2); // two rings, one path
  });

  it('an unknown stroke is drawn red with a white border; photo mode dims to 0.4', () => {
    const state = new DrawingLayerState(projection);
    const s = state.compute(
      input(
        [
          at(
            [
              [
                [0, 0],
                [100, 0]
              ]
            ],
            'purple'
          )
        ],
        { photoMode: true }
      )
    );
    expect(s.segments[0]).toMatchObject({
      stroke: 'red',
      strokeWidth: 4,
      borderColor: 'white',
      borderWidth: 8
    });
    expect(s.drawingOpacity).toBe(0.4);
  });

  it('a node without finite coordinates breaks the path; the rest is drawn', () => {
    const state = new DrawingLayerState(projection);
    const d = at(
      [
        [
          [0, 0],
          [100, 0],
          [200, 0]
        ]
      ],
      'red'
    );
    (d.properties.nodes as Record<string, { x: number }>)['00001']!.x = Number.NaN;
    const s = state.compute(input([d]));
    expect(s.segments.every((r) => !/NaN/.test(r.d))).toBe(true);
  });

  it('three hoses at 120° get three couplings about 7.1 px from the junction', () => {
    const state = new DrawingLayerState(projection);
    const r = 100;
    const arm = (deg: number): [number, number] => [
      r * Math.cos((deg * Math.PI) / 180),
      r * Math.sin((deg * Math.PI) / 180)
    ];
    const hose = at(
      [
        [[0, 0], arm(90)],
        [[0, 0], arm(210)],
        [[0, 0], arm(330)]
      ],
      'firehose'
    );
    const s = state.compute(input([hose]));
    const px = projection.getScreenPixelsPerSVGPixel();
    const { offsetX, offsetY } = projection.getOffsets();
    const near = s.firehoseCouplings.filter(
      (k) => Math.hypot(k.x - c.x - offsetX, k.y - c.y - offsetY) * px < 10
    );
    expect(near).toHaveLength(3);
    for (const k of near)
      expect(Math.hypot(k.x - c.x - offsetX, k.y - c.y - offsetY) * px).toBeCloseTo(
        4.5 + 4.5 / Math.tan(Math.PI / 3),
        1
      );
  });

  it('labels a 1234 m line "1,2 km" in Norwegian and "1.2 km" in English', () => {
    const state = new DrawingLayerState(projection);
    const k = 1 / Math.cos((60 * Math.PI) / 180); // drawing units per metre at 60° N
    const line = at(
      [
        [
          [0, 0],
          [1234 * k, 0]
        ]
      ],
      'red'
    );
    expect(state.compute(input([line], { locale: 'nb' })).lengthLabels.map((l) => l.text)).toEqual([
      '1,2 km'
    ]);
    expect(state.compute(input([line])).lengthLabels.map((l) => l.text)).toEqual(['1.2 km']);
  });
});

describe('drawing layer templates', () => {
  function mount(drawings: () => Drawing[], view = projection) {
    const svg = document.createElementNS(SVG_NS, 'svg');
    const group = document.createElementNS(SVG_NS, 'g');
    const multiply = document.createElementNS(SVG_NS, 'g');
    svg.append(multiply, group);
    document.body.appendChild(svg);
    const layer = new DrawingLayer({
      projection: view,
      getDrawings: drawings,
      group,
      multiplyParent: multiply,
      locale: () => 'en',
      requestFrame: () => 0,
      cancelFrame: () => {},
      random: () => 0.5
    });
    return { layer, group, multiply };
  }

  it('renders multiply fills into their own parent and keeps elements across renders', () => {
    let list = [at([square(0, 0, 100)], 'red'), at([square(50, 50, 100)], 'blue')];
    const { layer, multiply, group } = mount(() => list);
    layer.render(true);
    const paths = [...multiply.querySelectorAll('path')];
    expect(paths).toHaveLength(2);
    expect(paths[0]!.getAttribute('fill-rule')).toBe('evenodd');
    layer.render(true);
    expect([...multiply.querySelectorAll('path')]).toEqual(paths); // same elements
    list = [list[1]!];
    layer.render(true);
    expect(multiply.querySelectorAll('path')).toHaveLength(1);
    expect(group.querySelector('.strokes path')).not.toBeNull();
    layer.destroy();
    expect(group.querySelector('.drawing-layer')).toBeNull();
  });

  it('previews draw over unchanged drawings; a changed drawing or view under them is drawn too', () => {
    const computed: number[] = [];
    const red = at([square(0, 0, 100)], 'red');
    let list = [red];
    const view = projectionAt60N();
    const { layer, group } = mount(() => list, view);
    const compute = DrawingLayerState.prototype.compute;
    DrawingLayerState.prototype.compute = function (this: DrawingLayerState, i) {
      computed.push(i.drawings.length);
      return compute.call(this, i);
    };
    try {
      layer.render(true);
      const preview = (n: number) =>
        layer.setTransientSegments([
          { id: 'p', nodes: [c, { x: c.x + n, y: c.y }], style: { stroke: 'blue' } }
        ]);
      for (let n = 10; n <= 50; n += 10) {
        preview(n);
        layer.render(true);
      }
      expect(computed).toHaveLength(1);
      expect(group.querySelectorAll('.transient path')).toHaveLength(1);
      // the document changes between two moves of the stroke
      list = [red, at([square(200, 0, 50)], 'blue')];
      preview(60);
      layer.render(true);
      expect(computed).toEqual([1, 2]);
      expect(group.querySelectorAll('.strokes path')).toHaveLength(2);
      view.setViewState(c.x, c.y, 0.25);
      preview(70);
      layer.render(true);
      expect(computed).toEqual([1, 2, 2]);
    } finally {
      DrawingLayerState.prototype.compute = compute;
    }
  });

  it('texture patterns are named by the layer tag and the entry', () => {
    const { layer } = mount(() => []);
    expect(layer.getTexturePatternId('flame')).toMatch(/^texture-[0-9a-z]{6}-flame$/);
  });

  it('a zoom step moves a label without writing its text again; a new length rewrites it', () => {
    const view = projectionAt60N(0.5);
    const group = document.createElementNS(SVG_NS, 'g');
    document.body.appendChild(group);
    let list = [
      at(
        [
          [
            [0, 0],
            [500, 0]
          ]
        ],
        'red'
      )
    ];
    const layer = new DrawingLayer({
      projection: view,
      getDrawings: () => list,
      group,
      multiplyParent: document.createElementNS(SVG_NS, 'g'),
      locale: () => 'en',
      requestFrame: () => 0,
      cancelFrame: () => {},
      random: () => 0.5
    });
    layer.render(true);
    const label = group.querySelector('.length-label')!;
    const span = label.querySelector('tspan')!;
    const before = label.getAttribute('transform');
    expect(before).toContain('scale(0.5 -0.5)');
    view.setViewState(c.x, c.y, 0.25);
    layer.render(true);
    expect(group.querySelector('.length-label')).toBe(label);
    expect(label.getAttribute('transform')).toBe(before!.replace('0.5 -0.5', '0.25 -0.25'));
    expect(label.querySelector('tspan')).toBe(span);
    list = [
      at(
        [
          [
            [0, 0],
            [3000, 0]
          ]
        ],
        'red'
      )
    ];
    layer.render(true);
    expect(label.querySelector('text')!.textContent).toMatch(/^1.5 km$/);
    expect(label.querySelector('tspan')).not.toBe(span);
  });

  it('labels are text, never markup', () => {
    const { layer, group } = mount(() => [
      at(
        [
          [
            [0, 0],
            [500, 0]
          ]
        ],
        'red'
      )
    ]);
    layer.render(true);
    const text = group.querySelector('.length-label text')!;
    expect(text.textContent).toMatch(/m$/);
    expect(text.querySelector('script')).toBeNull();
  });
});
