// The workspace's shared pieces alone in Chromium, on the test build's bed page
// (/shell-test): Modal's keys and backdrop, the rename dialog's focus, EditableList's
// drag reorder storing the new orders, the Drawer's release, and SafeViewport with the
// on-screen keyboard open.
import assert from 'node:assert/strict';
import { after, afterEach, before, describe, it } from 'node:test';
import type { Page } from 'playwright-core';
import type { Json } from './double.ts';
import { openSession, RELEASE_WEB_ROOT, type Session, splashGone } from './harness.ts';
import { keptFortyInside, touchPage, until } from './shellSession.ts';

let s: Session;
before(async () => {
  s = await openSession({ viewport: { width: 390, height: 844 } });
});
after(async () => {
  await s?.close();
});
afterEach(async () => {
  for (const page of s.context.pages()) await page.close();
});

async function bed(query: string, options: { touch?: boolean; clock?: boolean } = {}) {
  const page = options.touch ? await touchPage(s) : await s.context.newPage();
  if (options.clock) await page.clock.install();
  await page.goto(`${s.server.url}/shell-test?${query}`);
  await page.waitForFunction(() => (window as Json).__shellBed !== undefined);
  return page;
}
const calls = (page: Page): Promise<string[]> =>
  page.evaluate(() => [...(window as Json).__shellBed.calls]);
const items = (page: Page): Promise<{ id: string; order: number }[]> =>
  page.evaluate(() => (window as Json).__shellBed.items());

describe('Modal', () => {
  it('a backdrop click cancels only 200 ms after opening and when the press began on it; Escape cancels', async () => {
    const page = await bed('piece=modal', { clock: true });
    await page.clock.pauseAt((await page.evaluate(() => Date.now())) + 5000);
    await page.evaluate(() => (window as Json).__shellBed.open());
    const dialog = page.getByRole('dialog', { name: 'Bed dialog' });
    await dialog.waitFor();
    await page.mouse.click(5, 5);
    await page.clock.runFor(199);
    await page.mouse.click(5, 5);
    assert.deepEqual(await calls(page), []);
    await page.clock.runFor(1);
    // A press inside the dialog that ends on the backdrop.
    const box = (await dialog.boundingBox())!;
    await page.mouse.move(box.x + box.width / 2, box.y + box.height / 2);
    await page.mouse.down();
    await page.mouse.move(5, 5, { steps: 4 });
    await page.mouse.up();
    assert.deepEqual(await calls(page), []);
    await page.mouse.click(5, 5);
    assert.deepEqual(await calls(page), ['cancel']);
    await dialog.waitFor({ state: 'detached' });
    await page.clock.resume();
    await page.getByTestId('bed-open').click();
    await page.keyboard.press('Escape');
    await dialog.waitFor({ state: 'detached' });
    assert.deepEqual(await calls(page), ['cancel', 'cancel']);
  });

  it('Enter confirms only with confirmOnEnter, from a field, without modifiers', async () => {
    const cases: { query: string; from: string; key: string; confirms: boolean }[] = [
      { query: 'piece=modal', from: 'bed-field', key: 'Enter', confirms: false },
      { query: 'piece=modal&enter=1', from: 'bed-field', key: 'Enter', confirms: true },
      { query: 'piece=modal&enter=1', from: 'bed-field', key: 'Shift+Enter', confirms: false },
      { query: 'piece=modal&enter=1', from: 'bed-inner', key: 'Enter', confirms: false }
    ];
    for (const c of cases) {
      const page = await bed(c.query);
      await page.getByTestId('bed-open').click();
      await page.getByTestId(c.from).focus();
      await page.keyboard.press(c.key);
      assert.equal((await calls(page)).includes('confirm'), c.confirms, JSON.stringify(c));
      await page.close();
    }
  });

  it('a conflict keeps Save disabled until the override is ticked; a new conflict unticks it', async () => {
    const page = await bed('piece=modal&enter=1');
    await page.getByTestId('bed-open').click();
    const save = page.getByRole('button', { name: 'Save' });
    assert.equal(await save.isEnabled(), true);
    await page.evaluate(() => (window as Json).__shellBed.conflict());
    const override = page.getByLabel("Save anyway and overwrite others' changes");
    await override.waitFor();
    assert.equal(await save.isDisabled(), true);
    await page.getByTestId('bed-field').press('Enter');
    assert.deepEqual(await calls(page), []);
    await override.check();
    assert.equal(await save.isEnabled(), true);
    await page.evaluate(() => (window as Json).__shellBed.conflict());
    await until(async () => !(await override.isChecked()), 30000, 'the override unticked');
    assert.equal(await save.isDisabled(), true);
    await override.check();
    await save.click();
    assert.deepEqual(await calls(page), ['confirm']);
  });
});

describe('EditableList', () => {
  const row = (page: Page, index: number) => page.locator('[data-row]').nth(index);

  /** Presses a row, moves 3 px to start the drag, and drops it in the upper or lower half of another. */
  async function drag(page: Page, from: number, to: number, half: 'upper' | 'lower') {
    const a = (await row(page, from).boundingBox())!;
    const b = (await row(page, to).boundingBox())!;
    const x = a.x + 40;
    await page.mouse.move(x, a.y + a.height / 2);
    await page.mouse.down();
    await page.mouse.move(x, a.y + a.height / 2 + 3);
    await page.mouse.move(x, b.y + (half === 'upper' ? b.height * 0.25 : b.height * 0.75), {
      steps: 6
    });
    await page.mouse.up();
  }

  it('a dropped entry gets the order between its new neighbours, and the caller stores it', async () => {
    const cases: {
      orders: string;
      from: number;
      to: number;
      half: 'upper' | 'lower';
      want: { id: string; order: number }[];
    }[] = [
      {
        orders: '1000,2000,3000',
        from: 0,
        to: 2,
        half: 'lower',
        want: [
          { id: 'bravo', order: 2000 },
          { id: 'charlie', order: 3000 },
          { id: 'alpha', order: 63000 }
        ]
      },
      {
        orders: '1000,2000,3000',
        from: 2,
        to: 0,
        half: 'upper',
        want: [
          { id: 'charlie', order: -59000 },
          { id: 'alpha', order: 1000 },
          { id: 'bravo', order: 2000 }
        ]
      },
      {
        orders: '1000,2000,3000',
        from: 2,
        to: 1,
        half: 'upper',
        want: [
          { id: 'alpha', order: 1000 },
          { id: 'charlie', order: 1500 },
          { id: 'bravo', order: 2000 }
        ]
      },
      // Equal neighbours leave no key between them: the whole list is respaced at once.
      {
        orders: '1000,1000,1000',
        from: 0,
        to: 1,
        half: 'lower',
        want: [
          { id: 'bravo', order: 60000 },
          { id: 'alpha', order: 120000 },
          { id: 'charlie', order: 180000 }
        ]
      }
    ];
    for (const c of cases) {
      const page = await bed(`piece=list&orders=${c.orders}`);
      await drag(page, c.from, c.to, c.half);
      await until(async () => (await calls(page)).length > 0, 30000, JSON.stringify(c));
      assert.deepEqual(await items(page), c.want, JSON.stringify(c));
      assert.deepEqual(
        await page.locator('[data-row]').evaluateAll((rows) => rows.map((r) => r.dataset.id)),
        c.want.map((w) => w.id)
      );
      assert.equal((await calls(page)).length, 1);
      await page.close();
    }
  });

  it('one entry never reorders; a press without a drag selects', async () => {
    const page = await bed('piece=list&orders=1000');
    const a = (await row(page, 0).boundingBox())!;
    await page.mouse.move(a.x + 40, a.y + a.height / 2);
    await page.mouse.down();
    await page.mouse.move(a.x + 40, a.y + a.height / 2 + 30, { steps: 5 });
    await page.mouse.up();
    assert.deepEqual(await calls(page), []);
    await page.close();
    const three = await bed('piece=list');
    await row(three, 1).getByRole('option').click();
    assert.deepEqual(await calls(three), ['select bravo']);
  });

  it('a scrolling list scrolls under a short move and drags after a 500 ms hold', async () => {
    const page = await bed('piece=list&tall=1');
    const rows = page.locator('.rows');
    const a = (await row(page, 1).boundingBox())!;
    const x = a.x + 40;
    await page.mouse.move(x, a.y + a.height / 2);
    await page.mouse.down();
    await page.mouse.move(x, a.y + a.height / 2 - 60, { steps: 10 });
    await page.mouse.up();
    assert.ok((await rows.evaluate((el) => el.scrollTop)) > 0, 'scrolled');
    assert.deepEqual(await calls(page), []);
    await rows.evaluate((el) => (el.scrollTop = 0));
    const first = (await row(page, 0).boundingBox())!;
    const third = (await row(page, 2).boundingBox())!;
    await page.mouse.move(x, first.y + first.height / 2);
    await page.mouse.down();
    await page.waitForTimeout(650);
    await page.mouse.move(x, third.y + third.height * 0.75, { steps: 6 });
    await page.mouse.up();
    assert.deepEqual(await calls(page), ['reorder e0 3500']);
  });

  it('Rename opens with the name focused and selected; blank names are refused, the rest trimmed', async () => {
    const page = await bed('piece=list');
    await page.getByRole('button', { name: '⋯' }).click();
    await page.getByRole('menuitem', { name: 'Rename' }).click();
    const input = page.getByTestId('rename-input');
    await until(() =>
      input.evaluate(
        (el: HTMLInputElement) =>
          document.activeElement === el &&
          el.selectionStart === 0 &&
          el.selectionEnd === el.value.length &&
          el.value === 'Alpha'
      )
    );
    await input.fill('   ');
    const save = page.getByRole('button', { name: 'Save' });
    assert.equal(await save.isDisabled(), true);
    await input.press('Enter');
    await input.fill('  Ny  ');
    await input.press('Enter');
    await input.waitFor({ state: 'detached' });
    assert.deepEqual(await calls(page), ['rename alpha Ny']);
    assert.equal(await row(page, 0).getByRole('option').textContent(), 'Ny');
  });
});

describe('Drawer', () => {
  const sheet = (page: Page) => page.getByTestId('drawer');
  const height = async (page: Page) => (await sheet(page).boundingBox())!.height;

  /** Drags the sheet by dy (down when positive); slow unless `fling`. */
  async function pull(page: Page, dy: number, fling = false) {
    const box = (await sheet(page).boundingBox())!;
    const x = box.x + box.width / 2;
    const y = box.y + box.height / 2;
    await page.mouse.move(x, y);
    if (fling) {
      // Driven from the page itself: a loaded machine's separate input events come too
      // slowly for a flick.
      await page.evaluate(
        async ([x, y, dy]) => {
          const sheet = document.querySelector('[data-testid="drawer"]')!;
          const send = (type: string, at: number) =>
            sheet.dispatchEvent(
              new PointerEvent(type, {
                bubbles: true,
                pointerId: 7,
                button: 0,
                clientX: x,
                clientY: at
              })
            );
          send('pointerdown', y);
          for (let i = 1; i <= 3; i++) {
            await new Promise((r) => setTimeout(r, 16));
            send('pointermove', y + (dy * i) / 3);
          }
          send('pointerup', y + dy);
        },
        [x, y, dy] as const
      );
      return;
    }
    await page.mouse.down();
    await page.mouse.move(x, y + dy - Math.sign(dy), { steps: 8 });
    await page.waitForTimeout(600);
    await page.mouse.move(x, y + dy);
    await page.mouse.up();
  }

  async function atSnap1(): Promise<Page> {
    const page = await bed('piece=drawer');
    // Snap 1 is 120 px; the sheet stands 10 px above it.
    await until(async () => Math.abs((await height(page)) - 130) < 1, 30000, 'snap 1');
    return page;
  }

  it('released under 92 % of snap 1 it closes; above, it settles back', async () => {
    const page = await atSnap1();
    await pull(page, 18);
    await until(async () => Math.abs((await height(page)) - 130) < 1, 30000, 'back at snap 1');
    assert.equal(await sheet(page).getAttribute('data-snap-index'), '1');
    assert.ok(!(await calls(page)).includes('close'));
    await pull(page, 22);
    await until(async () => (await calls(page)).includes('close'), 30000, 'closed');
    assert.equal(await sheet(page).getAttribute('data-snap-index'), '0');
    assert.equal(await sheet(page).getAttribute('aria-hidden'), 'true');
  });

  it('a quick upward flick from snap 1 goes one snap further than the nearest', async () => {
    const slow = await atSnap1();
    await pull(slow, -100);
    await until(async () => Math.abs((await height(slow)) - 130) < 1, 30000, 'the nearest');
    await slow.close();
    const quick = await atSnap1();
    await pull(quick, -100, true);
    await until(async () => (await sheet(quick).getAttribute('data-snap-index')) === '2');
    await until(async () => Math.abs((await height(quick)) - (0.5 * 844 + 10)) < 1);
  });

  it('follows a mouse whose first move leaves the sheet over its top edge', async () => {
    const page = await atSnap1();
    const box = (await sheet(page).boundingBox())!;
    const x = box.x + box.width / 2;
    await page.mouse.move(x, box.y + 20);
    await page.mouse.down();
    // One jump to 60 px above the sheet, then on to well past snap 2's height.
    await page.mouse.move(x, box.y - 60);
    await until(async () => (await height(page)) > 170, 30000, 'the sheet following');
    await page.mouse.move(x, box.y - 360, { steps: 6 });
    await page.mouse.up();
    // Released far above snap 1, it settles higher (which snap depends on the release's speed).
    await until(
      async () => Number(await sheet(page).getAttribute('data-snap-index')) >= 2,
      3000,
      'a higher snap'
    );
  });

  it('a tap on its text at snap 1 opens snap 2; a tap on its button does not', async () => {
    const page = await atSnap1();
    await page.getByTestId('bed-sheet-button').click();
    await page.waitForTimeout(300);
    assert.equal(await sheet(page).getAttribute('data-snap-index'), '1');
    await page.getByTestId('bed-sheet-text').click();
    await until(async () => (await sheet(page).getAttribute('data-snap-index')) === '2');
    // The starting snap is reported too.
    assert.deepEqual(await calls(page), ['snap 1', 'button', 'snap 2']);
  });
});

describe('SafeViewport', () => {
  it('with the keyboard open it drops the bottom margin and keeps the focused field 40 px inside', async () => {
    const page = await bed('piece=viewport', { touch: true });
    await page.evaluate(() =>
      document.documentElement.style.setProperty('--sv-margin-bottom', '30px')
    );
    const viewport = page.locator('#safe-viewport');
    await viewport.waitFor();
    await page.setViewportSize({ width: 390, height: 843 });
    await until(async () => (await viewport.boundingBox())!.height === 843 - 30, 30000, 'margin');
    const field = page.getByTestId('bed-field-7');
    await field.focus();
    await page.waitForTimeout(200);
    // The keyboard takes the lower half of the screen.
    await page.setViewportSize({ width: 390, height: 420 });
    await until(async () => (await viewport.boundingBox())!.height === 420, 30000, 'no margin');
    await keptFortyInside(field);
    assert.equal(
      await page.evaluate(() => document.activeElement?.getAttribute('data-testid')),
      'bed-field-7'
    );
  });
});

describe('the bed page in a release build', () => {
  it('answers as not found', async () => {
    const release = await openSession({ root: RELEASE_WEB_ROOT });
    try {
      const page = await release.context.newPage();
      await page.goto(`${release.server.url}/shell-test?piece=modal`);
      await splashGone(page);
      assert.equal(await page.locator('h1').textContent(), '404');
      assert.equal(await page.locator('[data-testbed]').count(), 0);
    } finally {
      await release.close();
    }
  });
});
