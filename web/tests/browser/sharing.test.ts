// Sharing in Chromium against the backend double, on the mission page as a user reaches
// it ("Share with others" in the menu): the scope dialog's requests and its failure, the
// QR code decoded by independent readers (jsqr, @zxing/library), one link per page, a
// second browser following the link to the mission read-only, the menu item and page of a
// read-only user, and the data-sharing prompt over the editor (Skip, an archived mission).
import assert from 'node:assert/strict';
import { describe, it } from 'node:test';
import jsQR from 'jsqr';
import { PNG } from 'pngjs';
import {
  BinaryBitmap,
  DecodeHintType,
  HybridBinarizer,
  QRCodeReader,
  ResultMetadataType,
  RGBLuminanceSource
} from '@zxing/library';
import type { Page } from 'playwright-core';
import { openSession } from './harness.ts';
import { control, hook, hooksReady, showMissionPanel, type Json } from './double.ts';
import {
  menuItem,
  openMission,
  plainMission,
  seed,
  shellRig,
  signedIn,
  until
} from './shellSession.ts';

const ASKED = {
  asked: true,
  can_answer: true,
  answered: false,
  share_gps: false,
  tenant_name: 'Test Tenant'
};

describe('sharing', () => {
  const rig = shellRig();
  let doc: string;
  const backend = () => rig.backend;

  /** A mission of tenant-1 with its access list (and more of the double's sharing state). */
  async function shared(more: Json = {}, scope = 'rw', settings: Json = {}): Promise<string> {
    doc = await seed(rig, { ...plainMission('Shared'), ...settings }, { scope });
    await control(rig.backend, 'feed/sharing', {
      document_id: doc,
      access: {
        tenant: { tenant_id: 'tenant-1', display_name: 'Test Tenant' },
        grants: [{ user_id: 'u1', name: 'Ada <b>Lovelace</b>', scope: 'read' }],
        tenant_grants: [],
        starred_tenants: []
      },
      ...more
    });
    return doc;
  }

  /** Signs in, opens the mission and its share page from the menu. */
  async function open(): Promise<Page> {
    const page = await signedIn(rig);
    await openMission(rig, page, doc);
    await menuItem(page, 'Share with others');
    await page.waitForURL(/\/outline\/share-qr/);
    return page;
  }
  const requests = async (path: string, method?: string) =>
    ((await control(rig.backend, 'log')).requests as Json[]).filter(
      (r) => r.path === path && (!method || r.method === method)
    );
  it('sends ["read", "write"] for "Full access"; a 403 keeps the dialog with its text', async () => {
    await shared();
    const page = await open();
    await page.getByText('Who has access').waitFor();
    const person = page.getByRole('button', { name: /Ada <b>Lovelace<\/b>/ });
    await person.click();
    await page.getByLabel('Full access').check();
    await page.getByRole('button', { name: 'Save' }).click();
    await page.getByText('Change access').waitFor({ state: 'detached' });
    const sent = await requests(`/api/documents/${doc}/access/u1`, 'PATCH');
    assert.deepEqual(JSON.parse(sent[0].body), { scopes: ['read', 'write'] });
    await page.getByRole('button', { name: /Ada.*Full access/ }).waitFor();

    await control(backend(), 'faults', {
      path: `/api/documents/${doc}/access/u1`,
      status: 403,
      times: 1
    });
    await page.getByRole('button', { name: /Ada.*Full access/ }).click();
    await page.getByLabel('No access').check();
    await page.getByRole('button', { name: 'Save' }).click();
    await page.getByText('Could not save changes.').waitFor();
    assert.equal(await page.getByText('Change access').count(), 1);
    const refused = await requests(`/api/documents/${doc}/access/u1`, 'PATCH');
    assert.equal(refused.at(-1).status, 403);
    assert.deepEqual(JSON.parse(refused.at(-1).body), { scopes: [] });
  });

  /** Opens the share page's QR tab and copies the link. */
  async function copiedLink(page: Page): Promise<string> {
    await rig.s.context.grantPermissions(['clipboard-read', 'clipboard-write'], {
      origin: rig.s.server.url
    });
    await page.getByRole('button', { name: '+ Share with others' }).click();
    await page.locator('[data-share-qr] svg').waitFor();
    await page.getByRole('button', { name: 'Copy link' }).click();
    await page.getByText('Link copied').waitFor();
    return page.evaluate(() => navigator.clipboard.readText());
  }

  it('shows the link as a QR code that decodes to the copied link, level M, and makes it once', async () => {
    await shared();
    const page = await open();
    const copied = await copiedLink(page);
    const qr = page.locator('[data-share-qr] svg');
    const svg = await page.locator('[data-share-qr]').innerHTML();
    assert.match(svg, /^<svg[^>]* width="256" height="256" viewBox="0 0 256 256">/);
    assert.ok(!svg.includes('<?xml'));
    const { links } = await control(backend(), 'feed/share-links');
    assert.equal(links.length, 1);
    assert.deepEqual(links[0].scopes, ['read']);
    assert.equal(copied, `${rig.s.server.url}/join/${links[0].token}`);

    // The picture as it rests: no dialog or tab transition caught half way.
    await qr.waitFor();
    const png = PNG.sync.read(await qr.screenshot({ animations: 'disabled' }));
    const pixels = new Uint8ClampedArray(png.data);
    assert.equal(jsQR(pixels, png.width, png.height)?.data, copied);
    // The second reader, which also names the level, gets the markup drawn at a whole 8 px
    // per module: its sampling slips on some codes at the 256 px picture's fractional module.
    // Read as a pure code (the whole picture is the code and its quiet zone): searching it
    // for finder patterns misses about one random link in thirty even when drawn exactly.
    const modules = Math.round(256 / Number(/scale\(([\d.]+)\)/.exec(svg)![1]));
    const side = modules * 8;
    const drawn = await page.evaluate(
      async ({ markup, side }) => {
        const image = new Image();
        image.src = `data:image/svg+xml;charset=utf-8,${encodeURIComponent(markup)}`;
        await image.decode();
        const canvas = document.createElement('canvas');
        canvas.width = canvas.height = side;
        const context = canvas.getContext('2d')!;
        context.imageSmoothingEnabled = false;
        context.drawImage(image, 0, 0, side, side);
        const { data } = context.getImageData(0, 0, side, side);
        return Array.from({ length: side * side }, (_, i) => data[i * 4]!);
      },
      { markup: svg, side }
    );
    const result = new QRCodeReader().decode(
      new BinaryBitmap(
        new HybridBinarizer(new RGBLuminanceSource(Uint8ClampedArray.from(drawn), side, side))
      ),
      new Map([[DecodeHintType.PURE_BARCODE, true]])
    );
    assert.equal(result.getText(), copied);
    assert.equal(result.getResultMetadata().get(ResultMetadataType.ERROR_CORRECTION_LEVEL), 'M');

    for (const tab of [
      'Organisation with Quorbel',
      'QR code / link',
      'Organisation with Quorbel',
      'QR code / link'
    ])
      await page.getByRole('tab', { name: tab }).click();
    await qr.waitFor();
    assert.equal((await requests('/api/share-links', 'POST')).length, 1);
  });

  it('lands a second browser that follows the link at the mission, read-only', async () => {
    // A mission of the sharing organisation with its map, shared from its share page.
    await shared({}, 'rw', { kind: 'real' });
    const sharer = await open();
    const link = await copiedLink(sharer);
    await sharer.close();
    const { links } = await control(backend(), 'feed/share-links');
    assert.equal(link, `${rig.s.server.url}/join/${links[0].token}`);

    // Someone of another organisation opens it on their own device, with signed requests.
    await control(backend(), 'tenants', {
      tenant_id: 'tenant-2',
      display_name: 'tenant-2',
      locale: 'en'
    });
    await control(backend(), 'invites', {
      code: 'SH-1',
      tenant_id: 'tenant-2',
      tenant_name: 'Neighbour Fire'
    });
    const other = await openSession({
      hostRules: [...rig.maps.hostRules(), ...rig.maps.google.hostRules],
      args: rig.maps.google.args
    });
    await showMissionPanel(other);
    try {
      await other.context.addInitScript((o) => {
        (window as Json).__QUORBEL_API_ORIGIN__ = o;
      }, backend().origin);
      // The double tells organisations apart by the test tenant header.
      await other.context.route(`${backend().origin}/**`, (route) =>
        route.continue({
          headers: { ...route.request().headers(), 'quorbel-test-tenant': 'tenant-2' }
        })
      );
      const page = await other.context.newPage();
      await page.goto(`${rig.s.server.url}/internal`);
      await hooksReady(page);
      assert.equal((await hook(page, 'inviteLogin', 'SH-1')).ok, true);
      await page.goto(link);
      await page.waitForURL(`**/missions/${doc}/**`);
      await page.getByTestId('mission-readonly').filter({ hasText: 'yes' }).waitFor();
      assert.equal(await page.getByTestId('mission-scope').textContent(), 'r');
      await page.locator('.editor-svg').waitFor({ state: 'attached' });
      await page.waitForFunction(() => !!(window as Json).__quorbelMapView?.view());
      assert.equal(await page.getByTestId('paint-controls').count(), 0);

      // An edit tried anyway (draw mode from the address, a stroke) posts nothing.
      await page.goto(`${page.url().split('?')[0]}?mode=draw&brush=red`);
      await page.locator('.editor-svg').waitFor({ state: 'attached' });
      await page.waitForFunction(() => !!(window as Json).__quorbelMapView?.view());
      assert.equal(await page.getByTestId('paint-controls').count(), 0);
      await page.evaluate(async () => {
        const el = document.querySelector('[data-testid="map-editor"]') as HTMLElement;
        const box = el.getBoundingClientRect();
        const frame = () => new Promise((r) => requestAnimationFrame(r));
        const at = (type: string, i: number) =>
          new PointerEvent(type, {
            pointerId: 1,
            clientX: box.left + 200 + i * 10,
            clientY: box.top + 200 + i * 5,
            bubbles: true,
            cancelable: true,
            pointerType: 'touch',
            isPrimary: true
          });
        el.dispatchEvent(at('pointerdown', 0));
        for (let i = 1; i <= 20; i++) {
          window.dispatchEvent(at('pointermove', i));
          await frame();
        }
        window.dispatchEvent(at('pointerup', 20));
      });
      assert.equal(await page.getByTestId('mission-readonly').textContent(), 'yes');
      await page.waitForTimeout(1500);
      assert.deepEqual(await requests('/api/change', 'POST'), []);
      const { changes } = await control(backend(), `feed/changes?document_id=${doc}`);
      assert.equal(changes.length, 1);
      const claims = (await requests('/api/share-links/claim', 'POST')).map((r) => r.status);
      assert.deepEqual(claims, [200]);
    } finally {
      await other.close();
    }
  });

  it('grants read access to a candidate organisation once', async () => {
    await shared({ candidates: [{ tenant_id: 't2', display_name: 'Neighbour Fire' }] });
    const page = await open();
    await page.getByRole('button', { name: '+ Share with others' }).click();
    await page.getByRole('tab', { name: 'Organisation with Quorbel' }).click();
    await page.getByText('Tap an organisation to grant read access.').waitFor();
    await page.getByRole('button', { name: /Neighbour Fire/ }).click();
    await page.getByRole('button', { name: /Neighbour Fire.*Added/ }).waitFor();
    const sent = await requests(`/api/documents/${doc}/tenants/t2/scope`, 'PUT');
    assert.equal(sent.length, 1);
    assert.deepEqual(JSON.parse(sent[0].body), { scope: 'read' });
  });

  it('hides the data-sharing prompt over the editor after Skip until the page is reloaded', async () => {
    await shared({ data_sharing: ASKED });
    const page = await signedIn(rig);
    await openMission(rig, page, doc);
    const prompt = page.locator('[data-sharing-prompt]');
    await prompt.waitFor();
    await page.getByText('Do you want to share information from Test Tenant').waitFor();
    await page.getByRole('button', { name: 'Skip ›' }).click();
    await prompt.waitFor({ state: 'detached' });
    await page.reload();
    await prompt.waitFor();
    await page.getByRole('button', { name: 'Share information ›' }).click();
    await prompt.waitFor({ state: 'detached' });
    const sent = await requests(`/api/documents/${doc}/data-sharing`, 'PUT');
    assert.deepEqual(JSON.parse(sent[0].body), { share_gps: true });
  });

  it('asks nothing on an archived mission', async () => {
    await shared({ data_sharing: ASKED }, 'rw', { status: 'archived' });
    const page = await signedIn(rig);
    await openMission(rig, page, doc);
    await page.locator('[data-timeline-bar]').waitFor();
    await until(
      async () => (await requests(`/api/documents/${doc}/data-sharing`, 'GET')).length > 0,
      10000,
      'the data-sharing state read'
    );
    await page.waitForTimeout(500);
    assert.equal(await page.locator('[data-sharing-prompt]').count(), 0);
  });

  it('offers a read-only user who was asked the data-sharing section only; one not asked no menu item', async () => {
    await shared({ data_sharing: { ...ASKED, answered: true, share_gps: true } }, 'r');
    const page = await signedIn(rig);
    await openMission(rig, page, doc);
    await menuItem(page, 'Share with others');
    const pane = page.getByTestId('side-pane');
    await pane.getByText('Data sharing from Test Tenant').waitFor();
    await pane.getByText('GPS position of vehicles').waitFor();
    assert.equal(await pane.getByText('Who has access').count(), 0);
    assert.equal((await requests(`/api/documents/${doc}/access`, 'GET')).length, 0);

    await shared({ data_sharing: { ...ASKED, asked: false, can_answer: false } }, 'r');
    await openMission(rig, page, doc);
    await page.getByRole('button', { name: 'Menu' }).click();
    await page.getByRole('menuitem', { name: 'View timeline' }).waitFor();
    assert.equal(await page.getByRole('menuitem', { name: 'Share with others' }).count(), 0);
  });
});
