// Tests of the double's tenant administration API: the access rules, the 409s, the
// ids of one tenant refused under another and the controls.
import { after, before, beforeEach, describe, it } from 'node:test';
import assert from 'node:assert/strict';
import { startBackend } from './server.ts';
import type { Backend } from './server.ts';
import { callControl } from './test-control.ts';
import { registerTestDevice, signedRequest } from './test-client.ts';
import type { TestDevice } from './test-client.ts';

let backend: Backend;
let device: TestDevice;
const control = (path: string, body?: unknown) => callControl(backend.origin, path, body);
const A = '11111111-1111-4111-8111-111111111111';
const B = '22222222-2222-4222-8222-222222222222';
const ADMIN = ['read', 'write', 'admin'];

async function call(method: string, path: string, body?: unknown) {
  const text = body === undefined ? undefined : JSON.stringify(body);
  const response = await signedRequest(device, backend.origin, method, `/admin-api${path}`, text);
  const answer = await response.text();
  return { status: response.status, body: answer ? JSON.parse(answer) : {} };
}

async function person(fields: Record<string, unknown>): Promise<string> {
  return (await control('admin/persons', fields)).person_id;
}

before(async () => {
  backend = await startBackend();
});
after(async () => {
  await backend.close();
});
beforeEach(async () => {
  await control('reset', {});
  await control('tenants', { tenant_id: A, display_name: 'Alpha', country: 'NO' });
  await control('tenants', { tenant_id: B, display_name: 'Beta', country: 'DK' });
  device = await registerTestDevice(backend.origin);
  const me = await person({
    email: 'admin@a.test',
    tenants: { [A]: { scopes: ADMIN }, [B]: { scopes: ['read', 'write'] } }
  });
  await control('admin/bind', { credential_id: device.credential_id, person_id: me });
});

describe('admin API of the double', () => {
  it('answers /me with the tenants and scopes of the bound person', async () => {
    const me = await call('GET', '/me');
    assert.equal(me.status, 200);
    assert.equal(me.body.is_super_user, false);
    assert.deepEqual(
      me.body.tenants.map((t: any) => [t.tenant_id, t.tenant_name, t.scopes]),
      [
        [A, 'Alpha', ADMIN],
        [B, 'Beta', ['read', 'write']]
      ]
    );
  });

  it('gives a super user every tenant with every scope', async () => {
    const su = await person({ email: 'su@x.test', super_user: true });
    await control('admin/bind', { credential_id: device.credential_id, person_id: su });
    const me = await call('GET', '/me');
    assert.equal(me.body.is_super_user, true);
    const ids = me.body.tenants.map((t: any) => t.tenant_id);
    assert.ok(ids.includes(A) && ids.includes(B));
    assert.equal((await call('GET', `/users?tenant_id=${B}`)).status, 200);
  });

  it('refuses a device bound to no person', async () => {
    device = await registerTestDevice(backend.origin);
    assert.equal((await call('GET', '/me')).status, 403);
  });

  it('answers 403 wherever a tenant without "admin" is named', async () => {
    const cases: [string, string, unknown?][] = [
      ['GET', `/tenants/${B}`],
      ['GET', `/users?tenant_id=${B}`],
      ['GET', `/devices?tenant_id=${B}`],
      ['GET', `/shared-user-invites?tenant_id=${B}`],
      ['POST', '/users/invite', { tenant_id: B, email: 'x@y.test', scopes: ADMIN }],
      ['GET', `/tenants/${B}/resources`],
      ['POST', `/tenants/${B}/els-leaders`, { name: 'X' }],
      // A path of A with B in the query or the body.
      ['GET', `/tenants/${A}/resources?tenant_id=${B}`],
      ['POST', `/tenants/${A}/resource-groups`, { name: 'S', tenant_id: B }]
    ];
    for (const [method, path, body] of cases) {
      assert.equal((await call(method, path, body)).status, 403, `${method} ${path}`);
    }
    assert.equal((await call('GET', `/tenants/${A}`)).status, 200);
  });

  it('refuses an id of tenant B under tenant A', async () => {
    const other = await person({ email: 'b@b.test', tenants: { [B]: { scopes: ADMIN } } });
    await control('admin/bind', { credential_id: device.credential_id, person_id: other });
    const station = await call('POST', `/tenants/${B}/resource-groups`, { name: 'B1' });
    const leader = await call('POST', `/tenants/${B}/els-leaders`, { name: 'L' });
    const both = await person({
      email: 'both@x.test',
      tenants: { [A]: { scopes: ADMIN }, [B]: { scopes: ADMIN } }
    });
    await control('admin/bind', { credential_id: device.credential_id, person_id: both });
    const id = station.body.resource_group_id;
    assert.equal(
      (await call('PATCH', `/tenants/${A}/resource-groups/${id}`, { name: 'x' })).status,
      404
    );
    assert.equal((await call('DELETE', `/tenants/${A}/resource-groups/${id}`)).status, 404);
    assert.equal(
      (await call('DELETE', `/tenants/${A}/els-leaders/${leader.body.els_leader_id}`)).status,
      404
    );
    const onlyB = await person({ email: 'ob@x.test', tenants: { [B]: { scopes: ['read'] } } });
    const update = { tenant_id: A, user_id: onlyB, name: 'n', email: 'ob@x.test', scopes: ADMIN };
    assert.equal((await call('POST', '/users/update', update)).status, 404);
  });

  it('answers 409 for taken names, e-mails, callsigns and a station with resources', async () => {
    const station = (await call('POST', `/tenants/${A}/resource-groups`, { name: 'S1' })).body
      .resource_group_id;
    const resource = {
      resource_group_id: station,
      callsign: 'A-1.1',
      map_object_type: 'firetruck',
      gps_shortcode: ''
    };
    assert.equal((await call('POST', `/tenants/${A}/resources`, resource)).status, 200);
    const other = await person({ email: 'taken@a.test', tenants: { [A]: { scopes: ['read'] } } });
    const cases: [string, string, unknown?][] = [
      ['POST', `/tenants/${A}/resource-groups`, { name: 'S1' }],
      ['POST', `/tenants/${A}/resources`, resource],
      ['DELETE', `/tenants/${A}/resource-groups/${station}`],
      ['POST', '/users/invite', { tenant_id: A, email: 'taken@a.test', scopes: ADMIN }],
      [
        'POST',
        '/users/update',
        { tenant_id: A, user_id: other, name: '', email: 'admin@a.test', scopes: [] }
      ]
    ];
    for (const [method, path, body] of cases) {
      assert.equal((await call(method, path, body)).status, 409, `${method} ${path}`);
    }
    await call('POST', `/tenants/${A}/els-leaders`, { name: 'Leader', phone: '', email: '' });
    assert.equal((await call('POST', `/tenants/${A}/els-leaders`, { name: 'Leader' })).status, 409);
  });

  it('renames a resource by a PUT to its old, encoded callsign', async () => {
    const station = (await call('POST', `/tenants/${A}/resource-groups`, { name: 'S' })).body
      .resource_group_id;
    const body = {
      resource_group_id: station,
      callsign: 'A/1 x',
      map_object_type: 'firetruck',
      gps_shortcode: ''
    };
    await call('POST', `/tenants/${A}/resources`, body);
    const path = `/tenants/${A}/resources/${encodeURIComponent('A/1 x')}`;
    const put = await call('PUT', path, { ...body, callsign: 'B-2' });
    assert.equal(put.status, 200);
    const list = await call('GET', `/tenants/${A}/resources`);
    assert.deepEqual(
      list.body.resource_groups[0].resources.map((r: any) => r.callsign),
      ['B-2']
    );
  });

  /** A resource of a new station of A that holds the tracker. */
  const resourceHolding = async (callsign: string, shortcode: string) => {
    const station = (await call('POST', `/tenants/${A}/resource-groups`, { name: 'S' })).body
      .resource_group_id;
    await call('POST', `/tenants/${A}/resources`, {
      resource_group_id: station,
      callsign,
      map_object_type: 'firetruck',
      gps_shortcode: shortcode
    });
  };

  it('hands out a login code that a control marks used, and lists trackers', async () => {
    await control('admin/trackers', {
      tenant_id: A,
      trackers: [{ shortcode: 'T1' }, { shortcode: 'T2' }]
    });
    await resourceHolding('R1', 'T1');
    const code = (await call('POST', `/tenants/${A}/resources/R1/login-code`, {})).body.code;
    assert.match(code, /^[A-Z0-9]{8}$/);
    let list = await call('GET', `/tenants/${A}/resources`);
    assert.equal(list.body.resource_groups[0].resources[0].login.code, code);
    assert.deepEqual(list.body.gps_trackers, [
      { shortcode: 'T1', callsign: 'R1' },
      { shortcode: 'T2' }
    ]);
    await control('admin/use-login-code', { tenant_id: A, code, client: 'ios/17' });
    list = await call('GET', `/tenants/${A}/resources`);
    const login = list.body.resource_groups[0].resources[0].login;
    assert.equal(login.active, true);
    assert.equal(login.code, undefined);
    assert.equal(login.client, 'ios/17');
  });

  it('keeps one tracker list, seeded by either control and read by the resources and the GPS page', async () => {
    await control('admin/trackers', {
      tenant_id: A,
      trackers: [{ shortcode: 'T1' }, { shortcode: 'T2' }]
    });
    await resourceHolding('R1', 'T1');
    let page = await call('GET', `/tenants/${A}/gps-trackers`);
    assert.deepEqual(page.body.trackers, [
      { shortcode: 'T1', callsign: 'R1' },
      { shortcode: 'T2' }
    ]);
    await control('admin/gps', {
      tenant_id: A,
      trackers: [{ shortcode: 'T3', hardware: 'FMB920', callsign: 'Unit 3' }]
    });
    page = await call('GET', `/tenants/${A}/gps-trackers`);
    assert.deepEqual(page.body.trackers, [
      { shortcode: 'T3', hardware: 'FMB920', callsign: 'Unit 3' }
    ]);
    const list = await call('GET', `/tenants/${A}/resources`);
    assert.deepEqual(list.body.gps_trackers, [{ shortcode: 'T3', callsign: 'Unit 3' }]);
    const gps = (code: string) =>
      call('PUT', `/tenants/${A}/resources/R1/gps`, { gps_shortcode: code });
    assert.equal((await gps('T1')).status, 404);
    assert.equal((await gps('T3')).status, 200);
    page = await call('GET', `/tenants/${A}/gps-trackers`);
    assert.equal(page.body.trackers[0].callsign, 'R1');
  });

  it('invites, approves and revokes users, and lists shared invitations', async () => {
    const invited = await call('POST', '/users/invite', {
      tenant_id: A,
      email: ' new@a.test ',
      msisdn: '4741234567',
      scopes: ['read', 'write']
    });
    assert.equal(invited.status, 200);
    const pending = await person({
      name: 'Tablet',
      tenants: { [A]: { scopes: ['read'], status: 'pending' } }
    });
    assert.equal(
      (
        await call('POST', '/users/approve', {
          tenant_id: A,
          user_id: pending,
          scopes: ['read', 'write']
        })
      ).status,
      200
    );
    let users = (await call('GET', `/users?tenant_id=${A}`)).body.users;
    const byId = new Map(users.map((u: any) => [u.user_id, u]));
    assert.equal((byId.get(invited.body.user_id) as any).status, 'invited');
    assert.equal((byId.get(invited.body.user_id) as any).email, 'new@a.test');
    assert.deepEqual((byId.get(pending) as any).scopes, ['read', 'write']);
    await call('POST', '/users/revoke-scopes', {
      tenant_id: A,
      user_id: pending,
      scopes: ['read', 'write']
    });
    users = (await call('GET', `/users?tenant_id=${A}`)).body.users;
    assert.ok(!users.some((u: any) => u.user_id === pending));
    const code = (await call('POST', '/shared-user-invites', { tenant_id: A, device_name: 'iPad' }))
      .body.code;
    const invites = (await call('GET', `/shared-user-invites?tenant_id=${A}`)).body.invites;
    assert.deepEqual(
      invites.map((i: any) => [i.device_name, i.code]),
      [['iPad', code]]
    );
  });

  it('answers a body that is not JSON with 400', async () => {
    const response = await signedRequest(
      device,
      backend.origin,
      'POST',
      '/admin-api/users/invite',
      'not json'
    );
    assert.equal(response.status, 400);
  });
});

describe('settings, partners, trackers and agreements of the double', () => {
  it('signs with the digests of the current documents only; 409 once one changed', async () => {
    const documents = [{ ID: 'd1', Title: 'Terms', HTML: '<p>v1</p>' }];
    await control('admin/agreement', {
      tenant_id: A,
      status: { status: 'pending', can_sign: true, can_view: true, signing_request_id: 'r' },
      request: { signing_request_id: 'r', fields: { purchaser_name: 'K' }, documents }
    });
    const read = await call('GET', '/signing-requests/r?purchaser_title=Chief');
    assert.equal(read.body.can_sign, true);
    assert.equal(read.body.fields.purchaser_title, 'Chief');
    const sha = read.body.documents[0].SHA256;
    assert.match(sha, /^[0-9a-f]{64}$/);
    await control('admin/agreement', {
      tenant_id: A,
      request: {
        signing_request_id: 'r',
        documents: [{ ID: 'd1', Title: 'Terms', HTML: '<p>v2</p>' }]
      }
    });
    const sign = (hash: string) =>
      call('POST', '/signing-requests/r/sign', {
        fields: { purchaser_title: 'Chief', purchaser_phone: '1' },
        document_hashes: { d1: hash },
        invoice_reference: ''
      });
    assert.equal((await sign(sha)).status, 409);
    const fresh = (await call('GET', '/signing-requests/r')).body.documents[0].SHA256;
    assert.equal((await sign(fresh)).status, 200);
    assert.equal((await call('GET', `/tenants/${A}/agreement`)).body.status, 'signed');
    assert.equal((await call('GET', '/signing-requests/r')).body.can_sign, false);
  });

  it('partners, area and language; another tenant is refused', async () => {
    assert.equal(
      (await call('POST', `/tenants/${A}/starred`, { starred_tenant_id: B })).status,
      200
    );
    const candidates = (await call('GET', `/tenants/${A}/share-candidates`)).body.tenants;
    assert.equal(candidates.find((t: any) => t.tenant_id === B).starred, true);
    assert.equal((await call('DELETE', `/tenants/${A}/starred/${B}`)).status, 200);
    assert.equal(
      (await call('PATCH', `/tenants/${A}/bounds`, { west: 2, south: 1, east: 1, north: 3 }))
        .status,
      400
    );
    assert.equal((await call('PATCH', `/tenants/${A}/locale`, { locale: 'da' })).status, 200);
    assert.equal((await call('GET', `/tenants/${A}`)).body.locale, 'da');
    assert.equal((await call('GET', `/tenants/${B}/gps-trackers`)).status, 403);
  });
});
