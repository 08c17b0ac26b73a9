// The loader of the web map API of the area editor: options once per page life; the
// script itself is fetched only when a page first asks for a library.
import { setOptions } from '@googlemaps/js-api-loader';
import { settings } from '../app/settings';

let configured = false;

export function configureMapsLoader(key: string = settings.googleMapsBrowserKey): void {
  if (configured) return;
  configured = true;
  setOptions({ key, v: 'weekly' });
}
