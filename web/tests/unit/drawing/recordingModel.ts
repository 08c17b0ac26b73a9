// A drawing model over an in-memory document that records every patch and
// every commit, and a projection at 60° N.
import { CanvasDrawingModel } from '../../../src/lib/mission/model/drawingModel';
import {
  applyObjectPatches,
  type ObjectMap,
  type ObjectPatch
} from '../../../src/lib/mission/model/objects';
import { latlng_to_xy, MapProjection } from '../../../src/lib/mission/model/projection';

export interface Recording {
  objects: ObjectMap;
  patches: ObjectPatch[][];
  commits: ObjectPatch[][];
  model: CanvasDrawingModel;
}

/** The model of the map canvas, or of a floor plan's when `onMap` is false. */
export function recordingModel(objects: ObjectMap = new Map(), onMap = true): Recording {
  const rec: Recording = { objects, patches: [], commits: [], model: undefined as never };
  let pending: ObjectPatch[] = [];
  rec.model = new CanvasDrawingModel(
    {
      getObjects: () => objects,
      getObjectsByType: (type) => [...objects.values()].filter((o) => o.type === type),
      schedulePatches: (patches) => {
        applyObjectPatches(objects, patches);
        rec.patches.push(patches);
        pending.push(...patches);
      },
      commit: () => {
        rec.commits.push(pending);
        pending = [];
      }
    },
    onMap
      ? { canvasId: 'm', objectType: 'mapobject', drawingType: 'mapdrawing' }
      : { canvasId: 'plan', objectType: 'floorplan-object', drawingType: 'floorplan-drawing' }
  );
  return rec;
}

/** A map projection of an 800 × 600 container centred at 60° N, 10° E, 0.5 m per pixel. */
export function projectionAt60N(resolution = 0.5): MapProjection {
  const c = latlng_to_xy(60, 10);
  const p = new MapProjection({ clientWidth: 800, clientHeight: 600 }, c);
  p.setViewState(c.x, c.y, resolution);
  return p;
}
