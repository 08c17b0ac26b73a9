// The place search of the area editor: the web map API's "places" library, through the
// loader that the hosting page configured. Optional: the editor works without it.
import { importLibrary } from '@googlemaps/js-api-loader';
import type { MapBounds } from './bounds';

/** The part of a chosen place the editor reads. */
export interface ChosenPlace {
  viewport?: MapBounds;
  location?: { lat: number; lng: number };
}

export interface PlaceSearch {
  element: HTMLElement;
  setBias(bounds: MapBounds): void;
  destroy?(): void;
}

// eslint-disable-next-line @typescript-eslint/no-explicit-any
type Any = any;

const bias = (b: MapBounds) => ({ south: b.south, west: b.west, north: b.north, east: b.east });

/** The places library, or nothing when it cannot be loaded. */
export async function loadPlaces(): Promise<Any | undefined> {
  try {
    return await importLibrary('places');
  } catch (error) {
    console.warn('[EditMapBounds] place search unavailable:', error);
    return undefined;
  }
}

/** The search element; `onPlace` gets each chosen place's viewport and location. */
export function createPlaceSearch(
  places: Any,
  start: MapBounds,
  onPlace: (place: ChosenPlace) => void,
  onInput: (empty: boolean) => void
): PlaceSearch | undefined {
  if (!places?.PlaceAutocompleteElement) return undefined;
  const element: Any = new places.PlaceAutocompleteElement({ locationBias: bias(start) });
  // The widget draws its field over its whole box: the bar's width, and on a touch screen
  // the touch target's height.
  element.style.display = 'block';
  element.style.width = '100%';
  if (typeof matchMedia === 'function' && matchMedia('(pointer: coarse)').matches)
    element.style.minHeight = 'var(--touch-target)';
  element.addEventListener('input', (e: Event) => {
    const target = e.composedPath()[0] as HTMLInputElement | undefined;
    onInput(!target || typeof target.value !== 'string' || target.value === '');
  });
  element.addEventListener('gmp-select', async (event: Any) => {
    onInput(false);
    const prediction = event.placePrediction;
    if (!prediction) return;
    try {
      const place = prediction.toPlace();
      await place.fetchFields({ fields: ['location', 'viewport'] });
      const v = place.viewport;
      const json = v && typeof v.toJSON === 'function' ? v.toJSON() : v;
      const loc = place.location;
      onPlace({
        viewport:
          json && [json.west, json.south, json.east, json.north].every(Number.isFinite)
            ? { west: json.west, south: json.south, east: json.east, north: json.north }
            : undefined,
        location:
          loc && typeof loc.lat === 'function'
            ? { lat: loc.lat(), lng: loc.lng() }
            : loc && Number.isFinite(loc.lat)
              ? { lat: loc.lat, lng: loc.lng }
              : undefined
      });
    } catch (error) {
      console.warn('[EditMapBounds] place fields failed:', error);
    }
  });
  return {
    element,
    setBias(b) {
      element.locationBias = bias(b);
    }
  };
}
