// The one way the interface makes a map: a browser or machine without WebGL 2 cannot,
// and that is an answer the caller shows (MapCannotDraw), never an uncaught error that
// takes the page down.
import * as maplibregl from 'maplibre-gl';

export type MapCreation =
  { ok: true; map: maplibregl.Map } | { ok: false; error: MapCannotDrawError };

/** The map library could not make its drawing context (no WebGL 2, no GPU process). */
export class MapCannotDrawError extends Error {
  override readonly name = 'MapCannotDrawError';
  constructor(readonly reason: unknown) {
    super(`The map cannot be drawn: ${reason instanceof Error ? reason.message : String(reason)}`);
  }
}

/** Makes a map, or says why it cannot be drawn. */
export function createMap(
  options: maplibregl.MapOptions,
  make: (options: maplibregl.MapOptions) => maplibregl.Map = (o) => new maplibregl.Map(o)
): MapCreation {
  try {
    return { ok: true, map: make(options) };
  } catch (error) {
    console.warn('The map cannot be drawn:', error);
    return { ok: false, error: new MapCannotDrawError(error) };
  }
}
