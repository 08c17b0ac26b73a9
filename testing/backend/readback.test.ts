// Every write the interface's pages make to the local run's double, read back by the
// request the interface reads it with: the administration (language, area, stations,
// partners, trackers, invitations, people, leaders, devices), sharing (a mission's link
// joined by a guest, an organisation's grant, a person's grant), the profile, missions
// (of the demo organisation and of a second one) and their names and files. Each row of
// the table is one write and its read; they run in order on one double, as a user's
// clicks would.
import { after, before, describe, it } from 'node:test';
import assert from 'node:assert/strict';
import { generateKeyPairSync, randomUUID } from 'node:crypto';
import { mkdtempSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { DEMO_TENANT } from './demo.ts';
import { startBackend } from './server.ts';
import type { Backend } from './server.ts';
import { callControl } from './test-control.ts';
import { registerTestDevice, signedRequest } from './test-client.ts';
import type { TestDevice } from './test-client.ts';

let backend: Backend;
let folder: string;
let admin: TestDevice;
const T = DEMO_TENANT;
const control = (path: string, body?: unknown) => callControl(backend.origin, path, body);

// A signed request of the page: the answer's status and its body (JSON, NDJSON as a
// list, or text).
async function send(device: TestDevice, method: string, path: string, body?: unknown) {
  const text = body === undefined ? undefined : JSON.stringify(body);
  const response = await signedRequest(device, backend.origin, method, path, text);
  const answer = await response.text();
  const type = response.headers.get('content-type') ?? '';
  const parsed = type.startsWith('application/json')
    ? JSON.parse(answer)
    : type.startsWith('application/x-ndjson')
      ? answer
          .split('\n')
          .filter(Boolean)
          .map((line) => JSON.parse(line))
      : answer;
  return { status: response.status, body: parsed };
}
async function ok(device: TestDevice, method: string, path: string, body?: unknown) {
  const answer = await send(device, method, path, body);
  assert.equal(answer.status, 200, `${method} ${path}: ${JSON.stringify(answer.body)}`);
  return answer.body;
}
const adminApi = (method: string, path: string, body?: unknown) =>
  ok(admin, method, `/admin-api${path}`, body);

// A browser signed in by the code the double e-mailed, as the sign-in pages do.
async function signIn(email: string): Promise<TestDevice> {
  const device = await registerTestDevice(backend.origin);
  await ok(device, 'POST', '/open/auth/enrollment/send-code', { email });
  const { messages } = await control('mailbox');
  const code = messages.findLast((m: any) => m.to === email).code;
  await ok(device, 'POST', '/open/auth/enrollment/verify', { email, code });
  return device;
}

// A new key and its registration as the join page makes it (unsigned).
async function registerGuest(link_token: string) {
  const pair = generateKeyPairSync('ec', { namedCurve: 'P-256' });
  const response = await fetch(`${backend.origin}/open/auth/device/register`, {
    method: 'POST',
    body: JSON.stringify({
      link_token,
      ownership: 'guest',
      user_name: 'Visitor',
      pubkey_jwk: pair.publicKey.export({ format: 'jwk' })
    })
  });
  return { status: response.status, body: await response.json(), key: pair.privateKey };
}

// The patch a new mission's settings object starts with.
const settings = (doc: string, name: string) => ({
  object_id: doc,
  object_type: 'mapsettings',
  op: 'add',
  path: '',
  value: { name, kind: 'real', start_at: new Date().toISOString(), labels: [] }
});
const upload = (device: TestDevice, doc: string, patches: object[]) =>
  ok(device, 'POST', '/api/change', {
    document_id: doc,
    changes: [{ request_id: randomUUID(), patches }]
  });
const names = async (device: TestDevice) =>
  ((await ok(device, 'GET', '/api/missions')) as any[]).map((m) => m.name);

before(async () => {
  folder = mkdtempSync(join(tmpdir(), 'double-readback-'));
  backend = await startBackend({ local: { stateFile: join(folder, 'backend.state') } });
  admin = await signIn('admin@demo.invalid');
});
after(async () => {
  await backend.close();
  rmSync(folder, { recursive: true, force: true });
});

// State the rows share: the second organisation, its contact's browser, a mission.
const world: { other: string; neighbour: TestDevice; doc: string; link: string } = {
  other: '',
  neighbour: null as unknown as TestDevice,
  doc: randomUUID(),
  link: ''
};

type Row = { write: string; run: () => Promise<void> };
const ROWS: Row[] = [
  {
    write: 'administration: the language reaches the tenant endpoint every page reads',
    run: async () => {
      assert.equal((await ok(admin, 'GET', '/api/tenant')).locale, 'en');
      await adminApi('PATCH', `/tenants/${T}/locale`, { locale: 'nb' });
      assert.equal((await ok(admin, 'GET', '/api/tenant')).locale, 'nb');
      assert.equal((await adminApi('GET', `/tenants/${T}`)).locale, 'nb');
    }
  },
  {
    write: "administration: the area is the tenant's and the new mission's",
    run: async () => {
      const area = { west: 10.6, south: 59.8, east: 10.9, north: 59.95 };
      await adminApi('PATCH', `/tenants/${T}/bounds`, area);
      assert.deepEqual((await ok(admin, 'GET', '/api/tenant')).bounds, area);
    }
  },
  {
    write: "administration: a station's resource is the workspace's, with its tracker",
    run: async () => {
      const { resource_group_id } = await adminApi('POST', `/tenants/${T}/resource-groups`, {
        name: 'North station'
      });
      await adminApi('POST', `/tenants/${T}/resources`, {
        resource_group_id,
        callsign: 'M-2.1',
        map_object_type: 'firetruck',
        gps_shortcode: ''
      });
      await adminApi('PUT', `/tenants/${T}/resources/M-2.1/gps`, { gps_shortcode: 'GPS1' });
      const { resources } = await ok(admin, 'GET', '/api/resources');
      assert.deepEqual(
        resources.find((r: any) => r.callsign === 'M-2.1'),
        { resource_group_name: 'North station', callsign: 'M-2.1', map_object_type: 'firetruck' }
      );
      const { trackers } = await adminApi('GET', `/tenants/${T}/gps-trackers`);
      assert.equal(trackers.find((t: any) => t.shortcode === 'GPS1').callsign, 'M-2.1');
    }
  },
  {
    write: 'sign-up: a new organisation is offered to share with, on both pages',
    run: async () => {
      const signup = await fetch(`${backend.origin}/open/auth/registration/start`, {
        method: 'POST',
        body: JSON.stringify({
          org_name: 'Neighbour Fire',
          email: 'chief@neighbour.invalid',
          contact_name: 'Chief',
          kiosk: true
        })
      });
      assert.equal(signup.status, 200);
      world.neighbour = await signIn('chief@neighbour.invalid');
      world.other = (await ok(world.neighbour, 'GET', '/api/tenant')).tenant_id;
      assert.equal(
        (await ok(world.neighbour, 'GET', '/api/tenant')).display_name,
        'Neighbour Fire'
      );
      const offered = (list: any[]) => list.find((t) => t.tenant_id === world.other)?.display_name;
      const { tenants } = await adminApi('GET', `/tenants/${T}/share-candidates`);
      assert.equal(offered(tenants), 'Neighbour Fire');
      const mission = await ok(admin, 'GET', `/api/tenants/${T}/share-candidates`);
      assert.equal(offered(mission.tenants), 'Neighbour Fire');
    }
  },
  {
    write: "missions: a new mission is the organisation's, listed and read back",
    run: async () => {
      await upload(admin, world.doc, [settings(world.doc, 'Harbour fire')]);
      assert.ok((await names(admin)).includes('Harbour fire'));
      const listed = await control(`feed/listing?tenant=${T}`);
      assert.ok(listed.missions.some((m: any) => m.document_id === world.doc));
    }
  },
  {
    write: "missions: another organisation's mission is its own, uploaded or seeded",
    run: async () => {
      const own = randomUUID();
      await upload(world.neighbour, own, [settings(own, 'Neighbour drill')]);
      const seeded = randomUUID();
      await control('feed/commit', {
        document_id: seeded,
        tenant: world.other,
        changes: [{ request_id: randomUUID(), patches: [settings(seeded, 'Seeded drill')] }]
      });
      assert.deepEqual((await names(world.neighbour)).sort(), ['Neighbour drill', 'Seeded drill']);
      const listed = await control(`feed/listing?tenant=${world.other}`);
      assert.deepEqual(listed.missions.map((m: any) => m.document_id).sort(), [own, seeded].sort());
      const read = await send(world.neighbour, 'GET', `/api/change?document_id=${seeded}`);
      assert.equal(read.status, 200);
      assert.equal((read.body as any[]).length, 1);
      assert.ok(!(await names(admin)).includes('Neighbour drill'));
    }
  },
  {
    write: 'administration: a partner is starred on the mission’s share page too',
    run: async () => {
      await adminApi('POST', `/tenants/${T}/starred`, { starred_tenant_id: world.other });
      const access = await ok(admin, 'GET', `/api/documents/${world.doc}/access`);
      assert.deepEqual(access.starred_tenants, [
        { tenant_id: world.other, display_name: 'Neighbour Fire', scope: 'none' }
      ]);
      const { tenants } = await adminApi('GET', `/tenants/${T}/starred`);
      assert.deepEqual(
        tenants.map((t: any) => t.tenant_id),
        [world.other]
      );
    }
  },
  {
    write: 'sharing: an organisation granted read access lists and reads the mission',
    run: async () => {
      await ok(admin, 'PUT', `/api/documents/${world.doc}/tenants/${world.other}/scope`, {
        scope: 'read'
      });
      assert.ok((await names(world.neighbour)).includes('Harbour fire'));
      const read = await send(world.neighbour, 'GET', `/api/change?document_id=${world.doc}`);
      assert.equal(read.status, 200);
      const access = await ok(admin, 'GET', `/api/documents/${world.doc}/access`);
      assert.equal(access.starred_tenants[0].scope, 'read');
    }
  },
  {
    write: 'sharing: a person granted access is on the list',
    run: async () => {
      await ok(admin, 'PATCH', `/api/documents/${world.doc}/access/person-2`, {
        scopes: ['read', 'write']
      });
      const access = await ok(admin, 'GET', `/api/documents/${world.doc}/access`);
      assert.deepEqual(
        access.grants.map((g: any) => [g.user_id, g.scope]),
        [['person-2', 'write']]
      );
    }
  },
  {
    write: "sharing: the share page's link lets a guest in, read-only and of no tenant",
    run: async () => {
      const { link_token } = await ok(admin, 'POST', '/api/share-links', {
        document_id: world.doc,
        scopes: ['read']
      });
      const guest = await registerGuest(link_token);
      assert.equal(guest.status, 200, JSON.stringify(guest.body));
      // The page keeps a tenant in the guest's record; the tenant endpoint knows it not.
      assert.equal(typeof guest.body.tenant_id, 'string');
      assert.notEqual(guest.body.tenant_id, T);
      const device = { key: guest.key, credential_id: guest.body.credential_id };
      // The join page's guest mode: the tenant endpoint refuses a guest.
      assert.equal((await send(device, 'GET', '/api/tenant')).status, 403);
      const claim = await ok(device, 'POST', '/api/share-links/claim', { link_token });
      assert.equal(claim.document_id, world.doc);
      const read = await send(device, 'GET', `/api/change?document_id=${world.doc}`);
      assert.equal(read.status, 200);
      assert.equal(
        (
          await signedRequest(device, backend.origin, 'GET', `/api/change?document_id=${world.doc}`)
        ).headers.get('quorbel-document-scope'),
        'r'
      );
      // Reading is all it may do, and the organisation's other missions stay closed to it.
      assert.equal(
        (await send(device, 'POST', '/api/change', { document_id: world.doc, changes: [] })).status,
        403
      );
      assert.deepEqual(await names(device), ['Harbour fire']);
      assert.equal((await registerGuest('link-unknown')).status, 404);
    }
  },
  {
    write: 'missions: a caption used is suggested again, a file stored is served',
    run: async () => {
      await ok(admin, 'POST', '/api/object-names/track', { objectType: 'drone', caption: 'D-1.1' });
      const { suggestions } = await ok(admin, 'GET', '/api/object-names/suggestions');
      assert.deepEqual(suggestions.find((s: any) => s.type === 'drone').captions, ['D-1.1']);
      const objectKey = `${world.doc}/photo.jpg`;
      const { uploadUrl } = await ok(admin, 'POST', '/api/blob/upload-url', { objectKey });
      const put = await fetch(uploadUrl, {
        method: 'PUT',
        headers: { 'Content-Type': 'image/jpeg' },
        body: 'jpeg bytes'
      });
      assert.equal(put.status, 200);
      const { downloadUrl } = await ok(admin, 'POST', '/api/blob/download-url', { objectKey });
      assert.equal(await (await fetch(downloadUrl)).text(), 'jpeg bytes');
    }
  },
  {
    write: "profile: the name a person gives is the administration's user list's",
    run: async () => {
      const crew = await signIn('crew@demo.invalid');
      await ok(crew, 'POST', '/api/user/name', { name: 'Kari Nordmann' });
      const { users } = await adminApi('GET', `/users?tenant_id=${T}`);
      assert.equal(users.find((u: any) => u.email === 'crew@demo.invalid').name, 'Kari Nordmann');
    }
  },
  {
    write: 'administration: people, leaders and invitations are listed and claimed',
    run: async () => {
      const { user_id } = await adminApi('POST', '/users/invite', {
        tenant_id: T,
        email: 'new@demo.invalid',
        msisdn: '',
        scopes: ['read']
      });
      const { users } = await adminApi('GET', `/users?tenant_id=${T}`);
      assert.equal(users.find((u: any) => u.user_id === user_id).status, 'invited');
      await adminApi('POST', `/tenants/${T}/els-leaders`, {
        name: 'Leader 1',
        phone: '',
        email: ''
      });
      const { els_leaders } = await adminApi('GET', `/tenants/${T}/els-leaders`);
      assert.deepEqual(
        els_leaders.map((l: any) => l.name),
        ['Leader 1']
      );
      const { code } = await adminApi('POST', '/shared-user-invites', {
        tenant_id: T,
        device_name: 'Engine tablet'
      });
      const resolved = await fetch(`${backend.origin}/open/auth/resolve`, {
        method: 'POST',
        body: JSON.stringify({ code })
      });
      assert.equal((await resolved.json()).device_name, 'Engine tablet');
    }
  },
  {
    write: 'devices: a claimed machine is listed by its name; a revoked one is refused',
    run: async () => {
      const { code } = await adminApi('POST', '/shared-user-invites', {
        tenant_id: T,
        device_name: 'Command car PC'
      });
      const pair = generateKeyPairSync('ec', { namedCurve: 'P-256' });
      const claimed = await fetch(`${backend.origin}/open/auth/invite/claim`, {
        method: 'POST',
        body: JSON.stringify({ code, pubkey_jwk: pair.publicKey.export({ format: 'jwk' }) })
      });
      const machine = { key: pair.privateKey, credential_id: (await claimed.json()).credential_id };
      assert.equal((await ok(machine, 'GET', '/api/tenant')).locale, 'nb');
      const listed = async () =>
        (await adminApi('GET', `/devices?tenant_id=${T}`)).devices.find(
          (d: any) => d.device_id === machine.credential_id
        );
      assert.equal((await listed()).device_name, 'Command car PC');
      await adminApi('POST', '/devices/revoke', { tenant_id: T, device_id: machine.credential_id });
      assert.equal((await send(machine, 'GET', '/api/tenant')).status, 401);
      assert.equal(await listed(), undefined);
    }
  }
];

describe('every write of the pages, read back as the pages read it', () => {
  for (const row of ROWS) it(row.write, row.run);
});

// The tests' double (no demo data, no state file) keeps missions by the same rule.
describe("the tests' double: a device of another tenant than tenant-1", () => {
  let plain: Backend;
  before(async () => {
    plain = await startBackend();
  });
  after(() => plain.close());

  it('uploads missions of its tenant and is offered those seeded for it', async () => {
    const call = (path: string, body?: unknown) => callControl(plain.origin, path, body);
    await call('tenants', { tenant_id: 'tenant-2', display_name: 'Neighbour Fire' });
    await call('invites', { code: 'INV-2', tenant_id: 'tenant-2', tenant_name: 'Neighbour Fire' });
    const pair = generateKeyPairSync('ec', { namedCurve: 'P-256' });
    const claimed = await fetch(`${plain.origin}/open/auth/invite/claim`, {
      method: 'POST',
      body: JSON.stringify({ code: 'INV-2', pubkey_jwk: pair.publicKey.export({ format: 'jwk' }) })
    });
    const device = { key: pair.privateKey, credential_id: (await claimed.json()).credential_id };
    const signed = (method: string, path: string, body?: unknown) =>
      signedRequest(
        device,
        plain.origin,
        method,
        path,
        body === undefined ? undefined : JSON.stringify(body)
      );

    const own = randomUUID();
    const posted = await signed('POST', '/api/change', {
      document_id: own,
      changes: [{ request_id: randomUUID(), patches: [settings(own, 'Uploaded')] }]
    });
    assert.equal(posted.status, 200);
    const seeded = randomUUID();
    await call('feed/commit', {
      document_id: seeded,
      tenant: 'tenant-2',
      changes: [{ request_id: randomUUID(), patches: [settings(seeded, 'Seeded')] }]
    });
    const listed = await call('feed/listing?tenant=tenant-2');
    assert.deepEqual(listed.missions.map((m: any) => m.name).sort(), ['Seeded', 'Uploaded']);
    const offered = (await (await signed('GET', '/api/missions')).text())
      .split('\n')
      .filter(Boolean)
      .map((line) => JSON.parse(line).name);
    assert.deepEqual(offered.sort(), ['Seeded', 'Uploaded']);
    assert.equal((await signed('GET', `/api/change?document_id=${seeded}`)).status, 200);
    assert.deepEqual((await call('feed/listing?tenant=tenant-1')).missions, []);
  });
});
