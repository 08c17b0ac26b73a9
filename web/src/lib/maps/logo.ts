// The map service's logo, shown on maps of its base map (its terms ask for it).
import type { IControl } from 'maplibre-gl';
import { settings } from '../app/settings';

export const MAP_SERVICE_LOGO_PATH = '/resources/logo.svg';

export class MapServiceLogo implements IControl {
  #element: HTMLElement | undefined;

  constructor(readonly origin: string = settings.mapServiceOrigin) {}

  onAdd(): HTMLElement {
    const box = document.createElement('div');
    box.className = 'maplibregl-ctrl map-service-logo';
    const image = document.createElement('img');
    image.src = `${this.origin}${MAP_SERVICE_LOGO_PATH}`;
    image.alt = 'MapTiler';
    image.height = 24;
    // A logo that cannot be loaded leaves no broken image behind.
    image.addEventListener('error', () => (box.hidden = true), { once: true });
    box.appendChild(image);
    this.#element = box;
    return box;
  }

  onRemove(): void {
    this.#element?.remove();
    this.#element = undefined;
  }
}
