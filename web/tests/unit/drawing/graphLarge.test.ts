// Graph reading on large drawings and without side effects on the stored properties.
import { describe, expect, it } from 'vitest';
import {
  analyzeDrawing,
  facesOf,
  readEdges,
  segmentsOfGraph
} from '../../../src/lib/drawing/graph';
import { formatNodeId } from '../../../src/lib/drawing/nodeIds';
import { edgeKey } from '../../../src/lib/mission/model/objects';
import type { DrawingEdge, DrawingNode, DrawingProperties } from '../../../src/lib/drawing/types';

/** `rings` regular 100-gons of radius 100 side by side, with compact edges on odd rings. */
function rings(count: number): DrawingProperties {
  const nodes: Record<string, DrawingNode> = {};
  const edges: Record<string, DrawingEdge> = {};
  for (let k = 0; k < count; k++) {
    for (let i = 0; i < 100; i++) {
      const id = formatNodeId(k * 100 + i);
      const next = formatNodeId(k * 100 + ((i + 1) % 100));
      const t = (i / 100) * 2 * Math.PI;
      nodes[id] = { x: k * 300 + 100 * Math.cos(t), y: 100 * Math.sin(t) };
      if (k % 2 === 1) nodes[id].n = next;
      else edges[edgeKey(id, next)] = {};
    }
  }
  return { nodes, edges, stroke: 'red' };
}

describe('large drawings', () => {
  // 6,000 nodes: beyond the sizes where hash tables change their layout.
  const props = rings(60);
  const g = analyzeDrawing(props);
  const polygon = (100 / 2) * 100 ** 2 * Math.sin((2 * Math.PI) / 100);

  it('finds every ring as one closed segment and one face', () => {
    const segments = segmentsOfGraph(g);
    expect(segments).toHaveLength(60);
    for (const s of segments) {
      expect(s.edges).toHaveLength(100);
      expect(s.nodes[0]).toBe(s.nodes[100]);
    }
    const faces = facesOf(g);
    expect(faces).toHaveLength(60);
    for (const f of faces) expect(Math.abs(f.area)).toBeCloseTo(polygon, 6);
  });

  it('gives the same views for a graph copied out of its maps', () => {
    const copy = { ...g };
    expect(segmentsOfGraph(copy)).toEqual(segmentsOfGraph(g));
    expect(facesOf(copy)).toEqual(facesOf(g));
  });
});

describe('reading edges', () => {
  it('leaves the stored properties as they are', () => {
    const props: DrawingProperties = {
      nodes: {
        '00001': { x: 0, y: 0, n: '00002' },
        '00002': { x: 10, y: 0, n: '00001' },
        '00003': { x: 10, y: 10, n: '00002' }
      },
      edges: { '00001>00002': {}, '00002>00003': { width: 4 } }
    };
    const before = structuredClone(props);
    const first = readEdges(props);
    expect(props).toEqual(before);
    expect(first.get('00001>00002')).toEqual({ storedInNode: '00001' });
    expect(first.get('00002>00003')).toEqual({ width: 4 });
    expect(readEdges(props)).toEqual(first);
    const g = analyzeDrawing(props);
    expect(props).toEqual(before);
    expect(g.edges.find((e) => e.key === '00001>00002')!.storedInNode).toBe('00001');
  });
});
