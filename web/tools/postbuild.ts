// Completes the web root after the application build: the brand and logout fonts at
// their fixed paths, and the logout landing page with the deployment's settings.
import { copyFileSync, existsSync, mkdirSync, readFileSync, writeFileSync } from 'node:fs';
import { dirname, join } from 'node:path';
import { fileURLToPath } from 'node:url';
import { loadSettings } from './settings.ts';

const root = join(dirname(fileURLToPath(import.meta.url)), '..');
const out = join(root, process.env.QUORBEL_WEB_OUT ?? 'build');
const settings = loadSettings();

// The shell page reads the demo backend origin before any module has loaded.
for (const page of ['index.html', '404.html']) {
  const file = join(out, page);
  const html = readFileSync(file, 'utf8');
  const marker = "/*DEMO_API_ORIGIN*/ ''";
  if (!html.includes(marker)) {
    console.error(`postbuild: ${page} lacks the demo origin marker`);
    process.exit(1);
  }
  const origin = JSON.stringify(settings.wellKnownOrigins.demo).replace(/</g, '\\u003c');
  writeFileSync(file, html.replace(marker, origin));
}

const fonts: [string, string][] = [
  ['@fontsource/raleway/files/raleway-latin-700-normal.woff2', 'Raleway-Bold.woff2'],
  ['@fontsource/raleway/files/raleway-latin-700-normal.woff', 'Raleway-Bold.woff'],
  ['@fontsource/inter/files/inter-latin-300-normal.woff2', 'Inter-Light.woff2'],
  ['@fontsource/inter/files/inter-latin-400-normal.woff2', 'Inter-Regular.woff2']
];
mkdirSync(join(out, 'fonts'), { recursive: true });
for (const [from, to] of fonts)
  copyFileSync(join(root, 'node_modules', from), join(out, 'fonts', to));

const logoutSettings = {
  publicWebSite: settings.publicWebSite,
  previewDomain: settings.previewDomain
};
const logout = readFileSync(join(root, 'tools/confirmed-logout.html'), 'utf8').replace(
  '/*SETTINGS*/ {}',
  JSON.stringify(logoutSettings).replace(/</g, '\\u003c')
);
writeFileSync(join(out, 'confirmed-logout.html'), logout);

const required = [
  'index.html',
  '404.html',
  'confirmed-logout.html',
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
  'fonts/Raleway-Bold.woff2'
];
const missing = required.filter((f) => !existsSync(join(out, f)));
if (missing.length) {
  console.error(`postbuild: missing from the web root: ${missing.join(', ')}`);
  process.exit(1);
}
console.log(`postbuild: web root complete in ${out}`);
