// Prints the size of the entry bundle: every module and style sheet that the shell page
// loads before the first page ("/") shows, gzip-compressed, against the 250 KB goal and
// against the framework's own start module closure measured in the same run.
import { readFileSync } from 'node:fs';
import { join, posix } from 'node:path';
import { brotliCompressSync, gzipSync } from 'node:zlib';

const GOAL_BYTES = 250 * 1024;
const root = join(import.meta.dirname, '..', process.env.QUORBEL_WEB_OUT ?? 'build');
const html = readFileSync(join(root, 'index.html'), 'utf8');

const local = (href: string) => posix.normalize('/' + href.replace(/^\.\//, '').replace(/^\//, ''));
const hrefs = (re: RegExp) => [...html.matchAll(re)].map((m) => local(m[1]!));

const entries = hrefs(/import\("(\.?\/?_app\/immutable\/entry\/[^"]+\.js)"\)/g);
const preloads = hrefs(/<link href="([^"]+)" rel="modulepreload"/g);
const styles = hrefs(/<link href="([^"]+)" rel="stylesheet"/g);

/** A module and every module it imports (statically, or also dynamically), transitively. */
function closure(starts: string[], dynamic = false): Set<string> {
  const seen = new Set<string>();
  const queue = [...starts];
  while (queue.length) {
    const file = queue.pop()!;
    if (seen.has(file)) continue;
    seen.add(file);
    const code = readFileSync(join(root, file), 'utf8');
    for (const m of code.matchAll(
      /(?:import|export)\s*(?:[^'"();]*?from\s*)?["'](\.{1,2}\/[^"']+\.js)["']/g
    ))
      queue.push(posix.normalize(posix.join(posix.dirname(file), m[1]!)));
    if (dynamic)
      for (const m of code.matchAll(/import\(\s*[`"'](\.{1,2}\/[^`"']+\.js)[`"']/g))
        queue.push(posix.normalize(posix.join(posix.dirname(file), m[1]!)));
  }
  return seen;
}

function measure(files: Iterable<string>) {
  let raw = 0;
  let gzip = 0;
  let brotli = 0;
  let count = 0;
  for (const f of files) {
    const bytes = readFileSync(join(root, f));
    raw += bytes.length;
    gzip += gzipSync(bytes, { level: 9 }).length;
    brotli += brotliCompressSync(bytes).length;
    count++;
  }
  return { count, raw, gzip, brotli };
}

const all = closure([...entries, ...preloads]);
for (const s of styles) all.add(s);
const bundle = measure(all);
const framework = measure(
  closure(
    entries.filter((e) => e.includes('/start.')),
    true
  )
);
const kb = (n: number) => `${(n / 1024).toFixed(1)} KB`;

console.log(
  `entry bundle of "/": ${bundle.count} files (${preloads.length} module preloads, ${styles.length} style sheets)`
);
console.log(`  raw    ${kb(bundle.raw)}`);
console.log(`  gzip   ${kb(bundle.gzip)}  (${bundle.gzip} bytes)`);
console.log(`  brotli ${kb(bundle.brotli)}`);
console.log(
  `goal: gzip under ${kb(GOAL_BYTES)}; ratio to goal ${(bundle.gzip / GOAL_BYTES).toFixed(3)}`
);
console.log(
  `baseline (the client router alone, measured now): gzip ${kb(framework.gzip)}; bundle / baseline ${(bundle.gzip / framework.gzip).toFixed(2)}`
);
if (bundle.gzip >= GOAL_BYTES) console.log('ABOVE GOAL');

// Workspace texts must load with the mission pages, not with "/": none of the workspace
// catalogue's English texts may stand in the entry bundle.
const workspaceKeys = (
  JSON.parse(
    readFileSync(
      join(import.meta.dirname, '..', 'tests', 'unit', 'fixtures', 'workspaceTexts.json'),
      'utf8'
    )
  ) as { keys: string[] }
).keys;
const catalogue = (locale: string) =>
  JSON.parse(
    readFileSync(
      join(import.meta.dirname, '..', 'src', 'lib', 'i18n', 'messages', `${locale}.json`),
      'utf8'
    )
  ) as Record<string, string>;
const catalogues = ['en', 'nb', 'da'].map(catalogue);
const entryText = [...all].map((f) => readFileSync(join(root, f), 'utf8')).join('\n');
const shared = new Set(['compass_', 'dialog_']);
const workspace = new Set(workspaceKeys);
// A text that a frame key also carries (in that language) says nothing about which of
// the two messages was bundled; every message holds all three languages, so any one of
// its own texts found in the bundle shows that the message is there.
const frameTexts = new Set(
  catalogues.flatMap((texts) =>
    Object.entries(texts)
      .filter(([key]) => !workspace.has(key))
      .map(([, text]) => text)
  )
);
const found = workspaceKeys.filter(
  (key) =>
    ![...shared].some((prefix) => key.startsWith(prefix)) &&
    catalogues.some((texts) => {
      const text = texts[key] ?? '';
      return text.length >= 24 && !frameTexts.has(text) && entryText.includes(text);
    })
);
console.log(
  `workspace texts in the entry bundle of "/": ${found.length}${found.length ? ` (${found.slice(0, 5).join(', ')})` : ''}`
);
