import { describe, expect, it, vi } from 'vitest';
import jsQR from 'jsqr';
import { PNG } from 'pngjs';
import { organisationRows, readAccess, userScopes } from '../../../src/lib/sharing/scopes';
import { DataSharingStore, showsPrompt } from '../../../src/lib/sharing/dataSharingStore';
import { shareQrSvg } from '../../../src/lib/sharing/qr';
import QRCode from 'qrcode';

describe('scopes', () => {
  it.each([
    ['write', ['read', 'write']],
    ['read', ['read']],
    ['none', []]
  ] as const)('%s → %j', (scope, scopes) => {
    expect(userScopes(scope)).toEqual(scopes);
  });

  it('lists an organisation both starred and granted once, among the starred, with its grant', () => {
    const access = readAccess({
      tenant: { tenant_id: 'own', display_name: 'Own' },
      grants: [{ user_id: 'u', name: '<b>x</b>', scope: 'read' }],
      tenant_grants: [
        { tenant_id: 'b', display_name: 'B', scope: 'write' },
        { tenant_id: 'c', display_name: 'C', scope: 'read' }
      ],
      starred_tenants: [
        { tenant_id: 'b', display_name: 'B', scope: 'none' },
        { tenant_id: 'a', display_name: 'A', scope: 'none' }
      ]
    });
    expect(organisationRows(access).map((t) => [t.tenant_id, t.scope])).toEqual([
      ['b', 'write'],
      ['a', 'none'],
      ['c', 'read']
    ]);
    expect(access.grants[0]!.name).toBe('<b>x</b>');
  });

  it('reads a broken answer as empty lists', () => {
    expect(readAccess(null)).toEqual({
      tenant: { tenant_id: '', display_name: '' },
      grants: [],
      tenant_grants: [],
      starred_tenants: []
    });
  });
});

describe('data-sharing store', () => {
  const asked = {
    asked: true,
    can_answer: true,
    answered: false,
    share_gps: false,
    tenant_name: 'T'
  };

  it('shows the prompt until skipped or answered, never for ended or archived missions', async () => {
    const store = new DataSharingStore();
    let state: unknown = asked;
    const model = {
      getDataSharing: async () => state,
      answerDataSharing: vi.fn(async (a: { share_gps: boolean }) => {
        state = { ...asked, answered: true, share_gps: a.share_gps };
      })
    };
    await store.load('m', model);
    const open = { archived: false, ended: false };
    expect(showsPrompt(store, 'm', open)).toBe(true);
    expect(showsPrompt(store, 'm', { archived: true, ended: false })).toBe(false);
    expect(showsPrompt(store, 'm', { archived: false, ended: true })).toBe(false);
    store.skip('m');
    expect(showsPrompt(store, 'm', open)).toBe(false);
    const other = new DataSharingStore();
    await other.load('m', model);
    await other.answer('m', model, { share_gps: true });
    expect(model.answerDataSharing).toHaveBeenCalledWith({ share_gps: true });
    expect(showsPrompt(other, 'm', open)).toBe(false);
  });
});

describe('share QR', () => {
  it('is a 256 px SVG with the pixel viewBox and no XML declaration, level M', async () => {
    const link = 'http://127.0.0.1:5173/join/tok_ABCdef-123';
    const svg = await shareQrSvg(link);
    expect(svg.startsWith('<svg')).toBe(true);
    expect(svg).not.toContain('<?xml');
    expect(svg).toMatch(/^<svg[^>]* width="256" height="256" viewBox="0 0 256 256">/);
    // The same symbol rasterised by the encoder decodes to the link (an independent decoder).
    const png = PNG.sync.read(
      await QRCode.toBuffer(link, { type: 'png', width: 256, margin: 4, errorCorrectionLevel: 'M' })
    );
    expect(jsQR(new Uint8ClampedArray(png.data), png.width, png.height)?.data).toBe(link);
    const modules = QRCode.create(link, { errorCorrectionLevel: 'M' }).modules.size;
    expect(svg).toContain(`scale(${256 / (modules + 8)})`);
  });
});
