// The screen tour's touch checks against small pages of their own, in Chromium on a phone
// size: a slider and a widget's field in a shadow root are measured for their hit area, and
// a field running past a dialog's side is cut off even though the dialog's box scrolls.
import assert from 'node:assert/strict';
import { after, before, describe, it } from 'node:test';
import type { Page } from 'playwright-core';
import { openSession, type Session } from './harness.ts';
import { coverings, hitAreas } from '../tour/checks.ts';

let s: Session;
let page: Page;

before(async () => {
  s = await openSession({ viewport: { width: 390, height: 844 }, touch: true });
  page = await s.context.newPage();
});
after(() => s.close());

const VIEWPORT = '<meta name="viewport" content="width=device-width, initial-scale=1">';

/** A widget that draws its own field inside an open shadow root, as the place search does. */
const SHADOW_FIELD = (style: string) => `
  <div id="host" style="display:block;margin:40px 20px"></div>
  <script>
    const input = document.createElement('input');
    input.setAttribute('aria-label', 'Search');
    input.style.cssText = ${JSON.stringify(style)};
    document.getElementById('host').attachShadow({ mode: 'open' }).appendChild(input);
  </script>`;

/** A dialog whose box scrolls, holding a row with a field of the given least width. */
const DIALOG = (fieldsStyle: string) => `
  <div role="dialog" aria-modal="true" style="position:fixed;left:16px;right:16px;top:40px;
      max-height:400px;overflow:auto;padding:16px;background:#fff">
    <div style="display:flex;gap:16px">
      <div style="width:120px;height:60px;flex:none"></div>
      <div style="display:flex;flex-direction:column;flex:1;${fieldsStyle}">
        <input style="box-sizing:border-box;height:44px" size="40" aria-label="Caption">
      </div>
    </div>
  </div>`;

describe('the tour’s touch checks', () => {
  for (const [what, html, found] of [
    [
      'a slider 36 px high',
      '<div role="slider" tabindex="0" aria-label="Time" style="height:36px;margin:20px"></div>',
      /div "Time" answers presses over \d+ x 3\d px/
    ],
    [
      'a slider 44 px high',
      '<div role="slider" tabindex="0" aria-label="Time" style="height:44px;margin:20px"></div>',
      null
    ],
    [
      'an unstyled field in a shadow root',
      SHADOW_FIELD(''),
      /input "Search" answers presses over \d+ x \d+ px .*its box is \d+ x 2\d\)/
    ],
    [
      'a shadow-root field 44 px high',
      SHADOW_FIELD('width:100%;height:44px;box-sizing:border-box'),
      null
    ]
  ] as const)
    it(`hit area: ${what}`, async () => {
      await page.setContent(`${VIEWPORT}<body style="margin:0">${html}</body>`);
      const findings = (await hitAreas(page, [])).map((f) => f.text);
      if (found)
        assert.ok(
          findings.some((f) => found.test(f)),
          JSON.stringify(findings)
        );
      else assert.deepEqual(findings, []);
    });

  for (const [what, style, cut] of [
    ['a field wider than the dialog', '', true],
    ['the field allowed to shrink', 'min-width:0', false]
  ] as const)
    it(`cut off: ${what}`, async () => {
      await page.setContent(`${VIEWPORT}<body style="margin:0">${DIALOG(style)}</body>`);
      const findings = (await coverings(page, [])).map((f) => f.text);
      const caption = findings.filter((f) => f.includes('"Caption"') && /cut off/.test(f));
      assert.equal(caption.length, cut ? 1 : 0, JSON.stringify(findings));
    });
});
