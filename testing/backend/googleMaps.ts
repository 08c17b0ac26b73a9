// A stand-in for the web map API's script ("/maps/api/js"), for the desktop window's
// maps frame, whose script address the GUI tests send here: the browser tests' stand-in,
// with a geocoder that names the place under the tests' missions and a catalogue of
// places to search for.
import { googleStandIn } from '../../web/tests/browser/mapStandIns.ts';
import { sendScript } from './http.ts';
import type { RouteModule } from './routes.ts';

export const STAND_IN_PLACE_NAME = 'Storgata 12';

const SCRIPT = googleStandIn({
  geocodeResults: [
    { types: ['street_address'], formatted_address: `${STAND_IN_PLACE_NAME}, 0155 Oslo, Norway` },
    { types: ['locality', 'political'], formatted_address: 'Oslo, Norway' }
  ],
  catalogue: [
    {
      name: 'Rådhusplassen',
      secondary: 'Oslo, Norway',
      location: { lat: 59.9119, lng: 10.7336 },
      viewport: { north: 59.9135, south: 59.9105, east: 10.7375, west: 10.7295 }
    },
    { name: 'Rådhuset', secondary: 'Bergen, Norway', location: { lat: 60.3929, lng: 5.3242 } }
  ]
});

export function googleMapsRoutes(): RouteModule {
  return {
    name: 'google-maps',
    routes: [
      {
        method: 'GET',
        path: '/maps/api/js',
        access: 'open',
        handle: ({ res }) => sendScript(res, SCRIPT)
      }
    ]
  };
}
