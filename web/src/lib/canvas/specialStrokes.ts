// The stacked paths of the special line types, widths in screen pixels.
export interface PathStyle {
  stroke: string;
  width: number;
  dash?: string;
  dashOffset?: number;
  cap?: 'butt' | 'round';
}

const FIREHOSE: PathStyle[] = [
  { stroke: '#5a1208', width: 7.5, cap: 'round' },
  { stroke: '#e63b1e', width: 6, cap: 'round' },
  { stroke: '#f76240', width: 3.75, cap: 'round' },
  { stroke: '#ffc8a8', width: 1.5, cap: 'round' }
];
const STUB: PathStyle[] = [
  { stroke: '#1a1a1a', width: 7.5, cap: 'round' },
  { stroke: '#5a5a5a', width: 6, cap: 'round' },
  { stroke: '#9a9a9a', width: 3.75, cap: 'round' },
  { stroke: '#ececec', width: 1.5, cap: 'round' }
];

export const SPECIAL_STYLES: Record<string, PathStyle[]> = {
  'barrier-tape': [
    { stroke: 'rgba(0, 0, 0, 0.61)', width: 8, cap: 'butt' },
    { stroke: '#ffffff', width: 6, cap: 'butt' },
    { stroke: '#e5322f', width: 6, dash: '30 30', dashOffset: 10, cap: 'butt' }
  ],
  'oil-containment-boom': [
    { stroke: 'rgba(0, 0, 0, 0.61)', width: 12, dash: '80 10', cap: 'round' },
    { stroke: '#ff9a2f', width: 8, dash: '80 10', cap: 'round' },
    { stroke: 'rgba(255, 255, 255, 0.3)', width: 4, dash: '80 10', cap: 'round' }
  ],
  watergate: [
    { stroke: '#000000', width: 12, cap: 'round' },
    { stroke: '#ffc800', width: 10, cap: 'round' },
    { stroke: '#111111', width: 10, dash: '2 15', cap: 'butt' }
  ],
  firehose: FIREHOSE,
  'firehose-stub': STUB
};
