// The helicopter picture of the landing site, drawn in code on a 52 × 52 box: a
// rescue helicopter from the side with its main rotor, tail rotor and skids.

export const HELICOPTER_SIZE = 52;

/** Back to front: each path with its fill. */
export const HELICOPTER_PATHS: readonly { d: string; fill: string }[] = [
  // tail boom, then the body with its window
  { d: 'M35,20.5 L47,18.5 V22 L35,26.5 Z', fill: '#c62828' },
  {
    d: 'M11,24.5 C11,18.5 17,15.5 25,15.5 C32.5,15.5 36.5,19 37.5,24 C38,29.5 34,32 25.5,32 H17 C13.5,32 11,29 11,24.5 Z',
    fill: '#d32f2f'
  },
  { d: 'M13.2,23.5 C13.8,19.8 16.8,17.6 21,17.5 V23.5 Z', fill: '#bfe3f5' },
  // rotor mast and main rotor, tail rotor
  { d: 'M23.5,11 H26.5 V15.8 H23.5 Z', fill: '#333333' },
  { d: 'M3,8.5 H49 V11 H3 Z', fill: '#333333' },
  { d: 'M45.8,13.5 H48.6 V26.5 H45.8 Z', fill: '#333333' },
  // legs and skid
  { d: 'M17.5,32 H20 V36 H17.5 Z M29.5,32 H32 V36 H29.5 Z', fill: '#333333' },
  { d: 'M10,36 H38.5 C40,36 40.8,37 40.8,38.5 H10 Z', fill: '#333333' }
];
