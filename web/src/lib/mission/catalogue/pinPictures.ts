// The pictures of the two pin types, drawn in code: the red map pin and the flame of
// the seat of fire. Sizes are in pixels at the normal marker size; a pin stands on the
// point `anchorX` from its left edge at its bottom.

export interface PinPicture {
  width: number;
  height: number;
  anchorX: number;
  /** Back to front: each path with its fill. */
  paths: { d: string; fill: string }[];
}

const NEEDLE: PinPicture = {
  width: 30.4,
  height: 43,
  anchorX: 15.2,
  paths: [
    {
      d: 'M15.2,43 C15.2,43 0,24 0,15.2 A15.2,15.2 0 0,1 30.4,15.2 C30.4,24 15.2,43 15.2,43 Z',
      fill: '#e53935'
    }
  ]
};

const FLAME: PinPicture = {
  width: 25.6982825,
  height: 44.8826275,
  anchorX: 12.84914125,
  paths: [
    {
      d:
        'M12.85,44.88 C5,44.88 0,39 0,32 C0,24 5,19 7,12 C8,16 9,18 11,19 C11,12 14,5 19,0 ' +
        'C18,7 21,12 23.5,17 C25,20.5 25.7,25 25.7,31 C25.7,39 20.5,44.88 12.85,44.88 Z',
      fill: '#e8401c'
    },
    {
      d:
        'M12.85,44.88 C8.5,44.88 5.5,41.5 5.5,37 C5.5,32 8.5,29 10,25 C11,28 12,29.5 13.5,30.5 ' +
        'C14,27 15.5,24.5 17.5,22.5 C18,26 20.2,29.5 20.2,35 C20.2,41 17,44.88 12.85,44.88 Z',
      fill: '#ffc02e'
    }
  ]
};

/** The picture of a pin type ("flame" or the map pin). */
export const pinPicture = (typeId: string | undefined): PinPicture =>
  typeId === 'flame' ? FLAME : NEEDLE;
