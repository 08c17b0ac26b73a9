// Naming a new mission from its place: reverse geocoding, choosing the result whose type
// suits the map's zoom.
import { importLibrary } from '@googlemaps/js-api-loader';
import { servedByDesktopProgram } from '../botcheck/framed';
import { askMapsFrame } from '../maps/framed/services';

/** Minimum zoom and place types, finest first. */
export const ADDRESS_TIERS: readonly { minZoom: number; types: readonly string[] }[] = [
  { minZoom: 16, types: ['street_address', 'premise', 'subpremise', 'route'] },
  { minZoom: 13, types: ['neighborhood', 'sublocality_level_1', 'sublocality', 'route'] },
  { minZoom: 10, types: ['postal_town', 'locality', 'administrative_area_level_2'] },
  { minZoom: 0, types: ['administrative_area_level_2', 'administrative_area_level_1', 'country'] }
];

/** The zoom's tier, then the coarser tiers, then the finer ones from the nearest up. */
export function placeTypeOrder(zoom: number): string[] {
  const at = ADDRESS_TIERS.findIndex((t) => t.minZoom <= zoom);
  const index = at === -1 ? ADDRESS_TIERS.length - 1 : at;
  const tiers = [...ADDRESS_TIERS.slice(index), ...ADDRESS_TIERS.slice(0, index).reverse()];
  return [...new Set(tiers.flatMap((t) => t.types))];
}

export interface GeocodeResult {
  types: string[];
  formatted_address: string;
}

/** The first result of the first type in order that any result has, else the first one. */
export function pickPlaceName(results: readonly GeocodeResult[], zoom: number): string | undefined {
  if (results.length === 0) return undefined;
  let chosen: GeocodeResult | undefined;
  for (const type of placeTypeOrder(zoom)) {
    chosen = results.find((r) => r.types?.includes(type));
    if (chosen) break;
  }
  const name = (chosen ?? results[0]!).formatted_address?.split(',')[0]?.trim();
  return name ? name : undefined;
}

export type Geocode = (location: { lat: number; lng: number }) => Promise<GeocodeResult[]>;

/** The maps API's geocoder, loaded through the page's configured loader. */
export async function mapsGeocode(location: {
  lat: number;
  lng: number;
}): Promise<GeocodeResult[]> {
  // eslint-disable-next-line @typescript-eslint/no-explicit-any
  const library = (await importLibrary('geocoding')) as any;
  const geocoder = new library.Geocoder();
  const answer = await geocoder.geocode({ location });
  return (answer?.results ?? []) as GeocodeResult[];
}

/** The same geocoder in the desktop window's maps frame; the tier rules stay here. */
export async function framedGeocode(location: {
  lat: number;
  lng: number;
}): Promise<GeocodeResult[]> {
  const answer = await askMapsFrame<GeocodeResult[]>('geocode', { location });
  if (!answer.ok) throw new Error(answer.error);
  return (Array.isArray(answer.value) ? answer.value : []).filter(
    (r): r is GeocodeResult =>
      Array.isArray(r?.types) &&
      r.types.every((t) => typeof t === 'string') &&
      typeof r.formatted_address === 'string'
  );
}

const defaultGeocode: Geocode = (location) =>
  servedByDesktopProgram() ? framedGeocode(location) : mapsGeocode(location);

export async function lookupPlaceName(
  lat: number,
  lng: number,
  zoom: number,
  geocode: Geocode = defaultGeocode
): Promise<string | undefined> {
  return pickPlaceName(await geocode({ lat, lng }), zoom);
}
