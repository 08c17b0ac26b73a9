// Picture files of a photo: the JPEG as taken and its two WebP copies.
import { mediumSize, thumbnailSize, type Size } from './sizes';

export const WEBP_QUALITY = 0.7;
export const JPEG_QUALITY = 0.92;

export class NotAnImage extends Error {
  override readonly name = 'NotAnImage';
  constructor(cause: unknown) {
    super('The chosen file is no picture');
    this.cause = cause;
  }
}

async function decode(blob: Blob): Promise<ImageBitmap> {
  try {
    return await createImageBitmap(blob);
  } catch (error) {
    throw new NotAnImage(error);
  }
}

async function encode(
  bitmap: ImageBitmap,
  size: Size,
  type: string,
  quality: number
): Promise<Blob> {
  const canvas = new OffscreenCanvas(size.width, size.height);
  const context = canvas.getContext('2d');
  if (!context) throw new Error('no 2d context');
  context.imageSmoothingQuality = 'high';
  context.drawImage(bitmap, 0, 0, size.width, size.height);
  const blob = await canvas.convertToBlob({ type, quality });
  if (blob.type !== type) throw new Error(`the browser cannot encode ${type}`);
  return blob;
}

/** The full-size file: the picture itself when it is a JPEG, else re-encoded as one. */
export async function photoFile(picture: Blob, name = 'photo.jpg'): Promise<File> {
  if (picture.type === 'image/jpeg') {
    // A picture that does not decode is no photo, whatever its type says.
    (await decode(picture)).close();
    return new File([picture], name, { type: 'image/jpeg' });
  }
  const bitmap = await decode(picture);
  try {
    const jpeg = await encode(
      bitmap,
      { width: bitmap.width, height: bitmap.height },
      'image/jpeg',
      JPEG_QUALITY
    );
    return new File([jpeg], name, { type: 'image/jpeg' });
  } finally {
    bitmap.close();
  }
}

export interface PhotoCopies {
  medium: File;
  thumbnail: File;
}

/** The medium copy (longer side ≤ 1200 px) and the thumbnail (longer side 200 px), WebP 0.7. */
export async function photoCopies(file: Blob): Promise<PhotoCopies> {
  const bitmap = await decode(file);
  try {
    const size = { width: bitmap.width, height: bitmap.height };
    const [medium, thumbnail] = await Promise.all([
      encode(bitmap, mediumSize(size), 'image/webp', WEBP_QUALITY),
      encode(bitmap, thumbnailSize(size), 'image/webp', WEBP_QUALITY)
    ]);
    return {
      medium: new File([medium], 'medium.webp', { type: 'image/webp' }),
      thumbnail: new File([thumbnail], 'thumbnail.webp', { type: 'image/webp' })
    };
  } finally {
    bitmap.close();
  }
}
