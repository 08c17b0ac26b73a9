// The preset map areas of demo runs, the link that starts a demo on one, and the
// workspace menu's entries for a new demo mission.
import { usesKartverket } from '../app/Market';
import { is_desktop_app } from '../platform/bridge';

export interface LatLng {
  lat: number;
  lng: number;
}

export interface DemoArea {
  id: string;
  name: string;
  cornerSouthWest: LatLng;
  cornerNorthEast: LatLng;
  center: LatLng;
}

function area(id: string, name: string, sw: [number, number], ne: [number, number]): DemoArea {
  return {
    id,
    name,
    cornerSouthWest: { lat: sw[0], lng: sw[1] },
    cornerNorthEast: { lat: ne[0], lng: ne[1] },
    center: { lat: (sw[0] + ne[0]) / 2, lng: (sw[1] + ne[1]) / 2 }
  };
}

const FJELLDAL_SW: [number, number] = [68.5381, 16.4553];
const FJELLDAL_NE: [number, number] = [68.5768, 16.6188];

export const NORWEGIAN_DEMO_AREAS: readonly DemoArea[] = [
  area('oslo', 'Oslo', [59.90604, 10.71664], [59.92327, 10.76745]),
  area('fjelldal', 'Fjelldal', FJELLDAL_SW, FJELLDAL_NE),
  area('kvernolt', 'Kvernolt', [59.1122, 9.5806], [59.1364, 9.6504])
];

export const INTERNATIONAL_DEMO_AREAS: readonly DemoArea[] = [
  area('hannover', 'New mission in urban area', [52.317551, 9.790652], [52.333551, 9.814963]),
  area('fjelldal', 'New mission in a fjord', FJELLDAL_SW, FJELLDAL_NE)
];

export function demoAreas(kartverket: boolean = usesKartverket()): readonly DemoArea[] {
  return kartverket ? NORWEGIAN_DEMO_AREAS : INTERNATIONAL_DEMO_AREAS;
}

export function findDemoArea(id?: string, kartverket: boolean = usesKartverket()): DemoArea {
  const list = demoAreas(kartverket);
  return list.find((a) => a.id === id) ?? (list[0] as DemoArea);
}

export function demoLink(id?: string, desktop: boolean = is_desktop_app()): string {
  const query = new URLSearchParams();
  if (desktop) query.set('demo', '1');
  if (id) query.set('area', id);
  const text = query.toString();
  return text ? `/?${text}` : '/';
}

/** The new-mission pictogram: a document outline. */
export const NEW_MISSION_SVG =
  '<svg xmlns="http://www.w3.org/2000/svg" viewBox="0 0 24 24" fill="none" stroke="currentColor" ' +
  'stroke-width="2" stroke-linecap="round" stroke-linejoin="round"><path d="M14 2H6a2 2 0 0 0-2 2v16' +
  'a2 2 0 0 0 2 2h12a2 2 0 0 0 2-2V8z"/><path d="M14 2v6h6"/><path d="M12 12v6"/><path d="M9 15h6"/></svg>';

export interface DemoMenuLink {
  href: string;
  text: string;
  isRootLink: true;
  svg: string;
}

export function demoMenuLinks(
  kartverket: boolean = usesKartverket(),
  desktop: boolean = is_desktop_app()
): DemoMenuLink[] {
  return demoAreas(kartverket).map((a) => ({
    href: demoLink(a.id, desktop),
    text: kartverket ? `Ny plan i ${a.name}` : a.name,
    isRootLink: true,
    svg: NEW_MISSION_SVG
  }));
}
