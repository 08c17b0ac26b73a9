import { describe, expect, it } from 'vitest';
import libphonenumber from 'google-libphonenumber';
import { chartLayout } from '#lib/organisation/chartLayout';
import { contactLine, isLeaderNameTaken, pickerModel } from '#lib/organisation/leaders';
import {
  canAddSector,
  confirmEnabled,
  confirmLabel,
  contactDiffers,
  phoneToSave,
  roleDialogMode,
  type ConfirmInputs
} from '#lib/organisation/roleDialog';
import { sectorDisplayName, sectorMembers, validSectorId } from '#lib/organisation/sectors';
import { formatPhoneForDisplay } from '#lib/phone/phone';
import { orgNodeId, type DocumentObject } from '#lib/mission/model/objects';
import { DOC, fakeModel } from '../fixtures/fakeMissionModel';

const zone = (id: string, props: Record<string, unknown>): DocumentObject => ({
  id,
  type: 'mapobject',
  properties: { type: 'zone', canvasId: 'm', ...props }
});

const layoutOf = (model: ReturnType<typeof fakeModel>['model'], sectors: DocumentObject[]) =>
  chartLayout((role) => model.getOrgNode(role), sectors);

const cardNames = (cards: ReturnType<typeof chartLayout>['delegated']): unknown[] =>
  cards.map((c) =>
    c.kind === 'sector'
      ? `sector ${c.sector.id}`
      : c.children.length
        ? { [c.role.role]: cardNames(c.children) }
        : c.role.role
  );

describe('delegations and the chart', () => {
  it('an orphaned sub-function sits at the top level until its parent gets a leader', () => {
    const { model } = fakeModel();
    model.setOrgNodeLeader('logistics-waste', 'Per');
    expect(model.getOrgNode('logistics-waste')?.properties?.parentObjectId).toBe(
      orgNodeId(DOC, 'logistics')
    );
    model.setOrgNodeLeader('safety', 'Siri');
    expect(cardNames(layoutOf(model, []).delegated)).toEqual(['safety', 'logistics-waste']);
    model.setOrgNodeLeader('logistics', 'Lise');
    const layout = layoutOf(model, []);
    expect(cardNames(layout.delegated)).toEqual(['safety', { logistics: ['logistics-waste'] }]);
    expect(layout.undelegated.map((r) => r.role)).not.toContain('logistics');
  });

  it('delegating operations moves the sectors under it and moves "Add sector" there', () => {
    const { model } = fakeModel();
    const sectors = [zone('s1', { leader: 'A' }), zone('s2', { leader: 'B' })];
    let layout = layoutOf(model, sectors);
    expect(cardNames(layout.delegated)).toEqual(['sector s1', 'sector s2']);
    expect(layout.sectorsUnder).toBe('incident-commander');
    model.setOrgNodeLeader('operations', 'Ola');
    layout = layoutOf(model, sectors);
    expect(cardNames(layout.delegated)).toEqual([{ operations: ['sector s1', 'sector s2'] }]);
    expect(layout.sectorsUnder).toBe('operations');
    expect(canAddSector('operations', 'view', true)).toBe(true);
    expect(canAddSector('incident-commander', 'view', true)).toBe(false);
    expect(canAddSector('incident-commander', 'delegate', false)).toBe(true);
    expect(canAddSector('operations', 'readonly', true)).toBe(false);
  });

  it('a cleared phone gives exactly one "remove" "/phone"', () => {
    const { model, scheduled } = fakeModel();
    model.setOrgNodeLeader('ict', 'Ida', { phone: '+4741234567', email: 'ida@example.no' });
    scheduled.length = 0;
    model.setOrgNodeContact('ict', { phone: '', email: 'ida@example.no' });
    expect(scheduled.flat().map((p) => `${p.op} ${p.path}`)).toEqual(['remove /phone']);
  });

  it('an unknown role breaks no chart', () => {
    const { model } = fakeModel([
      {
        id: orgNodeId(DOC, 'mascot'),
        type: 'orgnode',
        properties: { role: 'mascot', leader: 'Rex' }
      }
    ]);
    expect(layoutOf(model, []).delegated).toEqual([]);
  });
});

describe('sectors', () => {
  it.each([
    ['  Nord ', '3', 'Nord'],
    ['', '3', 'Sector 3'],
    [undefined, 3, 'Sector 3'],
    ['', ' B ', 'B'],
    ['', '', 'Sector']
  ])('caption %j and marker %j read %s', (caption, marker, name) => {
    expect(sectorDisplayName(caption, marker, 'Sector')).toBe(name);
  });

  it('lists the map symbols of a sector by normalised caption, numbers in order', () => {
    const objects = [
      zone('a', { type: 'fire-truck', sectorId: 's', caption: 'a 10' }),
      zone('b', { type: 'fire-truck', sectorId: 's', caption: 'A-2' }),
      zone('c', { type: 'fire-truck', sectorId: 's', caption: ' ' }),
      zone('d', { type: 'fire-truck', sectorId: 's', caption: 'A-1', deleted: true }),
      zone('e', { type: 'fire-truck', sectorId: 'x', caption: 'A-3' })
    ];
    expect(sectorMembers('s', objects)).toEqual(['A-1.0', 'A-2']);
    expect(validSectorId('s', [zone('s', {})])).toBe('s');
    expect(validSectorId('gone', [zone('s', {})])).toBeUndefined();
  });
});

describe('leaders', () => {
  it('names equal but for case and spaces are taken', () => {
    const leaders = [{ id: 'l1', type: 'orgleader', properties: { name: 'Kari' } }];
    expect(isLeaderNameTaken(leaders, '  KARI ')).toBe(true);
    expect(isLeaderNameTaken(leaders, 'Karin')).toBe(false);
  });

  const directory = [
    { id: '1', name: 'Ola', phone: '4791234567', email: 'o@x', tenant_name: 'Oslo' },
    { id: '2', name: 'Kim', phone: '', email: '', tenant_name: 'Bergen' },
    { id: '3', name: 'Eva', phone: '4790000000', email: '', tenant_name: 'Oslo' }
  ];
  const orgLeaders = [{ id: 'x', type: 'orgleader', properties: { name: 'Nils', phone: '1' } }];

  it('groups the directory by organisation in first-seen order, incident leaders last', () => {
    const { groups, initial } = pickerModel(directory, orgLeaders, 'Incident leaders');
    expect(groups.map((g) => [g.label, g.entries.map((e) => e.name)])).toEqual([
      ['Oslo', ['Ola', 'Eva']],
      ['Bergen', ['Kim']],
      ['Incident leaders', ['Nils']]
    ]);
    expect(groups[0]!.entries[0]).toMatchObject({ phone: '+4791234567', tenant: 'Oslo' });
    expect(initial).toBeUndefined();
  });

  it('matches the current leader in its tenant group, else adds it disabled', () => {
    expect(
      pickerModel(directory, orgLeaders, 'I', { name: 'Eva', tenant: 'Oslo' }).initial
    ).toMatchObject({ name: 'Eva', tenant: 'Oslo' });
    const missing = pickerModel(directory, orgLeaders, 'I', { name: 'Eva', tenant: 'Bergen' });
    expect(missing.initial).toMatchObject({ name: 'Eva', disabled: true });
    expect(missing.groups[1]!.entries.map((e) => e.name)).toEqual(['Kim', 'Eva']);
    const noTenant = pickerModel(directory, orgLeaders, 'I', { name: 'Gone' });
    expect(noTenant.groups.at(-1)!.entries.map((e) => e.name)).toEqual(['Nils', 'Gone']);
    expect(pickerModel(undefined, [], 'I', { name: 'Eva' }).initial).toBeUndefined();
  });
});

describe('role dialog rules', () => {
  const viewNode = { role: 'ict', leader: 'Ida', phone: '+4741234567', email: 'i@x' };
  const base: ConfirmInputs = {
    mode: 'view',
    choice: { kind: 'none' },
    node: viewNode,
    contact: { phone: '+4741234567', email: 'i@x' },
    trackerAllows: true
  };

  it.each([
    ['untouched view', {}, false],
    ['changed e-mail', { contact: { phone: '+4741234567', email: 'j@x' } }, true],
    ['e-mail with spaces only', { contact: { phone: '+4741234567', email: ' i@x ' } }, false],
    ['a new name being typed', { choice: { kind: 'new', text: ' Kari ' } }, true],
    ['a blank new name', { choice: { kind: 'new', text: '  ' } }, false],
    [
      'a picked leader',
      { choice: { kind: 'picked', leader: { name: 'A', phone: '', email: '' } } },
      true
    ],
    ['the tracker refuses', { contact: { phone: '', email: '' }, trackerAllows: false }, false],
    ['delegate without a choice', { mode: 'delegate', node: undefined }, false],
    ['read-only', { mode: 'readonly', choice: { kind: 'new', text: 'X' } }, false]
  ] as const)('%s', (_name, change, enabled) => {
    expect(confirmEnabled({ ...base, ...(change as Partial<ConfirmInputs>) })).toBe(enabled);
  });

  it('labels and modes', () => {
    expect(roleDialogMode(true, viewNode)).toBe('readonly');
    expect(roleDialogMode(false, viewNode)).toBe('view');
    expect(roleDialogMode(false, { role: 'ict' })).toBe('delegate');
    expect(confirmLabel('delegate', 'ict', { kind: 'none' })).toBe('delegate');
    expect(confirmLabel('view', 'ict', { kind: 'none' })).toBe('save');
    expect(confirmLabel('view', 'ict', { kind: 'new', text: 'x' })).toBe('redelegate');
    expect(confirmLabel('delegate', 'incident-commander', { kind: 'none' })).toBe('save');
    expect(contactDiffers(undefined, { phone: ' ', email: '' })).toBe(false);
  });

  it('saves the stored number while the input shows its formatted form', () => {
    const shown = formatPhoneForDisplay('+4741234567', 'NO');
    expect(phoneToSave(shown, '+4741234567', 'NO')).toBe('+4741234567');
    expect(phoneToSave('41 23 45 68', '+4741234567', 'NO')).toBe('41 23 45 68');
  });
});

describe('phones against the reference library', () => {
  const util = libphonenumber.PhoneNumberUtil.getInstance();
  const PNF = libphonenumber.PhoneNumberFormat;
  const shown = (phone: string, format: libphonenumber.PhoneNumberFormat) =>
    util.format(util.parse(phone), format);
  it.each([
    ['+4721234567', 'NO', PNF.NATIONAL],
    ['+4721234567', 'DK', PNF.INTERNATIONAL],
    ['+4532123456', 'DK', PNF.NATIONAL],
    ['+4532123456', undefined, PNF.INTERNATIONAL],
    ['+4930123456', 'DE', PNF.NATIONAL],
    ['+4930123456', 'NO', PNF.INTERNATIONAL]
  ] as const)('%s in a %s tenant', (phone, country, format) => {
    expect(formatPhoneForDisplay(phone, country)).toBe(shown(phone, format));
  });

  // The two libraries group Norwegian mobile numbers differently (412 34 567 against
  // 41 23 45 67): the form and the digits must agree.
  it.each([
    ['NO', PNF.NATIONAL],
    ['DE', PNF.INTERNATIONAL]
  ] as const)('a Norwegian mobile in a %s tenant', (country, format) => {
    const ours = formatPhoneForDisplay('+4741234567', country);
    expect(ours.replace(/ /g, '')).toBe(shown('+4741234567', format).replace(/ /g, ''));
  });

  it.each(['4741234567', '+47', '+4700', 'call me'])('%s stays as it is', (phone) => {
    expect(formatPhoneForDisplay(phone, 'NO')).toBe(phone);
  });

  it('joins the shown phone and the e-mail', () => {
    expect(contactLine({ phone: '+4721234567', email: 'a@b' }, 'NO')).toBe(
      `${shown('+4721234567', PNF.NATIONAL)} · a@b`
    );
    expect(contactLine({ email: 'a@b' }, 'NO')).toBe('a@b');
  });
});

describe('the symbol editor seams', () => {
  it('offers map sectors, keeps a leaderless one visible, toggles and writes only changes', async () => {
    const { offeredSectors, sectorNeedsName, storedSector, toggleSector, writeSectorChoice } =
      await import('#lib/organisation/symbolEditor');
    const zones = [
      zone('a', { leader: 'A' }),
      zone('b', {}),
      zone('c', { canvasId: 'els', leader: 'C' })
    ];
    expect(offeredSectors(zones).map((z) => z.id)).toEqual(['a', 'b']);
    expect(storedSector('c', zones)).toBeUndefined();
    expect(toggleSector('a', 'a')).toBeUndefined();
    expect(toggleSector(undefined, 'a')).toBe('a');
    expect(sectorNeedsName('a', '  ')).toBe(true);
    expect(sectorNeedsName(undefined, '')).toBe(false);
    const writes: unknown[] = [];
    const drawing = { setObjectSector: (id: string, s: unknown) => void writes.push([id, s]) };
    writeSectorChoice(drawing, 'v', 'a', 'a');
    writeSectorChoice(drawing, 'v', undefined, 'a');
    expect(writes).toEqual([['v', null]]);
  });
});
