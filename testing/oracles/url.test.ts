// Differential test of the native URL reader against Node's built-in URL,
// the reference implementation of the WHATWG URL Standard here. The table
// holds only inputs; the expectations come from Node at test time.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { readFileSync } from 'node:fs';
import { join } from 'node:path';

type Row = { input?: string; hex?: string; base?: string; note?: string };
type Fields = Record<string, string>;
type Outcome = { failure: true } | Fields;

const fields = [
  'href',
  'protocol',
  'username',
  'password',
  'hostname',
  'port',
  'pathname',
  'search',
  'hash',
  'origin'
];

const sourceDir = process.env.QUORBEL_SOURCE_DIR ?? join(import.meta.dirname, '..', '..');
const tool = process.env.QUORBEL_URL_TOOL;
const rows: Row[] = JSON.parse(
  readFileSync(join(sourceDir, 'testing', 'oracles', 'url-table.json'), 'utf8')
);

function inputOf(row: Row): string {
  // Bytes given in hex are decoded as the standard decodes UTF-8 (U+FFFD for bad sequences).
  return row.hex !== undefined ? Buffer.from(row.hex, 'hex').toString('utf8') : (row.input ?? '');
}

function nodeOutcome(row: Row): Outcome {
  let url: URL;
  try {
    url = row.base !== undefined ? new URL(inputOf(row), row.base) : new URL(inputOf(row));
  } catch {
    return { failure: true };
  }
  const out: Fields = {};
  for (const f of fields) out[f] = String((url as unknown as Record<string, unknown>)[f]);
  return out;
}

function label(row: Row): string {
  const shown = row.hex !== undefined ? `hex ${row.hex}` : JSON.stringify(row.input);
  return row.base !== undefined ? `${shown} against ${JSON.stringify(row.base)}` : shown;
}

test('the table is large enough to mean something', () => {
  assert.ok(rows.length >= 300, `only ${rows.length} rows`);
});

test("every row agrees with Node's URL", () => {
  assert.ok(tool, 'QUORBEL_URL_TOOL names the url_tool executable');
  const output = execFileSync(tool, [], {
    input: JSON.stringify(rows),
    maxBuffer: 64 * 1024 * 1024
  }).toString('utf8');
  const ours: (Outcome & { error?: string })[] = JSON.parse(output);
  assert.equal(ours.length, rows.length);
  const disagreements: string[] = [];
  rows.forEach((row, i) => {
    const expected = nodeOutcome(row);
    const got = ours[i];
    if ('failure' in expected || 'failure' in got) {
      if ('failure' in expected !== 'failure' in got) {
        const theirs = 'failure' in expected ? 'failure' : (expected as Fields).href;
        const mine = 'failure' in got ? `failure (${got.error})` : (got as Fields).href;
        disagreements.push(
          `${label(row)}: Node ${JSON.stringify(theirs)}, ours ${JSON.stringify(mine)}`
        );
      }
      return;
    }
    for (const f of fields) {
      const theirs = (expected as Fields)[f];
      const mine = (got as Fields)[f];
      if (theirs !== mine)
        disagreements.push(
          `${label(row)}: ${f} Node ${JSON.stringify(theirs)}, ours ${JSON.stringify(mine)}`
        );
    }
  });
  assert.deepEqual(disagreements, []);
});
