// The editor's square frame in the middle of the map, and the area it covers.
export interface Frame {
  side: number;
  marginX: number;
  marginY: number;
}

export function frameOf(width: number, height: number): Frame {
  const side = Math.max(0, Math.min(width, height) - 60);
  return {
    side,
    marginX: Math.max(0, (width - side) / 2),
    marginY: Math.max(0, (height - side) / 2)
  };
}

/** The two corners to unproject: lower-left and upper-right, in container pixels. */
export function frameCorners(width: number, height: number): [[number, number], [number, number]] {
  const f = frameOf(width, height);
  return [
    [f.marginX, height - f.marginY],
    [width - f.marginX, f.marginY]
  ];
}

export const MIN_SPAN_DEGREES = 0.0001;
