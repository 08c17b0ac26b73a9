// The icons of the posts drawn inside their bubble instead of a marker value: the water
// drop of a water point and the red cross of a casualty collection point. Drawn in code
// on a 24 × 24 box, filled shapes with a light edge so they stand out on the grey bubble
// at every marker size.

export interface PostIcon {
  /** Side of the square the paths are drawn in. */
  size: number;
  /** Back to front: each path with its fill and edge. */
  paths: { d: string; fill: string; stroke?: string; strokeWidth?: number }[];
}

export const WATER_DROP: PostIcon = {
  size: 24,
  paths: [
    {
      d: 'M12 1.5C12 1.5 4.5 10.2 4.5 15.2a7.5 7.5 0 0 0 15 0C19.5 10.2 12 1.5 12 1.5Z',
      fill: 'rgb(30, 120, 200)',
      stroke: 'white',
      strokeWidth: 1.2
    },
    // the shine on the lower left that makes it read as a drop
    {
      d: 'M8.2 15.4a3.8 3.8 0 0 0 3.8 3.8',
      fill: 'none',
      stroke: 'rgb(255 255 255 / 85%)',
      strokeWidth: 1.8
    }
  ]
};

export const RED_CROSS: PostIcon = {
  size: 24,
  paths: [
    {
      d: 'M8.6 2.5h6.8v6.1h6.1v6.8h-6.1v6.1H8.6v-6.1H2.5V8.6h6.1Z',
      fill: 'rgb(220, 20, 30)',
      stroke: 'white',
      strokeWidth: 1.2
    }
  ]
};

/** The icon's share of the bubble's side. */
export const ICON_SHARE = 0.88;
