// The one parameter set of stroke recognition (screen pixels and milliseconds).

export interface StrokeParameters {
  corner: {
    W: number;
    W_scale_behind: number;
    W_scale_factor: number;
    absSpeedGate: number;
    relSpeedDip: number;
    minTurnAngle: number;
    mergeRadiusPx: number;
    strawThreshold: number;
    multiscaleThreshold: number;
  };
  line: {
    trimFraction: number;
    baseTolerance: number;
    lengthFactor: number;
    speedFactor: number;
    maxTolerance: number;
  };
  curve: {
    baseTolerance: number;
    slopFactor: number;
    maxTolerance: number;
    lambda: number;
    knotDistancePx: number;
  };
  preview: { wetPolyLineHeadPx: number };
}

export const STROKE_PARAMETERS: StrokeParameters = {
  corner: {
    W: 6,
    W_scale_behind: 30,
    W_scale_factor: 3,
    absSpeedGate: 0.05,
    relSpeedDip: 0.07,
    minTurnAngle: 5,
    mergeRadiusPx: 0,
    strawThreshold: 0.85,
    multiscaleThreshold: 0.97
  },
  line: {
    trimFraction: 0.1,
    baseTolerance: 1,
    lengthFactor: 0.05,
    speedFactor: 30,
    maxTolerance: 20
  },
  curve: { baseTolerance: 5, slopFactor: 50, maxTolerance: 20, lambda: 100, knotDistancePx: 10 },
  preview: { wetPolyLineHeadPx: 30 }
};
