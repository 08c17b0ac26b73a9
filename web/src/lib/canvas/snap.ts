// The one snap radius of the drawing tools. It is computed as described for the
// drawing canvas: 37.5 times the metres per screen pixel, used as a distance in
// drawing units (on the map 37.5 px times the cosine of the latitude; on a floor plan
// 37.5 px divided by 100 times the plan's units per centimetre).
import type { CanvasProjection } from '../mission/model/projection';

export const SNAP_FACTOR = 37.5;

export const snapRadius = (projection: Pick<CanvasProjection, 'getMetersPerScreenPixel'>): number =>
  SNAP_FACTOR * projection.getMetersPerScreenPixel();
