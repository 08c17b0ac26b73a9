import { describe, expect, it } from 'vitest';
import {
  cameraErrorText,
  isFrontCamera,
  listCameras,
  preferredDevice
} from '../../../src/lib/photos/camera';
import {
  fitPicture,
  initialCrop,
  moveEdge,
  panZoom,
  controlsSide
} from '../../../src/lib/photos/crop';

const texts = {
  denied: 'denied',
  notFound: 'not found',
  failed: (message: string) => `failed: ${message}`,
  unknown: 'unknown'
};

describe('camera rules', () => {
  it.each([
    [['Integrated', 'Camera BACK 0'], 'Camera BACK 0'],
    [['front', 'Rear wide'], 'Rear wide'],
    [['a', 'b'], 'a']
  ])('prefers %j → %s', (labels, expected) => {
    expect(preferredDevice(labels.map((label) => ({ deviceId: label, label })))?.label).toBe(
      expected
    );
  });

  it.each([
    ['FaceTime HD', true],
    ['camera2 1, facing front', true],
    ['User-facing', true],
    ['Back camera', false]
  ])('%s is front: %s', (label, front) => {
    expect(isFrontCamera(label)).toBe(front);
  });

  it.each([
    [Object.assign(new Error('x'), { name: 'NotAllowedError' }), 'denied', true],
    [Object.assign(new Error('x'), { name: 'NotFoundError' }), 'not found', false],
    [new Error('busy'), 'failed: busy', false],
    ['a string', 'unknown', false]
  ])('%s → %s', (error, text, denied) => {
    expect(cameraErrorText(error, texts)).toEqual({ text, denied });
  });

  it('fails without video inputs after stopping the probe stream', async () => {
    let stopped = 0;
    const media = {
      getUserMedia: async () => ({ getTracks: () => [{ stop: () => stopped++ }] }) as never,
      enumerateDevices: async () => [{ kind: 'audioinput', deviceId: 'm', label: 'mic' }] as never
    };
    await expect(listCameras(media)).rejects.toThrow('No camera devices found');
    expect(stopped).toBe(1);
  });
});

describe('crop editor geometry', () => {
  const picture = { width: 4000, height: 3000 };
  const view = { width: 840, height: 640 };
  const place = fitPicture(picture, view);

  it('fits with a 20 px margin and starts the crop 50 screen px inside', () => {
    expect(place.scale).toBe(0.2);
    const crop = initialCrop(picture, view, place);
    expect(crop.left).toBeCloseTo(250);
    expect(crop.top).toBeCloseTo(250);
    expect(crop.right).toBeCloseTo(3750);
  });

  it('keeps two edges 50 picture px apart and inside the picture', () => {
    const crop = { left: 100, top: 100, right: 1000, bottom: 1000 };
    expect(moveEdge(crop, 'left', 990, picture).left).toBe(950);
    expect(moveEdge(crop, 'right', -5, picture).right).toBe(150);
    expect(moveEdge(crop, 'bottom', 9999, picture).bottom).toBe(3000);
  });

  it('limits one zoom step to 2× and keeps the picture covering the crop', () => {
    const cropScreen = { left: 100, top: 100, right: 500, bottom: 400 };
    const zoomed = panZoom(place, picture, cropScreen, 50, { x: 300, y: 250 }, { dx: 0, dy: 0 });
    expect(zoomed.scale).toBeCloseTo(0.4);
    const out = panZoom(place, picture, cropScreen, 0.01, { x: 300, y: 250 }, { dx: 5000, dy: 0 });
    expect(out.scale).toBeCloseTo(0.1);
    expect(out.x).toBeLessThanOrEqual(cropScreen.left);
    expect(out.x + picture.width * out.scale).toBeGreaterThanOrEqual(cropScreen.right - 1e-9);
  });

  it('puts the controls where the picture stays larger', () => {
    expect(controlsSide({ width: 4000, height: 3000 }, { width: 400, height: 900 })).toBe('bottom');
    expect(controlsSide({ width: 3000, height: 4000 }, { width: 1200, height: 600 })).toBe('right');
  });
});
