// Sectors of the incident organisation: zone symbols with a leader, on the map or on
// the organisation's own canvas.
import type { DocumentObject } from '../mission/model/objects';
import { MAP_CANVAS_ID, SECTOR_CANVAS_ID } from '../mission/model/drawingModel';
import { normalizeCallsign } from '../mission/catalogue/objectTypes';

const text = (v: unknown): string => (typeof v === 'string' ? v.trim() : '');

/** The caption, else "Sector 3" for a numeric marker, else the marker, else "Sector". */
export function sectorDisplayName(caption: unknown, markerValue: unknown, sectorWord: string) {
  const name = text(caption);
  if (name !== '') return name;
  const marker = typeof markerValue === 'number' ? String(markerValue) : text(markerValue);
  if (/^\d+$/.test(marker)) return `${sectorWord} ${marker}`;
  return marker !== '' ? marker : sectorWord;
}

export const hasLeader = (o: DocumentObject): boolean => text(o.properties?.leader) !== '';

export const sectorsWithLeader = (zones: readonly DocumentObject[]): DocumentObject[] =>
  zones.filter(hasLeader);

export const mapSectors = (zones: readonly DocumentObject[]): DocumentObject[] =>
  zones.filter((z) => z.properties?.canvasId !== SECTOR_CANVAS_ID);

export const isGeographic = (zone: DocumentObject): boolean =>
  zone.properties?.canvasId !== SECTOR_CANVAS_ID;

export const validSectorId = (
  id: unknown,
  sectors: readonly DocumentObject[]
): string | undefined =>
  typeof id === 'string' && sectors.some((s) => s.id === id) ? id : undefined;

const numericAware = new Intl.Collator(undefined, { numeric: true, sensitivity: 'base' });

/** The normalised captions of the map's symbols in a sector, sorted numeric-aware. */
export function sectorMembers(sectorId: string, objects: Iterable<DocumentObject>): string[] {
  const out: string[] = [];
  for (const o of objects) {
    const p = o.properties ?? {};
    if (o.type !== 'mapobject' || p.canvasId !== MAP_CANVAS_ID) continue;
    if (p.sectorId !== sectorId || p.deleted === true) continue;
    const caption = normalizeCallsign(typeof p.caption === 'string' ? p.caption : '');
    if (caption !== '') out.push(caption);
  }
  return out.sort(numericAware.compare);
}
