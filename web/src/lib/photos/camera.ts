// The camera's rules: which device, which error text, and how a picture is taken.
import { JPEG_QUALITY } from './encode';

export interface DeviceInfo {
  deviceId: string;
  label: string;
}

/** The first device whose label names the back camera, else the first. */
export function preferredDevice<D extends DeviceInfo>(devices: readonly D[]): D | undefined {
  return devices.find((d) => /back|rear|environment/i.test(d.label)) ?? devices[0];
}

export const isFrontCamera = (label: string): boolean => /front|user|facetime/i.test(label);

export const NO_CAMERA_DEVICES = 'No camera devices found';

export interface CameraErrorTexts {
  denied: string;
  notFound: string;
  failed: (message: string) => string;
  unknown: string;
}

export type CameraError = { text: string; denied: boolean };

/** The text shown for a start failure. */
export function cameraErrorText(error: unknown, texts: CameraErrorTexts): CameraError {
  const name = (error as { name?: unknown } | null)?.name;
  if (name === 'NotAllowedError' || name === 'SecurityError' || name === 'PermissionDeniedError')
    return { text: texts.denied, denied: true };
  if (
    name === 'NotFoundError' ||
    name === 'DevicesNotFoundError' ||
    name === 'OverconstrainedError'
  )
    return { text: texts.notFound, denied: false };
  if (error instanceof Error || (typeof error === 'object' && error !== null && 'message' in error))
    return { text: texts.failed(String((error as Error).message)), denied: false };
  return { text: texts.unknown, denied: false };
}

export interface MediaDevicesLike {
  getUserMedia(constraints: MediaStreamConstraints): Promise<MediaStream>;
  enumerateDevices(): Promise<MediaDeviceInfo[]>;
}

/** Asks once for any environment-facing stream so that labels become readable, then lists cameras. */
export async function listCameras(media: MediaDevicesLike): Promise<MediaDeviceInfo[]> {
  const probe = await media.getUserMedia({ video: { facingMode: 'environment' }, audio: false });
  probe.getTracks().forEach((t) => t.stop());
  const devices = (await media.enumerateDevices()).filter((d) => d.kind === 'videoinput');
  if (devices.length === 0) {
    const error = new Error(NO_CAMERA_DEVICES);
    error.name = 'NotFoundError';
    throw error;
  }
  return devices;
}

export function openCamera(media: MediaDevicesLike, deviceId: string): Promise<MediaStream> {
  return media.getUserMedia({
    video: { deviceId: { exact: deviceId }, width: { ideal: 1920 }, height: { ideal: 1080 } },
    audio: false
  });
}

interface StillCapture {
  takePhoto(): Promise<Blob>;
}
type StillCaptureClass = new (track: MediaStreamTrack) => StillCapture;

/** The full-resolution still where the platform offers it, else the current video frame. */
export async function takePicture(
  track: MediaStreamTrack,
  video: HTMLVideoElement,
  still: StillCaptureClass | undefined = (globalThis as { ImageCapture?: StillCaptureClass })
    .ImageCapture
): Promise<Blob> {
  if (still) {
    try {
      return await new still(track).takePhoto();
    } catch (error) {
      console.warn('[camera] still capture failed, using the video frame:', error);
    }
  }
  return videoFrame(video);
}

export async function videoFrame(video: HTMLVideoElement): Promise<Blob> {
  const canvas = document.createElement('canvas');
  canvas.width = video.videoWidth;
  canvas.height = video.videoHeight;
  const context = canvas.getContext('2d');
  if (!context) throw new Error('no 2d context');
  context.drawImage(video, 0, 0, canvas.width, canvas.height);
  return canvasJpeg(canvas);
}

export function canvasJpeg(canvas: HTMLCanvasElement): Promise<Blob> {
  return new Promise((resolve, reject) =>
    canvas.toBlob(
      (blob) => (blob ? resolve(blob) : reject(new Error('JPEG encode failed'))),
      'image/jpeg',
      JPEG_QUALITY
    )
  );
}

/** The picture turned by a multiple of 90°, as JPEG 0.92. */
export async function rotatePicture(picture: Blob, degrees: number): Promise<Blob> {
  const turn = ((degrees % 360) + 360) % 360;
  if (turn === 0) return picture;
  const bitmap = await createImageBitmap(picture);
  try {
    const swap = turn === 90 || turn === 270;
    const canvas = document.createElement('canvas');
    canvas.width = swap ? bitmap.height : bitmap.width;
    canvas.height = swap ? bitmap.width : bitmap.height;
    const context = canvas.getContext('2d');
    if (!context) throw new Error('no 2d context');
    context.translate(canvas.width / 2, canvas.height / 2);
    context.rotate((turn * Math.PI) / 180);
    context.drawImage(bitmap, -bitmap.width / 2, -bitmap.height / 2);
    return await canvasJpeg(canvas);
  } finally {
    bitmap.close();
  }
}

/** A part of the picture, as JPEG 0.92. */
export async function cropPicture(
  picture: Blob,
  rect: { left: number; top: number; right: number; bottom: number }
): Promise<Blob> {
  const bitmap = await createImageBitmap(picture);
  try {
    const canvas = document.createElement('canvas');
    canvas.width = Math.max(1, Math.round(rect.right - rect.left));
    canvas.height = Math.max(1, Math.round(rect.bottom - rect.top));
    const context = canvas.getContext('2d');
    if (!context) throw new Error('no 2d context');
    context.drawImage(bitmap, -rect.left, -rect.top);
    return await canvasJpeg(canvas);
  } finally {
    bitmap.close();
  }
}
