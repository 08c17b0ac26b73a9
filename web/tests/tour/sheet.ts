// The contact sheet: one page with every screenshot of the tour, its name, its size
// and what the checks found, to look at every screen at once.
import { writeFileSync } from 'node:fs';
import { join, relative } from 'node:path';
import type { Finding } from './checks.ts';

export interface Shot {
  name: string;
  size: string;
  file: string;
  findings: Finding[];
  golden?: 'same' | 'differs' | 'new' | 'updated';
  diff?: string;
  ms?: number;
}

const escape = (text: string) =>
  text.replace(/[&<>"]/g, (c) => ({ '&': '&amp;', '<': '&lt;', '>': '&gt;', '"': '&quot;' })[c]!);

/** `pictograms` names the pictogram page, linked above the screens when the tour made one. */
export function writeContactSheet(out: string, shots: Shot[], pictograms?: string): string {
  const cards = shots
    .map((s) => {
      const src = relative(out, s.file);
      const list = s.findings.map((f) => `<li>${escape(`${f.check}: ${f.text}`)}</li>`).join('');
      const diff = s.diff ? ` <a href="${escape(relative(out, s.diff))}">diff</a>` : '';
      return `<figure class="${s.findings.length ? 'bad' : 'good'}">
  <a href="${escape(src)}"><img src="${escape(src)}" loading="lazy" alt="${escape(s.name)}"></a>
  <figcaption><b>${escape(s.name)}</b> · ${escape(s.size)}${s.golden ? ` · golden ${s.golden}` : ''}${diff}
  ${list ? `<ul>${list}</ul>` : ''}</figcaption>
</figure>`;
    })
    .join('\n');
  const html = `<!doctype html>
<meta charset="utf-8">
<title>Screen tour</title>
<style>
  body { font: 14px system-ui, sans-serif; background: #eee; color: #111; margin: 16px; }
  main { display: flex; flex-wrap: wrap; gap: 16px; align-items: flex-start; }
  figure { margin: 0; background: #fff; padding: 8px; border: 3px solid #2e7d32; max-width: 420px; }
  figure.bad { border-color: #c62828; }
  img { max-width: 400px; max-height: 420px; display: block; }
  ul { margin: 4px 0 0; padding-left: 18px; color: #c62828; font-size: 12px; }
</style>
<h1>Screen tour: ${shots.length} screens</h1>
${pictograms ? `<p><a href="${escape(relative(out, pictograms))}">Pictograms: every kind as a bubble and at real size</a></p>\n` : ''}<main>
${cards}
</main>
`;
  const file = join(out, 'index.html');
  writeFileSync(file, html);
  return file;
}
