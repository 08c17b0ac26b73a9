// Tests of the local run's double: the demo organisation's records as every route
// reads them. The administrator signs in as in the run (an e-mailed code), the
// machine claims the demo invitation, and what one area of the double changes (the
// tenant's map area, the stations, the invitation, the device) the others answer.
import { after, before, describe, it } from 'node:test';
import assert from 'node:assert/strict';
import { generateKeyPairSync } from 'node:crypto';
import { mkdtempSync, readFileSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { DEMO_TENANT, OIL_BOOM, OIL_COMMAND, OIL_SLICK, OIL_TRUCK } from './demo.ts';
import { startBackend } from './server.ts';
import type { Backend } from './server.ts';
import { callControl } from './test-control.ts';
import { registerTestDevice, signedRequest } from './test-client.ts';
import type { TestDevice } from './test-client.ts';

let backend: Backend;
let folder: string;
let admin: TestDevice;

async function call(device: TestDevice, method: string, path: string, body?: unknown) {
  const text = body === undefined ? undefined : JSON.stringify(body);
  const response = await signedRequest(device, backend.origin, method, path, text);
  const answer = await response.text();
  assert.equal(response.status, 200, `${method} ${path}: ${answer}`);
  const json = response.headers.get('content-type')?.startsWith('application/json');
  return json ? JSON.parse(answer) : answer;
}
const adminApi = (method: string, path: string, body?: unknown) =>
  call(admin, method, `/admin-api${path}`, body);

// A browser of the administrator, signed in with the code the double e-mailed.
async function signIn(email: string): Promise<TestDevice> {
  const device = await registerTestDevice(backend.origin);
  await call(device, 'POST', '/open/auth/enrollment/send-code', { email });
  const { messages } = await callControl(backend.origin, 'mailbox');
  const code = messages.findLast((m: any) => m.to === email).code;
  await call(device, 'POST', '/open/auth/enrollment/verify', { email, code });
  return device;
}

before(async () => {
  folder = mkdtempSync(join(tmpdir(), 'double-demo-'));
  backend = await startBackend({ local: { stateFile: join(folder, 'backend.state') } });
  admin = await signIn('admin@demo.invalid');
});
after(async () => {
  await backend.close();
  rmSync(folder, { recursive: true, force: true });
});

describe('the demo organisation of the local run', () => {
  it('has the vehicles its missions show as resources, and a tracker to give them', async () => {
    const listed = await adminApi('GET', `/tenants/${DEMO_TENANT}/resources`);
    const callsigns = listed.resource_groups.flatMap((g: any) =>
      g.resources.map((r: any) => r.callsign)
    );
    for (const callsign of ['M-1.1', 'H-1.1']) assert.ok(callsigns.includes(callsign), callsign);
    assert.equal(listed.gps_trackers.length, 1);
    const workspace = await call(admin, 'GET', '/api/resources');
    assert.deepEqual(workspace.resources.map((r: any) => r.callsign).sort(), [...callsigns].sort());
    const captions = (await call(admin, 'GET', '/api/missions'))
      .trim()
      .split('\n')
      .map((line: string) => JSON.parse(line));
    assert.equal(captions.length, 3);
    assert.equal((await call(admin, 'GET', '/api/tenant')).has_gps_trackers, true);
  });

  it('answers a station added by the administrator to the workspace', async () => {
    const { resource_group_id } = await adminApi(
      'POST',
      `/tenants/${DEMO_TENANT}/resource-groups`,
      {
        name: 'North station'
      }
    );
    await adminApi('POST', `/tenants/${DEMO_TENANT}/resources`, {
      resource_group_id,
      callsign: 'M-2.1',
      map_object_type: 'firetruck'
    });
    const workspace = await call(admin, 'GET', '/api/resources');
    assert.deepEqual(
      workspace.resources.find((r: any) => r.callsign === 'M-2.1'),
      { resource_group_name: 'North station', callsign: 'M-2.1', map_object_type: 'firetruck' }
    );
  });

  it("serves the area the administrator set as the tenant's area", async () => {
    const area = { west: 10.6, south: 59.8, east: 10.9, north: 59.95 };
    assert.notDeepEqual((await call(admin, 'GET', '/api/tenant')).bounds, area);
    await adminApi('PATCH', `/tenants/${DEMO_TENANT}/bounds`, area);
    assert.deepEqual((await call(admin, 'GET', '/api/tenant')).bounds, area);
    const settings = await adminApi('GET', `/tenants/${DEMO_TENANT}`);
    assert.equal(settings.bounds_set, true);
    assert.deepEqual(settings.bounds, area);
  });

  it('names the mission owner by the tenant', async () => {
    const first = (await call(admin, 'GET', '/api/missions')).split('\n')[0];
    const mission = JSON.parse(first);
    assert.equal(mission.owner_tenant_name, 'Demo Fire Brigade');
    const access = await call(admin, 'GET', `/api/documents/${mission.document_id}/access`);
    assert.deepEqual(access.tenant, { tenant_id: DEMO_TENANT, display_name: 'Demo Fire Brigade' });
    const sharing = await call(admin, 'GET', `/api/documents/${mission.document_id}/data-sharing`);
    assert.equal(sharing.tenant_name, 'Demo Fire Brigade');
  });

  it("takes a claimed invitation off the list; the device bears the invitation's name and its last activity", async () => {
    const invites = async () =>
      (await adminApi('GET', `/shared-user-invites?tenant_id=${DEMO_TENANT}`)).invites;
    const code = backend.demoInvite()!.code;
    assert.deepEqual(
      (await invites()).map((i: any) => [i.device_name, i.code]),
      [['Duty room PC', code]]
    );
    const pair = generateKeyPairSync('ec', { namedCurve: 'P-256' });
    const claimed = await fetch(`${backend.origin}/open/auth/invite/claim`, {
      method: 'POST',
      body: JSON.stringify({ code, pubkey_jwk: pair.publicKey.export({ format: 'jwk' }) })
    });
    assert.equal(claimed.status, 200);
    const machine: TestDevice = {
      key: pair.privateKey,
      credential_id: (await claimed.json()).credential_id
    };
    assert.deepEqual(await invites(), []);
    const deviceOf = async () =>
      (await adminApi('GET', `/devices?tenant_id=${DEMO_TENANT}`)).devices.find(
        (d: any) => d.device_id === machine.credential_id
      );
    assert.equal((await deviceOf()).device_name, 'Duty room PC');
    assert.equal((await deviceOf()).last_active, null);
    const before = Date.now();
    await call(machine, 'GET', '/api/tenant');
    const active = Date.parse((await deviceOf()).last_active);
    assert.ok(active >= before - 1000 && active <= Date.now() + 1000, `${active}`);

    // An invitation the administrator makes is claimed the same way.
    const made = await adminApi('POST', '/shared-user-invites', {
      tenant_id: DEMO_TENANT,
      device_name: 'Tablet 2'
    });
    assert.deepEqual(
      (await invites()).map((i: any) => [i.device_name, i.code, i.invite_id]),
      [['Tablet 2', made.code, made.invite_id]]
    );
    const resolved = await fetch(`${backend.origin}/open/auth/resolve`, {
      method: 'POST',
      body: JSON.stringify({ code: made.code })
    });
    assert.deepEqual(await resolved.json(), {
      type: 'invite',
      invite_id: made.invite_id,
      tenant_id: DEMO_TENANT,
      tenant_name: 'Demo Fire Brigade',
      device_name: 'Tablet 2'
    });
  });

  it('bears the text of its posts and the callsigns of its stations as the interface writes them', async () => {
    const missions = (await call(admin, 'GET', '/api/missions'))
      .trim()
      .split('\n')
      .map((line: string) => JSON.parse(line));
    const symbols: any[] = [];
    for (const { document_id } of missions)
      for (const line of (await call(admin, 'GET', `/api/change?document_id=${document_id}`))
        .trim()
        .split('\n'))
        for (const patch of JSON.parse(line).patches)
          if (patch.object_type === 'mapobject') symbols.push(patch.value);
    // The command posts' boxes read as the picker's new ones do.
    const text = (type: string) => symbols.filter((s) => s.type === type).map((s) => s.markerValue);
    assert.deepEqual(text('ko'), ['KO']);
    assert.deepEqual(text('command'), ['ILKO']);
    // A letter and two digit groups in the interface's form ("m11" is saved as "M-1.1").
    const listed = await adminApi('GET', `/tenants/${DEMO_TENANT}/resources`);
    const callsigns = listed.resource_groups
      .filter((g: any) => g.name !== 'North station')
      .flatMap((g: any) => g.resources.map((r: any) => r.callsign));
    assert.deepEqual([...callsigns].sort(), ['Båt 1', 'H-1.1', 'M-1.1', 'T1']);
    const captions = symbols.map((s) => s.caption).filter(Boolean);
    assert.deepEqual([...captions].sort(), [...callsigns].sort());
  });

  it('answers the wind the map asks for at the mission, now and in the past', async () => {
    for (const [path, daysAgo] of [
      ['/weather/v1/forecast', 0],
      ['/weather/v1/archive', 30]
    ] as const) {
      const at = Date.now() - daysAgo * 24 * 3600_000;
      const day = (ms: number) => new Date(ms).toISOString().slice(0, 10);
      const query = new URLSearchParams({
        latitude: '59.9075',
        longitude: '10.738',
        hourly: 'wind_speed_10m,wind_direction_10m',
        windspeed_unit: 'ms',
        timezone: 'Europe/Oslo',
        timeformat: 'unixtime',
        start_date: day(at - 7200_000),
        end_date: day(at + 7200_000)
      });
      const answer = await fetch(`${backend.origin}${path}?${query}`);
      assert.equal(answer.status, 200);
      const { hourly, hourly_units } = await answer.json();
      assert.equal(hourly_units.wind_speed_10m, 'm/s');
      const secs = at / 1000;
      const before = hourly.time.findLastIndex((t: number) => t <= secs);
      assert.ok(before >= 0 && hourly.time[before + 1] >= secs, path);
      assert.ok(hourly.wind_speed_10m[before] > 0 && hourly.wind_speed_10m[before] < 30);
      assert.ok(hourly.wind_direction_10m[before] >= 0 && hourly.wind_direction_10m[before] < 360);
    }
    const refused = await fetch(`${backend.origin}/weather/v1/forecast?latitude=1`);
    assert.equal(refused.status, 400);
  });
});

describe("the demo missions on the run's base map", () => {
  // The land of the run's base map (scripts/setup cuts it): even-odd over its rings.
  const region = JSON.parse(
    readFileSync(
      join(import.meta.dirname, '..', '..', 'tools', 'basemap', 'region.geo.json'),
      'utf8'
    )
  );
  const rings: [number, number][][] = region.features.flatMap((f: any) =>
    f.geometry.coordinates.flat()
  );
  const onLand = ([x, y]: [number, number]) => {
    let inside = false;
    for (const ring of rings)
      for (let i = 0, j = ring.length - 1; i < ring.length; j = i++) {
        const [xi, yi] = ring[i]!;
        const [xj, yj] = ring[j]!;
        if (yi > y !== yj > y && x < ((xj - xi) * (y - yi)) / (yj - yi) + xi) inside = !inside;
      }
    return inside;
  };

  it('the oil spill and its boom lie in the water, the tank truck and the command post on land', () => {
    const placed = [
      ...OIL_BOOM.map((p) => ({ what: 'boom', p, land: false })),
      ...OIL_SLICK.map((p) => ({ what: 'slick', p, land: false })),
      { what: 'T1', p: OIL_TRUCK, land: true },
      { what: 'command post', p: OIL_COMMAND, land: true }
    ];
    assert.deepEqual(
      placed.filter(({ p, land }) => onLand(p) !== land).map(({ what, p }) => `${what} ${p}`),
      []
    );
  });

  it("the command post stands clear of T1's callsign", () => {
    const metres = (a: [number, number], b: [number, number]) =>
      Math.hypot((a[0] - b[0]) * 111320 * Math.cos((a[1] * Math.PI) / 180), (a[1] - b[1]) * 110540);
    assert.ok(metres(OIL_TRUCK, OIL_COMMAND) > 150, `${metres(OIL_TRUCK, OIL_COMMAND)} m`);
  });
});
