// Completes the web root after the application build: the shell page's build-time
// values, and the logout landing page with the deployment's settings; then checks
// that test-bed code ships in test builds only.
import { existsSync, readdirSync, readFileSync, writeFileSync } from 'node:fs';
import { dirname, join, relative } from 'node:path';
import { fileURLToPath } from 'node:url';
import { FIXED_PATH_FONTS } from './fonts.ts';
import { loadSettings } from './settings.ts';
import { writeWorker } from './serviceWorker.ts';

const root = join(dirname(fileURLToPath(import.meta.url)), '..');
const out = join(root, process.env.QUORBEL_WEB_OUT ?? 'build');
const settings = loadSettings();

const inlineJson = (value: unknown) => JSON.stringify(value).replace(/</g, '\\u003c');

/** Replaces each marker of a page that runs before any module has loaded. */
function fill(html: string, page: string, values: Record<string, string>): string {
  for (const [marker, value] of Object.entries(values)) {
    if (!html.includes(marker)) {
      console.error(`postbuild: ${page} lacks the marker ${marker}`);
      process.exit(1);
    }
    html = html.replace(marker, () => value);
  }
  return html;
}

const languageChoice = readFileSync(join(root, 'tools/language-choice.js'), 'utf8')
  .replace(/^\/\/.*\n/gm, '')
  .trim();

// The shell page: the demo backend origin and the splash language.
for (const page of ['index.html', '404.html']) {
  const file = join(out, page);
  writeFileSync(
    file,
    fill(readFileSync(file, 'utf8'), page, {
      "/*DEMO_API_ORIGIN*/ ''": inlineJson(settings.wellKnownOrigins.demo),
      "/*LANGUAGE_CHOICE*/ 'en'": languageChoice
    })
  );
}

const logoutSettings = {
  publicWebSite: settings.publicWebSite,
  previewDomain: settings.previewDomain
};
const logout = fill(
  readFileSync(join(root, 'tools/confirmed-logout.html'), 'utf8'),
  'confirmed-logout.html',
  { '/*SETTINGS*/ {}': inlineJson(logoutSettings), "/*LANGUAGE_CHOICE*/ 'en'": languageChoice }
);
writeFileSync(join(out, 'confirmed-logout.html'), logout);

// The desktop window's bot-check frame, and the origins the window's content security
// policy lets its pages connect to and load images from (the desktop program reads
// both; browsers get no policy from here).
writeFileSync(
  join(out, 'bot-check.html'),
  fill(readFileSync(join(root, 'tools/bot-check.html'), 'utf8'), 'bot-check.html', {
    "/*SCRIPT_HOST*/ ''": inlineJson(settings.botCheckScriptHost)
  })
);
// The desktop window's maps frame: the web map API beside no bridge.
writeFileSync(
  join(out, 'maps.html'),
  fill(readFileSync(join(root, 'tools/maps.html'), 'utf8'), 'maps.html', {
    "/*MAPS_KEY*/ ''": inlineJson(settings.googleMapsBrowserKey)
  })
);
const originOf = (address: string) => new URL(address).origin;
const connect = [
  settings.wellKnownOrigins.default,
  settings.wellKnownOrigins.demo,
  settings.mapServiceOrigin,
  settings.kartverketWmtsOrigin,
  settings.kartverketWmsOrigin,
  settings.kartverketElevationUrl,
  settings.mapServiceElevationUrl,
  settings.windForecastUrl,
  settings.windArchiveUrl,
  ...settings.storageOrigins
].map(originOf);
// Of those, the ones that serve images and media (map tiles and pictures, the
// topographic map, the storage's photos, floor plans and recordings); the backend,
// the elevation and the weather services serve none, so a style injected into a page
// cannot send a field's value there as an image's address.
const images = [
  settings.mapServiceOrigin,
  settings.kartverketWmtsOrigin,
  settings.kartverketWmsOrigin,
  ...settings.storageOrigins
].map(originOf);
writeFileSync(
  join(out, 'desktop-policy.json'),
  JSON.stringify({
    connect: [...new Set(connect)],
    images: [...new Set(images)],
    botCheck: originOf(settings.botCheckScriptHost)
  })
);

const required = [
  'index.html',
  '404.html',
  'confirmed-logout.html',
  'bot-check.html',
  'maps.html',
  '_app/version.json',
  '_headers',
  '_routes.json',
  'manifest.json',
  'manifest.beta.json',
  'manifest.demo.json',
  'logo.svg',
  'favicon.svg',
  'favicon-16x16.png',
  'favicon-32x32.png',
  'apple-touch-icon.png',
  'apple-touch-icon.beta.png',
  'pwa-192x192.png',
  'pwa-192x192.beta.png',
  'pwa-192x192-maskable.png',
  'pwa-192x192-maskable.beta.png',
  'pwa-512x512.png',
  'pwa-512x512.beta.png',
  'pwa-512x512-maskable.png',
  'pwa-512x512-maskable.beta.png',
  ...FIXED_PATH_FONTS.map(([, to]) => to)
];
const missing = required.filter((f) => !existsSync(join(out, f)));
if (missing.length) {
  console.error(`postbuild: missing from the web root: ${missing.join(', ')}`);
  process.exit(1);
}
// Test-bed code (the automation hooks and the beds of the test pages) ships in test
// builds only. Each marker is a name or attribute those modules cannot do without, so
// it survives minification; a test build must contain every one of them, which keeps
// the list from going stale.
const TEST_BED_MARKERS = ['__quorbelTest', '__missionSync', 'data-testbed'];
const testBuild = process.env.QUORBEL_TEST_SEAMS === '1';
const found = new Map<string, string[]>();
for (const entry of readdirSync(out, { recursive: true, withFileTypes: true })) {
  if (!entry.isFile() || !/\.(js|html|css|json)$/.test(entry.name)) continue;
  const file = join(entry.parentPath, entry.name);
  const text = readFileSync(file, 'utf8');
  for (const marker of TEST_BED_MARKERS)
    if (text.includes(marker))
      found.set(marker, [...(found.get(marker) ?? []), relative(out, file)]);
}
if (testBuild) {
  const absent = TEST_BED_MARKERS.filter((m) => !found.has(m));
  if (absent.length) {
    console.error(`postbuild: the test build lacks the test-bed markers ${absent.join(', ')}`);
    process.exit(1);
  }
} else if (found.size) {
  for (const [marker, files] of found)
    console.error(
      `postbuild: test-bed code (${marker}) in the release web root: ${files.join(', ')}`
    );
  process.exit(1);
}

// The offline worker, last: its precache list is the finished web root.
const precached = writeWorker(out);
console.log(`postbuild: service-worker.js precaches ${precached} files`);

console.log(`postbuild: web root complete in ${out}`);
