// The screen tour: every screen a user can reach, reached as a user reaches it against
// the backend double, in Debian's Chromium at a desktop size, a phone and a touch tablet
// (the phone and the tablet with touch, where the hit areas are measured too). Each screen
// is screenshotted and checked (tests/tour/checks.ts); the workspace's flows also run in
// Norwegian and Danish; the key screens are held against
// committed goldens. Writes a contact sheet of every screenshot to build/tour/index.html
// at the top of the checkout, and exits non-zero on any finding.
//
//   node tests/tour/tour.ts [--update-goldens] [--only=NAME-PART] [--size=wide|phone|tablet]
import { mkdirSync, readFileSync, rmSync, writeFileSync, existsSync } from 'node:fs';
import { join } from 'node:path';
import pixelmatch from 'pixelmatch';
import { PNG } from 'pngjs';
import { axeRunner, checkScreen, type Finding } from './checks.ts';
import { englishOnly, FLOWS, type Flow, type Tour, type TourLocale } from './screens.ts';
import { startTourRig, type TourRig } from './rig.ts';
import { pictogramCrops, writePictogramSheet, type PictogramCrop } from './pictograms.ts';
import { writeContactSheet, type Shot } from './sheet.ts';

// Each size with its real pointer: a desktop's mouse, a phone's and a tablet's touch
// screen (a mobile device's, where the hit areas and coverings are checked too).
export const SIZES = {
  wide: { width: 1280, height: 800, pointer: 'mouse', touch: false },
  phone: { width: 390, height: 844, pointer: 'touch', touch: true },
  tablet: { width: 800, height: 1280, pointer: 'touch', touch: true }
} as const;
export type SizeName = keyof typeof SIZES;

const ROOT = join(import.meta.dirname, '..', '..', '..');
const OUT = join(ROOT, 'build', 'tour');
const GOLDENS = join(import.meta.dirname, 'goldens');
/**
 * Hidden in the goldens' pictures: the map's own canvas (stand-in tiles that arrive in
 * their own time; what we draw over the map stays in the picture) and the clock texts.
 */
const GOLDEN_STYLE =
  '.maplibregl-canvas, [data-timeline-label], [data-timeline-bar] .strip ' +
  '{ visibility: hidden !important; }';
/** The share of a golden's pixels that may differ before a change counts as seen. */
const GOLDEN_TOLERANCE = 0.004;

const args = process.argv.slice(2);
const update = args.includes('--update-goldens');
const only = args.find((a) => a.startsWith('--only='))?.slice(7);
const sizeArg = args.find((a) => a.startsWith('--size='))?.slice(7) as SizeName | undefined;

/** Each kind's symbol cut out of the pictogram screens, for the sheet's pictogram page. */
const crops: PictogramCrop[] = [];

async function runSize(size: SizeName): Promise<Shot[]> {
  const rig = await startTourRig(SIZES[size]);
  const shots: Shot[] = [];
  try {
    for (const flow of FLOWS) {
      if (flow.sizes && !flow.sizes.includes(size)) continue;
      if (only && !flow.screens.some((s) => s.name.includes(only))) continue;
      for (const locale of flow.locales ?? ['en'])
        shots.push(...(await runFlow(rig, flow, size, locale)));
    }
  } finally {
    await rig.close();
  }
  return shots;
}

async function runFlow(
  rig: TourRig,
  flow: Flow,
  size: SizeName,
  locale: TourLocale
): Promise<Shot[]> {
  const shots: Shot[] = [];
  const tour: Tour = await rig.newTour(size, locale);
  const context = {
    touch: SIZES[size].touch,
    english: locale === 'en' ? undefined : englishOnly(locale),
    axe: axeRunner(tour.page.context())
  };
  try {
    await context.axe.open(tour.page);
    await flow.start?.(tour);
    for (const screen of flow.screens) {
      const name = locale === 'en' ? screen.name : `${screen.name}-${locale}`;
      const file = join(OUT, size, `${name}.png`);
      const shot: Shot = { name, size, file, findings: [] };
      shots.push(shot);
      const started = Date.now();
      try {
        await screen.reach(tour);
        await tour.quiet();
      } catch (error) {
        shot.findings.push({ check: 'axe', text: `not reached: ${(error as Error).message}` });
        await tour.page.screenshot({ path: file }).catch(() => {});
        process.stdout.write(
          `✗ ${size} ${name} (not reached: ${(error as Error).message.split('\n')[0]})\n`
        );
        // The flow's later screens start from this one: they cannot be reached either.
        break;
      }
      await tour.page.screenshot({ path: file, animations: 'disabled', caret: 'hide' });
      const findings: Finding[] = await checkScreen(tour.page, tour.cdp, screen.allow, context);
      shot.findings.push(...findings);
      for (const text of (await screen.expect?.(tour)) ?? [])
        shot.findings.push({ check: 'layout', text });
      if (screen.golden) {
        // The golden's picture leaves out what changes from run to run by itself.
        const png = await tour.page.screenshot({
          animations: 'disabled',
          caret: 'hide',
          style: GOLDEN_STYLE,
          mask: (screen.mask ?? []).map((m) => tour.page.locator(m))
        });
        shot.golden = compareGolden(`${size}-${screen.name}`, png, shot);
      }
      shot.ms = Date.now() - started;
      const mark = shot.findings.length === 0 && shot.golden !== 'differs' ? '✓' : '✗';
      process.stdout.write(`${mark} ${size} ${name} (${shot.ms} ms)\n`);
      for (const f of shot.findings) process.stdout.write(`    ${f.check}: ${f.text}\n`);
    }
  } finally {
    crops.push(...pictogramCrops(tour));
    await context.axe.close();
    await tour.close();
  }
  return shots;
}

function compareGolden(key: string, png: Buffer, shot: Shot): Shot['golden'] {
  const path = join(GOLDENS, `${key}.png`);
  if (update || !existsSync(path)) {
    mkdirSync(GOLDENS, { recursive: true });
    writeFileSync(path, png);
    return update ? 'updated' : 'new';
  }
  const want = PNG.sync.read(readFileSync(path));
  const got = PNG.sync.read(png);
  if (want.width !== got.width || want.height !== got.height) {
    shot.findings.push({ check: 'axe', text: `golden ${key}: the size changed` });
    return 'differs';
  }
  const diff = new PNG({ width: got.width, height: got.height });
  const changed = pixelmatch(want.data, got.data, diff.data, got.width, got.height, {
    threshold: 0.15
  });
  if (changed <= got.width * got.height * GOLDEN_TOLERANCE) return 'same';
  const diffFile = shot.file.replace(/\.png$/, '.diff.png');
  writeFileSync(diffFile, PNG.sync.write(diff));
  shot.diff = diffFile;
  shot.findings.push({
    check: 'axe',
    text: `golden ${key}: ${changed} pixels differ (accept with --update-goldens once looked at)`
  });
  return 'differs';
}

/** What the desktop program's GUI test wrote of its window's screens, if it ran. */
function desktopShots(): Shot[] {
  const file = join(OUT, 'desktop', 'results.json');
  if (!existsSync(file)) return [];
  try {
    return JSON.parse(readFileSync(file, 'utf8')) as Shot[];
  } catch {
    return [];
  }
}

async function main() {
  // The desktop window's screens (build/tour/desktop, from its GUI test) stay.
  for (const size of Object.keys(SIZES)) {
    rmSync(join(OUT, size), { recursive: true, force: true });
    mkdirSync(join(OUT, size), { recursive: true });
  }
  const sizes = sizeArg ? [sizeArg] : (Object.keys(SIZES) as SizeName[]);
  const started = Date.now();
  // One browser per size, side by side.
  const shots = (await Promise.all(sizes.map(runSize))).flat();
  const pictograms = writePictogramSheet(OUT, crops);
  const sheet = writeContactSheet(OUT, [...shots, ...desktopShots()], pictograms);
  const failing = shots.filter((s) => s.findings.length > 0);
  const findings = failing.reduce((n, s) => n + s.findings.length, 0);
  const seconds = Math.round((Date.now() - started) / 1000);
  console.log(
    `tour: ${shots.length} screens, ${findings} findings on ${failing.length}, ` +
      `${shots.filter((s) => s.golden).length} goldens, ${seconds} s; contact sheet ${sheet}`
  );
  process.exit(failing.length > 0 ? 1 : 0);
}

await main();
