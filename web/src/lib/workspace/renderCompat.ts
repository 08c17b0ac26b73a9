// The render compatibility check: how the browser composites blend modes, read back
// from a small canvas, and the GPU's names, sent to the backend once per page load.
import { getInstallInfo } from '../platform/detect';

export interface BlendProbe {
  name: string;
  x: number;
  y: number;
  /** Expected RGBA. */
  rgba: [number, number, number, number];
}

export const BLEND_PROBES: readonly BlendProbe[] = [
  { name: 'multiply', x: 20, y: 20, rgba: [128, 64, 64, 255] },
  { name: 'screen', x: 100, y: 20, rgba: [128, 191, 128, 255] },
  { name: 'normal', x: 60, y: 90, rgba: [64, 64, 191, 255] },
  { name: 'multiply_screen', x: 60, y: 25, rgba: [128, 159, 64, 255] },
  { name: 'multiply_normal', x: 40, y: 55, rgba: [64, 32, 159, 255] },
  { name: 'screen_normal', x: 80, y: 55, rgba: [64, 96, 191, 255] },
  { name: 'all', x: 60, y: 45, rgba: [64, 80, 159, 255] }
];

export const BLEND_TOLERANCE = 3;
export const BLEND_CANVAS = { width: 120, height: 100 };

export const BLEND_SVG =
  `<svg xmlns="http://www.w3.org/2000/svg" width="120" height="100">` +
  `<rect width="120" height="100" fill="#808080"/>` +
  `<circle cx="40" cy="35" r="30" fill="#FF0000" fill-opacity="0.5" style="mix-blend-mode:multiply"/>` +
  `<circle cx="80" cy="35" r="30" fill="#00FF00" fill-opacity="0.5" style="mix-blend-mode:screen"/>` +
  `<circle cx="60" cy="65" r="30" fill="#0000FF" fill-opacity="0.5"/>` +
  `</svg>`;

export interface BlendReading {
  name: string;
  rgba: number[];
  expected: number[];
  pass: boolean;
}

/** Each probe's reading from the canvas pixels against its expected value. */
export function judgeBlend(pixel: (x: number, y: number) => ArrayLike<number>): {
  readings: BlendReading[];
  passed: boolean;
} {
  const readings = BLEND_PROBES.map((probe) => {
    const rgba = Array.from(pixel(probe.x, probe.y)).slice(0, 4);
    const pass = probe.rgba.every((v, i) => Math.abs((rgba[i] ?? -999) - v) <= BLEND_TOLERANCE);
    return { name: probe.name, rgba, expected: [...probe.rgba], pass };
  });
  return { readings, passed: readings.every((r) => r.pass) };
}

export interface GpuNames {
  vendor: string;
  renderer: string;
}

export function readGpu(): GpuNames {
  try {
    const gl = document.createElement('canvas').getContext('webgl');
    const ext = gl?.getExtension('WEBGL_debug_renderer_info');
    if (!gl || !ext) return { vendor: 'unknown', renderer: 'unknown' };
    return {
      vendor: String(gl.getParameter(ext.UNMASKED_VENDOR_WEBGL)),
      renderer: String(gl.getParameter(ext.UNMASKED_RENDERER_WEBGL))
    };
  } catch {
    return { vendor: 'error', renderer: 'error' };
  }
}

async function drawBlendTest(): Promise<{ readings: BlendReading[]; passed: boolean }> {
  const canvas = document.createElement('canvas');
  canvas.width = BLEND_CANVAS.width;
  canvas.height = BLEND_CANVAS.height;
  const context = canvas.getContext('2d', { willReadFrequently: true });
  if (!context) throw new Error('no 2d canvas');
  const image = new Image();
  image.src = `data:image/svg+xml;charset=utf-8,${encodeURIComponent(BLEND_SVG)}`;
  await image.decode();
  context.drawImage(image, 0, 0);
  return judgeBlend((x, y) => context.getImageData(x, y, 1, 1).data);
}

/** Runs the check and hands the result to the backend log; changes nothing on screen. */
export async function runRenderCompat(
  send: (event: string, payload: Record<string, unknown>) => void
): Promise<void> {
  const gpu = readGpu();
  let blendTest: BlendReading[] | string;
  let passed = false;
  try {
    const result = await drawBlendTest();
    blendTest = result.readings;
    passed = result.passed;
  } catch (error) {
    blendTest = error instanceof Error ? error.message : String(error);
  }
  send('startup.rendercompat', {
    gpu,
    platform: getInstallInfo(),
    userAgent: navigator.userAgent,
    blendTest,
    passedBlendTest: passed
  });
}
