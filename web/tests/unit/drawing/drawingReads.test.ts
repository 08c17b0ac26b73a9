// The drawing model's reading of a drawing that another client replaced whole: the
// analysis kept between edits is told nothing of what changed, so it reads the drawing
// anew and equals a fresh analysis of it.
import { describe, expect, it } from 'vitest';
import { analyzeDrawing, segmentsOfGraph } from '../../../src/lib/drawing/graph';
import { NetworkAnalysis } from '../../../src/lib/drawing/networkAnalysis';
import { applyObjectPatches } from '../../../src/lib/mission/model/objects';
import type { DrawingProperties } from '../../../src/lib/drawing/types';
import { recordingModel } from './recordingModel';

const chain = (ids: string[], y: number) => ({
  nodes: Object.fromEntries(ids.map((id, i) => [id, { x: i * 10, y, lat: 60, lng: 10 + i }])),
  edges: Object.fromEntries(ids.slice(1).map((id, i) => [`${ids[i]}>${id}`, {}]))
});

const segmentIds = (segments: { nodes: { id: string }[] }[]) =>
  segments.map((s) => s.nodes.map((n) => n.id));

describe.each([
  ['map', true],
  ['floor plan', false]
])('a drawing replaced whole on the %s', (_, onMap) => {
  it('is analysed as it now is', () => {
    const { model, objects } = recordingModel(new Map(), onMap);
    const type = onMap ? 'mapdrawing' : 'floorplan-drawing';
    model.addDrawing('d', { ...chain(['00001', '00002', '00003'], 0), stroke: 'red' });
    const read = () => model.getDrawings()[0]!.properties;
    const analysis = new NetworkAnalysis(read());
    // A first edit makes the analysis's parts; the replacement is the second.
    model.updateDrawing('d', [], { '00002': { x: 10, y: 5, lat: 60, lng: 11 } }, [], []);
    analysis.update(read());
    const body = { ...read(), ...chain(['00007', '00008'], 50) };
    applyObjectPatches(objects, [
      { object_id: 'd', object_type: type, op: 'add', path: '', value: body }
    ]);
    const after: DrawingProperties = read();
    analysis.update(after);
    expect(segmentIds(analysis.segments)).toEqual(
      segmentIds(segmentsOfGraph(analyzeDrawing(after)))
    );
    expect(segmentIds(analysis.segments)).toEqual([['00007', '00008']]);
  });
});
