// Renders the PNG icons of the web root from /logo.svg with the system's Chromium.
// Run by hand when the logo changes (`node tools/icons.ts`); the PNGs are committed.
import { readFileSync } from 'node:fs';
import { dirname, join } from 'node:path';
import { fileURLToPath } from 'node:url';
import { chromium } from 'playwright-core';

const root = join(dirname(fileURLToPath(import.meta.url)), '..');
const svg = readFileSync(join(root, 'static/logo.svg'), 'utf8');
const logo = `data:image/svg+xml;base64,${Buffer.from(svg).toString('base64')}`;

interface Icon {
  file: string;
  size: number;
  /** Full-bleed background with the logo inside the maskable safe zone. */
  maskable?: boolean;
  beta?: boolean;
  background?: string;
}

const icons: Icon[] = [
  { file: 'favicon-16x16.png', size: 16 },
  { file: 'favicon-32x32.png', size: 32 }
];
for (const beta of [false, true]) {
  const sfx = beta ? '.beta' : '';
  icons.push({ file: `apple-touch-icon${sfx}.png`, size: 180, beta, background: '#1f1f1f' });
  for (const size of [192, 512]) {
    icons.push({ file: `pwa-${size}x${size}${sfx}.png`, size, beta });
    icons.push({ file: `pwa-${size}x${size}-maskable${sfx}.png`, size, beta, maskable: true });
  }
}

const browser = await chromium.launch({
  executablePath: '/usr/bin/chromium',
  args: ['--no-sandbox', '--disable-gpu', '--no-first-run']
});
try {
  for (const icon of icons) {
    const page = await browser.newPage({ viewport: { width: icon.size, height: icon.size } });
    const bg = icon.maskable ? '#1f1f1f' : (icon.background ?? 'transparent');
    const scale = icon.maskable ? 0.62 : icon.background ? 0.8 : 1;
    const band = icon.beta
      ? `<div style="position:absolute;left:0;right:0;bottom:${icon.maskable ? '14%' : '0'};height:22%;background:#f5a524;color:#1f1f1f;font:700 ${Math.round(icon.size * 0.15)}px system-ui,sans-serif;display:flex;align-items:center;justify-content:center">BETA</div>`
      : '';
    await page.setContent(
      `<html><body style="margin:0;width:${icon.size}px;height:${icon.size}px;background:${bg};position:relative;overflow:hidden">` +
        `<img src="${logo}" style="position:absolute;left:${((1 - scale) / 2) * 100}%;top:${((1 - scale) / 2) * 100}%;width:${scale * 100}%;height:${scale * 100}%">${band}</body></html>`
    );
    await page.waitForFunction(() => document.images[0]?.complete === true);
    await page.screenshot({
      path: join(root, 'static', icon.file),
      omitBackground: bg === 'transparent'
    });
    await page.close();
  }
} finally {
  await browser.close();
}
console.log(`icons: ${icons.length} written`);
