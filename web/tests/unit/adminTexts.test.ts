import { beforeEach, describe, expect, it } from 'vitest';
import { accessLabel, lastActiveText, roleScopes, validityText } from '../../src/lib/admin/texts';
import { groupPeople, type AdminDevice, type AdminUser } from '../../src/lib/admin/people';
import { setCurrentLocale } from '../../src/lib/i18n/locale.svelte';
import { formatDateTime, formatTime } from '../../src/lib/i18n';
import {
  normalizeCallsign,
  objectTypeById,
  resourceObjectTypes
} from '../../src/lib/mission/catalogue/objectTypes';

beforeEach(() => setCurrentLocale('en'));

const NOW = Date.UTC(2026, 5, 15, 12, 0, 0);
const ago = (ms: number) => new Date(NOW - ms).toISOString();
const MIN = 60_000;
const HOUR = 60 * MIN;

describe('accessLabel and roleScopes', () => {
  it.each([
    [[], 'Blocked'],
    [['write', 'admin'], 'Blocked'],
    [['read', 'write', 'admin'], 'Administrator'],
    [['read', 'admin'], 'Administrator without write access'],
    [['read', 'write'], 'Standard user'],
    [['read'], 'Read access']
  ])('%j is %s', (scopes, label) => {
    expect(accessLabel(scopes)).toBe(label);
  });

  it('gives every role its scopes', () => {
    expect(roleScopes('admin')).toEqual(['read', 'write', 'admin']);
    expect(roleScopes('standard')).toEqual(['read', 'write']);
    expect(roleScopes('other')).toEqual(['read', 'write']);
  });
});

describe('lastActiveText', () => {
  it.each([
    ['no time', null, () => '—'],
    ['4 min 59 s', ago(5 * MIN - 1000), () => 'Just now'],
    ['5 min', ago(5 * MIN), () => '5 min ago'],
    ['59 min', ago(59 * MIN), () => '59 min ago'],
    ['23 h 59 min', ago(24 * HOUR - MIN), (t: Date) => `Today ${formatTime(t)}`],
    ['29 days', ago(29 * 24 * HOUR), (t: Date) => `29 d ago, ${formatTime(t)}`],
    ['30 days', ago(30 * 24 * HOUR), (t: Date) => formatDateTime(t)]
  ])('%s', (_name, time, expected) => {
    expect(lastActiveText(time, NOW)).toBe(expected(new Date(time ?? 0)));
  });
});

describe('validityText', () => {
  const left = (ms: number) => new Date(NOW + ms).toISOString();
  it.each([
    [47 * HOUR, 'Valid for 47 hours'],
    [48 * HOUR, 'Valid for 2 days'],
    [2 * HOUR, 'Valid for 2 hours'],
    [90 * MIN, 'Expires soon'],
    [-HOUR, 'Expires soon']
  ])('%i ms left', (ms, text) => {
    expect(validityText(left(ms), NOW)).toBe(text);
  });
});

describe('groupPeople', () => {
  const user = (id: string, email: string, status: string, name = id): AdminUser => ({
    user_id: id,
    name,
    email,
    status,
    scopes: ['read']
  });
  it('divides users and devices between the sections', () => {
    const users = [
      user('a', 'a@x', 'active'),
      user('p', 'p@x', 'pending'),
      user('i', 'i@x', 'invited'),
      user('s', '', 'active', 'tablet'),
      user('sp', '', 'pending'),
      user('si', '', 'invited')
    ];
    const devices: AdminDevice[] = [
      { device_id: 'd1', device_name: 'Bus' },
      { device_id: 'd2', device_name: '' },
      { device_id: 'd3', device_name: 'Bound', user_id: 'a' }
    ];
    const groups = groupPeople(users, devices, [{ invite_id: 'v', device_name: 'iPad' }]);
    expect(groups.activeUsers.map((u) => u.user_id)).toEqual(['a']);
    expect(groups.pendingUsers.map((u) => u.user_id)).toEqual(['p']);
    expect(groups.invitedUsers.map((u) => u.user_id)).toEqual(['i']);
    expect(groups.pendingShared.map((u) => u.user_id)).toEqual(['sp']);
    // Sorted by name, a device without one by its fallback name.
    expect(groups.shared.map((e) => e.key)).toEqual(['bus', 'device d2', 'tablet']);
    expect(groups.invites).toHaveLength(1);
  });
});

describe('catalogue and callsigns', () => {
  it.each([
    ['a 12', 'A-1.2'],
    ['B 1.12', 'B-1.12'],
    ['Tank 3', 'Tank 3'],
    ['d 1 1', 'D-1.1'],
    ['D 2 3', 'D-2.3'],
    ['a-1.10', 'A-1.10'],
    ['D1', 'D1'],
    ['  Engine  ', 'Engine'],
    ['', '']
  ])('%j becomes %j', (typed, normalized) => {
    expect(normalizeCallsign(typed)).toBe(normalized);
  });

  it('lists the resource kinds in catalogue order and looks types up', () => {
    const kinds = resourceObjectTypes();
    expect(kinds.map((k) => k.id)).toEqual([
      'firetruck',
      'luf60',
      'drone',
      'laddertruck',
      'ambulance',
      'commandvehicle',
      'policecar',
      'tanktruck',
      'rhib',
      'sarqueen',
      'firefighter1',
      'firefighter2',
      'firefighter3',
      'scbachem',
      'paramedic',
      'policeofficer',
      'factoryworker',
      'securityguard'
    ]);
    expect(kinds.filter((k) => k.pictogram?.offset === 'person')).toHaveLength(8);
    expect(objectTypeById('firetruck')?.typeDescription('nb')).toBe('Mannskapsbil');
    expect(objectTypeById('unknown')).toBeUndefined();
  });
});

describe('stations and resources', () => {
  it('orders stations and callsigns by digit value, ignoring case', async () => {
    const { sortStations, clientParts } = await import('../../src/lib/admin/resources');
    const sorted = sortStations([
      { resource_group_id: '1', name: 'Station 10', resources: [] },
      {
        resource_group_id: '2',
        name: 'station 2',
        resources: [
          { callsign: 'A-1.10', map_object_type: 'firetruck' },
          { callsign: 'a-1.2', map_object_type: 'firetruck' }
        ]
      }
    ]);
    expect(sorted.map((g) => g.name)).toEqual(['station 2', 'Station 10']);
    expect(sorted[0]!.resources.map((r) => r.callsign)).toEqual(['a-1.2', 'A-1.10']);
    expect(clientParts('web/Chrome 120')).toEqual({ platform: 'Browser', detail: 'Chrome 120' });
    expect(clientParts('tizen')).toEqual({ platform: 'tizen', detail: '' });
  });
});
