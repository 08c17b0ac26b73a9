// The photos of a canvas, oldest first, and what the gallery and viewer load of each.
import { photoTime } from './photoTime';

export interface PhotoEntry {
  id: string;
  time: number;
  thumbnail?: string;
  medium?: string;
  full?: string;
  /** The stored picture ratio of older photos (width / height), when finite. */
  ratio?: number;
}

const name = (v: unknown) => (typeof v === 'string' && v !== '' ? v : undefined);
const positive = (v: unknown): v is number => typeof v === 'number' && Number.isFinite(v) && v > 0;

export function photoEntries(
  objects: readonly { id: string; properties: Record<string, unknown> }[],
  now: () => number = Date.now
): PhotoEntry[] {
  return objects
    .filter((o) => o.properties['type'] === 'photo' && o.properties['deleted'] !== true)
    .map((o) => {
      const p = o.properties;
      return {
        id: o.id,
        time: photoTime(p, now),
        thumbnail: name(p['thumbnailBlobName']),
        medium: name(p['mediumBlobName']),
        full: name(p['blobName']),
        ratio: positive(p['width']) && positive(p['height']) ? p['width'] / p['height'] : undefined
      };
    })
    .sort((a, b) => a.time - b.time || (a.id < b.id ? -1 : a.id > b.id ? 1 : 0));
}

/** The main picture: the medium file, else the full-size one. */
export const mainName = (photo: PhotoEntry): string | undefined => photo.medium ?? photo.full;
