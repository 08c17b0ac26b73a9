// The local run's demo data, laid once into a fresh double: the demo organisation
// over the Oslo harbour, its administrator and a crew member (both sign in by e-mailed
// code), its stations with the vehicles the missions show and a GPS tracker, three
// missions with drawings and symbols (the posts bear their fixed text, the vehicles
// the callsigns of the stations, in the form the interface writes them), and an
// invitation code for the machine. Also what the local run keeps in step on each
// request: a device admitted by a person acts for that person in the administration API.
import { randomInt, randomUUID } from 'node:crypto';
import type { AdminModel } from './admin.ts';
import type { ChangeFeed, Patch } from './changes.ts';
import type { InviteBook } from './invites.ts';
import { mercator } from './basemap.ts';
import type { Model } from './model.ts';
import type { Store } from './store.ts';
import type { WebModel } from './web.ts';

export const DEMO_TENANT = 'tenant-demo';
export const DEMO_ACCOUNTS = [
  { email: 'admin@demo.invalid', name: 'Demo Administrator', scopes: ['read', 'write', 'admin'] },
  { email: 'crew@demo.invalid', name: 'Demo Crew', scopes: ['read', 'write'] }
];
const HARBOUR = { north: 59.925, south: 59.885, east: 10.79, west: 10.67 };
// The stations and their vehicles: the captions the missions' symbols bear, as the
// interface normalises a callsign typed ("m11" becomes "M-1.1"; "T1" stays).
const DEMO_STATIONS: { name: string; resources: [string, string][] }[] = [
  {
    name: 'Central station',
    resources: [
      ['M-1.1', 'firetruck'],
      ['H-1.1', 'laddertruck'],
      ['T1', 'tanktruck']
    ]
  },
  { name: 'Harbour station', resources: [['Båt 1', 'rhib']] }
];
// A tracker no vehicle holds yet, so that a resource can be given one.
const DEMO_TRACKER = { shortcode: 'GPS1', hardware: 'vehicle tracker', battery_powered: false };

export type DemoModels = {
  model: Model;
  store: Store;
  web: WebModel;
  admin: AdminModel;
  feed: ChangeFeed;
  invites: InviteBook;
};

const at = (lng: number, lat: number) => {
  const [x, y] = mercator(lng, lat);
  return { x, y };
};

// The text a post bears in its box, as the interface gives a new one; other symbols none.
const POST_TEXT: Record<string, string> = { ko: 'KO', command: 'ILKO', depot: 'DEPOT' };

const symbol = (type: string, lng: number, lat: number, caption = ''): Patch => ({
  object_id: randomUUID(),
  object_type: 'mapobject',
  op: 'add',
  path: '',
  value: {
    canvasId: 'm',
    type,
    markerValue: POST_TEXT[type] ?? '',
    caption,
    comment: '',
    position: { lat, lng }
  }
});

// A line through the points, or a closed area when `closed`.
const drawing = (stroke: string, points: [number, number][], closed = false): Patch => {
  const nodes: Record<string, { x: number; y: number }> = {};
  const edges: Record<string, object> = {};
  points.forEach(([lng, lat], i) => (nodes[`n${i}`] = at(lng, lat)));
  const count = closed ? points.length : points.length - 1;
  for (let i = 0; i < count; i++) edges[`n${i}>n${(i + 1) % points.length}`] = {};
  return {
    object_id: randomUUID(),
    object_type: 'mapdrawing',
    op: 'add',
    path: '',
    value: { canvasId: 'm', stroke, nodes, edges }
  };
};

const settings = (id: string, value: Record<string, unknown>): Patch => ({
  object_id: id,
  object_type: 'mapsettings',
  op: 'add',
  path: '',
  value: { description: '', labels: [], ...value }
});

// The oil spill mission's places (longitude, latitude), on the run's base map.
export const OIL_BOOM: [number, number][] = [
  [10.6995, 59.9093],
  [10.6985, 59.9078],
  [10.6992, 59.9062],
  [10.7015, 59.9052]
];
export const OIL_SLICK: [number, number][] = [
  [10.7005, 59.9072],
  [10.7045, 59.9063],
  [10.7062, 59.908],
  [10.702, 59.9089]
];
export const OIL_TRUCK: [number, number] = [10.695, 59.9075];
export const OIL_COMMAND: [number, number] = [10.6915, 59.9093];

const hoursAgo = (hours: number) => new Date(Date.now() - hours * 3600_000).toISOString();

function missions(): { id: string; patches: Patch[] }[] {
  const fire = randomUUID();
  const exercise = randomUUID();
  const oil = randomUUID();
  return [
    {
      id: fire,
      patches: [
        settings(fire, {
          name: 'Brann Akershuskaia',
          kind: 'real',
          gps: true,
          start_at: hoursAgo(1),
          bounds: { north: 59.9105, south: 59.9045, east: 10.746, west: 10.73 }
        }),
        drawing(
          'flame',
          [
            [10.7376, 59.9073],
            [10.7392, 59.9071],
            [10.7395, 59.908],
            [10.7379, 59.9083]
          ],
          true
        ),
        drawing('firehose', [
          [10.7352, 59.9092],
          [10.7364, 59.9086],
          [10.7377, 59.9082]
        ]),
        drawing('barrier-tape', [
          [10.7345, 59.9062],
          [10.742, 59.9058],
          [10.7428, 59.9093]
        ]),
        symbol('firetruck', 10.735, 59.9094, 'M-1.1'),
        symbol('laddertruck', 10.7402, 59.9088, 'H-1.1'),
        symbol('ko', 10.7338, 59.9099),
        symbol('ambulance', 10.7331, 59.9088)
      ]
    },
    {
      id: exercise,
      patches: [
        settings(exercise, {
          name: 'Øvelse Hovedøya',
          kind: 'field_exercise',
          gps: true,
          start_at: hoursAgo(3),
          bounds: { north: 59.902, south: 59.89, east: 10.745, west: 10.715 }
        }),
        drawing('red', [
          [10.7231, 59.8962],
          [10.7262, 59.8951],
          [10.7295, 59.8947]
        ]),
        symbol('rhib', 10.7265, 59.8957, 'Båt 1'),
        symbol('firefighter3', 10.7309, 59.8975),
        symbol('water', 10.7241, 59.8972)
      ]
    },
    {
      id: oil,
      patches: [
        settings(oil, {
          name: 'Oljeutslipp Bygdøy',
          kind: 'tabletop',
          gps: false,
          start_at: hoursAgo(26),
          bounds: { north: 59.912, south: 59.9, east: 10.712, west: 10.684 }
        }),
        // The boom lies in the water between the slick and the shore of Bygdøy; the tank
        // truck stands at the shore, the command post well away from its callsign.
        drawing('oil-containment-boom', OIL_BOOM),
        drawing('yellow', OIL_SLICK, true),
        symbol('tanktruck', ...OIL_TRUCK, 'T1'),
        symbol('command', ...OIL_COMMAND)
      ]
    }
  ];
}

const INVITE_ALPHABET = 'ABCDEFGHJKLMNPQRSTUVWXYZ23456789';

// Lays the demo data into a fresh double; answers the machine's invitation code.
export function seedDemo({ store, web, admin, feed, invites }: DemoModels): string {
  const tenant = store.tenants.get(DEMO_TENANT)!;
  tenant.bounds = HARBOUR;
  tenant.admins = [{ name: DEMO_ACCOUNTS[0]!.name, email: DEMO_ACCOUNTS[0]!.email }];
  admin.groups.push(
    ...DEMO_STATIONS.map(({ name, resources }) => ({
      resource_group_id: randomUUID(),
      tenant_id: DEMO_TENANT,
      name,
      resources: resources.map(([callsign, map_object_type]) => ({
        callsign,
        map_object_type,
        gps_shortcode: ''
      }))
    }))
  );
  admin.trackers.push({ tenant_id: DEMO_TENANT, ...DEMO_TRACKER });
  const now = new Date().toISOString();
  DEMO_ACCOUNTS.forEach(({ email, name, scopes }, i) => {
    web.people.set(email, {
      email,
      name,
      tenant_id: DEMO_TENANT,
      approved: true,
      sms: false,
      instant: false
    });
    admin.persons.set(`person-${i + 1}`, {
      person_id: `person-${i + 1}`,
      name,
      email,
      msisdn: '',
      super_user: false,
      tenants: new Map([[DEMO_TENANT, { scopes, status: 'active' }]]),
      created_at: now,
      last_active: null
    });
  });
  for (const { id, patches } of missions())
    feed.commit(id, DEMO_TENANT, [{ request_id: randomUUID(), patches }]);
  const code = Array.from({ length: 8 }, () => INVITE_ALPHABET[randomInt(0, 32)]).join('');
  invites.add({
    code,
    type: 'invite',
    tenant_id: DEMO_TENANT,
    tenant_name: tenant.display_name,
    device_name: 'Duty room PC',
    invite_id: randomUUID(),
    expires_at: new Date(Date.now() + 365 * 24 * 3600_000).toISOString()
  });
  return code;
}

// The machine's invitation code of the demo data and whether it is used; null when
// the demo data has none.
export function demoInvite(models: DemoModels): { code: string; claimed: boolean } | null {
  const invite = [...models.invites.invites.values()].find((i) => i.device_name === 'Duty room PC');
  return invite ? { code: invite.code, claimed: models.invites.claimed.has(invite.code) } : null;
}

// After each request: a device of a person acts for the administration person with the
// same address. (The missions it sees follow its device's tenant: see `callerTenant`.)
export function followDevices({ web, admin }: DemoModels): void {
  const byEmail = new Map([...admin.persons.values()].map((p) => [p.email, p.person_id]));
  for (const [credential_id, person] of web.personOf) {
    const person_id = byEmail.get(person.email);
    if (person_id && !admin.bindings.has(credential_id))
      admin.bindings.set(credential_id, person_id);
  }
}

// The scopes of the person a device acts for, as "/api/device" lists them.
export function personScopes(admin: AdminModel, credential_id: string, tenant_id: string) {
  const person = admin.persons.get(admin.bindings.get(credential_id) ?? '');
  return person ? admin.scopesIn(person, tenant_id) : undefined;
}
