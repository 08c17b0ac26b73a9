// What the symbol editor asks of the organisation: the sector choice of vehicles and
// the leader of a zone, checked and written on save.
import type { DrawingModel } from '../mission/model/drawingModel';
import type { DocumentObject } from '../mission/model/objects';
import { normalizeCallsign } from '../mission/catalogue/objectTypes';
import { mapSectors, validSectorId } from './sectors';

/** The sectors a vehicle can join: the map's zones (those without leader shown disabled). */
export const offeredSectors = (zones: readonly DocumentObject[]): DocumentObject[] =>
  mapSectors(zones);

/** The pressed sector: the stored one while it still exists. */
export const storedSector = (
  sectorId: unknown,
  zones: readonly DocumentObject[]
): string | undefined => validSectorId(sectorId, offeredSectors(zones));

/** Pressing the pressed sector clears the choice. */
export const toggleSector = (chosen: string | undefined, pressed: string): string | undefined =>
  chosen === pressed ? undefined : pressed;

/** A sector needs a named vehicle: true when the save must fail with the name message. */
export const sectorNeedsName = (chosen: string | undefined, caption: string): boolean =>
  chosen !== undefined && normalizeCallsign(caption) === '';

/** Writes the choice when it differs from the stored valid one (no commit). */
export function writeSectorChoice(
  drawing: Pick<DrawingModel, 'setObjectSector'>,
  objectId: string,
  chosen: string | undefined,
  stored: string | undefined
): void {
  if (chosen !== stored) drawing.setObjectSector(objectId, chosen ?? null);
}
