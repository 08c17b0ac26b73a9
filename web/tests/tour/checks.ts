// What the screen tour checks on every screen it reaches: axe-core's full rule set,
// the contrast of text that axe cannot judge (text over the map or an image) from the
// rendered pixels, the fonts that drew each text, text cut off or spilling out of its
// box, and controls that lie outside the viewport where no scrolling brings them in; on
// touch sizes also every control's hit area, controls that a clipping box cuts off or
// something covers, and text drawn over other text; in Norwegian and Danish, English
// left untranslated.
import { AxeBuilder } from '@axe-core/playwright';
import axeCore, { type AxeResults, type UnlabelledFrameSelector } from 'axe-core';
import type { BrowserContext, CDPSession, Page } from 'playwright-core';
import { PNG } from 'pngjs';

export interface Finding {
  check:
    | 'axe'
    | 'contrast'
    | 'font'
    | 'cut-off'
    | 'off-screen'
    | 'hit-area'
    | 'covered'
    | 'overlap'
    | 'language'
    | 'layout';
  /** What was found, with the element it was found on. */
  text: string;
}

export interface Allowances {
  /** Selectors whose elements (and their insides) the layout checks leave alone. */
  layoutIgnore?: string[];
}

export interface ScreenContext {
  /** The flow's axe runner (one of its own for the screen when not given). */
  axe?: AxeRunner;
  /** A touch size: controls cut off or covered and overlapping text are checked too. */
  touch?: boolean;
  /** English texts that must not show: the English of every message whose text differs. */
  english?: ReadonlySet<string>;
}

const SERIOUS = new Set(['serious', 'critical']);

/**
 * Text whose colours the interface prescribes, drawn over the map: a drawing's length and
 * area labels take the drawing's own colour on a translucent plate, and a symbol's letters
 * take the symbol's colours. What lies behind them is the map, so no colour choice of ours
 * holds a ratio there; they are left out of the sampled contrast.
 */
const PRESCRIBED_COLOURS = ['.length-label', '.area-label', '[data-object-type-id] svg'];

/** WCAG's relative luminance of an sRGB colour given as 0-255 channels. */
export function luminance([r, g, b]: number[]): number {
  const lin = (c: number) => {
    const s = c / 255;
    return s <= 0.04045 ? s / 12.92 : ((s + 0.055) / 1.055) ** 2.4;
  };
  return 0.2126 * lin(r!) + 0.7152 * lin(g!) + 0.0722 * lin(b!);
}

export function contrastRatio(a: number[], b: number[]): number {
  const [hi, lo] = [luminance(a), luminance(b)].sort((x, y) => y - x);
  return (hi! + 0.05) / (lo! + 0.05);
}

/** axe-core's full rule set on a page, as it stands. */
export interface AxeRunner {
  /**
   * Opens the blank page before the checked page shows anything: opening it hides the
   * checked page for a moment, and a page that goes and comes back redraws parts of itself,
   * which during a check would change nodes under axe.
   */
  open(checked: Page): Promise<void>;
  analyze(page: Page): Promise<AxeResults>;
  /** Closes the blank page it puts the results together in. */
  close(): Promise<void>;
}

/**
 * Runs axe-core as AxeBuilder does (each frame's part of the rules in that frame, then the
 * parts put together in a blank page, away from the pages' own scripts), but puts them
 * together in one blank page of the context for all its runs, loaded with axe once:
 * AxeBuilder opens and loads a new one for every run, which took most of a run's time.
 */
export function axeRunner(context: BrowserContext): AxeRunner {
  let blank: Promise<Page> | undefined;
  const blankPage = (checked: Page) =>
    (blank ??= (async () => {
      const page = await context.newPage();
      await page.evaluate(axeCore.source);
      // AxeBuilder's settings where the frames' runs are put together elsewhere.
      await page.evaluate(
        `axe.configure({ allowedOrigins: ['<same_origin>'], branding: { application: 'playwright' } })`
      );
      // The page opened last is the browser's front page: the checked page is put back in
      // front, or Chromium runs it slower (its screens took half as long again).
      await checked.bringToFront();
      return page;
    })());
  return {
    async open(checked) {
      await blankPage(checked);
    },
    async analyze(page) {
      const builder = new AxeBuilder({ page, axeSource: axeCore.source });
      // axe-core stays loaded in the page until it navigates away: loaded again only then
      // (half a megabyte of script to send and compile, a sixth of a run's time). Its
      // source's first use is the checked page's own; every frame is loaded as before.
      const loaded = await page.evaluate(
        (version) =>
          (window as unknown as { axe?: typeof axeCore }).axe?.version === version &&
          typeof (window as unknown as { axe: typeof axeCore }).axe.runPartial === 'function',
        axeCore.version
      );
      let uses = 0;
      Object.assign(builder, {
        script: () => (uses++ === 0 && loaded ? 'undefined' : axeCore.source),
        // Its one step that opens a page: the frames' partial results put together.
        finishRun: async (partials: unknown) =>
          (await blankPage(page)).evaluate(
            (json) =>
              (window as unknown as { axe: typeof axeCore }).axe.finishRun(JSON.parse(json), {}),
            JSON.stringify(partials)
          )
      });
      return builder.analyze();
    },
    async close() {
      if (blank) await (await blank).close();
    }
  };
}

/** Every check on the page as it stands. */
export async function checkScreen(
  page: Page,
  cdp: CDPSession,
  allow: Allowances = {},
  context: ScreenContext = {}
): Promise<Finding[]> {
  const findings: Finding[] = [];
  const runner = context.axe ?? axeRunner(page.context());
  let axe: Awaited<ReturnType<AxeRunner['analyze']>>;
  try {
    axe = await readSettled(page, () => runner.analyze(page));
  } catch (error) {
    findings.push({ check: 'axe', text: (error as Error).message });
    return findings;
  } finally {
    if (!context.axe) await runner.close();
  }
  for (const v of axe.violations) {
    if (!SERIOUS.has(v.impact ?? '')) continue;
    for (const node of v.nodes)
      findings.push({ check: 'axe', text: `${v.id} (${v.impact}): ${node.target.join(' ')}` });
  }
  const unsure = axe.incomplete
    .filter((v) => v.id === 'color-contrast')
    .flatMap((v) => v.nodes.map((n) => n.target));
  findings.push(...(await sampledContrast(page, unsure)));
  findings.push(...(await fontsOfText(page, cdp)));
  findings.push(...(await layout(page, allow.layoutIgnore ?? [])));
  if (context.touch) {
    findings.push(...(await hitAreas(page, KEPT_SIZES)));
    findings.push(...(await coverings(page, allow.layoutIgnore ?? [])));
  }
  if (context.english) findings.push(...(await untranslated(page, context.english)));
  return findings;
}

/** What a page's elements added or removed while it was being read: none when it held still. */
type Changes = string[];

/**
 * Reads the page with `read` while watching its elements: when some were added or removed
 * meanwhile (a symbol put back, a pane's text replaced), axe judged nodes that are gone
 * and names them `:root`, so the page is let settle and read again. A page that changes
 * under every read fails with what changed.
 */
async function readSettled<T>(page: Page, read: () => Promise<T>): Promise<T> {
  let changes: Changes = [];
  for (let attempt = 0; attempt < 3; attempt++) {
    if (attempt > 0) await settle(page);
    await page.evaluate(() => {
      const w = window as unknown as { __tourChanges?: { seen: string[]; stop(): void } };
      w.__tourChanges?.stop();
      const seen: string[] = [];
      const describe = (n: Node) =>
        n instanceof Element
          ? `${n.tagName.toLowerCase()}${n.id ? `#${n.id}` : ''}${[...n.classList]
              .filter((c) => !c.startsWith('svelte-'))
              .slice(0, 2)
              .map((c) => `.${c}`)
              .join('')} "${(n.textContent ?? '').trim().slice(0, 30)}"`
          : null;
      const observer = new MutationObserver((records) => {
        for (const r of records)
          for (const [how, nodes] of [
            ['removed', r.removedNodes],
            ['added', r.addedNodes]
          ] as const)
            for (const n of nodes) {
              const d = describe(n);
              if (d && seen.length < 5) seen.push(`${how} ${d}`);
            }
      });
      observer.observe(document, { childList: true, subtree: true });
      w.__tourChanges = { seen, stop: () => observer.disconnect() };
    });
    const result = await read();
    changes = await page.evaluate(() => {
      const w = window as unknown as { __tourChanges?: { seen: string[]; stop(): void } };
      const c = w.__tourChanges;
      c?.stop();
      delete w.__tourChanges;
      return c?.seen ?? [];
    });
    if (changes.length === 0) return result;
    process.stderr.write(
      `    (read again: the page changed while axe read it: ${changes.join('; ')})\n`
    );
  }
  throw new Error(`the page kept changing while axe read it: ${changes.join('; ')}`);
}

/** How long a screen may take to settle before the tour names what did not. */
const SETTLE_MS = 10000;

/**
 * Waits until the page holds still: fonts loaded, no finite animation or transition
 * running (endless ones, a pulse or a spinner, run on), and no element added or removed
 * over two frames. Fails after a bounded wait with what did not settle.
 */
export async function settle(page: Page): Promise<void> {
  const left = await page.evaluate(async (limit) => {
    await document.fonts.ready;
    const until = performance.now() + limit;
    const frame = () => new Promise((r) => requestAnimationFrame(() => r(undefined)));
    const name = (a: Animation) => {
      const t = (a.effect as KeyframeEffect | null)?.target;
      const what =
        a instanceof CSSTransition
          ? `transition of ${a.transitionProperty}`
          : a instanceof CSSAnimation
            ? `animation ${a.animationName}`
            : 'animation';
      const on = t
        ? `${t.tagName.toLowerCase()}${[...t.classList]
            .filter((c) => !c.startsWith('svelte-'))
            .slice(0, 2)
            .map((c) => `.${c}`)
            .join('')}`
        : 'no element';
      return `${what} on ${on}`;
    };
    // Running or about to: a paused one holds still.
    const finite = () =>
      document
        .getAnimations()
        .filter(
          (a) =>
            (a.playState === 'running' || a.pending) &&
            a.effect?.getComputedTiming().iterations !== Infinity
        );
    let changed = 0;
    const observer = new MutationObserver(() => changed++);
    observer.observe(document, { childList: true, subtree: true });
    try {
      let still = 0;
      while (performance.now() < until) {
        const running = finite();
        const before = changed;
        if (running.length > 0) {
          const wait = until - performance.now();
          await Promise.race([
            Promise.all(running.map((a) => a.finished.catch(() => undefined))),
            new Promise((r) => setTimeout(r, Math.max(0, wait)))
          ]);
          still = 0;
          continue;
        }
        await frame();
        still = changed === before ? still + 1 : 0;
        if (still >= 2) return [];
      }
      const running = finite();
      return running.length > 0 ? running.slice(0, 3).map(name) : ['its elements kept changing'];
    } finally {
      observer.disconnect();
    }
  }, SETTLE_MS);
  if (left.length > 0)
    throw new Error(`the screen did not settle in ${SETTLE_MS / 1000} s: ${left.join('; ')}`);
}

/** The least hit area of a control on a touch screen, each way. */
export const TOUCH_TARGET = 44;

/**
 * Controls whose size the interface prescribes below the touch target, kept as they are
 * (none is a button, link or field of the page's own, so the measure below does not reach
 * them; listed so that one that becomes a control is kept at its size): the map's symbols
 * take the page's marker size (20, 32 or 45 px, chosen in the workspace's menu).
 */
export const KEPT_SIZES: { selector: string; why: string }[] = [
  { selector: '.symbol-layer [data-object-id]', why: 'a symbol on the map, at the marker size' }
];

/**
 * Every control a finger can reach must answer a press over at least 44 x 44 px: from the
 * middle of the control, the points up to 22 px away each way must hit the control (or a
 * label of it). What the press actually hits decides, so a hit box grown by padding or a
 * pseudo-element counts, and a neighbour lying over part of it does not. Controls covered
 * at their middle (under a dialog, scrolled out of their box) are not in reach and left out,
 * as are links inside running text and disabled controls. Sliders count, and so do the
 * controls inside open shadow roots (a widget's own field), hit through their roots.
 */
export async function hitAreas(
  page: Page,
  kept: { selector: string; why: string }[]
): Promise<Finding[]> {
  return page.evaluate(
    ({ keptSelectors, target }) => {
      const out: { check: 'hit-area'; text: string }[] = [];
      const name = (el: Element) => {
        const cls = [...el.classList].filter((c) => !c.startsWith('svelte-')).slice(0, 2);
        const label = (
          el.getAttribute('aria-label') ??
          el.getAttribute('title') ??
          el.textContent ??
          ''
        )
          .trim()
          .replace(/\s+/g, ' ')
          .slice(0, 40);
        return `${el.tagName.toLowerCase()}${cls.map((c) => `.${c}`).join('')} "${label}"`;
      };
      const CONTROLS =
        'button, a[href], input:not([type="hidden"]), select, textarea, summary, ' +
        '[role="button"], [role="tab"], [role="menuitem"], [role="menuitemradio"], ' +
        '[role="option"], [role="radio"], [role="checkbox"], [role="switch"], [role="link"], ' +
        '[role="slider"]';
      // The controls of the page and of every open shadow root in it (a widget's own field).
      const controls: Element[] = [];
      const collect = (root: ParentNode) => {
        controls.push(...root.querySelectorAll(CONTROLS));
        for (const e of root.querySelectorAll('*')) if (e.shadowRoot) collect(e.shadowRoot);
      };
      collect(document.body);
      /** The element's parent, out of a shadow root to its host. */
      const up = (e: Element): Element | null =>
        e.parentElement ?? ((e.getRootNode() as ShadowRoot).host || null);
      const closest = (e: Element, selector: string): Element | null => {
        for (let box: Element | null = e; box; box = up(box)) if (box.matches(selector)) return box;
        return null;
      };
      /** The innermost element at a point, inside open shadow roots too. */
      const deepHit = (px: number, py: number): Element | null => {
        let hit = document.elementFromPoint(px, py);
        while (hit?.shadowRoot) {
          const inner = hit.shadowRoot.elementFromPoint(px, py);
          if (!inner || inner === hit) break;
          hit = inner;
        }
        return hit;
      };
      const within = (outer: Element, e: Element) => {
        for (let box: Element | null = e; box; box = up(box)) if (box === outer) return true;
        return false;
      };
      const visible = (el: Element) => {
        for (let box: Element | null = el; box; box = up(box)) {
          const style = getComputedStyle(box);
          if (style.visibility === 'hidden' || style.display === 'none' || style.opacity === '0')
            return false;
        }
        return true;
      };
      // A link inside a sentence is sized by the text around it.
      const inline = (el: Element) => {
        if (el.tagName !== 'A' || getComputedStyle(el).display !== 'inline') return false;
        const parent = el.parentElement;
        return !!parent && (parent.textContent ?? '').trim() !== (el.textContent ?? '').trim();
      };
      const seen = new Set<Element>();
      for (const control of controls) {
        // A check box or radio button inside its label is pressed through the label.
        const wrap = control.tagName === 'INPUT' ? control.closest('label') : null;
        const el: Element = wrap ?? control;
        // A control inside another (an option's button) counts once, as the outer one.
        if (seen.has(el) || [...seen].some((s) => within(s, el))) continue;
        if (closest(el, '[inert], [aria-hidden="true"]') || (control as HTMLButtonElement).disabled)
          continue;
        if (keptSelectors.some((k) => closest(el, k)) || inline(el)) continue;
        const rect = el.getBoundingClientRect();
        if (rect.width < 1 || rect.height < 1 || !visible(el)) continue;
        const x = rect.left + rect.width / 2;
        const y = rect.top + rect.height / 2;
        if (x < 0 || y < 0 || x > innerWidth || y > innerHeight) continue;
        const labels = [...((control as HTMLInputElement).labels ?? [])];
        // What a scrolling or clipping box cuts off is brought in by scrolling: its edge
        // counts as the screen's edge.
        let clip = { left: 0, top: 0, right: innerWidth, bottom: innerHeight };
        for (let box = up(el); box; box = up(box)) {
          const style = getComputedStyle(box);
          if (style.overflowX === 'visible' && style.overflowY === 'visible') continue;
          const r = box.getBoundingClientRect();
          clip = {
            left: Math.max(clip.left, r.left),
            top: Math.max(clip.top, r.top),
            right: Math.min(clip.right, r.right),
            bottom: Math.min(clip.bottom, r.bottom)
          };
        }
        const owns = (px: number, py: number) => {
          // The screen's edge ends a control: a finger there still lands on it.
          if (px < clip.left || py < clip.top || px >= clip.right || py >= clip.bottom) return true;
          const hit = deepHit(px, py);
          // Nothing there: past the layout's edge, which a mobile viewport may draw a
          // fraction of a pixel inside the window's; a screen's edge too.
          if (!hit) return true;
          if (within(el, hit) || labels.some((l) => within(l, hit))) return true;
          // Something laid over the control (a pop-over, a sticky bar) ends it where it
          // begins, as the screen's edge does; a neighbour in the same flow takes its place.
          for (let box: Element | null = hit; box && !within(box, el); box = up(box))
            if (['absolute', 'fixed', 'sticky'].includes(getComputedStyle(box).position))
              return true;
          return false;
        };
        if (x < clip.left || y < clip.top || x >= clip.right || y >= clip.bottom) continue;
        if (!owns(x, y)) continue;
        seen.add(el);
        // Whole pixels out from the middle, up to a pixel short of half the target (the
        // last one rounds to the neighbour's edge); each side then counts that pixel too.
        const reach = (dx: number, dy: number) => {
          let d = 0;
          while (d < target / 2 - 1 && owns(x + dx * (d + 1), y + dy * (d + 1))) d++;
          return d + 1;
        };
        const width = reach(-1, 0) + reach(1, 0);
        const height = reach(0, -1) + reach(0, 1);
        if (width >= target && height >= target) continue;
        out.push({
          check: 'hit-area',
          text:
            `${name(el)} answers presses over ${width} x ${height} px (needs ${target} x ` +
            `${target}; its box is ${Math.round(rect.width)} x ${Math.round(rect.height)})`
        });
      }
      return out;
    },
    { keptSelectors: kept.map((k) => k.selector), target: TOUCH_TARGET }
  );
}

/** A node as axe names it: a frame's selector before the node's in a frame, a shadow host's before the inner one's. */
type AxeTarget = UnlabelledFrameSelector;

/** A box of whole screenshot pixels. */
interface Pixels {
  x: number;
  y: number;
  width: number;
  height: number;
}

/** How far past its box a text's pixels may reach (a glyph's overhang, a halo, a focus ring). */
const BLEED = 8;

/**
 * For text whose background axe could not work out: the text is made transparent, the
 * pixels behind it are read from a screenshot, and the text colour is held against the
 * middle of them. The page is asked about all of them at once, and texts whose boxes lie
 * apart are made transparent together and read from one screenshot: each reads the same
 * pixels as it would alone.
 */
async function sampledContrast(page: Page, targets: AxeTarget[]): Promise<Finding[]> {
  if (targets.length === 0) return [];
  // The nodes axe named, in the page or an open shadow root; none for a node in a frame.
  const nodes = await page.evaluateHandle((targets) => {
    const resolve = (target: (string | string[])[]): Element | null => {
      if (target.length !== 1) return null;
      const path = typeof target[0] === 'string' ? [target[0]] : target[0]!;
      let root: Document | ShadowRoot = document;
      let el: Element | null = null;
      for (const [i, part] of path.entries()) {
        el = root.querySelector(part);
        if (!el) return null;
        if (i < path.length - 1) {
          if (!el.shadowRoot) return null;
          root = el.shadowRoot;
        }
      }
      return el;
    };
    return targets.map(resolve);
  }, targets);
  try {
    const infos = await nodes.evaluate(
      (nodes, kept) =>
        nodes.map((node) => {
          if (!node || kept.some((k) => node.closest(k))) return null;
          const style = getComputedStyle(node);
          const rect = node.getBoundingClientRect();
          const size = parseFloat(style.fontSize);
          const bold = Number(style.fontWeight) >= 700;
          const svg = node instanceof SVGElement;
          // A halo drawn around the text (an SVG stroke painted under the fill, or a text
          // shadow) carries it over any background: then the halo is what it stands on.
          const stroke = svg && style.stroke !== 'none' ? style.stroke : null;
          const shadow = !svg && style.textShadow !== 'none' ? style.textShadow : null;
          // Text under a pop-over, or scrolled out of its box, is not seen: what the
          // screen shows at its middle is something else.
          const inline = (node as HTMLElement).style;
          const before = inline.getPropertyValue('pointer-events');
          const priority = inline.getPropertyPriority('pointer-events');
          inline.setProperty('pointer-events', 'all', 'important');
          const root = node.getRootNode() as Document | ShadowRoot;
          const hit = root.elementFromPoint(rect.x + rect.width / 2, rect.y + rect.height / 2);
          inline.setProperty('pointer-events', before, priority);
          return {
            hidden: !hit || !node.contains(hit),
            color: svg ? style.fill : style.color,
            halo: stroke ?? shadow,
            large: size >= 24 || (bold && size >= 18.66),
            rect: { x: rect.x, y: rect.y, width: rect.width, height: rect.height },
            svg
          };
        }),
      PRESCRIBED_COLOURS
    );
    const sampled: { index: number; rgb: number[]; needed: number; pixels: Pixels }[] = [];
    for (const [index, info] of infos.entries()) {
      if (!info || info.hidden || info.rect.width < 1 || info.rect.height < 1) continue;
      const rgb = parseColour(info.color);
      if (!rgb) continue;
      const clip = clipToViewport(page, info.rect);
      if (!clip) continue;
      const needed = info.large ? 3 : 4.5;
      const halo = info.halo ? parseColour(info.halo) : null;
      if (halo && contrastRatio(rgb, halo) >= needed) continue;
      sampled.push({ index, rgb, needed, pixels: screenshotPixels(clip) });
    }
    // Texts read from one screenshot lie apart, their boxes grown by what their pixels
    // may reach: making one transparent changes no pixel another reads.
    const apart = (a: Pixels, b: Pixels) =>
      a.x + a.width + 2 * BLEED <= b.x ||
      b.x + b.width + 2 * BLEED <= a.x ||
      a.y + a.height + 2 * BLEED <= b.y ||
      b.y + b.height + 2 * BLEED <= a.y;
    const shots: (typeof sampled)[] = [];
    for (const s of sampled) {
      const shot = shots.find((group) => group.every((o) => apart(o.pixels, s.pixels)));
      if (shot) shot.push(s);
      else shots.push([s]);
    }
    const found: { index: number; finding: Finding }[] = [];
    for (const group of shots) {
      const indices = group.map((s) => s.index);
      const restore = await nodes.evaluate((nodes, indices) => {
        return indices.map((i) => {
          const node = nodes[i]!;
          const names = node instanceof SVGElement ? ['fill', 'stroke'] : ['color', 'text-shadow'];
          const style = (node as HTMLElement).style;
          const before = names.map((n) => style.getPropertyValue(n));
          for (const n of names)
            style.setProperty(n, n === 'text-shadow' ? 'none' : 'transparent', 'important');
          return before;
        });
      }, indices);
      // The group's bounds, in whole pixels: the screenshot then holds each text's pixels
      // where a screenshot of the text's box alone would.
      const left = Math.min(...group.map((s) => s.pixels.x));
      const top = Math.min(...group.map((s) => s.pixels.y));
      const right = Math.max(...group.map((s) => s.pixels.x + s.pixels.width));
      const bottom = Math.max(...group.map((s) => s.pixels.y + s.pixels.height));
      const shot = PNG.sync.read(
        await page.screenshot({
          clip: { x: left, y: top, width: right - left, height: bottom - top },
          animations: 'disabled'
        })
      );
      await nodes.evaluate(
        (nodes, [indices, saved]) => {
          indices.forEach((i, k) => {
            const node = nodes[i]!;
            const names =
              node instanceof SVGElement ? ['fill', 'stroke'] : ['color', 'text-shadow'];
            const style = (node as HTMLElement).style;
            names.forEach((n, j) => style.setProperty(n, saved[k]![j]!));
          });
        },
        [indices, restore] as const
      );
      for (const { index, rgb, needed, pixels } of group) {
        const lum: number[] = [];
        for (let y = pixels.y - top; y < pixels.y - top + pixels.height; y++)
          for (let x = pixels.x - left; x < pixels.x - left + pixels.width; x++) {
            const i = (y * shot.width + x) * 4;
            lum.push(luminance([shot.data[i]!, shot.data[i + 1]!, shot.data[i + 2]!]));
          }
        lum.sort((a, b) => a - b);
        // The text against what lies behind most of it: a thin line crossing under a
        // label does not decide, a busy or pale background does.
        const behind = lum[Math.floor(lum.length / 2)]!;
        const text = luminance(rgb);
        const worst = (Math.max(text, behind) + 0.05) / (Math.min(text, behind) + 0.05);
        if (worst < needed)
          found.push({
            index,
            finding: {
              check: 'contrast',
              text:
                `${targets[index]!.flat().join(' ')}: ${worst.toFixed(2)}:1 over the pixels ` +
                `behind it (needs ${needed}:1)`
            }
          });
      }
    }
    // In the order axe reported the texts.
    return found.sort((a, b) => a.index - b.index).map((f) => f.finding);
  } finally {
    await nodes.dispose();
  }
}

function clipToViewport(page: Page, r: { x: number; y: number; width: number; height: number }) {
  const vp = page.viewportSize();
  if (!vp) return null;
  const x = Math.max(0, r.x);
  const y = Math.max(0, r.y);
  const width = Math.min(vp.width, r.x + r.width) - x;
  const height = Math.min(vp.height, r.y + r.height) - y;
  return width >= 1 && height >= 1 ? { x, y, width, height } : null;
}

/** The pixels a screenshot of the box alone holds: Chromium rounds its corner and cuts its size down. */
function screenshotPixels(clip: { x: number; y: number; width: number; height: number }): Pixels {
  return {
    x: Math.round(clip.x),
    y: Math.round(clip.y),
    width: Math.floor(clip.width),
    height: Math.floor(clip.height)
  };
}

function parseColour(css: string): number[] | null {
  const m = /rgba?\(([\d.]+)[ ,]+([\d.]+)[ ,]+([\d.]+)(?:[ ,/]+([\d.]+))?\)/.exec(css);
  if (!m) return null;
  if (m[4] !== undefined && Number(m[4]) === 0) return null;
  return [Number(m[1]), Number(m[2]), Number(m[3])];
}

/**
 * Every visible element with text of its own must be drawn by the page's own fonts:
 * a glyph from a font the machine happens to have (or a missing-glyph box) fails.
 */
async function fontsOfText(page: Page, cdp: CDPSession): Promise<Finding[]> {
  const count = await page.evaluate(() => {
    let n = 0;
    const walker = document.createTreeWalker(document.body, NodeFilter.SHOW_TEXT);
    const marked = new Set<Element>();
    for (let t = walker.nextNode(); t; t = walker.nextNode()) {
      const el = t.parentElement;
      if (!el || marked.has(el) || !(t.textContent ?? '').trim()) continue;
      if (el.closest('script, style, noscript, template, svg')) continue;
      const rect = el.getBoundingClientRect();
      const style = getComputedStyle(el);
      if (rect.width < 1 || rect.height < 1 || style.visibility !== 'visible') continue;
      if (rect.bottom < 0 || rect.right < 0 || rect.top > innerHeight || rect.left > innerWidth)
        continue;
      marked.add(el);
      el.setAttribute('data-tour-text', String(n++));
    }
    return n;
  });
  if (count === 0) return [];
  const { root } = await cdp.send('DOM.getDocument', { depth: 0 });
  const { nodeIds } = await cdp.send('DOM.querySelectorAll', {
    nodeId: root.nodeId,
    selector: '[data-tour-text]'
  });
  const findings: Finding[] = [];
  // Asked all at once: one round trip to the browser for the screen, not one per text.
  const fontsOf = await Promise.all(
    nodeIds.map((nodeId) => cdp.send('CSS.getPlatformFontsForNode', { nodeId }))
  );
  for (const [i, nodeId] of nodeIds.entries()) {
    const foreign = fontsOf[i]!.fonts.filter((f) => !f.isCustomFont);
    if (foreign.length === 0) continue;
    const { outerHTML } = await cdp.send('DOM.getOuterHTML', { nodeId });
    findings.push({
      check: 'font',
      text: `${shorten(outerHTML)} drawn by ${foreign.map((f) => f.familyName).join(', ')}`
    });
  }
  await page.evaluate(() =>
    document
      .querySelectorAll('[data-tour-text]')
      .forEach((el) => el.removeAttribute('data-tour-text'))
  );
  return findings;
}

/** Text cut off by its box or spilling out of it, and controls no scrolling can reach. */
async function layout(page: Page, ignore: string[]): Promise<Finding[]> {
  const found = await page.evaluate((ignored) => {
    const out: { check: 'cut-off' | 'off-screen'; text: string }[] = [];
    const name = (el: Element) => {
      const id = el.id ? `#${el.id}` : '';
      const cls = [...el.classList].filter((c) => !c.startsWith('svelte-')).slice(0, 2);
      const label = (el.getAttribute('aria-label') ?? el.textContent ?? '').trim().slice(0, 40);
      return `${el.tagName.toLowerCase()}${id}${cls.map((c) => `.${c}`).join('')} "${label}"`;
    };
    const skipped = (el: Element) =>
      ignored.some((s) => el.closest(s)) ||
      el.closest('[inert], [aria-hidden="true"], .maplibregl-map canvas, svg');
    const shown = (el: Element) => {
      const rect = el.getBoundingClientRect();
      // Visually hidden text for screen readers is a box of a pixel or none.
      if (rect.width <= 2 || rect.height <= 2) return false;
      for (let box: Element | null = el; box; box = box.parentElement) {
        const style = getComputedStyle(box);
        if (style.visibility === 'hidden' || style.display === 'none' || style.opacity === '0')
          return false;
      }
      return true;
    };
    // Text cut off: an element with text of its own whose content is wider or taller
    // than its box while the box clips, unless it ends the line with an ellipsis.
    for (const el of document.body.querySelectorAll('*')) {
      const own = [...el.childNodes].some(
        (n) => n.nodeType === Node.TEXT_NODE && (n.textContent ?? '').trim()
      );
      if (!own || skipped(el) || !shown(el)) continue;
      const style = getComputedStyle(el);
      const clipsX = style.overflowX !== 'visible';
      const clipsY = style.overflowY !== 'visible';
      const wide = el.scrollWidth > el.clientWidth + 1;
      const tall = el.scrollHeight > el.clientHeight + 1;
      const scrolls = (v: string) => v === 'auto' || v === 'scroll';
      if (
        (clipsX && wide && style.textOverflow !== 'ellipsis' && !scrolls(style.overflowX)) ||
        (clipsY && tall && !scrolls(style.overflowY) && style.webkitLineClamp === 'none')
      )
        out.push({ check: 'cut-off', text: `${name(el)} is cut off by its box` });
    }
    // Controls outside the viewport, unless a scrolling box (or the page) brings them in.
    const controls = document.body.querySelectorAll(
      'button, a[href], input, select, textarea, [role="button"], [role="tab"], [role="menuitem"]'
    );
    for (const el of controls) {
      if (skipped(el) || !shown(el)) continue;
      const r = el.getBoundingClientRect();
      const outX = r.left < -1 || r.right > innerWidth + 1;
      const outY = r.top < -1 || r.bottom > innerHeight + 1;
      if (!outX && !outY) continue;
      let reachable = false;
      for (let box = el.parentElement; box && !reachable; box = box.parentElement) {
        const style = getComputedStyle(box);
        const scrolls = (v: string) => v === 'auto' || v === 'scroll';
        if (outX && scrolls(style.overflowX) && box.scrollWidth > box.clientWidth) reachable = true;
        if (outY && scrolls(style.overflowY) && box.scrollHeight > box.clientHeight)
          reachable = true;
      }
      const page = document.scrollingElement;
      if (outY && !outX && page && page.scrollHeight > page.clientHeight) reachable = true;
      if (!reachable)
        out.push({ check: 'off-screen', text: `${name(el)} lies outside the viewport` });
    }
    return out;
  }, ignore);
  return found;
}

const shorten = (html: string) => {
  const flat = html.replace(/\s+/g, ' ');
  return flat.length > 120 ? `${flat.slice(0, 117)}...` : flat;
};

/**
 * Controls a box cuts off, controls something covers, and text drawn over other text.
 * A scrolling box may hide part of its own content (scrolling brings it in), but not a
 * pop-up it holds, nor what runs past the side of a dialog (whose box scrolls up and down
 * only); a pop-up (menu, list, dialog) may cover what lies under it.
 */
export async function coverings(page: Page, ignore: string[]): Promise<Finding[]> {
  return page.evaluate((ignored) => {
    type Check = 'covered' | 'overlap';
    const out: { check: Check; text: string }[] = [];
    const POPUP =
      '[role="dialog"], dialog, [role="menu"], [role="listbox"], [popover], [role="tooltip"]';
    const MODAL = '[role="dialog"], dialog, [aria-modal="true"]';
    const MAP_CONTENT = '.symbol-layer, svg[class^="editor-svg"]';
    const DRAWING_LABELS = '.editor-svg-labels';
    const name = (el: Element) => {
      const id = el.id ? `#${el.id}` : '';
      const cls = [...el.classList].filter((c) => !c.startsWith('svelte-')).slice(0, 2);
      const label = (el.getAttribute('aria-label') ?? el.textContent ?? '').trim().slice(0, 40);
      return `${el.tagName.toLowerCase()}${id}${cls.map((c) => `.${c}`).join('')} "${label}"`;
    };
    const modals = [...document.querySelectorAll('[aria-modal="true"], dialog:modal')];
    const skipped = (el: Element) =>
      ignored.some((s) => el.closest(s)) ||
      !!el.closest('[inert], .maplibregl-canvas-container') ||
      // Under an open modal only the modal counts.
      (modals.length > 0 && !modals.some((d) => d.contains(el)));
    const shown = (el: Element) => {
      const rect = el.getBoundingClientRect();
      if (rect.width <= 2 || rect.height <= 2) return false;
      for (let box: Element | null = el; box; box = box.parentElement) {
        const style = getComputedStyle(box);
        if (style.visibility === 'hidden' || style.display === 'none' || style.opacity === '0')
          return false;
      }
      return true;
    };
    type Box = { left: number; top: number; right: number; bottom: number };
    const inner = (box: Element): Box => {
      const r = box.getBoundingClientRect();
      const left = r.left + box.clientLeft;
      const top = r.top + box.clientTop;
      return { left, top, right: left + box.clientWidth, bottom: top + box.clientHeight };
    };
    const cut = (a: Box, b: Box): Box => ({
      left: Math.max(a.left, b.left),
      top: Math.max(a.top, b.top),
      right: Math.min(a.right, b.right),
      bottom: Math.min(a.bottom, b.bottom)
    });
    const empty = (b: Box) => b.right - b.left < 1 || b.bottom - b.top < 1;
    /** What the element shows: cut by the scrolling boxes it scrolls in; none when a box clips it. */
    const visiblePart = (el: Element): Box | 'scrolled-out' | { cutBy: Element } => {
      let part: Box = el.getBoundingClientRect();
      // Only the boxes of its containing blocks clip an element: a fixed or absolutely
      // placed pop-up passes over the scrolling box it lies in.
      const clippers = new Set<Element>();
      for (let e: Element | null = el; e;) {
        const position = getComputedStyle(e).position;
        let p: Element | null = e.parentElement;
        const holdsFixed = (st: CSSStyleDeclaration) =>
          st.transform !== 'none' ||
          st.filter !== 'none' ||
          st.perspective !== 'none' ||
          /paint|layout|strict|content/.test(st.contain) ||
          /transform|filter|perspective/.test(st.willChange);
        if (position === 'fixed') while (p && !holdsFixed(getComputedStyle(p))) p = p.parentElement;
        else if (position === 'absolute')
          while (p && getComputedStyle(p).position === 'static' && !holdsFixed(getComputedStyle(p)))
            p = p.parentElement;
        if (p) clippers.add(p);
        e = p;
      }
      for (let box = el.parentElement; box && box !== document.body; box = box.parentElement) {
        if (!clippers.has(box)) continue;
        const style = getComputedStyle(box);
        const clipX = style.overflowX !== 'visible';
        const clipY = style.overflowY !== 'visible';
        if (!clipX && !clipY) continue;
        const b = inner(box);
        const outX = clipX && (part.left < b.left - 1 || part.right > b.right + 1);
        const outY = clipY && (part.top < b.top - 1 || part.bottom > b.bottom + 1);
        if (!outX && !outY) continue;
        const scrolls = (v: string) => v === 'auto' || v === 'scroll';
        // A dialog scrolls up and down: what runs past its side is wider than the dialog,
        // not content that a sideways scroll is meant to bring in.
        const sideways = !box.closest(MODAL);
        const scrollable =
          (!outX || (sideways && scrolls(style.overflowX) && box.scrollWidth > box.clientWidth)) &&
          (!outY || (scrolls(style.overflowY) && box.scrollHeight > box.clientHeight));
        // A pop-up between the element and the box is not the box's content to scroll.
        let popup = false;
        for (let e: Element | null = el; e && e !== box; e = e.parentElement)
          if (e.matches(POPUP)) popup = true;
        if (!scrollable || popup) return { cutBy: box };
        part = cut(part, b);
        if (empty(part)) return 'scrolled-out';
      }
      return part;
    };
    const opaque = (el: Element) => {
      if (el instanceof HTMLImageElement || el instanceof HTMLCanvasElement) return true;
      const bg = getComputedStyle(el).backgroundColor;
      if (bg === 'transparent' || bg === 'rgba(0, 0, 0, 0)') return false;
      // The alpha of rgba(r, g, b, a) or of a colour function's "/ a"; opaque without one.
      const alpha = /(?:,\s*|\/\s*)([\d.]+%?)\s*\)$/.exec(bg)?.[1];
      if (alpha === undefined) return true;
      return (alpha.endsWith('%') ? parseFloat(alpha) / 100 : Number(alpha)) > 0.5;
    };
    /** The element at a point, the given one allowed to take the hit whatever its pointer events. */
    const hitAt = (el: Element, x: number, y: number) => {
      const style = (el as HTMLElement | SVGElement).style;
      const before = style.getPropertyValue('pointer-events');
      const priority = style.getPropertyPriority('pointer-events');
      style.setProperty('pointer-events', 'all', 'important');
      const hit = document.elementFromPoint(x, y);
      style.setProperty('pointer-events', before, priority);
      return hit;
    };
    /** An open pop-up the element is, holds or lies in. */
    const popupOf = (el: Element) => el.closest(POPUP) ?? el.querySelector(POPUP);
    /** What covers the element at a point, unless it is the element or a pop-up over it. */
    const coverOf = (el: Element, x: number, y: number): Element | undefined => {
      const hit = hitAt(el, x, y);
      if (!hit || el.contains(hit) || hit.contains(el)) return undefined;
      const popup = popupOf(hit);
      if (popup && !popup.contains(el)) return undefined;
      // A see-through backdrop over the whole screen belongs to an open pop-up.
      const r = hit.getBoundingClientRect();
      const whole = r.left <= 0 && r.top <= 0 && r.right >= innerWidth && r.bottom >= innerHeight;
      if (whole && !opaque(hit) && document.querySelector(POPUP)) return undefined;
      return hit;
    };
    /** Whether something opaque lies over the element at a point. */
    const hiddenAt = (el: Element, x: number, y: number) => {
      const hit = hitAt(el, x, y);
      if (!hit || el.contains(hit)) return false;
      for (let e: Element | null = hit; e && !e.contains(el); e = e.parentElement)
        if (opaque(e)) return true;
      return false;
    };

    const controls = document.body.querySelectorAll(
      'button, a[href], input, select, textarea, [role="button"], [role="tab"], ' +
        '[role="menuitem"], [role="option"]'
    );
    for (const el of controls) {
      if (skipped(el) || !shown(el)) continue;
      const part = visiblePart(el);
      if (part === 'scrolled-out') continue;
      if ('cutBy' in part) {
        out.push({ check: 'covered', text: `${name(el)} is cut off by ${name(part.cutBy)}` });
        continue;
      }
      const x = (part.left + part.right) / 2;
      const y = (part.top + part.bottom) / 2;
      if (x < 0 || y < 0 || x > innerWidth || y > innerHeight) continue;
      const cover = coverOf(el, x, y);
      if (!cover) continue;
      // Wholly under an opaque page laid over it (a step of a flow, kept below the next) it
      // is not seen at all: what is covered is a control partly hidden by something.
      const w = (part.right - part.left) / 2 - 2;
      const h = (part.bottom - part.top) / 2 - 2;
      const corners = [
        [x - w, y - h],
        [x + w, y - h],
        [x - w, y + h],
        [x + w, y + h]
      ].map(([cx, cy]) => coverOf(el, cx!, cy!));
      if (corners.every((c) => c && hiddenAt(el, x, y))) continue;
      out.push({ check: 'covered', text: `${name(el)} is covered by ${name(cover)}` });
    }

    // Text over text: every line of text as a quadrilateral on the screen (SVG text may be
    // turned), any two of different elements that overlap by more than a sliver.
    type Quad = [number, number][];
    const texts: { el: Element; quads: Quad[] }[] = [];
    const rectQuad = (r: DOMRect): Quad => [
      [r.left, r.top],
      [r.right, r.top],
      [r.right, r.bottom],
      [r.left, r.bottom]
    ];
    for (const el of document.body.querySelectorAll('*')) {
      if (skipped(el) || el.closest('script, style, noscript, template')) continue;
      if (el instanceof SVGTextElement) {
        if (!(el.textContent ?? '').trim() || !shown(el)) continue;
        if (visiblePart(el) === 'scrolled-out') continue;
        const b = el.getBBox();
        const ctm = el.getScreenCTM();
        if (!ctm || b.width < 1) continue;
        const at = (x: number, y: number): [number, number] => {
          const p = new DOMPoint(x, y).matrixTransform(ctm);
          return [p.x, p.y];
        };
        const quad = [
          at(b.x, b.y),
          at(b.x + b.width, b.y),
          at(b.x + b.width, b.y + b.height),
          at(b.x, b.y + b.height)
        ];
        texts.push({ el, quads: [quad] });
        continue;
      }
      if (el.closest('svg')) continue;
      const own = [...el.childNodes].filter(
        (n) => n.nodeType === Node.TEXT_NODE && (n.textContent ?? '').trim()
      );
      if (!own.length || !shown(el)) continue;
      // Only what its scrolling boxes show of it.
      const part = visiblePart(el);
      if (part === 'scrolled-out') continue;
      const quads: Quad[] = [];
      for (const n of own) {
        const range = document.createRange();
        range.selectNodeContents(n);
        for (const r of range.getClientRects()) {
          const box = 'cutBy' in part ? r : cut(r, part);
          if (empty(box)) continue;
          quads.push(
            rectQuad(new DOMRect(box.left, box.top, box.right - box.left, box.bottom - box.top))
          );
        }
      }
      if (quads.length) texts.push({ el, quads });
    }
    /** How deep two convex quadrilaterals overlap: the least push that parts them. */
    const depth = (a: Quad, b: Quad) => {
      let least = Infinity;
      for (const q of [a, b])
        for (let i = 0; i < 4; i++) {
          const [x1, y1] = q[i]!;
          const [x2, y2] = q[(i + 1) % 4]!;
          const len = Math.hypot(x2 - x1, y2 - y1);
          if (len < 1e-6) continue;
          const nx = (y1 - y2) / len;
          const ny = (x2 - x1) / len;
          const span = (p: Quad) => {
            const d = p.map(([x, y]) => x * nx + y * ny);
            return [Math.min(...d), Math.max(...d)] as const;
          };
          const [a0, a1] = span(a);
          const [b0, b1] = span(b);
          least = Math.min(least, Math.min(a1, b1) - Math.max(a0, b0));
          if (least <= 0) return 0;
        }
      return least;
    };
    const crossing = (a: Quad, b: Quad): [number, number] => {
      const xs = (q: Quad) => q.map((p) => p[0]);
      const ys = (q: Quad) => q.map((p) => p[1]);
      const left = Math.max(Math.min(...xs(a)), Math.min(...xs(b)));
      const right = Math.min(Math.max(...xs(a)), Math.max(...xs(b)));
      const top = Math.max(Math.min(...ys(a)), Math.min(...ys(b)));
      const bottom = Math.min(Math.max(...ys(a)), Math.max(...ys(b)));
      return [(left + right) / 2, (top + bottom) / 2];
    };
    const reported = new Set<Element>();
    for (let i = 0; i < texts.length; i++)
      for (let j = i + 1; j < texts.length; j++) {
        const a = texts[i]!;
        const b = texts[j]!;
        if (a.el.contains(b.el) || b.el.contains(a.el)) continue;
        // What is drawn on the map passes under the screen's own controls and texts.
        if (!!a.el.closest(MAP_CONTENT) !== !!b.el.closest(MAP_CONTENT)) continue;
        // A drawing's labels lie above the symbols and may cross a symbol's caption: their
        // placement does not know the symbols yet.
        if (a.el.closest(DRAWING_LABELS) && b.el.closest('.caption-plate')) continue;
        if (b.el.closest(DRAWING_LABELS) && a.el.closest('.caption-plate')) continue;
        if (reported.has(a.el) && reported.has(b.el)) continue;
        for (const qa of a.quads) {
          const hit = b.quads.find((qb) => depth(qa, qb) > 3);
          if (!hit) continue;
          // Looked at where the two lines cross: the middle of their bounds' common part (a
          // long line's centre may lie far off the other's).
          const [x, y] = crossing(qa, hit);
          // Text under an opaque box or pop-up is covered, not overlapped.
          if (hiddenAt(a.el, x, y) || hiddenAt(b.el, x, y)) break;
          reported.add(a.el);
          reported.add(b.el);
          out.push({ check: 'overlap', text: `${name(a.el)} overlaps ${name(b.el)}` });
          break;
        }
      }
    return out;
  }, ignore);
}

/** Visible texts and accessible names that are English messages in a page of another language. */
async function untranslated(page: Page, english: ReadonlySet<string>): Promise<Finding[]> {
  const seen = await page.evaluate(() => {
    const found: { text: string; where: string }[] = [];
    const describe = (el: Element) => {
      const cls = [...el.classList].filter((c) => !c.startsWith('svelte-')).slice(0, 2);
      return `${el.tagName.toLowerCase()}${cls.map((c) => `.${c}`).join('')}`;
    };
    const visible = (el: Element) => {
      const rect = el.getBoundingClientRect();
      if (rect.width < 1 || rect.height < 1) return false;
      const style = getComputedStyle(el);
      return style.visibility === 'visible' && style.display !== 'none';
    };
    const walker = document.createTreeWalker(document.body, NodeFilter.SHOW_TEXT);
    for (let t = walker.nextNode(); t; t = walker.nextNode()) {
      const el = t.parentElement;
      const text = (t.textContent ?? '').trim();
      if (!el || !text || el.closest('script, style, noscript, template, [aria-hidden="true"]'))
        continue;
      if (visible(el)) found.push({ text, where: describe(el) });
    }
    // Accessible names and descriptions, also of what the screen does not show.
    for (const el of document.body.querySelectorAll('[aria-label], [title], [alt], [placeholder]'))
      for (const attr of ['aria-label', 'title', 'alt', 'placeholder']) {
        const text = el.getAttribute(attr)?.trim();
        if (text) found.push({ text, where: `${describe(el)}[${attr}]` });
      }
    return found;
  });
  const findings: Finding[] = [];
  const reported = new Set<string>();
  for (const { text, where } of seen) {
    if (!english.has(text) || reported.has(text)) continue;
    reported.add(text);
    findings.push({ check: 'language', text: `"${text}" is English (${where})` });
  }
  return findings;
}
